/*
 * Wraps the SQLite C calls and turns the engine's error codes into error values that carry the
 * connection's prefix. A Connection is opened first; a Statement is then prepared on it, bound,
 * stepped and read, in that order, while Execute serves SQL that has no parameters. Transaction
 * and Savepoint are built on Execute and keep a pointer to the Connection object, which must stay
 * where it is until they are gone. Their destructors undo the work unless a successful Commit or
 * Release has cleared that pointer.
 */
#include "sqlite/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace talvex::sqlite {
namespace {

std::string_view TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

tl::unexpected<Error> PrefixedFailure(const char* prefix, std::string_view detail) {
  if (*prefix == '\0') return Fail(std::string(detail));
  return Fail("{}: {}", prefix, detail);
}

// The engine's latest message on `db`; without a handle the only failure is memory.
std::string_view EngineMessage(sqlite3* db) {
  // The text belongs to the engine and may be overwritten by the next call on the handle, so
  // callers copy it into an error at once.
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_NOMEM);
}

}  // namespace

// With statements still unfinalized, sqlite3_close_v2 puts off the real close until the last one
// is finalized, where plain sqlite3_close would refuse.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::~Connection() = default;

Result<Connection> Connection::Open(const std::filesystem::path& file, const OpenOptions& options) {
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  flags |= options.serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  if (options.uri_names) flags |= SQLITE_OPEN_URI;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails. Wrapping it before the check closes
  // it on both paths, and the message below is read before that happens.
  Connection db(raw, options.error_prefix);  // closes the handle on failure
  if (rc != SQLITE_OK) {
    return PrefixedFailure(options.error_prefix,
                           raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  return db;
}

bool Connection::InTransaction() const {
  // Autocommit is switched off exactly while a transaction is open, so 0 means yes.
  return connection_ && sqlite3_get_autocommit(connection_.get()) == 0;
}

std::int64_t Connection::LastInsertRowId() const {
  return connection_ ? sqlite3_last_insert_rowid(connection_.get()) : 0;
}

std::int64_t Connection::Changes() const {
  return connection_ ? sqlite3_changes64(connection_.get()) : 0;
}

tl::unexpected<Error> Connection::Failure(std::string_view detail) const {
  return PrefixedFailure(error_prefix_, detail);
}

tl::unexpected<Error> Connection::EngineFailure() const {
  return Failure(EngineMessage(connection_.get()));
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

Statement::~Statement() = default;

Result<Statement> Statement::Prepare(const Connection& db, std::string_view sql) {
  if (!db.is_open()) return db.Failure("database is not open");
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the text needs no terminating zero. Only the first statement in it is
  // compiled.
  const int rc =
      sqlite3_prepare_v2(db.connection(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return db.EngineFailure();
  }
  // The statement copies the raw handle and the prefix pointer, not the address of db, so the
  // Connection object may be moved afterwards.
  return Statement(raw, db);
}

tl::unexpected<Error> Statement::Failure(std::string_view detail) const {
  return PrefixedFailure(error_prefix_, detail);
}

tl::unexpected<Error> Statement::EngineFailure() const { return Failure(EngineMessage(db_)); }

// SQLite reads a parameter that was never bound as NULL without complaint; this check turns a
// missing value into an error. The count is the highest parameter number: a statement using only
// ?3 needs three values.
Result<void> Statement::CheckParameterCount(int given) const {
  const int needed = sqlite3_bind_parameter_count(statement_.get());
  if (needed != given) {
    return Failure(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                               given, needed));
  }
  return Ok();
}

// SQLite refuses this and the other binds on a statement that has been stepped and not reset, so
// Reset must come before a new Bind.
Result<void> Statement::BindInt(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) return EngineFailure();
  return Ok();
}

Result<void> Statement::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes the engine copy the text before the call returns; SQLITE_STATIC makes
  // it keep the caller's pointer.
  if (sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(),
                          copy_texts_ ? SQLITE_TRANSIENT : SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK) {
    return EngineFailure();
  }
  return Ok();
}

Result<void> Statement::BindNull(int index) {
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) return EngineFailure();
  return Ok();
}

// The column readers see the row this step made current, until the next Step or Reset. A lock
// still held after the busy time-out comes back as a failure, not as false.
Result<bool> Statement::Step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return EngineFailure();
}

Result<void> Statement::Run() {
  for (;;) {
    ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return Ok();
  }
}

// sqlite3_reset repeats the error of the last failed step, which Step has already returned, so its
// result is not used.
void Statement::Reset() { sqlite3_reset(statement_.get()); }

tl::unexpected<Error> Statement::ColumnTypeError(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return Failure(fmt::format("Invalid column type {} at index: {}, name: {}",
                             TypeName(sqlite3_column_type(statement_.get(), column)), column,
                             name != nullptr ? name : ""));
}

Result<std::int64_t> Statement::Int(int column) const {
  // The type is checked first because sqlite3_column_int64 converts silently: NULL would read as 0
  // and the text "12" as 12.
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER)
    return ColumnTypeError(column);
  return sqlite3_column_int64(statement_.get(), column);
}

// NULL has to be caught before Int, which refuses it. Other types still fail there.
Result<std::optional<std::int64_t>> Statement::OptionalInt(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL)
    return std::optional<std::int64_t>();
  ASSIGN_OR_RETURN(auto value, Int(column));
  return std::optional<std::int64_t>(value);
}

Result<std::string> Statement::Text(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) return ColumnTypeError(column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  // The size is asked after the text, since fetching the text may convert it to UTF-8 and change
  // its length. Using the size also keeps zero bytes inside the value.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::OptionalText(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL)
    return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, Text(column));
  return std::optional<std::string>(std::move(value));
}

Result<bool> Statement::Bool(int column) const {
  ASSIGN_OR_RETURN(auto value, Int(column));
  return value != 0;
}

// Statements run in order and stop at the first failure. Outside a transaction, those that already
// ran keep their effect.
Result<void> Execute(const Connection& db, std::string_view sql) {
  if (!db.is_open()) return db.Failure("database is not open");
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db.connection(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it; freeing a null pointer does nothing.
    std::string detail = message != nullptr ? message : sqlite3_errmsg(db.connection());
    sqlite3_free(message);
    return db.Failure(detail);
  }
  return Ok();
}

Result<Transaction> Transaction::Begin(const Connection& db) {
  // The write lock is taken at the start, where the busy time-out applies. A deferred transaction
  // that reads first and then writes cannot wait for another process's writer: SQLite refuses
  // its upgrade at once with "database is locked".
  RETURN_IF_ERROR(Execute(db, "BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Nothing to report from a destructor; a failed rollback leaves SQLite's own recovery.
  if (db_ != nullptr && db_->InTransaction()) (void)Execute(*db_, "ROLLBACK");
}

// Needs db_ to be set, so it must not be called again after success or on a moved-from object.
Result<void> Transaction::Commit() {
  auto committed = Execute(*db_, "COMMIT");
  if (committed) db_ = nullptr;  // on failure the destructor rolls back
  return committed;
}

Result<Savepoint> Savepoint::Begin(const Connection& db) {
  RETURN_IF_ERROR(Execute(db, "SAVEPOINT step"));
  return Savepoint(&db);
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the statements but leaves the savepoint in place, so RELEASE must follow to
  // remove it. The surrounding transaction stays open. If that transaction has already ended, the
  // savepoint went with it and nothing is done.
  if (db_ != nullptr && db_->InTransaction()) {
    (void)Execute(*db_, "ROLLBACK TO step");
    (void)Execute(*db_, "RELEASE step");
  }
}

Result<void> Savepoint::Release() {
  // Releasing only merges the changes into the surrounding transaction; a later rollback there
  // still undoes them.
  auto released = Execute(*db_, "RELEASE step");
  if (released) db_ = nullptr;
  return released;
}

}  // namespace talvex::sqlite
