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
#include <vector>

namespace talvex::testing {

// The pids of this process's children that run a WebKit helper and have not ended (one that has
// ended but is not yet reaped counts as ended: it writes nothing more).
inline std::vector<pid_t> RunningWebKitChildren() {
  std::vector<pid_t> pids;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...", where the name may hold spaces and parentheses.
    std::ifstream file(entry.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;  // it ended meanwhile
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent != self || state == 'Z' || state == 'X') continue;
    if (!line.substr(open + 1, close - open - 1).starts_with("WebKit")) continue;
    pids.push_back(static_cast<pid_t>(std::stoi(name)));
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
