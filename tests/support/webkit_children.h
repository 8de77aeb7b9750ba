// The WebKit helper processes (web and network processes) that this process started. WebKit ends
// them by itself a little after the last web view and web context of theirs are gone, and the
// network process writes the local-storage origin files of its session as it ends: a test that
// keeps a web context's storage in a folder of its own removes that folder only after they have
// ended, or the network process makes it again. Needs GLib's default main context, on which
// WebKit tells them to end.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace talvex::testing {

// One process as /proc/<pid>/stat shows it.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // at most 15 characters: "WebKitWebProces" for a web process
  char state = 0;    // 'Z' or 'X' for one that has ended
  pid_t parent = 0;
};

// Every process whose stat could be read (one that ends meanwhile is left out).
inline std::vector<ProcessStat> ProcessStats() {
  std::vector<ProcessStat> stats;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().filename().string();
    if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...", where the name may hold spaces and parentheses.
    std::ifstream file(entry.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    ProcessStat stat;
    if (!(rest >> stat.state >> stat.parent)) continue;
    stat.pid = static_cast<pid_t>(std::stoi(dir));
    stat.name = line.substr(open + 1, close - open - 1);
    stats.push_back(std::move(stat));
  }
  return stats;
}

// The pids of this process's children that run a WebKit helper and have not ended (one that has
// ended but is not yet reaped counts as ended: it writes nothing more).
inline std::vector<pid_t> RunningWebKitChildren() {
  std::vector<pid_t> pids;
  const pid_t self = ::getpid();
  for (const ProcessStat& stat : ProcessStats()) {
    if (stat.parent != self || stat.state == 'Z' || stat.state == 'X') continue;
    if (stat.name.starts_with("WebKit")) pids.push_back(stat.pid);
  }
  return pids;
}

// Runs the default main context until every WebKit helper this process started has ended, at
// most `bound`; whether they all did.
inline bool WaitForWebKitChildren(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!RunningWebKitChildren().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return true;
}

}  // namespace talvex::testing
