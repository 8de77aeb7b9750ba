/*
 * Chooses the storage engine by the prefix of the database address and returns that engine's
 * result or error unchanged, keeping no state of its own.
 */
#include "backend/storage.h"

#include <chrono>

#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"

namespace talvex::backend {

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::unique_ptr<Storage>> OpenStorage(std::string_view database,
                                             const std::string& data_dir) {
  if (database.empty()) return OpenSqliteStorage(std::filesystem::path(data_dir) / "backend.db");
  if (database.rfind("sqlite:", 0) == 0) {
    // Seven is the length of "sqlite:", so "sqlite:a.db" opens a.db, relative to the working
    // directory and not to data_dir.
    const std::string_view file = database.substr(7);
    if (file.empty()) return Fail("--database sqlite: needs a file name");
    return OpenSqliteStorage(std::filesystem::path(std::string(file)));
  }
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
    return OpenPostgresStorage(std::string(database));
  }
  return Fail("--database must be sqlite:FILE or a postgresql:// address");
}

}  // namespace talvex::backend
