// The test host as a child process, spoken to over its JSON-lines protocol. Every wait is
// bounded; destroying a running host closes its input and kills it if it has not ended 5 s later.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

// One running host, spoken to one line at a time.
class HostProcess {
 public:
  // Starts `program --data-dir data --stdio extra...` and waits (up to 20 s) for READY. A host
  // that refuses its options ends at once: exit_code() and Close() tell its status.
  HostProcess(const std::string& program, const std::filesystem::path& data,
              std::vector<std::string> extra = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends `message` with the next id of its own and answers the answer with that id (null when
  // none came within `bound`).
  nlohmann::json Send(nlohmann::json message,
                      std::chrono::milliseconds bound = std::chrono::seconds(20));
  // A page call: {"cmd": cmd, "args": args}.
  nlohmann::json Call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                      std::chrono::milliseconds bound = std::chrono::seconds(20));
  // The payload of the first event called `name`, waiting for it up to `bound`; null if none.
  nlohmann::json WaitForEvent(const std::string& name,
                              std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Waits up to `bound` until the WAV microphone has played its whole file to the `stream`th
  // recording stream since the start (1 for the first); answers the frames it played, or nothing
  // if it has not by then.
  std::optional<std::size_t> WaitForMicrophonePlayed(
      int stream, std::chrono::milliseconds bound = std::chrono::seconds(20));

  // Closes the input, reads the output to its end and answers the exit status.
  int Close();
  // Sends `message` with the next id of its own and does not wait for the answer.
  void Post(nlohmann::json message);
  // Ends the host at once with SIGKILL, as a crash would, and reaps it. Programs it runs in their
  // own process group (the recogniser) live on.
  void Kill();
  pid_t pid() const { return pid_; }
  std::optional<int> exit_code();

  // Every line so far, every event payload so far by name, the backend_log messages so far.
  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<nlohmann::json> Events(const std::string& name) const;
  std::vector<std::string> LogMessages() const;

  // Reads until a line that `wanted` accepts (looking at every line so far), the output ends or
  // `bound` passes; answers the line, or empty.
  std::string WaitForLine(const std::function<bool(const std::string&)>& wanted,
                          std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

// A whole run: `input` written to the host's standard input, which is then closed; every output
// line and the exit status. A host that has not ended 20 s later is killed.
struct HostRun {
  std::vector<std::string> lines;
  int exit_code = -1;
};
HostRun RunHost(const std::string& program, const std::vector<std::string>& args,
                const std::string& input);
// RunHost on a data folder of its own, `--data-dir <TempDir(prefix)>/data` before `extra`,
// removed afterwards with all the host left beside it.
HostRun RunHostOnOwnData(const std::string& program, const std::string& prefix,
                         const std::vector<std::string>& extra, const std::string& input);

// The answer with `id` among a run's lines, or null.
nlohmann::json AnswerFor(const HostRun& run, int id);

}  // namespace talvex::testing
