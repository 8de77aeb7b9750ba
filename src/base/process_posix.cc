/*
 * Starts child processes with posix_spawn and either gathers their output or lets them go. Both
 * entry points prepare a SpawnSetup, whose recorded file actions take effect in the child when
 * Start spawns it. Run joins the child to two pipes, closes its own write ends, drains both
 * streams, kills the group on a timeout and then reaps the child. Spawn sends the output to the
 * null device and leaves the reaping to a detached thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/os_error.h"
#include "base/process.h"
#include "base/scoped_fd.h"

extern char** environ;

namespace talvex::process {
namespace {

struct Pipe {
  ScopedFd read_end, write_end;
};

Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec from the moment of creation: a child started by another thread at the same time
  // would otherwise inherit a write end and hold off the end of stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsErrorText(errno));
  return Pipe{ScopedFd(fds[0]), ScopedFd(fds[1])};
}

// Spawn attributes and file actions with their destructors.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and default handlers (our threads may block or
    // ignore some, SIGPIPE among them), leading a process group of its own so a timeout can end
    // whatever it started.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Group 0 makes the child's own pid its group id, which is what lets Run signal -pid.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void RedirectTo(int child_fd, int our_fd) {
    // The copy made by dup2 lacks the close-on-exec flag, so child_fd survives the exec while
    // our_fd does not. This runs during the spawn, so our_fd must stay open until Start returns.
    posix_spawn_file_actions_adddup2(&actions_, our_fd, child_fd);
  }
  void DiscardOutput() {
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  Result<pid_t> Start(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return Fail("No program given");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the call; the null after them marks the
    // end of the list.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const bool search_path = argv[0].find('/') == std::string::npos;
    const int rc = search_path
                       ? posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ)
                       : posix_spawn(&pid, args[0], &actions_, &attr_, args.data(), environ);
    // The spawn functions return their error code, so the text comes from rc and not from errno.
    if (rc != 0) return Fail(OsErrorText(rc));
    return pid;
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

int WaitFor(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait before the child has ended, so EINTR means ask again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads both pipes until both are at their end, or until the deadline passes. Answers false when
// the deadline passed first.
bool Drain(ScopedFd& out, ScopedFd& err, std::string& out_bytes, std::string& err_bytes,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::array<char, 65536> buffer;
  while (out.get() >= 0 || err.get() >= 0) {
    // A stream that has ended holds -1, and poll skips negative descriptors, so the other one can
    // go on alone in the same array.
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      // The cast drops fractions: with 0.6 ms left the count is 0 and the deadline counts as
      // passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Caps one wait at 2^30 ms, about 12 days, so the value fits poll's int. A longer timeout
      // just goes round the loop again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // nothing more can be read; the wait below still collects the exit
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    ScopedFd* owners[2] = {&out, &err};
    std::string* sinks[2] = {&out_bytes, &err_bytes};
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not only POLLIN, because a closed pipe may report a hang-up alone;
      // the read then returns 0 and ends that stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->Reset();  // end of stream, or a read error: stop reading this one
      }
    }
  }
  return true;
}

}  // namespace

Result<RunOutput> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  ASSIGN_OR_RETURN(Pipe out, MakePipe());
  ASSIGN_OR_RETURN(Pipe err, MakePipe());
  SpawnSetup setup;
  setup.RedirectTo(STDOUT_FILENO, out.write_end.get());
  setup.RedirectTo(STDERR_FILENO, err.write_end.get());
  ASSIGN_OR_RETURN(const pid_t pid, setup.Start(argv));
  // While we hold a write end the pipe has a writer, and Drain would never see its end.
  out.write_end.Reset();
  err.write_end.Reset();

  RunOutput result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  // The negative pid signals the whole group, so helpers the child started go too. Output read
  // before the deadline stays in the result.
  if (!Drain(out.read_end, err.read_end, result.stdout_bytes, result.stderr_bytes, deadline)) {
    ::kill(-pid, SIGKILL);
    result.timed_out = true;
  }
  // Reaps the child after a timeout as well. timed_out and exit_code can both be set: the child
  // may have exited while something it started kept a pipe open.
  const int status = WaitFor(pid);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result<void> Spawn(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  setup.DiscardOutput();
  ASSIGN_OR_RETURN(const pid_t pid, setup.Start(argv));
  std::thread([pid] { WaitFor(pid); }).detach();
  return Ok();
}

}  // namespace talvex::process
