#include <dlfcn.h>

#include "base/shared_library.h"

namespace talvex {
namespace {

std::string LoaderError(const std::string& fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail("Failed to load {}: {}", soname, LoaderError("not found"));
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  (void)dlerror();  // clears an earlier failure, so that a null symbol can be told from one
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) return Fail("{} lacks {}: {}", soname_, name, LoaderError("no symbol"));
  return symbol;
}

}  // namespace talvex
