#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"

namespace talvex {

std::string FileWriteError::Text() const { return OsErrorText(os_error); }

Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 std::filesystem::perms mode) {
  using Step = FileWriteError::Step;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  ScopedFd fd(::mkstemp(temp.data()));
  if (!fd.is_valid()) return tl::unexpected(FileWriteError{Step::kCreate, errno, temp});
  auto fail = [&](Step step, int error) -> Result<void, FileWriteError> {
    fd.Reset();
    ::unlink(temp.c_str());
    return tl::unexpected(FileWriteError{step, error, temp});
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Step::kWrite, errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(Step::kWrite, errno);
  if (::fsync(fd.get()) != 0) return fail(Step::kWrite, errno);
  if (!fd.Close()) return fail(Step::kWrite, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(Step::kReplace, errno);
  return {};
}

}  // namespace talvex
