// talvex-backend as a child process of a test: started on a free loopback port, its address
// read from its first line, its whole output kept in a file for the test to read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace talvex::testing {

class BackendProcess {
 public:
  // Starts `program --data-dir data --listen 127.0.0.1:0 extra...` and waits (up to 20 s) for its
  // "LISTENING" line; port() is 0 when none came.
  BackendProcess(const std::string& program, const std::filesystem::path& data,
                 std::vector<std::string> extra = {});

  int port() const { return port_; }
  // The server's process id; -1 when it is not running.
  int pid() const { return child_ ? child_->pid() : -1; }
  bool Running() { return child_ && child_->Running(); }
  // A key of the server's /proc/<pid>/status in kB (VmHWM, VmRSS); -1 when unreadable.
  long StatusKb(const std::string& key) const;
  // Sets the server's peak resident size back to its present size.
  void ResetPeakMemory() const;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Everything it wrote so far, standard output and standard error together.
  std::string Output() const;
  // SIGTERM; answers the exit code (nothing when it had to be killed).
  std::optional<int> Stop();

 private:
  std::filesystem::path output_;
  std::optional<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace talvex::testing
