// The store over long histories: one home-view page, the statistics (on a warm and on a fresh
// connection), the making of a new file, both exports, and an import
// of a file as large as the history into that history. Rows are spread one every ten minutes, so
// the day streak runs over the whole history (its worst case).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "database/database.h"
#include "database/export.h"
#include "database/history.h"
#include "database/import.h"
#include "database/stats.h"
#include "history_fill.h"

namespace talvex::database {
namespace {

using bench::BenchDir;

// A database file with `rows` rows, built once per size.
std::filesystem::path FilledFile(std::int64_t rows) {
  static std::map<std::int64_t, std::filesystem::path> files;
  auto& file = files[rows];
  if (!file.empty()) return file;
  file = BenchDir() / ("history-" + std::to_string(rows) + ".db");
  auto db = Database::Open(file);
  if (!db) throw std::runtime_error(db.error().message);
  bench::FillHistory(*db, rows, "base");
  return file;
}

Database OpenFilled(std::int64_t rows) {
  auto db = Database::Open(FilledFile(rows));
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

std::string LastDay(const Database& db) {
  auto rows = ListTranscriptions(db, 1, 0);
  return rows && !rows->empty() ? rows->at(0).created_at.substr(0, 10) : LocalDateToday();
}

void BM_RecentPage(benchmark::State& state) {
  auto db = OpenFilled(state.range(0));
  for (auto _ : state) {
    auto page = ListRecentTranscriptions(db, 20, 0);
    benchmark::DoNotOptimize(page);
  }
}

void BM_TranscriptionsPage(benchmark::State& state) {
  auto db = OpenFilled(state.range(0));
  for (auto _ : state) {
    auto page = ListTranscriptions(db, 50, 0);
    benchmark::DoNotOptimize(page);
  }
}

void BM_Stats(benchmark::State& state) {
  auto db = OpenFilled(state.range(0));
  const auto today = LastDay(db);
  for (auto _ : state) {
    auto stats = GetStats(db, today);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["streak_days"] = static_cast<double>(GetStats(db, today).streak_days);
}

// The statistics as the home view asks for them first: on a connection just opened.
void BM_StatsFirstCall(benchmark::State& state) {
  const auto file = FilledFile(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OpenFilled(state.range(0));
    const auto today = LastDay(db);
    state.ResumeTiming();
    auto stats = GetStats(db, today);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
}

// A new file: the schema, the default settings, the indexes and the migrations.
void BM_OpenNewFile(benchmark::State& state) {
  const auto file = BenchDir() / "new.db";
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(file.string() + suffix);
    state.ResumeTiming();
    auto db = Database::Open(file);
    if (!db) state.SkipWithError(db.error().message.c_str());
  }
}

void Export(benchmark::State& state, bool json) {
  auto db = OpenFilled(state.range(0));
  const auto dest = BenchDir() / (json ? "export.json" : "export.csv");
  for (auto _ : state) {
    auto rows = ListTranscriptions(db, 4294967295u, 0);
    const auto text =
        json ? BuildExportJson(*rows, kAppVersion, "2025-01-01T00:00:00+00:00") : BuildCsv(*rows);
    if (!WriteFileReplacing(dest, text)) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dest));
}

void BM_ExportJson(benchmark::State& state) { Export(state, true); }
void BM_ExportCsv(benchmark::State& state) { Export(state, false); }

// An export file of `rows` records that are all new to the filled history (later times).
const std::string& ImportFile(std::int64_t rows) {
  static std::map<std::int64_t, std::string> files;
  auto& text = files[rows];
  if (!text.empty()) return text;
  const auto file = BenchDir() / "source.db";
  std::filesystem::remove(file);
  auto db = Database::Open(file);
  bench::FillHistory(*db, rows, "base", "2030-01-01 08:00:00");
  auto all = ListTranscriptions(*db, 4294967295u, 0);
  text = BuildExportJson(*all, kAppVersion, "2025-01-01T00:00:00+00:00");
  return text;
}

void BM_ImportIntoSameSize(benchmark::State& state) {
  const auto rows = state.range(0);
  const std::string& text = ImportFile(rows);
  const auto work = BenchDir() / "import-target.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(FilledFile(rows), work,
                               std::filesystem::copy_options::overwrite_existing);
    auto db = Database::Open(work);
    state.ResumeTiming();
    auto file = ParseExportFile(text);
    auto result = ImportRecords(*db, file->transcriptions, [](const std::string&) {});
    if (!result || result->imported != static_cast<std::uint64_t>(rows))
      state.SkipWithError("import failed");
  }
}

// The reading of that file alone, the import's share before the database.
void BM_ParseImportFile(benchmark::State& state) {
  const std::string& text = ImportFile(state.range(0));
  for (auto _ : state) {
    auto file = ParseExportFile(text);
    if (!file) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(file);
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

BENCHMARK(BM_RecentPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionsPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsFirstCall)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNewFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJson)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseImportFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoSameSize)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace talvex::database

BENCHMARK_MAIN();
