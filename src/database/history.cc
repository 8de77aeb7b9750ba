#include "database/history.h"

#include <time.h>

#include <chrono>
#include <limits>

namespace talvex::database {
namespace {

constexpr std::string_view kSelectRows =
    "SELECT id, text, audio_duration_ms, processing_time_ms, created_at, active_window_title, "
    "active_window_process, recording_mode, model_used, llm_cleanup_used, llm_provider "
    "FROM transcriptions ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2";

constexpr std::string_view kSelectRecent =
    "SELECT id, text, created_at, audio_duration_ms, "
    "(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1) AS word_count, audio_path "
    "FROM transcriptions ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2";

constexpr std::string_view kInsertRow =
    "INSERT INTO transcriptions (text, audio_duration_ms, processing_time_ms, active_window_title, "
    "active_window_process, recording_mode, model_used, llm_cleanup_used, llm_provider, "
    "audio_path, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

constexpr std::string_view kUpsertDay =
    "INSERT INTO daily_stats (date, total_transcriptions, total_words, total_audio_duration_ms, "
    "total_processing_time_ms) VALUES (?1, 1, ?2, ?3, ?4) "
    "ON CONFLICT(date) DO UPDATE SET total_transcriptions = total_transcriptions + 1, "
    "total_words = total_words + ?2, total_audio_duration_ms = total_audio_duration_ms + ?3, "
    "total_processing_time_ms = total_processing_time_ms + ?4";

std::string FormatLocal(const char* format) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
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

template <typename... Values>
Result<void> RunWrite(const Database& db, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, sql));
  RETURN_IF_ERROR(statement.Bind(values...));
  return statement.Run();
}

Result<Transcription> ReadRow(const Statement& s) {
  Transcription row;
  ASSIGN_OR_RETURN(row.id, s.Int(0));
  ASSIGN_OR_RETURN(row.text, s.Text(1));
  ASSIGN_OR_RETURN(row.audio_duration_ms, s.Int(2));
  ASSIGN_OR_RETURN(row.processing_time_ms, s.Int(3));
  ASSIGN_OR_RETURN(row.created_at, s.Text(4));
  ASSIGN_OR_RETURN(row.active_window_title, s.OptionalText(5));
  ASSIGN_OR_RETURN(row.active_window_process, s.OptionalText(6));
  ASSIGN_OR_RETURN(row.recording_mode, s.Text(7));
  ASSIGN_OR_RETURN(row.model_used, s.Text(8));
  ASSIGN_OR_RETURN(row.llm_cleanup_used, s.Bool(9));
  ASSIGN_OR_RETURN(row.llm_provider, s.OptionalText(10));
  return row;
}

}  // namespace

Json ToJson(const Transcription& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["text"] = row.text;
  out["audio_duration_ms"] = row.audio_duration_ms;
  out["processing_time_ms"] = row.processing_time_ms;
  out["created_at"] = row.created_at;
  out["active_window_title"] = OptionalJson(row.active_window_title);
  out["active_window_process"] = OptionalJson(row.active_window_process);
  out["recording_mode"] = row.recording_mode;
  out["model_used"] = row.model_used;
  out["llm_cleanup_used"] = row.llm_cleanup_used;
  out["llm_provider"] = OptionalJson(row.llm_provider);
  return out;
}

Json ToJson(const DailyStats& day) {
  Json out = Json::object();
  out["date"] = day.date;
  out["total_transcriptions"] = day.total_transcriptions;
  out["total_words"] = day.total_words;
  out["total_audio_duration_ms"] = day.total_audio_duration_ms;
  out["total_processing_time_ms"] = day.total_processing_time_ms;
  return out;
}

std::string LocalTimestampNow() { return FormatLocal("%Y-%m-%d %H:%M:%S"); }
std::string LocalDateToday() { return FormatLocal("%Y-%m-%d"); }

Result<std::optional<std::string>> GetSetting(const Database& db, std::string_view key) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, "SELECT value FROM settings WHERE key = ?1"));
  RETURN_IF_ERROR(statement.Bind(key));
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, statement.Text(0));
  return std::optional<std::string>(std::move(value));
}

Result<void> SetSetting(const Database& db, std::string_view key, std::string_view value) {
  return RunWrite(db,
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

Result<std::int64_t> InsertTranscription(const Database& db, const NewTranscription& row) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, kInsertRow));
  const std::string created_at = row.created_at ? *row.created_at : LocalTimestampNow();
  RETURN_IF_ERROR(statement.Bind(row.text, row.audio_duration_ms, row.processing_time_ms,
                                 row.active_window_title, row.active_window_process,
                                 row.recording_mode, row.model_used, row.llm_cleanup_used,
                                 row.llm_provider, row.audio_path, created_at));
  RETURN_IF_ERROR(statement.Run());
  return db.LastInsertRowId();
}

Result<bool> TranscriptionExists(const Database& db, std::string_view text,
                                 std::string_view created_at) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT COUNT(*) FROM transcriptions "
                                          "WHERE text = ?1 AND created_at = ?2"));
  RETURN_IF_ERROR(statement.Bind(text, created_at));
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return false;
  ASSIGN_OR_RETURN(auto count, statement.Int(0));
  return count > 0;
}

Result<void> UpdateTranscriptionText(const Database& db, std::int64_t id, std::string_view text) {
  return RunWrite(db, "UPDATE transcriptions SET text = ?1 WHERE id = ?2", text, id);
}

Result<std::vector<Transcription>> ListTranscriptions(const Database& db, std::uint32_t limit,
                                                      std::uint32_t offset) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, kSelectRows));
  RETURN_IF_ERROR(statement.Bind(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)));
  return statement.Collect<Transcription>(ReadRow);
}

Result<std::vector<RecentTranscriptionRow>> ListRecentTranscriptions(const Database& db,
                                                                     std::int32_t limit,
                                                                     std::int32_t offset) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, kSelectRecent));
  RETURN_IF_ERROR(statement.Bind(limit, offset));
  return statement.Collect<RecentTranscriptionRow>([](const Statement& s) -> Result<RecentTranscriptionRow> {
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

Result<void> DeleteTranscription(const Database& db, std::int64_t id) {
  return RunWrite(db, "DELETE FROM transcriptions WHERE id = ?1", id);
}

Result<std::optional<std::string>> GetAudioPath(const Database& db, std::int64_t id) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT audio_path FROM transcriptions WHERE id = ?1"));
  RETURN_IF_ERROR(statement.Bind(id));
  return OptionalTextOfFirstRow(statement);
}

Result<void> SetAudioPath(const Database& db, std::int64_t id, std::string_view path) {
  return RunWrite(db, "UPDATE transcriptions SET audio_path = ?1 WHERE id = ?2", path, id);
}

Result<void> ClearAudioPath(const Database& db, std::int64_t id) {
  return RunWrite(db, "UPDATE transcriptions SET audio_path = NULL WHERE id = ?1", id);
}

Result<std::vector<std::pair<std::int64_t, std::string>>> ListAudioFiles(const Database& db) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT id, audio_path FROM transcriptions "
                                          "WHERE audio_path IS NOT NULL "
                                          "ORDER BY created_at DESC, id DESC"));
  RETURN_IF_ERROR(statement.Bind());
  using File = std::pair<std::int64_t, std::string>;
  return statement.Collect<File>([](const Statement& s) -> Result<File> {
    ASSIGN_OR_RETURN(auto id, s.Int(0));
    ASSIGN_OR_RETURN(auto path, s.Text(1));
    return File{id, std::move(path)};
  });
}

Result<void> RecordDailyStats(const Database& db, std::int64_t words, std::int64_t audio_ms,
                              std::int64_t processing_ms) {
  return RecordDailyStatsFor(db, LocalDateToday(), words, audio_ms, processing_ms);
}

Result<void> RecordDailyStatsFor(const Database& db, std::string_view date, std::int64_t words,
                                 std::int64_t audio_ms, std::int64_t processing_ms) {
  return RunWrite(db, kUpsertDay, date, words, audio_ms, processing_ms);
}

Result<std::vector<DailyStats>> ListDailyStats(const Database& db) {
  ASSIGN_OR_RETURN(auto statement,
                   Statement::Prepare(db, "SELECT date, total_transcriptions, total_words, "
                                          "total_audio_duration_ms, total_processing_time_ms "
                                          "FROM daily_stats ORDER BY date DESC"));
  RETURN_IF_ERROR(statement.Bind());
  return statement.Collect<DailyStats>([](const Statement& s) -> Result<DailyStats> {
    DailyStats day;
    ASSIGN_OR_RETURN(day.date, s.Text(0));
    ASSIGN_OR_RETURN(day.total_transcriptions, s.Int(1));
    ASSIGN_OR_RETURN(day.total_words, s.Int(2));
    ASSIGN_OR_RETURN(day.total_audio_duration_ms, s.Int(3));
    ASSIGN_OR_RETURN(day.total_processing_time_ms, s.Int(4));
    return day;
  });
}

}  // namespace talvex::database
