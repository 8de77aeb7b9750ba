#include "database/stats.h"

namespace talvex::database {
namespace {

constexpr std::string_view kCount = "SELECT COUNT(*) FROM transcriptions";
// The blanks of a text plus one. For texts, talvex_blank_count gives exactly
// LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) without building the replaced copy of every row;
// values of other types (written by hand) take the expression itself.
constexpr std::string_view kWords =
    "SELECT COALESCE(SUM(CASE typeof(text) WHEN 'text' THEN talvex_blank_count(text) "
    "ELSE LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) END + 1), 0) "
    "FROM transcriptions WHERE text != ''";
constexpr std::string_view kDuration = "SELECT COALESCE(SUM(audio_duration_ms), 0) FROM transcriptions";
constexpr std::string_view kStreak = R"sql(
WITH RECURSIVE
  dates AS (
    SELECT DISTINCT date(created_at) as date FROM transcriptions
    WHERE date(created_at) <= ?1 ORDER BY date DESC LIMIT 1
  ),
  streak AS (
    SELECT date, 1 as day_num FROM dates
    UNION ALL
    SELECT date(s.date, '-1 day'), s.day_num + 1
    FROM streak s
    WHERE EXISTS (SELECT 1 FROM transcriptions WHERE date(created_at) = date(s.date, '-1 day'))
  )
SELECT COALESCE(MAX(day_num), 0) FROM streak
)sql";

// One 64-bit value from the first column of the single row; 0 on any failure.
template <typename... Values>
std::int64_t Scalar(const Database& db, std::string_view sql, const Values&... values) {
  auto statement = Statement::Prepare(db, sql);
  if (!statement || !statement->Bind(values...)) return 0;
  auto has_row = statement->Step();
  if (!has_row || !*has_row) return 0;
  return statement->Int(0).value_or(0);
}

}  // namespace

Json ToJson(const TranscriptionStats& stats) {
  Json out = Json::object();
  out["total_transcriptions"] = stats.total_transcriptions;
  out["total_words"] = stats.total_words;
  out["total_duration_ms"] = stats.total_duration_ms;
  out["streak_days"] = stats.streak_days;
  out["average_wpm"] = stats.average_wpm;
  return out;
}

TranscriptionStats GetStats(const Database& db, std::string_view today) {
  TranscriptionStats stats;
  stats.total_transcriptions = Scalar(db, kCount);
  stats.total_words = Scalar(db, kWords);
  stats.total_duration_ms = Scalar(db, kDuration);
  stats.streak_days = Scalar(db, kStreak, today);
  if (stats.total_duration_ms > 0) {
    // Truncated toward zero; a product that does not fit in 64 bits is computed wider.
    __extension__ const auto wpm = static_cast<__int128>(stats.total_words) * 60000 / stats.total_duration_ms;
    stats.average_wpm = static_cast<std::int64_t>(wpm);
  }
  return stats;
}

}  // namespace talvex::database
