#include "database/stats.h"

namespace talvex::database {
namespace {

constexpr std::string_view kCount = "SELECT COUNT(*) FROM transcriptions";
// The words of the non-empty texts: their blanks plus one,
// SUM(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1) over the rows WHERE text != ''. For
// texts, talvex_word_count gives exactly that term (NULL for an empty text) without building the
// replaced copy of every row; values of other types (written by hand) take the expression itself.
#define TALVEX_WORDS_TERM                                                              \
  "COALESCE(talvex_word_count(text), CASE WHEN typeof(text) != 'text' AND text != '' " \
  "THEN LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1 END)"
constexpr std::string_view kWords =
    "SELECT COALESCE(SUM(" TALVEX_WORDS_TERM "), 0) FROM transcriptions";
constexpr std::string_view kDuration =
    "SELECT COALESCE(SUM(audio_duration_ms), 0) FROM transcriptions";
// Both in one scan of the table. When it fails (a sum beyond 64 bits), each runs by itself, so
// that only the failing one counts as 0.
constexpr std::string_view kWordsAndDuration = "SELECT COALESCE(SUM(" TALVEX_WORDS_TERM
                                               "), 0), COALESCE(SUM(audio_duration_ms), 0) "
                                               "FROM transcriptions";
#undef TALVEX_WORDS_TERM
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
  if (!has_row.has_value() || !*has_row) return 0;
  return statement->Int(0).value_or(0);
}

bool WordsAndDuration(const Database& db, TranscriptionStats& stats) {
  auto statement = Statement::Prepare(db, kWordsAndDuration);
  if (!statement || !statement->Bind()) return false;
  auto has_row = statement->Step();
  if (!has_row.has_value() || !*has_row) return false;
  auto words = statement->Int(0);
  auto duration = statement->Int(1);
  if (!words || !duration) return false;
  stats.total_words = *words;
  stats.total_duration_ms = *duration;
  return true;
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
  if (!WordsAndDuration(db, stats)) {
    stats.total_words = Scalar(db, kWords);
    stats.total_duration_ms = Scalar(db, kDuration);
  }
  stats.streak_days = Scalar(db, kStreak, today);
  if (stats.total_duration_ms > 0) {
    // Truncated toward zero; a product that does not fit in 64 bits is computed wider.
    __extension__ const auto wpm =
        static_cast<__int128>(stats.total_words) * 60000 / stats.total_duration_ms;
    stats.average_wpm = static_cast<std::int64_t>(wpm);
  }
  return stats;
}

}  // namespace talvex::database
