// The pipeline's own cost around the recogniser: stop_recording on 5 s and 60 s recordings at
// 48 kHz with a stand-in recogniser that answers at once (resampling, the temporary and the stored
// WAV file, the row, the day totals and the retention), once with the store's journal settings
// and once with SQLite's defaults. BM_RecogniserStart measures the stand-in's
// own start and end, which the pipeline figures include and which belongs to the recogniser.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/process.h"
#include "bench_capture.h"
#include "dictation/pipeline.h"
#include "support/temp_dir.h"
#include "whisper/catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace talvex;
using namespace std::chrono_literals;
using bench::Capture;

// The stand-in recogniser and a model in `root`, which becomes the data folder.
void SetUpDataDir(const fs::path& root) {
  fs::create_directories(root / "whisper");
  fs::create_directories(root / "models");
  std::ofstream(root / "whisper" / "whisper-cli")
      << "#!/bin/sh\nprintf 'a quick stand-in answer'\n";
  fs::permissions(root / "whisper" / "whisper-cli", fs::perms::owner_all);
  std::ofstream(root / "models" / "ggml-base.en.bin") << "model";
  paths::SetDataDirOverride(root);
}

void BM_StopRecording(benchmark::State& state) {
  const talvex::testing::TempDir dir{"talvex-pipeline-bench"};  // outlives the database in it
  const fs::path& root = dir.path();
  SetUpDataDir(root);
  auto db = database::Database::Open(root / "talvex.db");
  if (!db) {
    state.SkipWithError(db.error().text().c_str());
    return;
  }
  if (state.range(1) == 0) {
    // SQLite's own defaults, for comparison: a rollback journal synced in full at each commit.
    for (const char* pragma : {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = FULL"}) {
      if (!database::Execute(*db, pragma)) state.SkipWithError("pragma failed");
    }
  }
  Guarded<database::Database> db_slot(std::move(*db));
  whisper::EngineSlot engine;
  Capture capture;
  dictation::PipelineHooks hooks;

  for (auto _ : state) {
    if (!capture.Record(state, state.range(0))) break;
    auto result = dictation::StopRecording(
        {capture.is_recording, capture.recorder, engine, db_slot, capture.window, capture.mode},
        capture.events, hooks);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      break;
    }
  }
  state.counters["seconds_of_audio"] = static_cast<double>(state.range(0));
  paths::SetDataDirOverride(std::nullopt);
}
// Second argument: 1 for the store's own journal settings, 0 for SQLite's defaults.
BENCHMARK(BM_StopRecording)
    ->ArgNames({"seconds", "own_journal"})
    ->Args({5, 1})
    ->Args({60, 1})
    ->Args({60, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The capture's share of a stop: ending the capture thread and handing over the samples.
void BM_RecorderStop(benchmark::State& state) {
  Capture capture;
  for (auto _ : state) {
    if (!capture.Record(state, state.range(0))) break;
    auto taken = (*capture.recorder.Lock())->Stop();
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(BM_RecorderStop)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_RecogniserStart(benchmark::State& state) {
  const talvex::testing::TempDir dir{"talvex-pipeline-bench"};
  const fs::path& root = dir.path();
  SetUpDataDir(root);
  const std::string program = (root / "whisper" / "whisper-cli").string();
  for (auto _ : state) {
    auto out = process::Run({program});
    benchmark::DoNotOptimize(out);
  }
  paths::SetDataDirOverride(std::nullopt);
}
BENCHMARK(BM_RecogniserStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
