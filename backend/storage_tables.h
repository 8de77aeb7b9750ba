// What the storage engines share beside the record fields (record_fields.h): the table layout
// (in each engine's type names), the removal of an account, and the expiry rule of single-use
// values.
//
// A row is an engine's view of one result row with `Result<void> Read(column, value)`, which
// reads one column into a value of the member's type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backend/storage.h"
#include "base/result.h"

namespace talvex::backend {

// The type names and table option in which an engine spells the layout.
struct SqlDialect {
  const char* integer;      // a 64-bit integer column
  const char* boolean;      // a true/false column
  // After the closing parenthesis of a table of small rows looked up only by its key. The history
  // rows are not such a table: their texts would lie in the key's tree, and a few large ones
  // slow every account's reads and writes.
  const char* keyed_table;
};
inline constexpr SqlDialect kSqliteDialect{"INTEGER", "INTEGER", " WITHOUT ROWID"};
inline constexpr SqlDialect kPostgresDialect{"BIGINT", "BOOLEAN", ""};

// CREATE TABLE IF NOT EXISTS statements for every table, in `dialect`.
std::string SchemaSql(const SqlDialect& dialect);

// What removes an account and everything stored for it, children first; each statement takes the
// account's id as its one parameter.
inline constexpr const char* kAccountDeletes[] = {
    "DELETE FROM transcriptions WHERE user_id = $1", "DELETE FROM daily_stats WHERE user_id = $1",
    "DELETE FROM settings WHERE user_id = $1",       "DELETE FROM identities WHERE user_id = $1",
    "DELETE FROM profiles WHERE user_id = $1",       "DELETE FROM users WHERE id = $1",
};

// A single-use entry taken out of its table, read from its columns value and expires_at: the
// value while it has not expired at `now`, else nothing.
template <typename Row>
Result<std::optional<std::string>> UnexpiredValue(const Row& row, std::int64_t now) {
  std::string value;
  std::int64_t expires_at = 0;
  RETURN_IF_ERROR(row.Read(0, value));
  RETURN_IF_ERROR(row.Read(1, expires_at));
  if (expires_at < now) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

}  // namespace talvex::backend
