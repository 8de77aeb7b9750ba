/*
 * Keeps the downloaded package in a temporary file without a name and maps it for reading. Create
 * opens and unlinks the file, Append writes to it and counts in size_, and Map makes those size_
 * bytes readable as memory. size_ is also the length given to munmap, so it must not change while
 * a mapping exists.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_write.h"
#include "base/os_error.h"
#include "update/package_file.h"

namespace talvex::update {

Result<PackageFile> PackageFile::Create() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("Failed to find the temporary folder: {}", OsErrorText(ec));
  // mkostemp writes the chosen name over the six X, so the string must be writable, and unlink
  // then gets the real name.
  std::string pattern = (folder / "talvex-update-XXXXXX").string();
  ScopedFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.is_valid()) return Fail("Failed to create the package file: {}", OsErrorText(errno));
  ::unlink(pattern.c_str());
  return PackageFile(std::move(fd));
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    // The old mapping has to go while size_ still holds its length.
    Unmap();
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

PackageFile::~PackageFile() { Unmap(); }

void PackageFile::Unmap() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
  mapping_ = nullptr;
}

Result<void> PackageFile::Append(std::span<const char> bytes) {
  auto written = WriteAll(fd_.get(), std::as_bytes(bytes));
  if (!written) {
    // Counts a partial write too, so size_ keeps to what is in the file.
    size_ += written.error().written;
    return Fail("Failed to write the package file: {}", OsErrorText(written.error().os_error));
  }
  size_ += bytes.size();
  return Ok();
}

Result<void> PackageFile::Map() {
  // mmap rejects a length of zero, so an empty file stays unmapped and bytes() gives an empty
  // view.
  if (mapping_ != nullptr || size_ == 0) return Ok();
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
  if (mapped == MAP_FAILED) return Fail("Failed to read the package file: {}", OsErrorText(errno));
  mapping_ = mapped;
  return Ok();
}

std::string_view PackageFile::bytes() const {
  if (mapping_ == nullptr) return {};
  return {static_cast<const char*>(mapping_), static_cast<std::size_t>(size_)};
}

}  // namespace talvex::update
