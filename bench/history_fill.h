// Long histories for the benchmarks: a temporary folder per run and rows made by SQLite itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/database.h"
#include "support/temp_dir.h"

namespace talvex::bench {

// The run's temporary folder, made on first use and removed with everything in it at exit.
inline const std::filesystem::path& BenchDir() {
  static const testing::TempDir dir("talvex-bench");
  return dir.path();
}

// Adds `rows` history rows recorded with `model`, one every ten minutes from `first_at`.
inline void FillHistory(const database::Database& db, std::int64_t rows, std::string_view model,
                        std::string_view first_at = "2022-01-01 08:00:00") {
  constexpr std::string_view kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)
INSERT INTO transcriptions (text, audio_duration_ms, processing_time_ms, created_at,
    active_window_title, active_window_process, recording_mode, model_used, llm_cleanup_used)
SELECT 'dictated text number ' || i || ' with "quotes", commas and a dozen words in it',
       4000 + i % 3000, 300 + i % 200,
       datetime(?2, '+' || (i * 600) || ' seconds'),
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'Editor - main.cc' END, 'code',
       CASE WHEN i % 2 = 0 THEN 'toggle' ELSE 'push_to_talk' END, ?3, 0
FROM n
)sql";
  auto statement = database::Statement::Prepare(db, kFill);
  if (!statement || !statement->Bind(rows, first_at, model) || !statement->Run())
    throw std::runtime_error("fill failed");
}

}  // namespace talvex::bench
