/*
 * Both ways of writing end in ReplaceFileAtomically, which creates a temporary file, has it
 * filled, then sets the mode, syncs, closes and renames, in that order. WriteFileAtomically only
 * supplies a filler that writes the given bytes, and turns that filler's failure back into an OS
 * error. Until the rename succeeds the target is not touched, so each earlier failure only has to
 * remove the temporary file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"

namespace talvex {
namespace {

// The mode the written file gets: the replaced file's own when asked to keep it.
mode_t ModeFor(const std::filesystem::path& path, const AtomicWriteOptions& options) {
  struct stat existing {};
  if (options.keep_mode && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    return existing.st_mode & 07777;
  return static_cast<mode_t>(options.mode);
}

}  // namespace

std::string FileWriteError::Text() const {
  return step == Step::kFill ? cause : OsErrorText(os_error);
}

Result<void, FileWriteError> ReplaceFileAtomically(const std::filesystem::path& path,
                                                   const AtomicWriteOptions& options,
                                                   const FillTemporaryFile& fill) {
  using Step = FileWriteError::Step;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // For "a/conf.json" this gives "a/.conf.json.tmp-XXXXXX". It sits beside the target because
  // rename cannot cross file systems.
  std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp replaces the X's in place, so from here on `temp` holds the real name.
  ScopedFd fd(::mkstemp(temp.data()));
  if (!fd.is_valid()) return tl::unexpected(FileWriteError{Step::kCreate, errno, temp, {}});
  if (options.on_temporary) options.on_temporary(temp);
  // `error` is taken by value: errno is read before the close and unlink here can change it.
  auto fail = [&](Step step, int error, std::string cause = {}) -> Result<void, FileWriteError> {
    fd.Reset();
    ::unlink(temp.c_str());
    return tl::unexpected(FileWriteError{step, error, temp, std::move(cause)});
  };
  if (auto filled = fill(temp, fd.get()); !filled)
    return fail(Step::kFill, 0, filled.error().text());
  // Must come before the rename, while `path` still names the old file whose mode may be kept.
  // Unlike a mode given at creation, fchmod is not cut down by the umask.
  if (::fchmod(fd.get(), ModeFor(path, options)) != 0) return fail(Step::kWrite, errno);
  // Syncing before the rename keeps the new name from pointing at content that a crash could lose.
  if (::fsync(fd.get()) != 0) return fail(Step::kWrite, errno);
  if (!fd.Close()) return fail(Step::kWrite, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(Step::kReplace, errno);
  return {};
}

Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 const AtomicWriteOptions& options) {
  int write_error = 0;
  auto written = ReplaceFileAtomically(path, options,
                                       [&](const std::filesystem::path&, int fd) -> Result<void> {
                                         if (auto all = WriteAll(fd, content); !all) {
                                           // Kept outside the filler because its Result carries
                                           // only text, and the caller needs the number.
                                           write_error = all.error().os_error;
                                           return Fail(OsErrorText(write_error));
                                         }
                                         return Ok();
                                       });
  // A failed write is an OS error like the other steps, not a filler's text.
  if (!written && written.error().step == FileWriteError::Step::kFill) {
    written.error().step = FileWriteError::Step::kWrite;
    written.error().os_error = write_error;
    written.error().cause.clear();
  }
  return written;
}

Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 std::filesystem::perms mode) {
  return WriteFileAtomically(path, content, AtomicWriteOptions{.mode = mode});
}

}  // namespace talvex
