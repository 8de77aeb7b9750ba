// Database: the one SQLite connection of the program, on the shared RAII layer (sqlite/sqlite.h)
// that every store operation uses (Statement, Transaction, Savepoint, Execute).
//
// A Database is not thread-safe: the connection is opened without SQLite's own mutex, and every
// use happens while the caller holds AppState's db lock. Errors are values whose text is the
// store's display text: "SQLite error: {}" or "Failed to get data directory".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "sqlite/sqlite.h"

namespace talvex::database {

inline constexpr std::string_view kDataDirErrorText = "Failed to get data directory";
inline constexpr int kSchemaVersion = 4;
inline constexpr const char* kDatabaseFileName = "talvex.db";

// "SQLite error: {detail}".
tl::unexpected<Error> SqliteError(std::string_view detail);

// The program's store: a Connection whose failures read "SQLite error: {}", opened with the
// schema in place.
class Database : public sqlite::Connection {
 public:
  // A Database that is not open; every operation on it fails. Open() makes a usable one.
  Database() = default;
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Opens (creating when missing) the database file `file`, creates missing tables, inserts the
  // default settings rows that are missing, creates the speed indexes and runs the numbered
  // migrations above the file's schema version. On failure the connection is closed.
  static Result<Database> Open(const std::filesystem::path& file);

  // Open() on talvex.db in the data directory, which is created when missing. The folder is
  // made 0700 and the file 0600, also when they were there before with another mode.
  static Result<Database> OpenDefault();

 private:
  explicit Database(sqlite::Connection connection) : sqlite::Connection(std::move(connection)) {}
};

using sqlite::Execute;
using sqlite::Savepoint;
using sqlite::Statement;
using sqlite::Transaction;

}  // namespace talvex::database
