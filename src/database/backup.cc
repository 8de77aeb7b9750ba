#include "database/backup.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/os_error.h"

namespace talvex::database {
namespace {
namespace fs = std::filesystem;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// How long a copy waits for another process's write to finish.
constexpr int kBusyTimeoutMs = 5000;

Result<Connection> OpenConnection(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return Fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return connection;
}

// Copies every page of `source`'s main database into the file `file` (which it replaces).
Result<void> CopyPages(sqlite3* source, const fs::path& file) {
  ASSIGN_OR_RETURN(Connection destination, OpenConnection(file, SQLITE_OPEN_READWRITE));
  sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source, "main");
  if (backup == nullptr) return Fail(sqlite3_errmsg(destination.get()));
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    // The source's own error (for example a file that is not a database) names the cause.
    const int source_error = sqlite3_errcode(source);
    if (source_error != SQLITE_OK) return Fail(sqlite3_errmsg(source));
    return Fail(sqlite3_errstr(step));
  }
  if (finish != SQLITE_OK) return Fail(sqlite3_errmsg(destination.get()));
  return Ok();
}

// Runs `copy` into a fresh temporary file beside `target`, then renames it over `target`. The
// temporary file is removed when anything fails.
template <typename Copy>
Result<void> WriteThroughTemporary(const fs::path& target, Copy copy) {
  std::string temp = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(OsErrorText(errno));
  ::close(fd);
  Result<void> result = copy(fs::path(temp));
  if (result) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) result = Fail(OsErrorText(ec.value()));
  }
  if (!result) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return result;
}

}  // namespace

Result<void> BackupTo(const Database& db, const fs::path& target) {
  if (!db.is_open()) return Fail("the database is not open");
  return WriteThroughTemporary(
      target, [&](const fs::path& temp) { return CopyPages(db.connection(), temp); });
}

Result<void> BackupFileTo(const fs::path& source, const fs::path& target) {
  ASSIGN_OR_RETURN(Connection connection, OpenConnection(source, SQLITE_OPEN_READONLY));
  return WriteThroughTemporary(
      target, [&](const fs::path& temp) { return CopyPages(connection.get(), temp); });
}

}  // namespace talvex::database
