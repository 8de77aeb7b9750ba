// ChildProcess: a program that a test starts and ends itself, by its own pid (a server, a window
// manager, a player). Destroying it ends the child: SIGTERM, then SIGKILL after a bounded wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace talvex::testing {

struct ChildOptions {
  std::map<std::string, std::string> extra_env;  // added to (or replacing in) our environment
  std::optional<std::string> output_path;        // stdout and stderr; the null device otherwise
  std::optional<int> pass_fd;                    // a descriptor of ours, given to the child as 3
};

class ChildProcess {
 public:
  static Result<ChildProcess> Start(const std::vector<std::string>& argv,
                                    ChildOptions options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the child to end; its exit code, or nothing while it runs (or when
  // a signal ended it).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // Sends SIGTERM, waits up to `grace`, then SIGKILL; reaps the child.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

}  // namespace talvex::testing
