// What the storage engines share: the table layout (in each engine's type names), the column
// order of each record's SELECT, the reading of a result row into a record, and the expiry rule
// of single-use values.
//
// A row reader takes an engine's view of one result row with Text, OptionalText, Int and Bool of
// a column index, so both engines read the same columns in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/storage.h"

namespace talvex::backend {

// The type names and table option in which an engine spells the layout.
struct SqlDialect {
  const char* integer;      // a 64-bit integer column
  const char* boolean;      // a true/false column
  const char* keyed_table;  // after the closing parenthesis of a table looked up only by its key
};
inline constexpr SqlDialect kSqliteDialect{"INTEGER", "INTEGER", " WITHOUT ROWID"};
inline constexpr SqlDialect kPostgresDialect{"BIGINT", "BOOLEAN", ""};

// CREATE TABLE IF NOT EXISTS statements for every table, in `dialect`.
std::string SchemaSql(const SqlDialect& dialect);

// The columns ReadUser, ReadTranscription and ReadDailyStat expect, in their order.
inline constexpr const char* kUserColumns = "id, email, name, password_hash, confirmed";
inline constexpr const char* kTranscriptionColumns =
    "client_id, text, audio_duration_ms, processing_time_ms, created_at, active_window_title, "
    "active_window_process, recording_mode, model_used, llm_cleanup_used, llm_provider";
inline constexpr const char* kDailyStatColumns =
    "date, total_transcriptions, total_words, total_audio_duration_ms, total_processing_time_ms";

// What removes an account and everything stored for it, children first; each statement takes the
// account's id as its one parameter.
inline constexpr const char* kAccountDeletes[] = {
    "DELETE FROM transcriptions WHERE user_id = $1", "DELETE FROM daily_stats WHERE user_id = $1",
    "DELETE FROM settings WHERE user_id = $1",       "DELETE FROM identities WHERE user_id = $1",
    "DELETE FROM profiles WHERE user_id = $1",       "DELETE FROM users WHERE id = $1",
};

template <typename Row>
UserRecord ReadUser(const Row& row) {
  return UserRecord{row.Text(0), row.Text(1), row.OptionalText(2), row.Text(3), row.Bool(4)};
}

template <typename Row>
SyncedTranscription ReadTranscription(const Row& row) {
  return SyncedTranscription{row.Int(0),          row.Text(1),         row.Int(2),  row.Int(3),
                             row.Text(4),         row.OptionalText(5), row.OptionalText(6),
                             row.Text(7),         row.Text(8),         row.Bool(9), row.OptionalText(10)};
}

template <typename Row>
SyncedDailyStat ReadDailyStat(const Row& row) {
  return SyncedDailyStat{row.Text(0), row.Int(1), row.Int(2), row.Int(3), row.Int(4)};
}

// A single-use entry taken out of its table, read from its columns value and expires_at: the
// value while it has not expired at `now`, else nothing.
template <typename Row>
std::optional<std::string> UnexpiredValue(const Row& row, std::int64_t now) {
  if (row.Int(1) < now) return std::nullopt;
  return row.Text(0);
}

}  // namespace talvex::backend
