#include "database/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

#include "base/paths.h"
#include "base/unicode_text.h"
#include "database/schema.h"

namespace talvex::database {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

tl::unexpected<Error> EngineError(sqlite3* db) {
  return SqliteError(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

std::string_view TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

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
    case 2:
      return ApplyChanges(db, schema::kShortcutChanges);
    case 3:
      return ApplyChanges(db, schema::kOverlayChanges);
    default:
      return ApplyChanges(db, schema::kToggleChanges);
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
  sqlite3_result_int64(context,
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

Result<void> RegisterFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db, "talvex_word_count", 1, kFlags, nullptr, &WordCount, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db, "talvex_numeric_affinity_type", 1, kFlags, nullptr,
                                 &NumericAffinityType, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return EngineError(db);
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
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

tl::unexpected<Error> SqliteError(std::string_view detail) { return Fail("SQLite error: {}", detail); }

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::~Database() = default;

Result<Database> Database::Open(const std::filesystem::path& file) {
  const std::string path = file.string();
  if (path.find('\0') != std::string::npos || !text::IsValidUtf8(path)) {
    return SqliteError(fmt::format("path is not valid UTF-8 text: {}", file.string()));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Database db(raw);  // closes the handle on every failure path below
  if (rc != SQLITE_OK) return EngineError(raw);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  Tune(db);
  RETURN_IF_ERROR(RegisterFunctions(raw));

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
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) MakeOwnerOnly(file.string() + suffix, 0600);
  return Open(file);
}

bool Database::InTransaction() const {
  return connection_ && sqlite3_get_autocommit(connection_.get()) == 0;
}

std::int64_t Database::LastInsertRowId() const {
  return connection_ ? sqlite3_last_insert_rowid(connection_.get()) : 0;
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::~Statement() = default;

Result<Statement> Statement::Prepare(const Database& db, std::string_view sql) {
  if (!db.is_open()) return SqliteError("database is not open");
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db.connection(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return EngineError(db.connection());
  }
  return Statement(raw, db.connection());
}

Result<void> Statement::CheckParameterCount(int given) const {
  const int needed = sqlite3_bind_parameter_count(statement_.get());
  if (needed != given) {
    return SqliteError(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed));
  }
  return Ok();
}

Result<void> Statement::BindInt(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) return EngineError(db_);
  return Ok();
}

Result<void> Statement::BindText(int index, std::string_view value) {
  if (sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(),
                          copy_texts_ ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return EngineError(db_);
  }
  return Ok();
}

Result<void> Statement::BindNull(int index) {
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) return EngineError(db_);
  return Ok();
}

Result<bool> Statement::Step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return EngineError(db_);
}

Result<void> Statement::Run() {
  for (;;) {
    ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return Ok();
  }
}

void Statement::Reset() { sqlite3_reset(statement_.get()); }

tl::unexpected<Error> Statement::ColumnTypeError(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return SqliteError(fmt::format("Invalid column type {} at index: {}, name: {}",
                                 TypeName(sqlite3_column_type(statement_.get(), column)), column,
                                 name != nullptr ? name : ""));
}

Result<std::int64_t> Statement::Int(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) return ColumnTypeError(column);
  return sqlite3_column_int64(statement_.get(), column);
}

Result<std::optional<std::int64_t>> Statement::OptionalInt(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::optional<std::int64_t>();
  ASSIGN_OR_RETURN(auto value, Int(column));
  return std::optional<std::int64_t>(value);
}

Result<std::string> Statement::Text(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) return ColumnTypeError(column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::OptionalText(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, Text(column));
  return std::optional<std::string>(std::move(value));
}

Result<bool> Statement::Bool(int column) const {
  ASSIGN_OR_RETURN(auto value, Int(column));
  return value != 0;
}

Result<void> Execute(const Database& db, std::string_view sql) {
  if (!db.is_open()) return SqliteError("database is not open");
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db.connection(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string detail = message != nullptr ? message : sqlite3_errmsg(db.connection());
    sqlite3_free(message);
    return SqliteError(detail);
  }
  return Ok();
}

Result<Transaction> Transaction::Begin(const Database& db) {
  // The write lock is taken at the start, where the busy time-out applies. A deferred transaction
  // that reads first and then writes cannot wait for another process's writer: SQLite refuses
  // its upgrade at once with "database is locked".
  RETURN_IF_ERROR(Execute(db, "BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Nothing to report from a destructor; a failed rollback leaves SQLite's own recovery.
  if (db_ != nullptr && sqlite3_get_autocommit(db_->connection()) == 0) {
    (void)Execute(*db_, "ROLLBACK");
  }
}

Result<Savepoint> Savepoint::Begin(const Database& db) {
  RETURN_IF_ERROR(Execute(db, "SAVEPOINT step"));
  return Savepoint(&db);
}

Savepoint::~Savepoint() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_->connection()) == 0) {
    (void)Execute(*db_, "ROLLBACK TO step");
    (void)Execute(*db_, "RELEASE step");
  }
}

Result<void> Savepoint::Release() {
  auto released = Execute(*db_, "RELEASE step");
  if (released) db_ = nullptr;
  return released;
}

Result<void> Transaction::Commit() {
  auto committed = Execute(*db_, "COMMIT");
  if (committed) db_ = nullptr;  // on failure the destructor rolls back
  return committed;
}

}  // namespace talvex::database
