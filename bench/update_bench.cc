// The install's own steps over realistic sizes: the database backup (how long the store's lock
// is held while writes wait), the signature check of a downloaded package, and its unpacking
// into the install folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>

#include "database/backup.h"
#include "database/database.h"
#include "support/update_fixtures.h"
#include "update/installer.h"
#include "update/minisign.h"

namespace talvex {
namespace {
namespace fs = std::filesystem;

// The recursion counts i from 0 while i + 1 stays below ?1, so ?1 = 3 gives rows 0, 1 and 2; the
// first row is produced unconditionally, even for ?1 = 0. Rows lie 600 seconds apart, so row 144
// (86400 seconds) falls on 2022-01-02 08:00:00.
constexpr const char* kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)
INSERT INTO transcriptions (text, audio_duration_ms, processing_time_ms, created_at,
    active_window_title, active_window_process, recording_mode, model_used, llm_cleanup_used)
SELECT 'dictated text number ' || i || ' with a dozen words of code talk in it, more or less',
       4000 + i % 3000, 300 + i % 200, datetime('2022-01-01 08:00:00', '+' || (i * 600) || ' seconds'),
       'Editor - main.cc', 'code', 'toggle', 'base', 0
FROM n
)sql";

// Created on the first call and shared by all the benchmarks here, so file names inside it must
// not clash.
testing::TempDir& Folder() {
  static testing::TempDir folder;
  return folder;
}

database::Database Filled(std::int64_t rows) {
  auto db = database::Database::Open(Folder().path() / ("history-" + std::to_string(rows) + ".db"));
  if (!db) throw std::runtime_error(db.error().message);
  auto statement = database::Statement::Prepare(*db, kFill);
  // The short circuit matters: Bind and Run are reached only once Prepare has given a statement.
  if (!statement || !statement->Bind(rows) || !statement->Run())
    throw std::runtime_error("fill failed");
  return std::move(*db);
}

// The fill happens before the loop, so only BackupTo is timed.
void BM_BackupDatabase(benchmark::State& state) {
  const database::Database db = Filled(state.range(0));
  const fs::path target = Folder().path() / "talvex.db.backup";
  for (auto _ : state) {
    if (!database::BackupTo(db, target)) state.SkipWithError("backup failed");
  }
  // Read after the loop, because the target exists only once a backup has run. Decimal megabytes:
  // 5,000,000 bytes show as 5.
  state.counters["file_MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
}

// A package of `mb` megabytes that does not compress (the program and its libraries, roughly).
const std::string& Package(std::int64_t mb) {
  // References into a std::map survive later insertions, so the returned package stays valid when
  // another size is built.
  static std::map<std::int64_t, std::string> packages;
  auto& package = packages[mb];
  if (package.empty()) {
    // A fixed seed gives the same bytes in each run, which keeps timings comparable.
    std::mt19937_64 random(7);
    // The shift turns megabytes into bytes: 10 becomes 10,485,760.
    std::string library(static_cast<std::size_t>(mb) << 20, '\0');
    for (auto& byte : library) byte = static_cast<char>(random());
    package = testing::MakeTarGz({{.name = "talvex", .content = "#!/bin/sh\n", .mode = 0755},
                                  {.name = "libtalvex.so", .content = library}});
  }
  return package;
}

void BM_VerifyPackage(benchmark::State& state) {
  static const testing::MinisignSigner signer;
  const std::string& package = Package(state.range(0));
  // Signed once outside the loop, which leaves verification alone on the clock.
  const std::string signature = signer.Sign(package);
  for (auto _ : state) {
    if (!update::VerifyMinisign(package, signature, signer.public_key()))
      state.SkipWithError("not verified");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(package.size()));
}

void BM_UnpackPackage(benchmark::State& state) {
  const std::string& package = Package(state.range(0));
  const update::InstallTarget target{.dir = Folder().path(), .program = "talvex"};
  for (auto _ : state) {
    auto staged = update::UnpackPackage(package, target);
    if (!staged) {
      state.SkipWithError(staged.error().message.c_str());
      // SkipWithError returns normally, so without this break the failed result would be
      // dereferenced below.
      break;
    }
    // Each unpacked copy is deleted off the clock, so copies neither pile up nor count as
    // unpacking time.
    state.PauseTiming();
    fs::remove_all(*staged);
    state.ResumeTiming();
  }
  // Throughput is counted over the compressed archive, not over the unpacked files.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(package.size()));
}

// Arg arrives as state.range(0): history rows here, megabytes of library in the two below.
BENCHMARK(BM_BackupDatabase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPackage)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPackage)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
