// The account commands and the OAuth deep link through the test host's JSON lines, with
// --config pointing the program at a loopback fake backend in this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One running host: lines are written one at a time and its output is read until a wanted line.
class Host {
 public:
  Host(const fs::path& data, const fs::path& config) {
    int in_fds[2], out_fds[2];
    EXPECT_EQ(pipe(in_fds), 0);
    EXPECT_EQ(pipe(out_fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_fds[0], STDIN_FILENO);
      dup2(out_fds[1], STDOUT_FILENO);
      close(in_fds[1]);
      close(out_fds[0]);
      execl(TEST_HOST, TEST_HOST, "--data-dir", data.c_str(), "--config", config.c_str(), "--stdio",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in_fds[0]);
    close(out_fds[1]);
    in_ = in_fds[1];
    out_ = out_fds[0];
  }
  ~Host() {
    if (in_ >= 0) close(in_);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(out_);
  }

  void Send(const json& line) {
    const std::string text = line.dump() + "\n";
    EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads lines until one satisfies `wanted` (answered) or 15 s pass (null).
  json WaitFor(const std::function<bool(const json&)>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        seen_.push_back(line);
        json message = json::parse(line, nullptr, false);
        if (wanted(message)) return message;
      }
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "wanted line did not come";
    return nullptr;
  }

  json Call(int id, const std::string& cmd, json args = json::object()) {
    Send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return WaitFor([id](const json& m) { return m.is_object() && m.value("id", -1) == id; });
  }
  json Event(const std::string& name) {
    return WaitFor([&](const json& m) { return m.is_object() && m.value("event", "") == name; });
  }
  // READY, the one line that is not JSON.
  void WaitReady() {
    WaitFor([](const json& m) { return m.is_discarded(); });
    EXPECT_EQ(seen_.back(), "READY");
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> seen_;
};

class TestHostAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(backend_.Start(), 0);
    talvex::testing::FakeAccount ann;
    ann.id = "u1";
    ann.email = "ann@example.com";
    ann.password = "pw";
    ann.name = "Ann";
    ann.access_token = "ann-token";
    ann.refresh_token = "ann-refresh";
    backend_.AddAccount(ann);
    dir_ = fs::temp_directory_path() / ("test-host-account-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "config.json") << json{{"backendUrl", backend_.Url()},
                                                {"anonKey", "test-anon"},
                                                {"accountUrl", "https://talvex.test/account"}}.dump();
  }
  void TearDown() override {
    backend_.Stop();
    fs::remove_all(dir_);
  }

  talvex::testing::FakeBackend backend_;
  fs::path dir_;
};

TEST_F(TestHostAccount, OAuthDeepLinkSignsInAndSurvivesARestart) {
  {
    Host host(dir_ / "data", dir_ / "config.json");
    host.WaitReady();
    EXPECT_TRUE(host.Call(1, "get_current_user")["value"].is_null());
    // Before any sign-in was started, a callback changes nothing.
    host.Send({{"id", 2}, {"host", "deep_link"}, {"urls", {"talvex://auth/callback#access_token=ann-token&refresh_token=r&expires_at=5"}}});
    host.WaitFor([](const json& m) { return m.is_object() && m.value("id", -1) == 2; });
    EXPECT_TRUE(host.Call(3, "get_current_user")["value"].is_null());

    json url = host.Call(4, "get_oauth_url", {{"provider", "github"}});
    EXPECT_EQ(url["value"], backend_.Url() + "/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback");
    host.Send({{"id", 5}, {"host", "deep_link"}, {"urls", {"talvex://auth/callback#access_token=ann-token&refresh_token=r&expires_at=5"}}});
    json success = host.Event("oauth_success");
    EXPECT_EQ(success["payload"], json::parse(R"({"id":"u1","email":"ann@example.com","name":"Ann"})"));
    EXPECT_EQ(host.Call(6, "get_current_user")["value"]["email"], "ann@example.com");
    EXPECT_EQ(host.Call(7, "get_account_url")["value"], "https://talvex.test/account");
    host.Call(8, "quit");
  }
  auto lookups = backend_.RequestsTo("GET /auth/v1/user");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Header("apikey"), "test-anon");
  {
    Host again(dir_ / "data", dir_ / "config.json");
    again.WaitReady();
    EXPECT_EQ(again.Call(1, "get_current_user")["value"]["id"], "u1") << "the stored session is loaded at start";
    EXPECT_EQ(again.Call(2, "logout")["ok"], true);
    EXPECT_TRUE(again.Call(3, "get_current_user")["value"].is_null());
  }
}

TEST_F(TestHostAccount, PasswordSignInErrorText) {
  Host host(dir_ / "data", dir_ / "config.json");
  host.WaitReady();
  json wrong = host.Call(1, "login", {{"email", "ann@example.com"}, {"password", "bad"}});
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_EQ(wrong["error"], R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"})");
  EXPECT_EQ(host.Call(2, "login", {{"email", "ann@example.com"}, {"password", "pw"}})["value"]["name"], "Ann");
}

}  // namespace
