// Database: the one SQLite connection of the program, and the small RAII layer over the SQLite C
// interface that every store operation uses (Statement, Transaction).
//
// A Database is not thread-safe: the connection is opened without SQLite's own mutex, and every
// use happens while the caller holds AppState's db lock. Errors are values whose text is the
// store's display text: "SQLite error: {}" or "Failed to get data directory".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <type_traits>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace talvex::database {

inline constexpr std::string_view kDataDirErrorText = "Failed to get data directory";
inline constexpr int kSchemaVersion = 4;
inline constexpr const char* kDatabaseFileName = "talvex.db";

// "SQLite error: {detail}".
tl::unexpected<Error> SqliteError(std::string_view detail);

class Database {
 public:
  // A Database that is not open; every operation on it fails. Open() makes a usable one.
  Database() = default;
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  // Opens (creating when missing) the database file `file`, creates missing tables, inserts the
  // default settings rows that are missing, creates the speed indexes and runs the numbered
  // migrations above the file's schema version. On failure the connection is closed.
  static Result<Database> Open(const std::filesystem::path& file);

  // Open() on talvex.db in the data directory, which is created when missing. The folder is
  // made 0700 and the file 0600, also when they were there before with another mode.
  static Result<Database> OpenDefault();

  bool is_open() const { return connection_ != nullptr; }
  sqlite3* connection() const { return connection_.get(); }

  // True while a transaction is open; false also after the engine took one back by itself
  // (I/O error, disk full).
  bool InTransaction() const;

  // The row id of the latest successful insert on this connection.
  std::int64_t LastInsertRowId() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : connection_(db) {}
  std::unique_ptr<sqlite3, Closer> connection_;
};

// One prepared statement with numbered parameters (?1, ?2, ...). Finalized on destruction.
class Statement {
 public:
  static Result<Statement> Prepare(const Database& db, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  // Binds `values` to ?1..?n after checking that the statement has exactly n parameters.
  // Accepted: integers, bool (1/0), texts, std::optional<text> (none = NULL), nullptr (NULL).
  template <typename... Values>
  Result<void> Bind(const Values&... values) {
    RETURN_IF_ERROR(CheckParameterCount(static_cast<int>(sizeof...(Values))));
    int index = 0;
    Result<void> result = Ok();
    ((result = result ? BindOne(++index, values) : result), ...);
    return result;
  }

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Result<void> Run();
  // Steps through every row and reads each with `read` (`Result<Row>(const Statement&)`); the
  // rows in order, or the first failure.
  template <typename Row, typename ReadRow>
  Result<std::vector<Row>> Collect(ReadRow&& read) {
    std::vector<Row> rows;
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, Step());
      if (!has_row) return rows;
      ASSIGN_OR_RETURN(Row row, read(static_cast<const Statement&>(*this)));
      rows.push_back(std::move(row));
    }
  }
  // Makes the statement ready to run again; bindings are kept until the next Bind.
  void Reset();
  // Binds texts from now on without copying them: each text given to Bind must stay alive and
  // unchanged until the next Bind or the statement's end.
  void BindTextsInPlace() { copy_texts_ = false; }

  // Column readers. A value of another SQL type than the reader declares fails with
  // "SQLite error: Invalid column type {Type} at index: {i}, name: {name}".
  Result<std::int64_t> Int(int column) const;
  Result<std::optional<std::int64_t>> OptionalInt(int column) const;
  Result<std::string> Text(int column) const;
  Result<std::optional<std::string>> OptionalText(int column) const;
  Result<bool> Bool(int column) const;  // an INTEGER; any value but 0 is true

 private:
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  Result<void> CheckParameterCount(int given) const;
  Result<void> BindInt(int index, std::int64_t value);
  Result<void> BindText(int index, std::string_view value);
  Result<void> BindNull(int index);
  template <typename T>
  Result<void> BindOne(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return BindNull(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return BindInt(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      return BindInt(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return value ? BindText(index, *value) : BindNull(index);
    } else {
      return BindText(index, std::string_view(value));
    }
  }
  tl::unexpected<Error> ColumnTypeError(int column) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  sqlite3* db_ = nullptr;
  bool copy_texts_ = true;
};

// Runs `sql` (no parameters, no rows) once.
Result<void> Execute(const Database& db, std::string_view sql);

// A write transaction that rolls back in its destructor unless committed. Begin takes the
// database's write lock, waiting up to the busy time-out while another connection holds it.
class Transaction {
 public:
  static Result<Transaction> Begin(const Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> Commit();

 private:
  explicit Transaction(const Database* db) : db_(db) {}
  const Database* db_;
};

// A savepoint inside a transaction: released by Release(), taken back (only its own statements)
// in its destructor otherwise. Savepoints of this kind do not nest.
class Savepoint {
 public:
  static Result<Savepoint> Begin(const Database& db);
  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> Release();

 private:
  explicit Savepoint(const Database* db) : db_(db) {}
  const Database* db_;
};

}  // namespace talvex::database
