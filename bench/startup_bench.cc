// Start-up of the program over the headless platform: the time from starting the test host to
// its READY line (the whole assembly and setup hook: store opened, session loaded, shortcuts,
// tray, overlay), and to the answer of its first command. Once with a new data folder (the
// database is created) and once with the folder of an earlier run (the database is reopened).
//
// With a display (xvfb-run), also the desktop program against its floor, bare_webviews (two bare
// WebKitGTK views with one persistent context and a custom scheme, each view in a web process of
// its own, once more with both views in one web process, and once with both in one process
// showing our built pages with a stand-in back end), run in turns: the time from
// process start to the main page's first command and the CPU time spent until then, and the PSS
// of the whole process tree 10 s after the start (both windows made) with its anonymous part, as
// medians with their range and as ratios program / floor. TALVEX_BENCH_ROUNDS sets the rounds;
// TALVEX_BENCH_PROGRAMS, program builds separated by ':', puts each of them in the turns in place
// of this tree's program (two builds of the program against each other and the floor);
// TALVEX_BENCH_FLOORS, floor names separated by ':', runs only those floors; and the load
// average before and after says how busy the machine was.
#include <benchmark/benchmark.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "figures.h"
#include "support/temp_dir.h"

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
      timings.first_answer_ms =
          std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  const talvex::testing::TempDir root("talvex-startup-bench");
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
}
BENCHMARK(BM_TestHostStart)
    ->ArgName("reopen")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

#if defined(TALVEX_PROGRAM) && defined(BARE_WEBVIEWS)

// ---- the desktop program against two bare web views --------------------------------------

constexpr auto kIdleAfter = std::chrono::seconds(10);

struct DesktopRun {
  double first_command_ms = -1;
  double cpu_ms = -1;   // CPU time of the process group up to the first command
  double pss_mb = -1;   // at kIdleAfter
  double anon_mb = -1;  // the anonymous part of pss_mb, which pages shared outside do not change
};

// The processes in process group `group` (the program and the web processes it started).
std::vector<fs::path> GroupProcesses(pid_t group) {
  std::vector<fs::path> found;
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
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 ||
        pgrp != group)
      continue;
    found.push_back(entry.path());
  }
  return found;
}

// User and system CPU time of the group's processes so far, in ms.
double GroupCpuMs(pid_t group) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double ticks = 0;
  for (const auto& process : GroupProcesses(group)) {
    std::ifstream stat(process / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // utime and stime are the 12th and 13th fields after the command.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    double utime = 0, stime = 0;
    if (fields >> utime >> stime) ticks += utime + stime;
  }
  return ticks * 1000.0 / tick;
}

// The summed "Pss:" and "Pss_Anon:" of the group's processes, in MB.
std::pair<double, double> GroupPssMb(pid_t group) {
  double pss_kb = 0, anon_kb = 0;
  for (const auto& process : GroupProcesses(group)) {
    std::ifstream rollup(process / "smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) pss_kb += std::strtod(line.c_str() + 4, nullptr);
      if (line.rfind("Pss_Anon:", 0) == 0) anon_kb += std::strtod(line.c_str() + 9, nullptr);
    }
  }
  return {pss_kb / 1024.0, anon_kb / 1024.0};
}

// Starts `argv` in a process group of its own with `home` as every XDG folder, waits for `marker`
// on the stream that `marker_on_stderr` names, then for 10 s from the start, and measures.
DesktopRun RunDesktop(const std::vector<std::string>& argv, const fs::path& home,
                      std::string_view marker, bool marker_on_stderr) {
  int out_fds[2];
  if (pipe(out_fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out_fds[1], marker_on_stderr ? STDERR_FILENO : STDOUT_FILENO);
    close(out_fds[0]);
    talvex::bench::UseHomeForTheDesktopProgram(home);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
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
    run.cpu_ms = GroupCpuMs(pid);
  }
  // Keep draining the output so that the program never blocks on a full pipe.
  std::thread drain([fd = out_fds[0]] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  std::this_thread::sleep_until(start + kIdleAfter);
  if (run.first_command_ms >= 0) std::tie(run.pss_mb, run.anon_mb) = GroupPssMb(pid);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  drain.join();
  close(out_fds[0]);
  return run;
}

using talvex::bench::LoadAverage;
using talvex::bench::Median;
using talvex::bench::Spread;

// What one side (the program or a floor) gave over the rounds.
struct Side {
  std::string name;
  std::vector<std::string> argv;  // the data folder is added as the last argument of a floor
  std::string_view marker;
  bool marker_on_stderr = false;
  std::vector<double> ms, cpu, pss, anon;

  DesktopRun Run(const fs::path& home, bool floor) const {
    std::vector<std::string> args = argv;
    if (floor) args.insert(args.begin() + 1, (home / "web").string());
    return RunDesktop(args, home, marker, marker_on_stderr);
  }
  void Add(const DesktopRun& run) {
    ms.push_back(run.first_command_ms);
    cpu.push_back(run.cpu_ms);
    pss.push_back(run.pss_mb);
    anon.push_back(run.anon_mb);
  }
};

// The program builds to run: TALVEX_BENCH_PROGRAMS, else this tree's program.
std::vector<std::string> ProgramBuilds() {
  std::vector<std::string> builds;
  if (const char* listed = std::getenv("TALVEX_BENCH_PROGRAMS")) {
    std::istringstream paths(listed);
    for (std::string path; std::getline(paths, path, ':');) {
      if (!path.empty()) builds.push_back(path);
    }
  }
  if (builds.empty()) builds.push_back(TALVEX_PROGRAM);
  return builds;
}

// Whether the floor named `name` runs: every floor unless TALVEX_BENCH_FLOORS, floor names
// separated by ':', lists some.
bool FloorWanted(const std::string& name) {
  const char* listed = std::getenv("TALVEX_BENCH_FLOORS");
  if (listed == nullptr || *listed == '\0') return true;
  std::istringstream names(listed);
  for (std::string wanted; std::getline(names, wanted, ':');) {
    if (wanted == name) return true;
  }
  return false;
}

// Rounds of the program and its floors in turns: two bare views with a web process each, two
// bare views in one web process (the program's own arrangement), and those two views with our
// built pages and a stand-in back end (what the pages cost without the program). reopen 1 runs
// every round on the folders of a first, unmeasured run. The goals name the ratios against the
// one-process floor; those against the floor with our pages show what the program itself adds.
void BM_DesktopAgainstBareViews(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  const bool reopen = state.range(0) == 1;
  const char* rounds_env = std::getenv("TALVEX_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 5;
  const talvex::testing::TempDir root("talvex-desktop-bench");
  // The program's marker is the first command of window main: the floors report theirs.
  const std::vector<std::string> programs = ProgramBuilds();
  std::vector<Side> sides;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    sides.push_back({programs.size() == 1 ? "program" : "program-" + std::to_string(i + 1),
                     {programs[i]},
                     " from main\n",
                     true});
  }
  const std::size_t floors = programs.size();  // the index of the first floor
  for (Side floor : {Side{"bare", {BARE_WEBVIEWS}, "FIRST\n", false},
                     Side{"bare-one-process", {BARE_WEBVIEWS, "--one-process"}, "FIRST\n", false},
                     Side{"bare-our-pages",
                          {BARE_WEBVIEWS, "--one-process", "--pages=" WEB_DIST},
                          "FIRST\n",
                          false}}) {
    if (FloorWanted(floor.name)) sides.push_back(std::move(floor));
  }
  if (sides.size() == floors) {
    state.SkipWithError("TALVEX_BENCH_FLOORS names none of bare, bare-one-process, bare-our-pages");
    return;
  }
  const std::string load_before = LoadAverage();
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < rounds && !failed; ++round) {
      const std::string tag = reopen ? std::string("kept") : std::to_string(round);
      for (std::size_t i = 0; i < sides.size(); ++i) {
        const fs::path home = root / (sides[i].name + "-" + tag);
        if (reopen && round == 0) (void)sides[i].Run(home, i >= floors);
        const DesktopRun run = sides[i].Run(home, i >= floors);
        if (run.first_command_ms < 0) {
          state.SkipWithError((sides[i].name + " did not reach its first command").c_str());
          failed = true;
          break;
        }
        sides[i].Add(run);
      }
    }
  }
  if (failed || sides[0].ms.empty()) return;
  for (const Side& side : sides) {
    std::printf(
        "desktop (%s folder) %-16s first command %s ms, CPU to it %s ms, "
        "idle PSS %s MB, of it anonymous %s MB\n",
        reopen ? "reopened" : "new", side.name.c_str(), Spread(side.ms).c_str(),
        Spread(side.cpu).c_str(), Spread(side.pss).c_str(), Spread(side.anon).c_str());
  }
  for (std::size_t p = 0; p < floors; ++p) {
    const Side& program = sides[p];
    for (std::size_t i = floors; i < sides.size(); ++i) {
      const Side& floor = sides[i];
      std::printf(
          "desktop (%s folder, %zu rounds) %s against %s: first command %.2fx, CPU to it %.2fx, "
          "idle PSS %.2fx, anonymous %.2fx\n",
          reopen ? "reopened" : "new", program.ms.size(), program.name.c_str(), floor.name.c_str(),
          Median(program.ms) / Median(floor.ms), Median(program.cpu) / Median(floor.cpu),
          Median(program.pss) / Median(floor.pss), Median(program.anon) / Median(floor.anon));
    }
  }
  std::printf("load average before %s, after %s\n", load_before.c_str(), LoadAverage().c_str());
  const Side& program = sides[0];
  state.counters["program_first_command_ms"] = Median(program.ms);
  state.counters["program_idle_pss_MB"] = Median(program.pss);
  for (std::size_t i = floors; i < sides.size(); ++i) {
    const std::string& name = sides[i].name;
    state.counters["start_ratio_" + name] = Median(program.ms) / Median(sides[i].ms);
    state.counters["pss_ratio_" + name] = Median(program.pss) / Median(sides[i].pss);
    state.counters[name + "_first_command_ms"] = Median(sides[i].ms);
    state.counters[name + "_idle_pss_MB"] = Median(sides[i].pss);
  }
}
BENCHMARK(BM_DesktopAgainstBareViews)
    ->ArgName("reopen")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
