// Streams a model file of TALVEX_BENCH_DOWNLOAD_MB megabytes (default 1024) from a loopback
// server: through the download routine alone, and through the real command (download events and
// log lines included) in turns with `curl` fetching the same file from the same server. Reports
// throughput, the command's share of curl's, the events it sent, and the process's peak memory
// before and after, which must stay flat: the body goes to disk chunk by chunk.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "base/paths.h"
#include "support/temp_dir.h"
#include "whisper/downloads.h"
#include "whisper/installs.h"

namespace {

namespace fs = std::filesystem;
using namespace talvex;
using Clock = std::chrono::steady_clock;

// Reads the process's high-water mark, which Linux gives in kilobytes. It never falls, so two
// readings differ only if memory rose above every earlier peak. Child processes are not included,
// so curl's memory stays out; the loopback server runs in this process and is counted.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Turns megabytes into bytes: 100 gives 104857600, and with the variable unset 1024 gives
// 1073741824. Text that does not start with a number reads as 0.
std::size_t DownloadBytes() {
  const char* env = std::getenv("TALVEX_BENCH_DOWNLOAD_MB");
  return (env ? std::strtoull(env, nullptr, 10) : 1024) * 1024 * 1024;
}

// A loopback server of one model file of `total` bytes, and a data folder of the run's own.
struct Fixture {
  explicit Fixture(std::size_t total_bytes)
      : total(total_bytes), block(std::size_t{64} * 1024, 'm') {
    server.Get(
        "/resolve/main/ggml-large-v3.bin", [this](const httplib::Request&, httplib::Response& res) {
          // The provider is called again with a growing offset until `total` bytes are out. A call
          // hands over at most one 64 KiB block, so a 1 MB body takes at least 16 calls and the
          // server never holds the whole file in the memory being measured.
          res.set_content_provider(
              total, "application/octet-stream",
              [this](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(block.data(), std::min({length, block.size(), total - offset}));
              });
        });
    // Binding comes before the thread starts, so the port the system picked is known here and can
    // go into url_base().
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    paths::SetDataDirOverride(root);
    sources.model_base_url = url_base();
  }
  // stop() makes listen_after_bind() return, which lets join() finish. The join must come before
  // the members go: the thread uses `server`, and destroying a joinable std::thread ends the
  // program.
  ~Fixture() {
    paths::SetDataDirOverride(std::nullopt);
    server.stop();
    thread.join();
  }
  std::string url_base() const { return fmt::format("http://127.0.0.1:{}/resolve/main/", port); }
  fs::path model_file() const { return root / "models" / "ggml-large-v3.bin"; }

  std::size_t total;
  std::string block;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  talvex::testing::TempDir dir{"talvex-download-bench"};
  // Initialised from `dir`, so it has to stay declared after it.
  fs::path root = dir / "data";  // made by the download
  whisper::DownloadSources sources;
};

// Counts the events by name and serialises each payload, as the bridge to the pages would.
class CountingSink final : public EventSink {
 public:
  void Emit(std::string_view event, const Json& payload) override {
    // Serialised before the lock is taken, so the mutex covers just the counters.
    const std::string text = payload.dump();
    std::lock_guard lock(mutex_);
    bytes_ += text.size();
    ++counts_[std::string(event)];
  }
  // An event that was never sent counts as 0; the lookup adds an entry for it, so the method is
  // not const.
  std::size_t Count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return counts_[event];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
  std::size_t bytes_ = 0;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Needs at least one value, which the caller checks. Sorts its own copy; {3, 1, 2} gives 2, and an
// even count gives the upper of the two middle values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `curl -s -o FILE URL`; the seconds it took, or -1.
double RunCurl(const std::string& url, const fs::path& file) {
  // The clock starts before the fork, so curl's process start is part of its time.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // With -f an HTTP error becomes a non-zero exit status, so an error page is not timed as a
    // download.
    execlp("curl", "curl", "-s", "-f", "-o", file.c_str(), url.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when curl could not be run. _exit skips the parent's exit handlers and buffered
    // output, which the child has copies of.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(start);
}

void BM_ModelDownload(benchmark::State& state) {
  Fixture fixture(DownloadBytes());
  const long rss_before = PeakRssKb();
  for (auto _ : state) {
    // Clears the previous download before the clock starts, so the deletion is not timed.
    fs::remove_all(fixture.root);
    const auto start = Clock::now();
    auto path = whisper::DownloadModelFile(whisper::WhisperModel::kLarge, fixture.sources, nullptr);
    const double seconds = Seconds(start);
    if (!path || fs::file_size(*path) != fixture.total) {
      state.SkipWithError("download failed");
      break;
    }
    // UseManualTime in the registration makes this the reported time, and the bytes per second
    // follow from it.
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.total));
  state.counters["size_MB"] = static_cast<double>(fixture.total >> 20);
  state.counters["peak_rss_before_MB"] = static_cast<double>(rss_before) / 1024.0;
  state.counters["peak_rss_after_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_ModelDownload)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// download_whisper_model and curl in turns, three rounds each; medians.
void BM_CommandAgainstCurl(benchmark::State& state) {
  Fixture fixture(DownloadBytes());
  // Beside `root`, not in it, so clearing the data folder leaves it alone.
  const fs::path curl_file = fixture.dir / "curl-download";
  std::vector<double> command_seconds, curl_seconds;
  std::size_t progress_events = 0, log_events = 0;
  // The mark already includes whatever ran earlier in this process, such as BM_ModelDownload, so
  // the growth reported below is what this benchmark adds on top.
  const long rss_before = PeakRssKb();
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      fs::remove(curl_file);
      const double curl = RunCurl(fixture.url_base() + "ggml-large-v3.bin", curl_file);
      if (curl < 0 || fs::file_size(curl_file) != fixture.total) {
        state.SkipWithError("curl failed (is it installed?)");
        break;
      }
      curl_seconds.push_back(curl);
      fs::remove(curl_file);

      fs::remove_all(fixture.root);
      // A new sink per round keeps the counts to one download; the figures reported are those of
      // the last round that succeeded.
      CountingSink sink;
      const auto start = Clock::now();
      auto answer = whisper::DownloadWhisperModel(sink, fixture.sources, "large");
      const double seconds = Seconds(start);
      if (!answer || fs::file_size(fixture.model_file()) != fixture.total) {
        state.SkipWithError("the command failed");
        break;
      }
      command_seconds.push_back(seconds);
      progress_events = sink.Count("whisper_download");
      log_events = sink.Count("backend_log");
    }
  }
  fs::remove(curl_file);
  // A failure in the first round leaves at least one list empty, and Median cannot take that.
  // After a later failure the completed rounds are still reported.
  if (command_seconds.empty() || curl_seconds.empty()) return;
  const double mb = static_cast<double>(fixture.total) / (1 << 20);
  // For 1024 MB, a command median of 2 s gives 512 MB/s and a curl median of 1.6 s gives 640 MB/s,
  // a share of 0.8.
  const double command_rate = mb / Median(command_seconds), curl_rate = mb / Median(curl_seconds);
  state.counters["size_MB"] = mb;
  state.counters["command_MBps"] = command_rate;
  state.counters["curl_MBps"] = curl_rate;
  state.counters["share_of_curl"] = command_rate / curl_rate;
  state.counters["download_events"] = static_cast<double>(progress_events);
  state.counters["log_events"] = static_cast<double>(log_events);
  state.counters["peak_rss_growth_MB"] = static_cast<double>(PeakRssKb() - rss_before) / 1024.0;
  std::printf(
      "download_whisper_model %.0f MB: %.0f MB/s, curl %.0f MB/s (%.0f %% of curl); "
      "%zu whisper_download and %zu backend_log events; peak RSS +%.1f MB\n",
      mb, command_rate, curl_rate, 100 * command_rate / curl_rate, progress_events, log_events,
      static_cast<double>(PeakRssKb() - rss_before) / 1024.0);
}
// The time the library prints here spans all the rounds, curl's and the command's together; the
// comparison is in the counters and the printed line.
BENCHMARK(BM_CommandAgainstCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
