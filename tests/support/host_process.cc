/*
 * Runs a host program as a child process and exchanges lines of JSON with it over two pipes.
 * Spawn() sets up the pipes; requests are written straight to the child's input, while its output
 * is read only inside WaitForLine(), which gathers complete lines in lines_. Each wait searches
 * lines_ from the start, so a line that came in during an earlier wait is still found. A filled
 * exit_code_ means the child has been reaped and its pid must not be signalled or waited for
 * again. RunHost() does a whole run without that state. Nothing here locks, so a HostProcess
 * belongs to one thread at a time.
 */
#include "host_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Pipes {
  int child_in = -1;   // the host's standard input, our writing end
  int child_out = -1;  // the host's standard output, our reading end
};

// Forks and executes `argv` with its standard input and output on pipes of ours.
pid_t Spawn(std::vector<std::string> argv, Pipes& pipes) {
  int in_fds[2], out_fds[2];
  EXPECT_EQ(pipe(in_fds), 0);
  EXPECT_EQ(pipe(out_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fds[0], STDIN_FILENO);
    dup2(out_fds[1], STDOUT_FILENO);
    // The child must not keep the writing end of its own input, or it would never see that input
    // end.
    close(in_fds[1]);
    close(out_fds[0]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    // execv needs a null pointer after the last argument.
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 then shows up as the exit status.
    _exit(127);
  }
  // While the parent held the child's writing end of the output, reading would never report the
  // end.
  close(in_fds[0]);
  close(out_fds[1]);
  pipes.child_in = in_fds[1];
  pipes.child_out = out_fds[0];
  return pid;
}

// A child ended by a signal has no exit status and gives -1, as after Kill().
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Moves complete lines out and leaves the unfinished tail for the next read: "a\nb\nc" yields "a"
// and "b" and keeps "c".
void SplitLines(std::string& pending, std::vector<std::string>& lines) {
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    lines.push_back(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
}

}  // namespace

HostProcess::HostProcess(const std::string& program, const std::filesystem::path& data,
                         std::vector<std::string> extra) {
  std::vector<std::string> argv = {program, "--data-dir", data.string(), "--stdio"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Pipes pipes;
  pid_ = Spawn(std::move(argv), pipes);
  in_ = pipes.child_in;
  out_ = pipes.child_out;
  WaitForLine([](const std::string& line) { return line == "READY"; });
}

HostProcess::~HostProcess() {
  if (in_ >= 0) close(in_);  // the end of its input ends the host
  // An exit code already known means the child was reaped, so its pid may belong to another
  // process by now.
  if (pid_ > 0 && !exit_code_) {
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ended && Clock::now() < deadline) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Closed after the child is gone, so a host writing its last lines does not meet a broken pipe.
  if (out_ >= 0) close(out_);
}

json HostProcess::Send(json message, std::chrono::milliseconds bound) {
  // Shares its counter with Post(), so ids do not repeat: after a Post() with id 1, Send() uses 2
  // and passes over the answer to 1. An id already in `message` is overwritten.
  const int id = next_id_++;
  message["id"] = id;
  const std::string line = message.dump() + "\n";
  EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const std::string answer = WaitForLine(
      [&](const std::string& l) {
        // With exceptions off, a line that is not JSON becomes a discarded value, which
        // is_object() turns away.
        json m = json::parse(l, nullptr, false);
        return m.is_object() && m.contains("id") && m["id"] == id;
      },
      bound);
  if (answer.empty()) ADD_FAILURE() << "no answer to " << message.dump();
  return json::parse(answer, nullptr, false);
}

json HostProcess::Call(const std::string& cmd, json args, std::chrono::milliseconds bound) {
  return Send({{"cmd", cmd}, {"args", std::move(args)}}, bound);
}

// Repeating the call with the same name finds the same first event again; use Events() to see
// later ones.
json HostProcess::WaitForEvent(const std::string& name, std::chrono::milliseconds bound) {
  const std::string line = WaitForLine(
      [&](const std::string& l) {
        json m = json::parse(l, nullptr, false);
        return m.is_object() && m.value("event", "") == name;
      },
      bound);
  if (line.empty()) return nullptr;
  return json::parse(line)["payload"];
}

std::optional<std::size_t> HostProcess::WaitForMicrophonePlayed(int stream,
                                                                std::chrono::milliseconds bound) {
  const std::string line = WaitForLine(
      [&](const std::string& l) {
        json m = json::parse(l, nullptr, false);
        return m.is_object() && m.value("microphone", "") == "played" &&
               m.value("stream", 0) == stream;
      },
      bound);
  if (line.empty()) return std::nullopt;
  return json::parse(line).value("frames", std::size_t{0});
}

int HostProcess::Close() {
  if (in_ >= 0) close(in_);
  // Keeps the destructor, or a second Close(), from closing this descriptor again.
  in_ = -1;
  // Accepts no line, so it reads on until the output ends or the time is up. Draining matters: a
  // host blocked on a full pipe could not exit.
  WaitForLine([](const std::string&) { return false; }, std::chrono::seconds(40));  // to the end
  if (!exit_code_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = StatusOf(status);
  }
  return *exit_code_;
}

void HostProcess::Post(json message) {
  message["id"] = next_id_++;
  const std::string line = message.dump() + "\n";
  EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Does nothing once the child is reaped. The output pipe stays open, so lines written before the
// kill can still be read.
void HostProcess::Kill() {
  if (pid_ <= 0 || exit_code_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = StatusOf(status);
}

std::optional<int> HostProcess::exit_code() {
  if (!exit_code_) {
    int status = 0;
    // waitpid gives 0 while the host runs, which leaves the answer empty. The status can be
    // collected only once, hence it is kept.
    if (waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = StatusOf(status);
  }
  return exit_code_;
}

// Looks only at lines already gathered and does not read the pipe, so wait for something first.
std::vector<json> HostProcess::Events(const std::string& name) const {
  std::vector<json> out;
  for (const auto& line : lines_) {
    json m = json::parse(line, nullptr, false);
    if (m.is_object() && m.value("event", "") == name) out.push_back(m["payload"]);
  }
  return out;
}

std::vector<std::string> HostProcess::LogMessages() const {
  std::vector<std::string> out;
  for (const auto& payload : Events("backend_log")) out.push_back(payload["message"]);
  return out;
}

std::string HostProcess::WaitForLine(const std::function<bool(const std::string&)>& wanted,
                                     std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // An index, not an iterator, because SplitLines() may reallocate lines_. It also means each line
  // is tested once per call.
  std::size_t seen = 0;
  while (true) {
    for (; seen < lines_.size(); ++seen) {
      if (wanted(lines_[seen])) return lines_[seen];
    }
    // Tested after the scan, so even a bound of zero finds a line already gathered.
    if (Clock::now() >= deadline || out_ < 0) return {};
    pollfd fd{out_, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is looked at again; an interrupted poll just
    // goes round once more.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      close(out_);
      // Later calls search the gathered lines and then return at once.
      out_ = -1;
      return {};
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    SplitLines(pending_, lines_);
  }
}

HostRun RunHost(const std::string& program, const std::vector<std::string>& args,
                const std::string& input) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  Pipes pipes;
  const pid_t pid = Spawn(std::move(argv), pipes);
  EXPECT_EQ(write(pipes.child_in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Ends the host's input, which tells it no more requests will come.
  close(pipes.child_in);
  std::string out;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  bool ended = false;
  while (Clock::now() < deadline) {
    pollfd fd{pipes.child_out, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    const ssize_t n = read(pipes.child_out, buffer, sizeof buffer);
    if (n <= 0) {
      // Set by the end of the output, not by the process exiting; waitpid below collects the
      // status.
      ended = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipes.child_out);
  if (!ended) {
    ADD_FAILURE() << "the host did not end within 20 s";
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  HostRun run;
  run.exit_code = StatusOf(status);
  // Splits once at the end, so a last line without a newline is left out.
  SplitLines(out, run.lines);
  return run;
}

HostRun RunHostOnOwnData(const std::string& program, const std::string& prefix,
                         const std::vector<std::string>& extra, const std::string& input) {
  // The data folder is made by the host; the key file it keeps beside that folder stays in `dir`.
  const TempDir dir(prefix);
  std::vector<std::string> args = {"--data-dir", (dir / "data").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // RunHost() has reaped the host before `dir` is destroyed.
  return RunHost(program, args, input);
}

json AnswerFor(const HostRun& run, int id) {
  for (const auto& line : run.lines) {
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"] == id) return message;
  }
  return nullptr;
}

}  // namespace talvex::testing
