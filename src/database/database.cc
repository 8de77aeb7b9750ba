#include "database/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

#include "base/paths.h"
#include "base/scoped_fd.h"
#include "base/unicode_text.h"
#include "database/schema.h"

namespace talvex::database {
namespace {

constexpr sqlite::OpenOptions kOpenOptions{.serialized = false,
                                           .uri_names = true,
                                           .busy_timeout_ms = 5000,
                                           .error_prefix = sqlite::kDefaultErrorPrefix};

// The file's schema version: the largest recorded step; 0 when none is recorded or the largest
// does not fit in 32 bits, so every step runs again (each only rewrites values it recognises).
Result<std::int64_t> ReadSchemaVersion(const Database& db) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, schema::kMaxVersion));
  RETURN_IF_ERROR(statement.Bind());
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return 0;
  ASSIGN_OR_RETURN(auto version, statement.OptionalInt(0));
  if (!version || *version < std::numeric_limits<std::int32_t>::min() ||
      *version > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return *version;
}

Result<void> SetSchemaVersion(const Database& db, int version) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, schema::kSetVersion));
  RETURN_IF_ERROR(statement.Bind(version));
  return statement.Run();
}

Result<void> ApplyChanges(const Database& db, std::span<const schema::ValueChange> changes) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, schema::kReplaceSettingValue));
  for (const auto& change : changes) {
    statement.Reset();
    RETURN_IF_ERROR(statement.Bind(change.new_value, change.key, change.old_value));
    RETURN_IF_ERROR(statement.Run());
  }
  return Ok();
}

Result<void> RunStep(const Database& db, int step) {
  switch (step) {
    case 1:
      // On files created by the current schema the column exists and the statement fails.
      (void)Execute(db, schema::kAddAudioPath);
      return Ok();
    case 2: return ApplyChanges(db, schema::kShortcutChanges);
    case 3: return ApplyChanges(db, schema::kOverlayChanges);
    default: return ApplyChanges(db, schema::kToggleChanges);
  }
}

// Runs every step above `current`, each followed by its version record.
Result<void> Migrate(const Database& db, std::int64_t current) {
  for (int step = 1; step <= kSchemaVersion; ++step) {
    if (current >= step) continue;
    ASSIGN_OR_RETURN(auto savepoint, Savepoint::Begin(db));
    RETURN_IF_ERROR(RunStep(db, step));
    RETURN_IF_ERROR(SetSchemaVersion(db, step));
    RETURN_IF_ERROR(savepoint.Release());
  }
  return Ok();
}

// The schema batch, the speed indexes and the migrations. A step that fails takes back only its
// own statements: what came before it is kept, so a failed start resumes where it stopped.
Result<void> CreateAndMigrate(const Database& db) {
  RETURN_IF_ERROR(Execute(db, schema::kBatch));
  RETURN_IF_ERROR(Execute(db, schema::kSpeedIndexes));
  RETURN_IF_ERROR(Execute(db, schema::kRetiredIndexes));
  ASSIGN_OR_RETURN(auto version, ReadSchemaVersion(db));
  return Migrate(db, version);
}

// talvex_word_count(text): for a non-empty text, the number of blanks (U+0020) before its first
// NUL character plus one, which is what LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1 gives
// (LENGTH stops at the first NUL and counts every other byte that starts a character). NULL for
// an empty text and for values that are not texts.
void WordCount(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) != SQLITE_TEXT) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
  if (text == nullptr || size == 0) {
    sqlite3_result_null(context);
    return;
  }
  const std::string_view whole(text, size);
  const std::string_view before_nul = whole.substr(0, whole.find('\0'));
  sqlite3_result_int64(
      context,
      static_cast<sqlite3_int64>(std::count(before_nul.begin(), before_nul.end(), ' ')) + 1);
}

// talvex_numeric_affinity_type(value): the storage class ("integer", "real", "text", "blob" or
// "null") that `value` would have once stored in a column of NUMERIC affinity, such as
// created_at: a text that reads as a number is stored as that number.
void NumericAffinityType(sqlite3_context* context, int, sqlite3_value** values) {
  // The conversion works on a copy, so the argument keeps its own type.
  sqlite3_value* copy = sqlite3_value_dup(values[0]);
  if (copy == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const char* name = "null";
  switch (sqlite3_value_numeric_type(copy)) {
    case SQLITE_INTEGER: name = "integer"; break;
    case SQLITE_FLOAT: name = "real"; break;
    case SQLITE_TEXT: name = "text"; break;
    case SQLITE_BLOB: name = "blob"; break;
    default: break;
  }
  sqlite3_value_free(copy);
  sqlite3_result_text(context, name, -1, SQLITE_STATIC);
}

Result<void> RegisterFunctions(const Database& database) {
  sqlite3* db = database.connection();
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db, "talvex_word_count", 1, kFlags, nullptr, &WordCount, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db, "talvex_numeric_affinity_type", 1, kFlags, nullptr,
                                 &NumericAffinityType, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return database.EngineFailure();
  }
  return Ok();
}

// Connection settings chosen for speed; a file system that cannot hold a write-ahead log keeps
// the rollback journal, which is just as safe.
void Tune(const Database& db) {
  for (std::string_view pragma : {schema::kJournalMode, schema::kSynchronous, schema::kTempStore,
                                  schema::kCacheSize, schema::kMmapSize}) {
    (void)Execute(db, pragma);
  }
}

// Gives `path` the mode `mode` when it is ours and has another; anything else is left alone.
void MakeOwnerOnly(const std::filesystem::path& path, mode_t mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return;
  if (S_ISLNK(info.st_mode) || (info.st_mode & 07777) == mode) return;
  (void)::chmod(path.c_str(), mode);
}

// Creates `file` empty with mode 0600 when it is missing, so that SQLite, which gives its journal
// files the database file's mode, never makes any of them readable by others.
void CreateOwnerOnly(const std::filesystem::path& file) {
  const ScopedFd created(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

tl::unexpected<Error> SqliteError(std::string_view detail) {
  return Fail("{}: {}", sqlite::kDefaultErrorPrefix, detail);
}

Result<Database> Database::Open(const std::filesystem::path& file) {
  const std::string path = file.string();
  if (path.find('\0') != std::string::npos || !text::IsValidUtf8(path)) {
    return SqliteError(fmt::format("path is not valid UTF-8 text: {}", file.string()));
  }
  ASSIGN_OR_RETURN(auto connection, sqlite::Connection::Open(file, kOpenOptions));
  Database db(std::move(connection));  // closes the handle on every failure path below

  Tune(db);
  RETURN_IF_ERROR(RegisterFunctions(db));

  // One transaction for the whole set-up: a new file costs one commit instead of one per
  // statement. On failure what succeeded before the failing statement is committed all the same.
  ASSIGN_OR_RETURN(auto transaction, Transaction::Begin(db));
  auto created = CreateAndMigrate(db);
  if (!db.InTransaction()) {
    // The engine took the transaction back itself (I/O error, disk full).
    if (!created) return tl::unexpected(created.error());
    return SqliteError("the schema update was rolled back");
  }
  auto committed = transaction.Commit();
  RETURN_IF_ERROR(created);
  RETURN_IF_ERROR(committed);
  return db;
}

Result<Database> Database::OpenDefault() {
  auto dir = paths::DataDir();
  if (!dir) return Fail(std::string(kDataDirErrorText));
  // A folder that cannot be created makes the open below fail with SQLite's message.
  (void)paths::EnsurePrivateDirectory(*dir);
  // The folder may have been made by someone else first (a script, another program) with the
  // usual mode; the history is the user's alone whoever did.
  MakeOwnerOnly(*dir, 0700);
  const auto file = *dir / kDatabaseFileName;
  CreateOwnerOnly(file);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    MakeOwnerOnly(file.string() + suffix, 0600);
  return Open(file);
}

}  // namespace talvex::database
