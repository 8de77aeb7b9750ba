// A shared library opened while the program runs, for a dependency that most runs never call:
// it and the libraries it brings are mapped only once something needs them.
//
// Any thread. A library once opened stays loaded for the life of the process (its code may run
// on other threads at any time), so a SharedLibrary is a plain handle with nothing to release.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace talvex {

class SharedLibrary {
 public:
  // Opens `soname` (e.g. "libcurl.so.4") with every symbol bound now. Fails with the loader's
  // own description when the library or one of its dependencies is missing.
  static Result<SharedLibrary> Open(const std::string& soname);

  // Binds `slot` to the function called `name`, typed as the caller declares it. Fails, leaving
  // `slot` alone, when the library has no such symbol.
  template <typename F>
  Result<void> Bind(F*& slot, const char* name) const {
    auto symbol = Symbol(name);
    if (!symbol) return tl::unexpected(symbol.error());
    slot = reinterpret_cast<F*>(*symbol);
    return Ok();
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> Symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

// The function table `Table` of `soname`, opened and filled by `bind(library, table)` once for the
// process, or why that failed; every later call answers the first outcome. Each loader calls
// this from one place, so each table has one outcome. Any thread.
template <typename Table, typename BindAll>
const Result<const Table*>& LoadOnce(const char* soname, BindAll bind) {
  static const Result<const Table*> loaded = [&]() -> Result<const Table*> {
    auto library = SharedLibrary::Open(soname);
    if (!library) return tl::unexpected(library.error());
    static Table table;
    RETURN_IF_ERROR(bind(*library, table));
    return &table;
  }();
  return loaded;
}

}  // namespace talvex
