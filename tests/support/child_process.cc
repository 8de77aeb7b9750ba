/*
 * Spawns a program with a merged environment and redirected output, then follows it by polling
 * waitpid. Wait is the one place that reaps the child and records its end; Running and Stop both
 * go through it. Once `reaped_` is set, no further signal is sent to the pid.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace talvex::testing {

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                         ChildOptions options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    // Splits at the first '=', so a value may itself contain one.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [key, value] : options.extra_env) env[key] = value;
  std::vector<std::string> env_entries;
  env_entries.reserve(env.size());
  for (auto& [key, value] : env) env_entries.emplace_back(key).append("=").append(value);
  // These pointers refer to the strings in `env_entries`, which must stay unchanged until the
  // spawn call returns.
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = options.output_path.value_or("/dev/null");
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in order, so descriptor 1 must be open before 2 is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (options.pass_fd) posix_spawn_file_actions_adddup2(&actions, *options.pass_fd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new process group, so signals sent to the test's group
  // don't reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number, so the text comes from `rc` and not from errno.
  if (rc != 0) return Fail("cannot start {}: {}", argv[0], std::strerror(rc));
  return ChildProcess(pid);
}

// The moved-from object gets pid -1, so its destructor doesn't stop the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), exit_code_(other.exit_code_) {}

ChildProcess::~ChildProcess() { Stop(); }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; it counts as ended, with no exit code
    // known.
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      reaped_ = true;
      if (done == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      break;
    }
    // The deadline is checked after the poll, so a zero timeout still polls once, which Running
    // relies on.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  Wait(std::chrono::milliseconds(0));
  return !reaped_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  // Running reaps a child that has already ended, so its pid, which the system may reuse, is not
  // signalled.
  if (pid_ < 0 || !Running()) return;
  kill(pid_, SIGTERM);
  Wait(grace);
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(2000));
  }
}

}  // namespace talvex::testing
