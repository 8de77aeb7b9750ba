// The dictation commands through the test host's protocol, with its fake microphone, clipboard
// and key sender, one line at a time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/recording_wav.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One running host, spoken to line by line. Every wait is bounded.
class HostProcess {
 public:
  HostProcess(const fs::path& data, std::vector<std::string> extra) {
    std::vector<std::string> argv = {TEST_HOST, "--data-dir", data.string(), "--stdio"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int in_fds[2], out_fds[2];
    EXPECT_EQ(pipe(in_fds), 0);
    EXPECT_EQ(pipe(out_fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_fds[0], STDIN_FILENO);
      dup2(out_fds[1], STDOUT_FILENO);
      close(in_fds[1]);
      close(out_fds[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in_fds[0]);
    close(out_fds[1]);
    in_ = in_fds[1];
    out_ = out_fds[0];
    WaitForLine([](const std::string& line) { return line == "READY"; });
  }
  ~HostProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Sends one object and answers the answer with its id.
  json Send(json message) {
    int id = next_id_++;
    message["id"] = id;
    std::string line = message.dump() + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer = WaitForLine([&](const std::string& l) {
      json m = json::parse(l, nullptr, false);
      return m.is_object() && m.contains("id") && m["id"] == id;
    });
    return json::parse(answer, nullptr, false);
  }

  // Closes the input and answers the exit status.
  int Close() {
    close(in_);
    in_ = -1;
    WaitForLine([](const std::string&) { return false; }, 10s);  // reads to the end
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *exit_code_;
  }

  // Every event line so far, by name.
  std::vector<json> Events(const std::string& name) const {
    std::vector<json> out;
    for (const auto& line : lines_) {
      json m = json::parse(line, nullptr, false);
      if (m.is_object() && m.value("event", "") == name) out.push_back(m["payload"]);
    }
    return out;
  }
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> out;
    for (const auto& payload : Events("backend_log")) out.push_back(payload["message"]);
    return out;
  }
  std::optional<int> exit_code() {
    if (!exit_code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exit_code_;
  }

 private:
  // Reads lines until one that `wanted` accepts arrives (looking at every line so far), the
  // output ends or the bound passes.
  std::string WaitForLine(const std::function<bool(const std::string&)>& wanted,
                          std::chrono::milliseconds bound = 20s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::size_t seen = 0;
    while (true) {
      for (; seen < lines_.size(); ++seen) {
        if (wanted(lines_[seen])) return lines_[seen];
      }
      if (std::chrono::steady_clock::now() >= deadline) return {};
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int next_id_ = 1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};


class DictationThroughHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvex-host-dictation-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

json Call(HostProcess& host, const std::string& cmd, json args = json::object()) {
  return host.Send({{"cmd", cmd}, {"args", std::move(args)}});
}

TEST_F(DictationThroughHostTest, PasteAndCopyShowInTheEffects) {
  HostProcess host(dir_ / "data", {});
  json effects = host.Send({{"host", "effects"}});
  EXPECT_EQ(effects["value"]["pastes"], json::array());
  EXPECT_EQ(effects["value"]["clipboard"], nullptr);

  EXPECT_EQ(Call(host, "paste_text", {{"text", "héllo"}}), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(Call(host, "copy_to_clipboard", {{"text", "copied"}})["ok"], true);
  effects = host.Send({{"host", "effects"}});
  EXPECT_EQ(effects["value"]["pastes"], json::array({"héllo"}));
  EXPECT_EQ(effects["value"]["clipboard"], "copied");
  auto logs = host.LogMessages();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Pasting text: 6 chars"), logs.end());

  json missing = Call(host, "paste_text", {{"text", nullptr}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"].get<std::string>().rfind("invalid args `text` for command `paste_text`", 0), 0u);
}

TEST_F(DictationThroughHostTest, StartStatusAndResetWithTheWavMicrophone) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(i * 0.1));
  ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  HostProcess host(dir_ / "data", {"--audio-wav", (dir_ / "mic.wav").string()});

  EXPECT_EQ(Call(host, "get_recording_status")["value"], false);
  EXPECT_EQ(Call(host, "start_recording", {{"mode", "push_to_talk"}})["value"], nullptr);
  EXPECT_EQ(host.Events("recording_event"),
            std::vector<json>{json({{"event_type", "started"}, {"text", nullptr}, {"error", nullptr}})});
  EXPECT_EQ(Call(host, "get_recording_status")["value"], true);
  json again = Call(host, "start_recording", json::object());
  EXPECT_EQ(again["error"], "Already recording");
  EXPECT_EQ(Call(host, "reset_recording")["value"], nullptr);
  EXPECT_EQ(Call(host, "get_recording_status")["value"], false);
  EXPECT_EQ(host.Events("recording_event").size(), 1u);
  auto logs = host.LogMessages();
  for (const char* line : {"Starting recording (mode: push_to_talk)...", "Active window: Editor (editor)",
                           "Recording started successfully", "Already recording, ignoring start request",
                           "Recording state reset successfully"}) {
    EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << line;
  }
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(DictationThroughHostTest, AnUnreadableWavIsRefusedAtStart) {
  std::ofstream(dir_ / "bad.wav") << "not audio";
  HostProcess host(dir_ / "data", {"--audio-wav", (dir_ / "bad.wav").string()});
  EXPECT_EQ(host.Close(), 2);
}

}  // namespace
