// Start-up of the program over the headless platform: the time from starting the test host to
// its READY line (the whole assembly and setup hook: store opened, session loaded, shortcuts,
// tray, overlay), and to the answer of its first command. Once with a new data folder (the
// database is created) and once with the folder of an earlier run (the database is reopened).
//
// With a display (xvfb-run), also the desktop program against its floor, bare_webviews (two bare
// WebKitGTK views with one persistent context and a custom scheme), run in turns: the time from
// process start to the page's first command, and the PSS of the whole process tree 10 s after
// the start (both windows made), as medians and as ratios program / floor.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timings {
  double ready_ms = -1;
  double first_answer_ms = -1;
};

// Reads from `fd` into `pending` until it holds `wanted` or `limit` passes.
bool ReadUntil(int fd, std::string& pending, std::string_view wanted,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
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

#if defined(TALVEX_PROGRAM) && defined(BARE_WEBVIEWS)

// ---- the desktop program against two bare web views --------------------------------------

constexpr auto kIdleAfter = std::chrono::seconds(10);

struct DesktopRun {
  double first_command_ms = -1;
  double pss_mb = -1;
};

// The summed "Pss:" of every process in process group `group` (the program and the web
// processes it started), in MB.
double GroupPssMb(pid_t group) {
  double kb = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command's closing parenthesis: state, ppid, pgrp.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 || pgrp != group) continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        kb += std::strtod(line.c_str() + 4, nullptr);
        break;
      }
    }
  }
  return kb / 1024.0;
}

// Starts `argv` in a process group of its own with `home` as every XDG folder, waits for `marker`
// on the stream that `marker_on_stderr` names, then for 10 s from the start, and measures.
DesktopRun RunDesktop(const std::vector<std::string>& argv, const fs::path& home, std::string_view marker,
                      bool marker_on_stderr) {
  int out_fds[2];
  if (pipe(out_fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out_fds[1], marker_on_stderr ? STDERR_FILENO : STDOUT_FILENO);
    close(out_fds[0]);
    for (const auto& [name, sub] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                    std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
      fs::create_directories(home / sub);
      fs::permissions(home / sub, fs::perms::owner_all);
      setenv(name, (home / sub).c_str(), 1);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("SPDLOG_LEVEL", "talvex_lib=trace", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out_fds[1]);
  DesktopRun run;
  std::string pending;
  // A loaded machine can take long to start a web process.
  if (ReadUntil(out_fds[0], pending, marker, std::chrono::seconds(90))) {
    run.first_command_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  // Keep draining the output so that the program never blocks on a full pipe.
  std::thread drain([fd = out_fds[0]] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  std::this_thread::sleep_until(start + kIdleAfter);
  if (run.first_command_ms >= 0) run.pss_mb = GroupPssMb(pid);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  drain.join();
  close(out_fds[0]);
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Rounds of (program, floor) in turns; reopen 1 runs every round on the folders of a first,
// unmeasured run.
void BM_DesktopAgainstBareViews(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  const bool reopen = state.range(0) == 1;
  const char* rounds_env = std::getenv("TALVEX_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 5;
  std::string pattern = (fs::temp_directory_path() / "talvex-desktop-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  std::vector<double> program_ms, bare_ms, program_mb, bare_mb;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const std::string tag = reopen ? std::string("kept") : std::to_string(round);
      const fs::path program_home = root / ("program-" + tag), bare_home = root / ("bare-" + tag);
      if (reopen && round == 0) {
        (void)RunDesktop({TALVEX_PROGRAM}, program_home, "page call ", true);
        (void)RunDesktop({BARE_WEBVIEWS, (bare_home / "web").string()}, bare_home, "FIRST\n", false);
      }
      const DesktopRun program = RunDesktop({TALVEX_PROGRAM}, program_home, "page call ", true);
      const DesktopRun bare = RunDesktop({BARE_WEBVIEWS, (bare_home / "web").string()}, bare_home, "FIRST\n", false);
      if (program.first_command_ms < 0 || bare.first_command_ms < 0) {
        state.SkipWithError("a program did not reach its first command");
        break;
      }
      program_ms.push_back(program.first_command_ms);
      bare_ms.push_back(bare.first_command_ms);
      program_mb.push_back(program.pss_mb);
      bare_mb.push_back(bare.pss_mb);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (program_ms.empty()) return;
  state.counters["program_first_command_ms"] = Median(program_ms);
  state.counters["bare_first_command_ms"] = Median(bare_ms);
  state.counters["start_ratio"] = Median(program_ms) / Median(bare_ms);
  state.counters["program_idle_pss_MB"] = Median(program_mb);
  state.counters["bare_idle_pss_MB"] = Median(bare_mb);
  state.counters["pss_ratio"] = Median(program_mb) / Median(bare_mb);
  std::printf("desktop (%s folder, %zu rounds): first command %.1f ms vs %.1f ms bare = %.2fx; "
              "idle PSS %.1f MB vs %.1f MB bare = %.2fx\n",
              reopen ? "reopened" : "new", program_ms.size(), Median(program_ms), Median(bare_ms),
              Median(program_ms) / Median(bare_ms), Median(program_mb), Median(bare_mb),
              Median(program_mb) / Median(bare_mb));
}
BENCHMARK(BM_DesktopAgainstBareViews)->ArgName("reopen")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
