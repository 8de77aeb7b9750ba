// Streams a model file of TALVEX_BENCH_DOWNLOAD_MB megabytes (default 1024) from a loopback
// server through the model download and reports throughput and the process's peak memory before
// and after, which must stay flat: the body goes to disk chunk by chunk.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "base/paths.h"
#include "whisper/downloads.h"

namespace {

namespace fs = std::filesystem;
using namespace talvex;

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ModelDownload(benchmark::State& state) {
  const char* env = std::getenv("TALVEX_BENCH_DOWNLOAD_MB");
  const std::size_t megabytes = env ? std::strtoull(env, nullptr, 10) : 1024;
  const std::size_t total = megabytes * 1024 * 1024;
  httplib::Server server;
  const std::string block(64 * 1024, 'm');
  server.Get("/resolve/main/ggml-base.en.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(total, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(block.data(), std::min({length, block.size(), total - offset}));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const fs::path root = fs::temp_directory_path() / fmt::format("talvex-download-bench-{}", ::getpid());
  paths::SetDataDirOverride(root);
  whisper::DownloadSources sources;
  sources.model_base_url = fmt::format("http://127.0.0.1:{}/resolve/main/", port);
  const long rss_before = PeakRssKb();
  for (auto _ : state) {
    fs::remove_all(root);
    const auto start = std::chrono::steady_clock::now();
    auto path = whisper::DownloadModelFile(whisper::WhisperModel::kBase, sources, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!path || fs::file_size(*path) != total) {
      state.SkipWithError("download failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  const long rss_after = PeakRssKb();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["size_MB"] = static_cast<double>(megabytes);
  state.counters["peak_rss_before_MB"] = static_cast<double>(rss_before) / 1024.0;
  state.counters["peak_rss_after_MB"] = static_cast<double>(rss_after) / 1024.0;
  fs::remove_all(root);
  paths::SetDataDirOverride(std::nullopt);
  server.stop();
  thread.join();
}
BENCHMARK(BM_ModelDownload)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
