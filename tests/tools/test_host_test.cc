// The test host's JSON-lines protocol, driven through its standard input and output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_process.h"

namespace {

using nlohmann::json;

using talvex::testing::AnswerFor;
using Session = talvex::testing::HostRun;

// The host on a data folder of its own, removed afterwards, with `input` on its standard input.
Session RunHost(const std::vector<std::string>& extra, const std::string& input) {
  return talvex::testing::RunHostOnOwnData(TEST_HOST, "test-host", extra, input);
}

TEST(TestHostTest, AnswersScriptedCallsAndControlsAfterReady) {
  // Each line of the raw string is one message. Quit carries id 8 but stands last, so that 9 and
  // 10 are handled before the host ends.
  Session session =
      RunHost({}, R"({"id":1,"cmd":"plugin:window|is_maximized","args":{"label":"main"}}
{"id":2,"label":"main","cmd":"plugin:window|set_title","args":{"title":"x"}}
{"id":3,"cmd":"no_such_command"}
{"id":4,"host":"effects"}
{"id":5,"host":"deep_link","urls":["talvex://auth/callback#access_token=a"]}
{"id":6,"host":"teleport"}
not json
{"id":7,"cmd":"plugin:event|emit","args":{"event":"recording_event","payload":{"event_type":"started"}}}
{"id":9,"host":"shortcut","shortcut":"Ctrl+Space","state":"pressed"}
{"id":10,"host":"shortcut","shortcut":"Ctrl+F9","state":"pressed"}
{"id":8,"host":"quit"}
)");
  EXPECT_EQ(session.exit_code, 0);
  // Before READY only events come (those of the start-up); every answer comes after it.
  auto ready = std::find(session.lines.begin(), session.lines.end(), "READY");
  // Stops here if READY is missing; the loop below would otherwise run over every line and report
  // the answers as misplaced.
  ASSERT_NE(ready, session.lines.end());
  for (auto it = session.lines.begin(); it != ready; ++it)
    EXPECT_TRUE(json::parse(*it).contains("event")) << *it;
  EXPECT_EQ(AnswerFor(session, 1), json::parse(R"({"id":1,"ok":true,"value":false})"));
  // A known command that the window may not call gets a different error from the unknown command
  // in the next check.
  EXPECT_EQ(AnswerFor(session, 2)["error"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(AnswerFor(session, 3)["error"], "Command no_such_command not found");
  // The effects are asked for as the fourth message, so they show the state before the deep link
  // and the shortcuts.
  json effects = AnswerFor(session, 4)["value"];
  EXPECT_EQ(effects["windows"]["main"]["visible"], true);
  EXPECT_EQ(effects["opened"], json::array());
  EXPECT_EQ(AnswerFor(session, 5)["ok"], true);
  EXPECT_EQ(AnswerFor(session, 6)["error"], "unknown host control: teleport");
  EXPECT_EQ(AnswerFor(session, 8)["ok"], true);
  EXPECT_EQ(AnswerFor(session, 9)["ok"], true);
  // The press of Ctrl+Space in 9 is accepted because that shortcut is registered, while Ctrl+F9
  // isn't, and the error repeats its name.
  EXPECT_EQ(AnswerFor(session, 10)["error"], "shortcut Ctrl+F9 is not registered");
  auto has_line = [&](const std::string& text) {
    return std::find(session.lines.begin(), session.lines.end(), text) != session.lines.end();
  };
  // A line that isn't JSON has no id to answer to, hence the null. The host carries on afterwards,
  // as the answers to 9, 10 and 8 show.
  EXPECT_TRUE(has_line(
      R"({"id":null,"ok":false,"error":"invalid protocol line: expected one JSON object"})"));
  // The `urls` array of the control becomes the event's payload unchanged.
  EXPECT_TRUE(has_line(
      R"({"event":"deep-link://new-url","payload":["talvex://auth/callback#access_token=a"]})"));
  EXPECT_TRUE(has_line(R"({"event":"recording_event","payload":{"event_type":"started"}})"));
  // This event comes from the Ctrl+Space press in 9, which is taken as push-to-talk.
  EXPECT_TRUE(has_line(R"({"event":"hotkey_push_start","payload":null})"));
}

// Presets are used up in the order given, one per dialog: save 3 takes the path from 1 and save 4
// takes the null from 2, which stands for a cancelled dialog.
TEST(TestHostTest, PresetsWhatTheUserPicksInTheDialogs) {
  Session session = RunHost({}, R"({"id":1,"host":"dialog_answer","answer":"/tmp/take.wav"}
{"id":2,"host":"dialog_answer","answer":null}
{"id":3,"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"recording_1.wav","filters":[]}}}
{"id":4,"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"recording_1.wav","filters":[]}}}
{"id":5,"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"recording_1.wav","filters":[]}}}
{"id":6,"host":"dialog_answer"}
{"id":7,"host":"quit"}
)");
  EXPECT_EQ(session.exit_code, 0);
  EXPECT_EQ(AnswerFor(session, 1)["ok"], true);
  EXPECT_EQ(AnswerFor(session, 3)["value"], "/tmp/take.wav");
  EXPECT_EQ(AnswerFor(session, 4)["value"], nullptr);
  EXPECT_EQ(AnswerFor(session, 5)["value"], nullptr);  // no preset left: cancelled
  // Leaving out `answer` is an error, whereas an explicit null, as in 2, is a valid preset.
  EXPECT_EQ(AnswerFor(session, 6)["ok"], false);
}

TEST(TestHostTest, EndsWhenItsInputCloses) {
  // The empty input is at its end at once, so the host starts, prints READY and ends normally
  // without a quit control.
  Session session = RunHost({"--stdio"}, "");
  EXPECT_EQ(session.exit_code, 0);
  // Must stop the test when there is no output, since `back()` on an empty vector is undefined.
  ASSERT_FALSE(session.lines.empty());
  EXPECT_EQ(session.lines.back(), "READY");
}

TEST(TestHostTest, RefusesBadOptions) {
  struct Case {
    std::vector<std::string> args;
  };
  // In turn: an address that isn't loopback, a port that isn't a number, an unknown option, a
  // config file that doesn't exist, JSON that is an array, and text that isn't JSON.
  for (const Case& c : {Case{{"--listen", "0.0.0.0:0"}}, Case{{"--listen", "127.0.0.1:http"}},
                        Case{{"--bogus"}}, Case{{"--config", "/nonexistent.json"}},
                        Case{{"--fake-whisper", "[1]"}}, Case{{"--fake-whisper", "{not json"}}}) {
    // Status 2 tells a refused option from a normal end with 0. The message prints the first and
    // last argument, which for `--bogus` are the same one.
    EXPECT_EQ(RunHost(c.args, "").exit_code, 2) << c.args.front() << " " << c.args.back();
  }
}

// Port 0 lets the system choose a free port, so runs don't collide and only the part of the
// address before the port can be checked.
TEST(TestHostTest, PrintsItsAddressAndTokenWhenListening) {
  Session session = RunHost({"--stdio", "--listen", "127.0.0.1:0"}, "");
  // Guards `lines[0]` below, and two lines are the least possible: the address and READY.
  ASSERT_GE(session.lines.size(), 2u);
  // The address line comes first, so a caller that reads up to READY already has the address and
  // the token.
  json listen = json::parse(session.lines[0]);
  ASSERT_TRUE(listen.contains("listen"));
  EXPECT_TRUE(listen["listen"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(listen["token"].get<std::string>().size(), 64u);
  EXPECT_EQ(session.lines.back(), "READY");
}

}  // namespace
