/*
 * Runs the server as a child process that writes to a file, and learns its port by polling that
 * file for the announced address. After construction port 0 can mean no child or one that has not
 * announced itself. The memory calls go through /proc by pid, so they need the child still
 * running, while the output can still be read after Stop.
 */
#include "backend_process.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace talvex::testing {

BackendProcess::BackendProcess(const std::string& program, const std::filesystem::path& data,
                               std::vector<std::string> extra)
    : output_(data.string() + ".out") {
  std::vector<std::string> argv = {program, "--data-dir", data.string(), "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);  // a server started again on the same folder
  ChildOptions options;
  options.output_path = output_.string();
  auto child = ChildProcess::Start(argv, options);
  if (!child) return;
  child_.emplace(std::move(*child));
  for (int i = 0; i < 2000 && port_ == 0 && child_->Running(); ++i) {
    const std::string text = Output();
    if (auto at = text.find("LISTENING 127.0.0.1:"); at != std::string::npos) {
      const auto end = text.find('\n', at);
      // The marker is 20 characters long, so the digits begin at at + 20; a line without its
      // newline waits for the next poll, as its port may be cut short.
      if (end != std::string::npos) port_ = std::stoi(text.substr(at + 20, end - at - 20));
    }
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string BackendProcess::Output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long BackendProcess::StatusKb(const std::string& key) const {
  std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps a longer key with the same beginning from matching; stol skips the blanks
    // and stops at the unit.
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

void BackendProcess::ResetPeakMemory() const {
  std::ofstream("/proc/" + std::to_string(pid()) + "/clear_refs") << "5";
}

std::optional<int> BackendProcess::Stop() {
  if (!child_) return std::nullopt;
  ::kill(child_->pid(), SIGTERM);
  auto code = child_->Wait(std::chrono::seconds(10));
  if (!code) child_->Stop(std::chrono::milliseconds(100));
  child_.reset();
  return code;
}

}  // namespace talvex::testing
