// History rows, per-day totals and single settings rows: the records and the query operations
// over the tables of the database.
//
// Every operation runs on the Database while its caller holds AppState's db lock, prepares its
// statement anew, binds numbered parameters and answers its result or the store's error text.
// None of them logs anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "database/database.h"

namespace talvex::database {

// One history row as the program reads it. The recording path is not part of it.
struct Transcription {
  std::int64_t id = 0;
  std::string text;
  std::int64_t audio_duration_ms = 0;
  std::int64_t processing_time_ms = 0;
  std::string created_at;  // local time "%Y-%m-%d %H:%M:%S" for rows the program recorded
  std::optional<std::string> active_window_title;
  std::optional<std::string> active_window_process;
  std::string recording_mode;  // "push_to_talk" or "toggle"
  std::string model_used;
  bool llm_cleanup_used = false;
  std::optional<std::string> llm_provider;

  bool operator==(const Transcription&) const = default;
};

// The JSON object of a row: its eleven fields in order, absent optionals as null.
Json ToJson(const Transcription& row);

struct DailyStats {
  std::string date;  // local date "%Y-%m-%d"
  std::int64_t total_transcriptions = 0;
  std::int64_t total_words = 0;
  std::int64_t total_audio_duration_ms = 0;
  std::int64_t total_processing_time_ms = 0;

  bool operator==(const DailyStats&) const = default;
};

Json ToJson(const DailyStats& day);

// A row as the home view's listing reads it; word_count is the SQL count (blanks + 1).
struct RecentTranscriptionRow {
  std::int64_t id = 0;
  std::string text;
  std::string created_at;
  std::optional<std::int64_t> audio_duration_ms;
  std::optional<std::int64_t> word_count;
  std::optional<std::string> audio_path;
};

// What insert_transcription stores. created_at absent = the local time now.
struct NewTranscription {
  std::string text;
  std::int64_t audio_duration_ms = 0;
  std::int64_t processing_time_ms = 0;
  std::optional<std::string> active_window_title;
  std::optional<std::string> active_window_process;
  std::string recording_mode;
  std::string model_used;
  bool llm_cleanup_used = false;
  std::optional<std::string> llm_provider;
  std::optional<std::string> audio_path;
  std::optional<std::string> created_at;
};

// Local time formatted "%Y-%m-%d %H:%M:%S" and "%Y-%m-%d".
std::string LocalTimestampNow();
std::string LocalDateToday();

// Settings rows.
Result<std::optional<std::string>> GetSetting(const Database& db, std::string_view key);
Result<void> SetSetting(const Database& db, std::string_view key, std::string_view value);
Result<std::map<std::string, std::string>> GetAllSettings(const Database& db);

// History rows.
Result<std::int64_t> InsertTranscription(const Database& db, const NewTranscription& row);
Result<bool> TranscriptionExists(const Database& db, std::string_view text,
                                 std::string_view created_at);
Result<void> UpdateTranscriptionText(const Database& db, std::int64_t id, std::string_view text);
// Newest created_at first, ties by id, newest first. 4294967295 and 0 read every row.
Result<std::vector<Transcription>> ListTranscriptions(const Database& db, std::uint32_t limit,
                                                      std::uint32_t offset);
// As above; a negative limit means no limit.
Result<std::vector<RecentTranscriptionRow>> ListRecentTranscriptions(const Database& db,
                                                                     std::int32_t limit,
                                                                     std::int32_t offset);
Result<void> DeleteTranscription(const Database& db, std::int64_t id);

// Recording paths of history rows.
Result<std::optional<std::string>> GetAudioPath(const Database& db, std::int64_t id);
Result<void> SetAudioPath(const Database& db, std::int64_t id, std::string_view path);
Result<void> ClearAudioPath(const Database& db, std::int64_t id);
Result<std::vector<std::pair<std::int64_t, std::string>>> ListAudioFiles(const Database& db);

// Daily totals. RecordDailyStats adds one dictation to today's row; RecordDailyStatsFor to the
// row of `date`.
Result<void> RecordDailyStats(const Database& db, std::int64_t words, std::int64_t audio_ms,
                              std::int64_t processing_ms);
Result<void> RecordDailyStatsFor(const Database& db, std::string_view date, std::int64_t words,
                                 std::int64_t audio_ms, std::int64_t processing_ms);
Result<std::vector<DailyStats>> ListDailyStats(const Database& db);

}  // namespace talvex::database
