// The desktop parts through the test host's protocol: shortcuts pressed through the host,
// autostart, windows and tray, one line at a time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

class TestHostDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("test-host-desktop-" + std::to_string(getpid()));
    fs::create_directories(root_);
    std::ofstream(root_ / "config.json") << json{{"autostartDir", (root_ / "autostart").string()}}.dump();
  }
  void TearDown() override { fs::remove_all(root_); }
  std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--config", (root_ / "config.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  fs::path root_;
};

TEST_F(TestHostDesktopTest, ShortcutsPressedThroughTheHostBecomeEvents) {
  HostProcess host(root_ / "data", Args());
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "pressed"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "released"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "ctrl+alt+space"}, {"state", "pressed"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Shift+F1"}, {"state", "pressed"}})["error"],
            "shortcut Shift+F1 is not registered");
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Left"}, {"state", "pressed"}})["error"],
            "Unknown key: Left");
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "held"}})["ok"], false);
  EXPECT_EQ(host.Events("hotkey_push_start").size(), 1u);
  EXPECT_EQ(host.Events("hotkey_push_stop").size(), 1u);
  EXPECT_EQ(host.Events("hotkey_toggle").size(), 1u);
  auto messages = host.LogMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Registered push-to-talk hotkey: Ctrl+Space"), messages.end());
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(TestHostDesktopTest, AutostartGoesToTheConfiguredFolder) {
  HostProcess host(root_ / "data", Args());
  EXPECT_EQ(host.Send({{"cmd", "get_autostart_enabled"}})["value"], false);
  EXPECT_EQ(host.Send({{"cmd", "set_autostart_enabled"}, {"args", {{"enabled", true}}}})["value"], nullptr);
  EXPECT_EQ(host.Send({{"cmd", "get_autostart_enabled"}})["value"], true);
  json effects = host.Send({{"host", "effects"}})["value"];
  EXPECT_EQ(effects["autostart"]["enabled"], true);
  std::string entry = effects["autostart"]["entry"];
  EXPECT_NE(entry.find("\" --minimized\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(root_ / "autostart" / "talvex.desktop"));
  EXPECT_EQ(host.Close(), 0);

  // The next start brings the entry back in line with the setting (none stored: off).
  HostProcess again(root_ / "data", Args());
  EXPECT_FALSE(fs::exists(root_ / "autostart" / "talvex.desktop"));
  EXPECT_EQ(again.Close(), 0);
}

TEST_F(TestHostDesktopTest, WindowsTrayAndSecondLaunch) {
  HostProcess host(root_ / "data", Args({"--", "--minimized"}));
  json windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], false);  // started with --minimized
  EXPECT_EQ(windows["overlay"]["visible"], false);

  EXPECT_EQ(host.Send({{"host", "second_launch"}, {"args", {"talvex", "--minimized"}}})["ok"], true);
  windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["main"]["focused"], true);

  EXPECT_EQ(host.Send({{"host", "close_window"}, {"label", "main"}})["ok"], true);
  windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], false);  // hidden, not closed

  EXPECT_EQ(host.Send({{"host", "tray_icon"}, {"button", "right"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "effects"}})["value"]["windows"]["main"]["visible"], false);
  EXPECT_EQ(host.Send({{"host", "tray_icon"}})["ok"], true);  // a left click, button up
  EXPECT_EQ(host.Send({{"host", "effects"}})["value"]["windows"]["main"]["visible"], true);
  EXPECT_EQ(host.Send({{"host", "tray_icon"}, {"button", "thumb"}})["ok"], false);

  EXPECT_EQ(host.Send({{"cmd", "show_overlay"}, {"label", "overlay"}, {"args", {{"position", "top-right"}}}})["ok"],
            true);
  json overlay = host.Send({{"host", "effects"}})["value"]["windows"]["overlay"];
  EXPECT_EQ(overlay["visible"], true);
  EXPECT_EQ(overlay["focused"], false);
  EXPECT_EQ(overlay["position"], json::array({1740, 20}));

  EXPECT_EQ(host.Send({{"host", "tray_menu"}, {"item", "quit"}})["ok"], true);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!host.exit_code() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(host.exit_code(), 0);
}

}  // namespace
