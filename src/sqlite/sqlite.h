// A small RAII layer over the SQLite C interface, shared by the program's store and the account
// server: a connection, prepared statements with checked binding and checked column reads, a
// one-shot Execute, and a write Transaction and a Savepoint that take their work back unless
// finished.
//
// Nothing here is thread-safe by itself: a connection and its statements are used by one thread
// at a time, under the owner's lock. Every failure is a value whose text is the connection's
// error prefix, a colon and the engine's message ("SQLite error: database is locked").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace talvex::sqlite {

inline constexpr const char* kDefaultErrorPrefix = "SQLite error";

struct OpenOptions {
  // One connection shared by several threads at once (SQLite's own mutex on); otherwise the
  // owner serialises every use.
  bool serialized = false;
  // File names may be "file:" addresses.
  bool uri_names = false;
  // Opens an existing file for reading only.
  bool read_only = false;
  // How long a statement waits for another connection's lock before failing as busy.
  int busy_timeout_ms = 5000;
  // What every failure text of this connection and its statements starts with; with an empty
  // prefix a failure is the engine's message alone.
  const char* error_prefix = kDefaultErrorPrefix;
};

// One open database connection, closed on destruction. A default-made Connection is not open:
// every statement on it fails.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // Opens (creating when missing) the database file `file`. Fails with the engine's message; the
  // handle is closed on failure.
  [[nodiscard]] static Result<Connection> Open(const std::filesystem::path& file,
                                               const OpenOptions& options = {});

  bool is_open() const { return connection_ != nullptr; }
  sqlite3* connection() const { return connection_.get(); }
  const char* error_prefix() const { return error_prefix_; }

  // True while a transaction is open; false also after the engine took one back by itself
  // (I/O error, disk full).
  bool InTransaction() const;
  // The row id of the latest successful insert on this connection.
  std::int64_t LastInsertRowId() const;
  // How many rows the latest INSERT, UPDATE or DELETE on this connection changed.
  std::int64_t Changes() const;

  // "{prefix}: {detail}".
  tl::unexpected<Error> Failure(std::string_view detail) const;
  // Failure() with the engine's latest message on this connection.
  tl::unexpected<Error> EngineFailure() const;

 protected:
  Connection(sqlite3* db, const char* error_prefix)
      : connection_(db), error_prefix_(error_prefix) {}

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> connection_;
  const char* error_prefix_ = kDefaultErrorPrefix;
};

// One prepared statement with numbered parameters (?1, ?2, ... or $1, $2, ...). Finalized on
// destruction. Lives no longer than its connection.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> Prepare(const Connection& db, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  // Binds `values` to the parameters 1..n after checking that the statement has exactly n.
  // Accepted: integers, bool (1/0), texts, std::optional<text> (none = NULL), nullptr (NULL).
  template <typename... Values>
  Result<void> Bind(const Values&... values) {
    RETURN_IF_ERROR(CheckParameterCount(static_cast<int>(sizeof...(Values))));
    int index = 0;
    Result<void> result = Ok();
    ((result = result ? BindOne(++index, values) : result), ...);
    return result;
  }

  // Bind() with the elements of `values`, in order.
  template <typename... Values>
  Result<void> BindAll(const std::tuple<Values...>& values) {
    return std::apply([&](const auto&... value) { return Bind(value...); }, values);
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
  // "{prefix}: Invalid column type {Type} at index: {i}, name: {name}".
  Result<std::int64_t> Int(int column) const;
  Result<std::optional<std::int64_t>> OptionalInt(int column) const;
  Result<std::string> Text(int column) const;
  Result<std::optional<std::string>> OptionalText(int column) const;
  Result<bool> Bool(int column) const;  // an INTEGER; any value but 0 is true
  // The reader above that fits `out`'s type, into `out`.
  template <typename T>
  Result<void> Read(int column, T& out) const {
    if constexpr (std::is_same_v<T, bool>) {
      ASSIGN_OR_RETURN(out, Bool(column));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      ASSIGN_OR_RETURN(out, Int(column));
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      ASSIGN_OR_RETURN(out, OptionalInt(column));
    } else if constexpr (std::is_same_v<T, std::string>) {
      ASSIGN_OR_RETURN(out, Text(column));
    } else {
      static_assert(std::is_same_v<T, std::optional<std::string>>, "no reader for this type");
      ASSIGN_OR_RETURN(out, OptionalText(column));
    }
    return Ok();
  }

 private:
  Statement(sqlite3_stmt* statement, const Connection& db)
      : statement_(statement), db_(db.connection()), error_prefix_(db.error_prefix()) {}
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
  tl::unexpected<Error> Failure(std::string_view detail) const;
  tl::unexpected<Error> EngineFailure() const;
  tl::unexpected<Error> ColumnTypeError(int column) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  sqlite3* db_ = nullptr;
  const char* error_prefix_ = kDefaultErrorPrefix;
  bool copy_texts_ = true;
};

// Runs `sql` (one or more statements, no parameters, rows ignored) once.
[[nodiscard]] Result<void> Execute(const Connection& db, std::string_view sql);

// A write transaction that rolls back in its destructor unless committed. Begin takes the
// database's write lock, waiting up to the busy time-out while another connection holds it.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> Begin(const Connection& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  // On failure the transaction stays open and the destructor rolls it back.
  Result<void> Commit();

 private:
  explicit Transaction(const Connection* db) : db_(db) {}
  const Connection* db_;
};

// A savepoint inside a transaction: released by Release(), taken back (only its own statements)
// in its destructor otherwise. Savepoints of this kind do not nest.
class Savepoint {
 public:
  [[nodiscard]] static Result<Savepoint> Begin(const Connection& db);
  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> Release();

 private:
  explicit Savepoint(const Connection* db) : db_(db) {}
  const Connection* db_;
};

}  // namespace talvex::sqlite
