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
  const char* integer;  // a 64-bit integer column
  const char* boolean;  // a true/false column
  // After the closing parenthesis of a table of small rows looked up only by its key. The history
  // rows are not such a table: their texts would lie in the key's tree, and a few large ones
  // slow every account's reads and writes.
  const char* keyed_table;
};
inline constexpr SqlDialect kSqliteDialect{"INTEGER", "INTEGER", " WITHOUT ROWID"};
inline constexpr SqlDialect kPostgresDialect{"BIGINT", "BOOLEAN", ""};

// CREATE TABLE IF NOT EXISTS statements for every table, in `dialect`.
std::string SchemaSql(const SqlDialect& dialect);

// Tables made before the sign-in states named their client gain that column (run before
// SchemaSql, whose index needs it; SQLite has no IF NOT EXISTS for it, see kStateClientCheck).
inline constexpr const char* kAddStateClient =
    "ALTER TABLE oauth_states ADD COLUMN client TEXT NOT NULL DEFAULT ''";
inline constexpr const char* kStateClientCheck =
    "SELECT count(*) FROM pragma_table_info('oauth_states') WHERE name = 'client'";

// The statements of PutOAuthState after the expired states are gone, each with its parameters:
// the client's states beyond its newest ones ($1 the client, $2 how many to keep); the oldest
// state of the client holding the most, when it holds more than one (no parameter).
inline constexpr const char* kTrimClientStates =
    "DELETE FROM oauth_states WHERE client = $1 AND state_hash NOT IN (SELECT state_hash FROM "
    "oauth_states WHERE client = $1 ORDER BY expires_at DESC LIMIT $2)";
inline constexpr const char* kTrimBiggestHolder =
    "DELETE FROM oauth_states WHERE state_hash = (SELECT state_hash FROM oauth_states WHERE "
    "client = (SELECT client FROM oauth_states GROUP BY client HAVING count(*) > 1 ORDER BY "
    "count(*) DESC LIMIT 1) ORDER BY expires_at LIMIT 1)";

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
