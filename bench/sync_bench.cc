// The history push after a dictation over long histories: building the body of every row, and
// one whole auto-sync run (read the history and the daily totals, send both) against the
// loopback fake backend. Every run sends the complete history, so these grow with it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "database/database.h"
#include "database/history.h"
#include "fake_backend.h"
#include "history_fill.h"
#include "sync/sync_client.h"
#include "sync/sync_triggers.h"

namespace talvex::sync {
namespace {

constexpr const char* kFillDays = R"sql(
INSERT INTO daily_stats (date, total_transcriptions, total_words, total_audio_duration_ms,
    total_processing_time_ms)
SELECT substr(created_at, 1, 10), count(*), count(*) * 12, sum(audio_duration_ms),
       sum(processing_time_ms)
FROM transcriptions GROUP BY substr(created_at, 1, 10)
)sql";

using bench::BenchDir;

void Run(const database::Database& db, const char* sql) {
  auto statement = database::Statement::Prepare(db, sql);
  if (!statement) throw std::runtime_error(statement.error().message);
  if (!statement->Run()) throw std::runtime_error("fill failed");
}

// A database with `rows` history rows, one every ten minutes, and their daily totals.
database::Database OpenFilled(std::int64_t rows) {
  static std::map<std::int64_t, std::filesystem::path> files;
  auto& file = files[rows];
  const bool fresh = file.empty();
  if (fresh) file = BenchDir() / ("history-" + std::to_string(rows) + ".db");
  auto db = database::Database::Open(file);
  if (!db) throw std::runtime_error(db.error().message);
  if (fresh) {
    bench::FillHistory(*db, rows, "Base");
    Run(*db, kFillDays);
  }
  return std::move(*db);
}

void BM_HistoryBody(benchmark::State& state) {
  auto db = OpenFilled(state.range(0));
  auto rows = database::ListTranscriptions(db, 4294967295u, 0);
  if (!rows) throw std::runtime_error(rows.error().message);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json body = Json::array();
    for (const auto& row : *rows) body.push_back(ToSyncJson(row));
    std::string text = DumpJson(body);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_AutoSyncRun(benchmark::State& state) {
  testing::FakeBackend backend;
  if (backend.Start() <= 0) throw std::runtime_error("fake backend did not start");
  testing::FakeAccount ann;
  ann.id = "u1";
  ann.access_token = "bench-token";
  backend.AddAccount(ann);
  account::BackendConfig config;
  config.backend_url = backend.Url();
  config.anon_key = "anon";
  account::SessionLock session;
  session.Lock()->tokens = account::AuthTokens{"bench-token", "refresh", 1900000000};
  Guarded<database::Database> db(OpenFilled(state.range(0)));
  const database::SecretBoxCipher cipher(BenchDir() / "secret.key");
  const SyncSources sources{config, session, db, cipher};
  // The run logs its failures only, so check once that the backend takes a body of this size.
  auto rows = database::ListTranscriptions(*db.Lock(), 4294967295u, 0);
  if (!rows) throw std::runtime_error(rows.error().message);
  if (auto pushed = PushTranscriptions(SyncClient{config, "bench-token"}, *rows); !pushed) {
    state.SkipWithError(pushed.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    AutoSyncTask(sources);
    state.PauseTiming();
    backend.ClearRequests();
    state.ResumeTiming();
  }
  backend.Stop();
}

BENCHMARK(BM_HistoryBody)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoSyncRun)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvex::sync

BENCHMARK_MAIN();
