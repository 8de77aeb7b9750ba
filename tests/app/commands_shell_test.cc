/*
 * Tests the shell side of the commands: autostart, hardware info, and the way global shortcut
 * presses become application events. The command tests run bodies from the registry through Run(),
 * while the shortcut tests call HandleShortcutEvent directly with hotkeys stored in the shared
 * state. Both record what is emitted in a RecordingEventSink, where log lines are events too, and
 * check its contents in exact order. The sink collects until Clear() is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "autostart/autostart.h"
#include "base/events.h"
#include "commands/command_table.h"
#include "commands/hotkey_commands.h"
#include "desktop/shortcut_handler.h"
#include "run_bound.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace talvex::commands {
namespace {

namespace fs = std::filesystem;
using shortcut::ParseShortcut;
using shortcut::ShortcutState;

// Runs the bound body of `name` with the given argument values, as the dispatcher would.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // handle_ only points at the sink. Because events_ is declared before handle_, it is also
  // destroyed after it.
  ShellCommandsTest() : registry_(BuildCommandRegistry()) { handle_.events = &events_; }

  // Values arrive already typed, so the reading of JSON arguments is not part of these tests.
  // State and handle are shared by all calls of one test.
  Result<Json> Run(std::string_view name, std::vector<ArgValue> values = {}) {
    return testing::RunBound(registry_, name, std::move(values), state_, handle_);
  }

  CommandRegistry registry_;
  testing::RecordingEventSink events_;
  runtime::AppState state_;
  runtime::AppHandle handle_;
};

TEST_F(ShellCommandsTest, AutostartCommandsWriteTheEntryAndReportEachStep) {
  const talvex::testing::TempDir temp("talvex-autostart-cmd");
  const fs::path dir = temp.path();
  // Sends the entry to a temporary folder, so the test does not touch the real autostart setting
  // of whoever runs it.
  autostart::SetAutostartDirOverride(dir / "autostart");

  ASSERT_EQ(Run("get_autostart_enabled"), Json(false));
  ASSERT_EQ(Run("set_autostart_enabled", {true}), Json(nullptr));
  EXPECT_TRUE(fs::exists(dir / "autostart" / "talvex.desktop"));
  ASSERT_EQ(Run("get_autostart_enabled"), Json(true));
  ASSERT_EQ(Run("set_autostart_enabled", {false}), Json(nullptr));
  ASSERT_EQ(Run("set_autostart_enabled", {false}), Json(nullptr));  // nothing left: still fine
  EXPECT_EQ(
      events_.LogMessages(),
      (std::vector<std::string>{"Autostart status checked: false", "Setting autostart to: true",
                                "Autostart enabled successfully", "Autostart status checked: true",
                                "Setting autostart to: false", "Autostart disabled successfully",
                                "Setting autostart to: false", "Autostart disabled successfully"}));
  // Comparing the dumped text also checks the key order and that data is present as an explicit
  // null.
  auto first = events_.Payloads(events::kBackendLog).front();
  EXPECT_EQ(
      first.dump(),
      R"({"level":"debug","category":"Settings","message":"Autostart status checked: false","data":null})");

  // A file where the folder should be: the write fails with its text.
  events_.Clear();
  fs::remove_all(dir / "autostart");
  { std::ofstream(dir / "autostart") << "x"; }
  auto failed = Run("set_autostart_enabled", {true});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Registry operation failed: "));
  // The log line repeats the error text that the caller gets, behind a prefix of its own.
  EXPECT_EQ(events_.LogMessages().back(), "Failed to set autostart: " + failed.error().text());

  // The override holds beyond this test unless it is cleared.
  autostart::SetAutostartDirOverride(std::nullopt);
}

TEST_F(ShellCommandsTest, HardwareInfoHasItsFourKeysInOrder) {
  auto info = Run("get_hardware_info");
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"has_gpu", "gpu_name", "cpu_cores", "ram_gb"}));
  // The values depend on the machine, so only their relation is checked: has_gpu is true exactly
  // when gpu_name is not null.
  EXPECT_EQ((*info)["has_gpu"].get<bool>(), !(*info)["gpu_name"].is_null());
}

// Binds toggle and push-to-talk to different chords, so that each event can be traced to one slot.
class ShortcutEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hotkeys = state_.hotkeys.Lock();
    hotkeys->toggle = *ParseShortcut("Ctrl+Alt+Space");
    hotkeys->push_to_talk = *ParseShortcut("Ctrl+Space");
  }
  // Leaves out the log records, which go through the same sink, so events and messages can be
  // compared separately.
  std::vector<std::string> EventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events_.events()) {
      if (e.name != events::kBackendLog) names.push_back(e.name);
    }
    return names;
  }

  testing::RecordingEventSink events_;
  runtime::AppState state_;
};

TEST_F(ShortcutEventTest, PressesAndReleasesBecomeEvents) {
  struct Case {
    std::string chord;
    ShortcutState state;
    std::vector<std::string> events;
    std::vector<std::string> messages;
  };
  // The id packs the modifiers above the lower 16 bits and the key into them: 0x9 shifted by 16 is
  // 0x90000, and key 62 is 0x3e, which gives 0x9003e. Shift+F1 below follows the same rule: 0x200
  // and 160 (0xa0) give 0x20000a0.
  const std::string toggle_debug =
      "Shortcut event: Ctrl+Alt+Space (modifiers=0x9, key=62, id=0x9003e)";
  const std::string push_debug = "Shortcut event: Ctrl+Space (modifiers=0x8, key=62, id=0x8003e)";
  // Toggle acts on the press alone and its release is just logged, while push-to-talk needs both
  // edges to start and stop. A chord in neither slot leaves its debug line and no event.
  const std::vector<Case> cases = {
      {"Ctrl+Alt+Space",
       ShortcutState::kPressed,
       {"hotkey_toggle"},
       {toggle_debug + " state=Pressed", "Toggle hotkey pressed"}},
      {"Ctrl+Alt+Space", ShortcutState::kReleased, {}, {toggle_debug + " state=Released"}},
      {"Ctrl+Space",
       ShortcutState::kPressed,
       {"hotkey_push_start"},
       {push_debug + " state=Pressed", "Push-to-talk START"}},
      {"Ctrl+Space",
       ShortcutState::kReleased,
       {"hotkey_push_stop"},
       {push_debug + " state=Released", "Push-to-talk STOP"}},
      {"Shift+F1",
       ShortcutState::kPressed,
       {},
       {"Shortcut event: Shift+F1 (modifiers=0x200, key=160, id=0x20000a0) state=Pressed"}},
  };
  for (const auto& c : cases) {
    events_.Clear();
    desktop::HandleShortcutEvent(events_, state_, *ParseShortcut(c.chord), c.state);
    EXPECT_EQ(EventNames(), c.events) << c.chord;
    EXPECT_EQ(events_.LogMessages(), c.messages) << c.chord;
  }
  for (const auto& payload : events_.Payloads(events::kHotkeyPushStop))
    EXPECT_TRUE(payload.is_null());
}

// The slots are checked independently, so a match on toggle does not end the search. The press
// emits toggle and then push start; the release adds only push stop, which makes three events from
// two calls.
TEST_F(ShortcutEventTest, OneChordInBothSlotsEmitsBothEvents) {
  state_.hotkeys.Lock()->toggle = *ParseShortcut("Ctrl+Space");
  desktop::HandleShortcutEvent(events_, state_, *ParseShortcut("Ctrl+Space"),
                               ShortcutState::kPressed);
  desktop::HandleShortcutEvent(events_, state_, *ParseShortcut("Ctrl+Space"),
                               ShortcutState::kReleased);
  EXPECT_EQ(EventNames(),
            (std::vector<std::string>{"hotkey_toggle", "hotkey_push_start", "hotkey_push_stop"}));
}

TEST_F(ShortcutEventTest, APoisonedLockIsLoggedAndTheEventDropped) {
  state_.hotkeys.PoisonForTesting();
  desktop::HandleShortcutEvent(events_, state_, *ParseShortcut("Ctrl+Space"),
                               ShortcutState::kPressed);
  EXPECT_TRUE(EventNames().empty());
  // The debug line is logged before the lock is tried, so the error is the second message, at
  // index 1.
  ASSERT_EQ(events_.LogMessages().size(), 2u);
  EXPECT_EQ(events_.LogMessages()[1], "Failed to lock hotkey state");
  EXPECT_EQ(events_.Payloads(events::kBackendLog)[1]["level"], "error");
}

}  // namespace
}  // namespace talvex::commands
