#include "database/backup.h"

#include <sqlite3.h>

#include "base/atomic_file.h"
#include "sqlite/sqlite.h"

namespace talvex::database {
namespace {
namespace fs = std::filesystem;

// How long a copy waits for another process's write to finish; failures are the engine's
// message alone.
constexpr sqlite::OpenOptions kCopyOptions{.busy_timeout_ms = 5000, .error_prefix = ""};

// Copies every page of `source`'s main database into the file `file` (which it replaces).
Result<void> CopyPages(const sqlite::Connection& source, const fs::path& file) {
  ASSIGN_OR_RETURN(sqlite::Connection destination, sqlite::Connection::Open(file, kCopyOptions));
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.connection(), "main", source.connection(), "main");
  if (backup == nullptr) return destination.EngineFailure();
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    // The source's own error (for example a file that is not a database) names the cause.
    if (sqlite3_errcode(source.connection()) != SQLITE_OK) return source.EngineFailure();
    return Fail(sqlite3_errstr(step));
  }
  if (finish != SQLITE_OK) return destination.EngineFailure();
  return Ok();
}

// Copies `source` into a fresh 0600 temporary file beside `target`, then renames it over
// `target`. The temporary file is removed when anything fails.
Result<void> CopyReplacing(const sqlite::Connection& source, const fs::path& target) {
  auto written = ReplaceFileAtomically(
      target, AtomicWriteOptions{.mode = fs::perms(0600)},
      [&](const fs::path& temp, int /*descriptor*/) { return CopyPages(source, temp); });
  if (!written) return Fail(written.error().Text());
  return Ok();
}

}  // namespace

Result<void> BackupTo(const Database& db, const fs::path& target) {
  if (!db.is_open()) return Fail("the database is not open");
  return CopyReplacing(db, target);
}

Result<void> BackupFileTo(const fs::path& source, const fs::path& target) {
  sqlite::OpenOptions options = kCopyOptions;
  options.read_only = true;
  ASSIGN_OR_RETURN(sqlite::Connection connection, sqlite::Connection::Open(source, options));
  return CopyReplacing(connection, target);
}

}  // namespace talvex::database
