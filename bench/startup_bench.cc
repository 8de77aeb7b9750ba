// Start-up of the program over the headless platform: the time from starting the test host to
// its READY line (the whole assembly and setup hook: store opened, session loaded, shortcuts,
// tray, overlay), and to the answer of its first command. Once with a new data folder (the
// database is created) and once with the folder of an earlier run (the database is reopened).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timings {
  double ready_ms = -1;
  double first_answer_ms = -1;
};

// Reads from `fd` into `pending` until it holds `wanted` or 20 s pass.
bool ReadUntil(int fd, std::string& pending, std::string_view wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (pending.find(wanted) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// One run of the host on `data`: READY, then one call, then the end of its input ends it.
Timings RunOnce(const fs::path& data) {
  int in_fds[2], out_fds[2];
  if (pipe(in_fds) != 0 || pipe(out_fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fds[0], STDIN_FILENO);
    dup2(out_fds[1], STDOUT_FILENO);
    close(in_fds[1]);
    close(out_fds[0]);
    std::string program = TEST_HOST, data_arg = data.string();
    std::vector<char*> argv = {program.data(), const_cast<char*>("--data-dir"), data_arg.data(),
                               const_cast<char*>("--stdio"), nullptr};
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_fds[0]);
  close(out_fds[1]);
  Timings timings;
  std::string pending;
  if (ReadUntil(out_fds[0], pending, "READY\n")) {
    timings.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::string call = "{\"id\":1,\"cmd\":\"get_settings\"}\n";
    if (write(in_fds[1], call.data(), call.size()) == static_cast<ssize_t>(call.size()) &&
        ReadUntil(out_fds[0], pending, "{\"id\":1,")) {
      timings.first_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  close(in_fds[1]);
  std::string rest;
  (void)ReadUntil(out_fds[0], rest, "\x01");  // to the end of the output
  close(out_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return timings;
}

void BM_TestHostStart(benchmark::State& state) {
  const bool reopen = state.range(0) == 1;
  std::string pattern = (fs::temp_directory_path() / "talvex-startup-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  double first_answer_total = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path data = root / (reopen ? std::string("data") : "data-" + std::to_string(runs));
    if (reopen && runs == 0) (void)RunOnce(data);  // the earlier run that created the database
    const Timings timings = RunOnce(data);
    if (timings.ready_ms < 0 || timings.first_answer_ms < 0) {
      state.SkipWithError("the test host did not start");
      break;
    }
    state.SetIterationTime(timings.ready_ms / 1000.0);
    first_answer_total += timings.first_answer_ms;
    ++runs;
  }
  if (runs > 0) state.counters["first_answer_ms"] = first_answer_total / runs;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_TestHostStart)->ArgName("reopen")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
