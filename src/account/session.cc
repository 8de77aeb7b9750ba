#include "account/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/scoped_fd.h"

namespace talvex::account {
namespace {

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + OsErrorText(error);
}

// Writes `text` to `path` through a 0600 temporary file beside it and a rename.
Result<void> WriteAtomically(const std::filesystem::path& path, const std::string& text) {
  auto written = WriteFileAtomically(path, text, std::filesystem::perms(0600));
  if (written) return Ok();
  const FileWriteError& error = written.error();
  switch (error.step) {
    case FileWriteError::Step::kCreate:
      return Fail(ErrnoText("Failed to create " + error.temp.string(), error.os_error));
    case FileWriteError::Step::kFill:  // only for callers that write the file themselves
    case FileWriteError::Step::kWrite:
      return Fail(ErrnoText("Failed to write " + path.string(), error.os_error));
    case FileWriteError::Step::kReplace: break;
  }
  return Fail(ErrnoText("Failed to replace " + path.string(), error.os_error));
}

std::mutex forced_failure_mutex;
std::optional<std::string> forced_failure;

std::optional<std::string> ForcedFailure() {
  std::lock_guard lock(forced_failure_mutex);
  return forced_failure;
}

}  // namespace

void FailSavesForTesting(std::optional<std::string> error) {
  std::lock_guard lock(forced_failure_mutex);
  forced_failure = std::move(error);
}

std::string SessionText(const StoredSession& session) {
  Json out = Json::object();
  out["tokens"] = session.tokens ? ToJson(*session.tokens) : Json(nullptr);
  out["user"] = session.user ? ToJson(*session.user) : Json(nullptr);
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<StoredSession> ParseSessionText(std::string_view text) {
  ASSIGN_OR_RETURN(Json value, ParseStrictJson(text));
  RETURN_IF_ERROR(ExpectObject(value, "the session"));
  StoredSession session;
  if (auto it = value.find("tokens"); it != value.end() && !it->is_null()) {
    ASSIGN_OR_RETURN(session.tokens, TokensFromJson(*it));
  }
  if (auto it = value.find("user"); it != value.end() && !it->is_null()) {
    ASSIGN_OR_RETURN(session.user, UserFromJson(*it));
  }
  return session;
}

StoredSession LoadSessionFrom(const std::filesystem::path& path) {
  StoredSession empty;
  empty.path = path;
  // Without O_NONBLOCK, opening a FIFO put in the file's place would wait for a writer forever.
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_valid()) return empty;
  // Only a regular file of a session's size is read: a device such as /dev/zero never ends.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxSessionFileBytes) {
    return empty;
  }
  auto text = ReadToEnd(
      fd.get(), static_cast<std::size_t>(kMaxSessionFileBytes));  // fails when it grew meanwhile
  if (!text) return empty;
  auto parsed = ParseSessionText(*text);
  if (!parsed) return empty;
  // A file that others may read (left by an older build or copied by hand) is made private; the
  // next save writes it 0600 anyway.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::getuid()) ::fchmod(fd.get(), 0600);
  parsed->path = path;
  return std::move(*parsed);
}

Result<StoredSession> LoadSession() {
  auto dir = paths::DataDir();
  if (!dir) return Fail("Could not find data directory");
  return LoadSessionFrom(*dir / kSessionFileName);
}

AuthResult<void> SaveSession(const StoredSession& session) {
  if (auto forced = ForcedFailure()) return AuthFail(AuthError::InvalidResponse(*forced));
  if (auto made = paths::EnsurePrivateDirectory(session.path.parent_path()); !made) {
    return AuthFail(AuthError::InvalidResponse(made.error().message));
  }
  if (auto written = WriteAtomically(session.path, SessionText(session)); !written) {
    return AuthFail(AuthError::InvalidResponse(written.error().message));
  }
  return {};
}

AuthResult<void> RemoveSessionFile(const StoredSession& session) {
  if (::unlink(session.path.c_str()) != 0 && errno != ENOENT) {
    return AuthFail(
        AuthError::InvalidResponse(ErrnoText("Failed to remove " + session.path.string(), errno)));
  }
  return {};
}

}  // namespace talvex::account
