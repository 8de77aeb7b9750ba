// The standalone fake backend: started as a child with --port 0, scripted over its control
// routes, and ended by closing its standard input.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Each test runs a process of its own, and so has its own port, accounts and request list. The
// child prints its port on the output pipe; the write end of its input pipe is kept in stdin_
// until TearDown.
class FakeBackendProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // If the child kept this write end of its own input, closing stdin_ in the parent would
      // never give it end of file.
      close(to_child[1]);
      close(from_child[0]);
      execl(FAKE_BACKEND, FAKE_BACKEND, "--port", "0", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit ends the copy without running the exit handlers of
      // the test program.
      _exit(127);
    }
    close(to_child[0]);
    // Without this close, a child that died before printing would leave the read below waiting
    // forever.
    close(from_child[1]);
    stdin_ = to_child[1];
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(from_child[0]);
    // For a line such as "PORT 40123", substr(5) skips the five characters of the prefix. A child
    // that failed to start leaves the line empty and stops the test here.
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    port_ = std::stoi(line.substr(5));
  }

  void TearDown() override {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // After its input closes, the child gets about 5 s to end: 500 rounds of 10 ms.
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // A child already reaped in the loop makes this call return -1, not 0, so only one that is
      // still running is killed and reported.
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "fake-backend did not end when its input closed";
      }
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

TEST_F(FakeBackendProgram, ScriptedOverHttpAndRecordsRequests) {
  httplib::Client client("127.0.0.1", port_);
  auto account = client.Post(
      "/__control/account",
      R"({"id":"u1","email":"a@b.c","password":"pw","accessToken":"tok","refreshToken":"r"})",
      "application/json");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->status, 200);

  auto login = client.Post("/functions/v1/auth-login", R"({"email":"a@b.c","password":"pw"})",
                           "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  auto body = nlohmann::ordered_json::parse(login->body);
  EXPECT_EQ(body["tokens"]["accessToken"], "tok");

  ASSERT_TRUE(client.Post(
      "/__control/script",
      R"({"route":"POST /functions/v1/sync-settings","status":500,"body":"down","once":true})",
      "application/json"));
  httplib::Headers bearer = {{"Authorization", "Bearer tok"}};
  auto failed = client.Post("/functions/v1/sync-settings", bearer, "{}", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "down");
  auto again = client.Post("/functions/v1/sync-settings", bearer, "{}", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << "a once-script answers one request";

  auto requests = client.Get("/__control/requests");
  ASSERT_TRUE(requests);
  auto list = nlohmann::ordered_json::parse(requests->body);
  // The login and the two settings pushes make three.
  ASSERT_EQ(list.size(), 3u) << "control calls are not recorded";
  EXPECT_EQ(list[0]["path"], "/functions/v1/auth-login");
  EXPECT_EQ(list[0]["body"], R"({"email":"a@b.c","password":"pw"})");
}

// A release set over the control route: the manifest names the package's address, and the
// package comes back byte for byte (bytes that JSON text could not carry).
TEST_F(FakeBackendProgram, ServesAReleaseSetOverHttp) {
  httplib::Client client("127.0.0.1", port_);
  // "\x00\xff\x10binary" in base64.
  auto set = client.Post(
      "/__control/release",
      R"({"version":"1.2.3","notes":"Fixes","package_base64":"AP8QYmluYXJ5","signature":"c2ln"})",
      "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  auto manifest_answer = client.Get("/storage/v1/object/public/releases/latest/latest.json");
  ASSERT_TRUE(manifest_answer);
  EXPECT_EQ(manifest_answer->status, 200);
  auto manifest = nlohmann::ordered_json::parse(manifest_answer->body);
  EXPECT_EQ(manifest["version"], "1.2.3");
  EXPECT_EQ(manifest["notes"], "Fixes");
  // The release was set without a date, so the manifest leaves the key out.
  EXPECT_FALSE(manifest.contains("pub_date"));
  const auto& entry = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(entry["signature"], "c2ln");
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
  const std::string url = entry["url"];
  // The manifest holds a full address, while the client already knows its host and wants only the
  // path, so the prefix is checked and then cut off.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  auto package = client.Get(url.substr(prefix.size()));
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  // The length 9 (3 + 6) must be given because the text starts with a zero byte, where a plain
  // conversion would stop. The literal is split so that the b of "binary" is not taken as another
  // hex digit after \x10.
  EXPECT_EQ(package->body, std::string("\x00\xff\x10"
                                       "binary",
                                       9));

  auto bad =
      client.Post("/__control/release", R"({"version":"1.2.4","package_base64":"not base64!"})",
                  "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
