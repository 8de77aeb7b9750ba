// The home view's statistics over the history.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "database/database.h"

namespace talvex::database {

struct TranscriptionStats {
  std::int64_t total_transcriptions = 0;
  std::int64_t total_words = 0;  // per non-empty text: blanks + 1
  std::int64_t total_duration_ms = 0;
  std::int64_t streak_days = 0;  // consecutive days ending at the latest active day <= today
  std::int64_t average_wpm = 0;  // total_words * 60000 / total_duration_ms, truncated

  bool operator==(const TranscriptionStats&) const = default;
};

Json ToJson(const TranscriptionStats& stats);

// Computes the statistics; `today` is the local date "%Y-%m-%d" (LocalDateToday()). Never fails:
// a statement that fails counts as 0 and the others still run. The caller holds the db lock.
TranscriptionStats GetStats(const Database& db, std::string_view today);

}  // namespace talvex::database
