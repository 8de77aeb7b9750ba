// PackageFile: a downloaded update package on disk, never held in memory. The file is created
// in the temporary folder and unlinked at once, so it goes with its descriptor whatever ends the
// process; once the download is complete, Map() gives a read-only view of its bytes for the
// signature check and the unpacking.
//
// Move-only; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/scoped_fd.h"

namespace talvex::update {

class PackageFile {
 public:
  // Fails with the OS error text when no temporary file can be made.
  static Result<PackageFile> Create();

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes `bytes` at the end. Fails with the OS error text (a full disk, for one).
  Result<void> Append(std::span<const char> bytes);
  // Maps what has been written, read-only. Call once, after the last Append.
  Result<void> Map();

  std::uint64_t size() const { return size_; }
  // The mapped bytes; empty before Map().
  std::string_view bytes() const;

 private:
  explicit PackageFile(ScopedFd fd) : fd_(std::move(fd)) {}
  void Unmap();

  ScopedFd fd_;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace talvex::update
