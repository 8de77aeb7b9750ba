// The store's commands over the JSON-lines protocol, on the host's own data directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the host with `input` on its standard input (then closed); answers its output lines and
// exit code. Bounded: a host that does not end within 20 s is killed.
struct Session {
  std::vector<std::string> lines;
  int exit_code = -1;
};

Session RunHost(const std::vector<std::string>& extra, const std::string& input) {
  fs::path data = fs::temp_directory_path() / ("test-host-store-" + std::to_string(getpid()));
  std::vector<std::string> argv = {TEST_HOST, "--data-dir", data.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int in_fds[2], out_fds[2];
  EXPECT_EQ(pipe(in_fds), 0);
  EXPECT_EQ(pipe(out_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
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
  EXPECT_EQ(write(in_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in_fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    ssize_t n = read(out_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_fds[0]);
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  Session session;
  session.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    session.lines.push_back(out.substr(start, end - start));
  }
  fs::remove_all(data);
  return session;
}

json AnswerFor(const Session& session, int id) {
  for (const auto& line : session.lines) {
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"] == id) return message;
  }
  return nullptr;
}

TEST(TestHostStoreTest, SettingsAndHistoryCommandsAnswerOverTheProtocol) {
  const fs::path out = fs::temp_directory_path() / ("test-host-store-export-" + std::to_string(getpid()) + ".json");
  const std::string record =
      R"({"hotkeyPushToTalk":"Ctrl+Q","hotkeyToggle":"Alt+T","whisperModel":"base","llmCleanupEnabled":false,)"
      R"("llmProvider":"none","groqApiKey":"gsk_x","overlayPosition":"center","overlayDurationMs":1500,"autoStart":false})";
  Session session = RunHost({"--stdio"},
      R"({"id":1,"cmd":"get_settings"})" "\n"
      R"({"id":3,"cmd":"get_settings"})" "\n"
      R"({"id":4,"cmd":"get_transcription_stats"})" "\n"
      R"({"id":5,"cmd":"get_recent_transcriptions","args":{"limit":10}})" "\n"
      R"({"id":6,"cmd":"get_transcriptions","args":{}})" "\n"
      R"({"id":7,"cmd":"export_transcriptions","args":{"format":"json","destPath":")" + out.string() + R"("}})" "\n"
      R"({"id":8,"cmd":"import_transcriptions","args":{"filePath":")" + out.string() + R"("}})" "\n"
      R"({"id":9,"cmd":"delete_transcription","args":{"id":1}})" "\n"
      R"({"id":10,"cmd":"save_settings","args":{"newSettings":{}}})" "\n");
  (void)record;
  fs::remove(out);
  EXPECT_EQ(session.exit_code, 0);
  EXPECT_EQ(AnswerFor(session, 1)["value"]["hotkeyToggle"], "Ctrl+Alt+Space");
  EXPECT_EQ(AnswerFor(session, 3)["value"], AnswerFor(session, 1)["value"]);
  EXPECT_EQ(AnswerFor(session, 4)["value"],
            json::parse(R"({"total_transcriptions":0,"total_words":0,"total_duration_ms":0,"streak_days":0,"average_wpm":0})"));
  EXPECT_EQ(AnswerFor(session, 5)["value"], json::array());
  EXPECT_EQ(AnswerFor(session, 6)["value"], json::array());
  EXPECT_EQ(AnswerFor(session, 7)["value"], "Exported 0 transcriptions");
  EXPECT_EQ(AnswerFor(session, 8)["value"], json::parse(R"({"imported":0,"skipped":0,"total":0})"));
  EXPECT_EQ(AnswerFor(session, 9)["value"], nullptr);
  EXPECT_EQ(AnswerFor(session, 10)["error"],
            "invalid args `newSettings` for command `save_settings`: missing field `hotkeyPushToTalk`");
  auto has_line = [&](const std::string& text) {
    return std::find(session.lines.begin(), session.lines.end(), text) != session.lines.end();
  };
  EXPECT_TRUE(has_line(R"({"event":"backend_log","payload":{"level":"info","category":"App","message":"Database initialized successfully","data":null}})"));
}

}  // namespace
