/*
 * Reads and writes the history, settings and per-day totals of the database through prepared SQL
 * statements. Each query binds its arguments by number, steps or collects the rows and turns them
 * into records; a failure at any step returns at once as the error of the Result. Plain writes
 * share one helper, while full history rows and daily totals are read and turned into JSON through
 * field lists that also supply their column names. Nothing here opens a transaction, so a caller
 * that needs several operations to hold together must provide one.
 */
#include "database/history.h"

#include <time.h>

#include <chrono>
#include <limits>

#include "database/record_fields.h"
#include "database/schema.h"

namespace talvex::database {
namespace {

// The column list comes from the same field list that ReadRow uses, so the selected columns and
// the reader stay in one order. The text is built on the first call and then kept, which makes the
// returned reference valid for later calls. Sorting by id after created_at gives rows of the same
// second a fixed order, so pages neither repeat nor skip them while the table is unchanged.
const std::string& SelectRows() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM transcriptions ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2",
      fields::ColumnList(kTranscriptionFields));
  return sql;
}

// The word count is the number of blanks plus one: "the quick fox" has length 13, 11 without
// blanks, so 13 - 11 + 1 = 3. Two blanks in a row count twice, and an empty text gives 1. The
// reader in ListRecentTranscriptions takes these columns by position.
constexpr std::string_view kSelectRecent =
    "SELECT id, text, created_at, audio_duration_ms, "
    "(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1) AS word_count, audio_path "
    "FROM transcriptions ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2";

std::string FormatLocal(const char* format) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // The longer format used here gives 19 characters for a four-digit year, such as "2024-05-01
  // 09:30:00". strftime returns 0 when a result does not fit, so a format too long for the buffer
  // would yield an empty string.
  char buffer[32];
  const auto length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

// Runs a statement that yields at most one row and reads its first column as optional text.
Result<std::optional<std::string>> OptionalTextOfFirstRow(Statement& statement) {
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return std::optional<std::string>();
  return statement.OptionalText(0);
}

// Values bind in argument order, the first to ?1, so callers must list them as their SQL numbers
// them. The count of changed rows is not looked at: an UPDATE or DELETE whose id matches nothing
// is no error.
template <typename... Values>
Result<void> RunWrite(const Database& db, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, sql));
  RETURN_IF_ERROR(statement.Bind(values...));
  return statement.Run();
}

Result<Transcription> ReadRow(const Statement& s) {
  return fields::ReadRow<Transcription>(s, kTranscriptionFields);
}

}  // namespace

Json ToJson(const Transcription& row) {
  return fields::ToJson(row, kTranscriptionFields, fields::Keys::kColumn);
}

Json ToJson(const DailyStats& day) {
  return fields::ToJson(day, kDailyStatsFields, fields::Keys::kColumn);
}

std::string LocalTimestampNow() { return FormatLocal("%Y-%m-%d %H:%M:%S"); }
std::string LocalDateToday() { return FormatLocal("%Y-%m-%d"); }

// An empty optional means that the key has no row, which keeps a missing setting apart from a
// failed query.
Result<std::optional<std::string>> GetSetting(const Database& db, std::string_view key) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT value FROM settings WHERE key = ?1"));
  RETURN_IF_ERROR(statement.Bind(key));
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, statement.Text(0));
  return std::optional<std::string>(std::move(value));
}

// The upsert relies on key being unique: a second write of a key replaces its value instead of
// adding a row. CURRENT_TIMESTAMP is UTC in SQLite, unlike the local time LocalTimestampNow gives
// to history rows.
Result<void> SetSetting(const Database& db, std::string_view key, std::string_view value) {
  return RunWrite(
      db,
      "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
      "updated_at = CURRENT_TIMESTAMP",
      key, value);
}

Result<std::map<std::string, std::string>> GetAllSettings(const Database& db) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, "SELECT key, value FROM settings"));
  RETURN_IF_ERROR(statement.Bind());
  using Pair = std::pair<std::string, std::string>;
  ASSIGN_OR_RETURN(auto pairs, statement.Collect<Pair>([](const Statement& row) -> Result<Pair> {
    ASSIGN_OR_RETURN(auto key, row.Text(0));
    ASSIGN_OR_RETURN(auto value, row.Text(1));
    return Pair{std::move(key), std::move(value)};
  }));
  std::map<std::string, std::string> out;
  for (auto& [key, value] : pairs) out.insert_or_assign(std::move(key), std::move(value));
  return out;
}

// A row without created_at is copied, stamped and passed in again; the second call finds the time
// set and goes on to the insert, so the recursion is one level deep.
Result<std::int64_t> InsertTranscription(const Database& db, const NewTranscription& row) {
  if (!row.created_at) {
    NewTranscription now = row;
    now.created_at = LocalTimestampNow();
    return InsertTranscription(db, now);
  }
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, schema::kInsertTranscription));
  RETURN_IF_ERROR(statement.BindAll(fields::Values(row, kNewTranscriptionFields)));
  RETURN_IF_ERROR(statement.Run());
  // This must directly follow the insert: the id belongs to the connection, and another insert on
  // it would replace the value.
  return db.LastInsertRowId();
}

Result<bool> TranscriptionExists(const Database& db, std::string_view text,
                                 std::string_view created_at) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db,
                                                      "SELECT COUNT(*) FROM transcriptions "
                                                      "WHERE text = ?1 AND created_at = ?2"));
  RETURN_IF_ERROR(statement.Bind(text, created_at));
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so absence normally shows
  // as a count of 0 below.
  if (!has_row) return false;
  ASSIGN_OR_RETURN(auto count, statement.Int(0));
  return count > 0;
}

// Only the text changes; word totals already added to daily_stats are not adjusted here.
Result<void> UpdateTranscriptionText(const Database& db, std::int64_t id, std::string_view text) {
  return RunWrite(db, "UPDATE transcriptions SET text = ?1 WHERE id = ?2", text, id);
}

Result<std::vector<Transcription>> ListTranscriptions(const Database& db, std::uint32_t limit,
                                                      std::uint32_t offset) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, SelectRows()));
  // Widening to 64 bits keeps 4294967295 a large positive limit; as a signed 32-bit value it would
  // become -1.
  RETURN_IF_ERROR(
      statement.Bind(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)));
  return statement.Collect<Transcription>(ReadRow);
}

Result<std::vector<RecentTranscriptionRow>> ListRecentTranscriptions(const Database& db,
                                                                     std::int32_t limit,
                                                                     std::int32_t offset) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, kSelectRecent));
  RETURN_IF_ERROR(statement.Bind(limit, offset));
  return statement.Collect<RecentTranscriptionRow>(
      [](const Statement& s) -> Result<RecentTranscriptionRow> {
        // The indexes follow the column order of kSelectRecent, so a change to that SELECT has to
        // be matched here.
        RecentTranscriptionRow row;
        ASSIGN_OR_RETURN(row.id, s.Int(0));
        ASSIGN_OR_RETURN(row.text, s.Text(1));
        ASSIGN_OR_RETURN(row.created_at, s.Text(2));
        ASSIGN_OR_RETURN(row.audio_duration_ms, s.OptionalInt(3));
        ASSIGN_OR_RETURN(row.word_count, s.OptionalInt(4));
        ASSIGN_OR_RETURN(row.audio_path, s.OptionalText(5));
        return row;
      });
}

// Removes the row alone. A caller that also wants to delete the recording must fetch its path with
// GetAudioPath first, since the path goes with the row.
Result<void> DeleteTranscription(const Database& db, std::int64_t id) {
  return RunWrite(db, "DELETE FROM transcriptions WHERE id = ?1", id);
}

Result<std::optional<std::string>> GetAudioPath(const Database& db, std::int64_t id) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT audio_path FROM transcriptions WHERE id = ?1"));
  RETURN_IF_ERROR(statement.Bind(id));
  // An id without a row answers an empty optional, not an error.
  return OptionalTextOfFirstRow(statement);
}

Result<void> SetAudioPath(const Database& db, std::int64_t id, std::string_view path) {
  return RunWrite(db, "UPDATE transcriptions SET audio_path = ?1 WHERE id = ?2", path, id);
}

Result<void> ClearAudioPath(const Database& db, std::int64_t id) {
  // NULL, rather than an empty text, is what makes ListAudioFiles leave the row out.
  return RunWrite(db, "UPDATE transcriptions SET audio_path = NULL WHERE id = ?1", id);
}

Result<std::vector<std::pair<std::int64_t, std::string>>> ListAudioFiles(const Database& db) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db,
                                                      "SELECT id, audio_path FROM transcriptions "
                                                      "WHERE audio_path IS NOT NULL "
                                                      "ORDER BY created_at DESC, id DESC"));
  RETURN_IF_ERROR(statement.Bind());
  using File = std::pair<std::int64_t, std::string>;
  return statement.Collect<File>([](const Statement& s) -> Result<File> {
    ASSIGN_OR_RETURN(auto id, s.Int(0));
    // The WHERE clause has already dropped NULL paths, so the column can be read as a required
    // text.
    ASSIGN_OR_RETURN(auto path, s.Text(1));
    return File{id, std::move(path)};
  });
}

Result<void> RecordDailyStats(const Database& db, std::int64_t words, std::int64_t audio_ms,
                              std::int64_t processing_ms) {
  // The day is taken from the local clock at the time of this call, so a dictation begun before
  // midnight and recorded after it counts towards the new day.
  return RecordDailyStatsFor(db, LocalDateToday(), words, audio_ms, processing_ms);
}

Result<void> RecordDailyStatsFor(const Database& db, std::string_view date, std::int64_t words,
                                 std::int64_t audio_ms, std::int64_t processing_ms) {
  return RunWrite(db, schema::kAddToDay, date, words, audio_ms, processing_ms);
}

Result<std::vector<DailyStats>> ListDailyStats(const Database& db) {
  // With the year first and fixed-width parts, dates sort as text in calendar order, so DESC puts
  // the latest day first.
  static const std::string sql = fmt::format("SELECT {} FROM daily_stats ORDER BY date DESC",
                                             fields::ColumnList(kDailyStatsFields));
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, sql));
  RETURN_IF_ERROR(statement.Bind());
  return statement.Collect<DailyStats>(
      [](const Statement& s) { return fields::ReadRow<DailyStats>(s, kDailyStatsFields); });
}

}  // namespace talvex::database
