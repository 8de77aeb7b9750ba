// The store's commands over the JSON-lines protocol, on the host's own data directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using talvex::testing::AnswerFor;
using Session = talvex::testing::HostRun;

// The host on a data folder of its own, removed afterwards, with `input` on its standard input.
Session RunHost(const std::vector<std::string>& extra, const std::string& input) {
  // The returned session is a finished run, with its exit code and output lines, so nothing can be
  // sent in reply to an answer: every command has to be in `input` from the start.
  return talvex::testing::RunHostOnOwnData(TEST_HOST, "test-host-store", extra, input);
}

// One run on an empty history covers each command. Answers are looked up by request id, so the
// checks don't depend on where an answer stands among the event lines.
TEST(TestHostStoreTest, SettingsAndHistoryCommandsAnswerOverTheProtocol) {
  const talvex::testing::TempDir dir{"test-host-store-export"};
  // The path is pasted unescaped into the JSON requests below, so it must not contain a quote or a
  // backslash.
  const fs::path out = dir / "export.json";
  const std::string record =
      R"({"hotkeyPushToTalk":"Ctrl+Q","hotkeyToggle":"Alt+T","whisperModel":"base","llmCleanupEnabled":false,)"
      R"("llmProvider":"none","groqApiKey":"gsk_x","overlayPosition":"center","overlayDurationMs":1500,"autoStart":false})";
  // The order matters for 7 and 8: the import reads the file that the export has just written. No
  // quit request is sent; the host ends when its input does.
  Session session = RunHost(
      {"--stdio"}, R"({"id":1,"cmd":"get_settings"})"
                   "\n"
                   R"({"id":3,"cmd":"get_settings"})"
                   "\n"
                   R"({"id":4,"cmd":"get_transcription_stats"})"
                   "\n"
                   R"({"id":5,"cmd":"get_recent_transcriptions","args":{"limit":10}})"
                   "\n"
                   R"({"id":6,"cmd":"get_transcriptions","args":{}})"
                   "\n"
                   R"({"id":7,"cmd":"export_transcriptions","args":{"format":"json","destPath":")" +
                       out.string() +
                       R"("}})"
                       "\n"
                       R"({"id":8,"cmd":"import_transcriptions","args":{"filePath":")" +
                       out.string() +
                       R"("}})"
                       "\n"
                       R"({"id":9,"cmd":"delete_transcription","args":{"id":1}})"
                       "\n"
                       R"({"id":10,"cmd":"save_settings","args":{"newSettings":{}}})"
                       "\n");
  (void)record;
  fs::remove(out);
  EXPECT_EQ(session.exit_code, 0);
  // Nothing has been saved in this data folder, so this is the default hotkey.
  EXPECT_EQ(AnswerFor(session, 1)["value"]["hotkeyToggle"], "Ctrl+Alt+Space");
  EXPECT_EQ(AnswerFor(session, 3)["value"], AnswerFor(session, 1)["value"]);
  // With no recorded time the average is expected to be 0. Both sides are parsed JSON, so member
  // order doesn't count here.
  EXPECT_EQ(
      AnswerFor(session, 4)["value"],
      json::parse(
          R"({"total_transcriptions":0,"total_words":0,"total_duration_ms":0,"streak_days":0,"average_wpm":0})"));
  EXPECT_EQ(AnswerFor(session, 5)["value"], json::array());
  EXPECT_EQ(AnswerFor(session, 6)["value"], json::array());
  EXPECT_EQ(AnswerFor(session, 7)["value"], "Exported 0 transcriptions");
  // An export of an empty history is still a file the import accepts, with zero in all three
  // counts.
  EXPECT_EQ(AnswerFor(session, 8)["value"], json::parse(R"({"imported":0,"skipped":0,"total":0})"));
  EXPECT_EQ(AnswerFor(session, 9)["value"], nullptr);
  // The empty object is refused while its arguments are read, and the error names
  // `hotkeyPushToTalk` as the missing field.
  EXPECT_EQ(
      AnswerFor(session, 10)["error"],
      "invalid args `newSettings` for command `save_settings`: missing field `hotkeyPushToTalk`");
  // Compares whole lines as text, so unlike the parsed checks above, member order and spacing must
  // match exactly.
  auto has_line = [&](const std::string& text) {
    return std::find(session.lines.begin(), session.lines.end(), text) != session.lines.end();
  };
  EXPECT_TRUE(has_line(
      R"({"event":"backend_log","payload":{"level":"info","category":"App","message":"Database initialized successfully","data":null}})"));
}

}  // namespace
