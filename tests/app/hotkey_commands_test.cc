/*
 * Drives the hotkey commands against a real database in a temporary folder and a shortcut facility
 * that needs no X server. A chord lives in three places: the slot in the shared state, the
 * facility's registrations and a settings row. The tests check that an update moves all three,
 * that a refused one moves none, and that suspending empties only the registrations. Event
 * payloads are recorded too, so log texts and hotkey events can be compared. The fixture registers
 * both slot chords before each test, because the commands expect the slots and the facility to
 * agree.
 */
#include "commands/hotkey_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_table.h"
#include "database/database.h"
#include "database/history.h"
#include "desktop/shortcut_handler.h"
#include "shortcut/global_shortcuts.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace talvex::commands {
namespace {

namespace fs = std::filesystem;
using shortcut::ParseShortcut;

// update_hotkey and get_current_hotkeys on a real database and a hand-driven shortcut facility.
class HotkeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::Open(dir_ / "talvex.db");
    ASSERT_TRUE(db) << db.error().text();
    *state_.db.Lock() = std::move(*db);
    {
      // The slots are filled by hand with the chords registered below; an update that releases the
      // old chord needs to find it held.
      auto hotkeys = state_.hotkeys.Lock();
      hotkeys->toggle = *ParseShortcut("Ctrl+Alt+Space");
      hotkeys->push_to_talk = *ParseShortcut("Ctrl+Space");
    }
    ASSERT_TRUE(shortcuts_.Register(*ParseShortcut("Ctrl+Alt+Space")));
    ASSERT_TRUE(shortcuts_.Register(*ParseShortcut("Ctrl+Space")));
    handle_.events = &events_;
    handle_.shortcuts = &shortcuts_;
  }
  // Drops the open database before the fixture's members, the temporary folder among them, are
  // destroyed.
  void TearDown() override { *state_.db.Lock() = database::Database(); }

  // A failed read and a missing key both come back as nothing, so comparing with a text fails in
  // either case.
  std::optional<std::string> Stored(std::string_view key) {
    auto db = state_.db.Lock();
    return database::GetSetting(*db, key).value_or(std::nullopt);
  }
  std::vector<std::string> Registered() {
    std::vector<std::string> texts;
    for (const auto& s : shortcuts_.Registered()) texts.push_back(shortcut::ShortcutText(s));
    // Sorted by bytes, so expected lists don't depend on registration order: "Ctrl+Shift+K" comes
    // before "Ctrl+Space" because 'h' sorts before 'p'.
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Must stay above dir_, which is initialised from it: members are built in declaration order.
  talvex::testing::TempDir temp_{"talvex-hotkeys"};
  fs::path dir_ = temp_.path();
  runtime::AppState state_;
  testing::RecordingEventSink events_;
  // Presses don't come through this object; tests that need one call HandleShortcutEvent
  // themselves.
  shortcut::ManualShortcuts shortcuts_{nullptr};
  runtime::AppHandle handle_;
};

TEST_F(HotkeyCommandsTest, UpdateMovesTheSlotRegistersAndStoresTheTextAsSent) {
  // One chord is seen in three forms below: parsed in the slot, as "Ctrl+Shift+F9" from the
  // facility, and in the sender's lower case in the database and the logs.
  ASSERT_EQ(UpdateHotkey(state_, handle_, "pushToTalk", "ctrl+shift+f9"), Json(nullptr));
  EXPECT_EQ(state_.hotkeys.Lock()->push_to_talk, *ParseShortcut("Ctrl+Shift+F9"));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Ctrl+Alt+Space", "Ctrl+Shift+F9"}));
  EXPECT_EQ(Stored("hotkey_push_to_talk"), "ctrl+shift+f9");
  // The order counts: the registration is logged after the write, although the slot has changed by
  // then, as the poisoned database test shows.
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Updating pushToTalk hotkey to: ctrl+shift+f9",
                                      "Persisted push-to-talk hotkey to database: ctrl+shift+f9",
                                      "Registered new push-to-talk hotkey: ctrl+shift+f9"}));

  // Without this, index 1 below would pick a message of the first update instead of the second
  // message of this one.
  events_.Clear();
  ASSERT_EQ(UpdateHotkey(state_, handle_, "toggle", "Win+Z"), Json(nullptr));
  EXPECT_EQ(state_.hotkeys.Lock()->toggle, *ParseShortcut("Super+Z"));
  EXPECT_EQ(Stored("hotkey_toggle"), "Win+Z");
  EXPECT_EQ(events_.LogMessages()[1], "Persisted toggle hotkey to database: Win+Z");
  auto answer = GetCurrentHotkeys(state_, handle_);
  ASSERT_TRUE(answer);
  // Comparing the dumped text also fixes the key order, toggle first.
  EXPECT_EQ(answer->dump(), R"({"toggle":"Win+Z","pushToTalk":"ctrl+shift+f9"})");
}

TEST_F(HotkeyCommandsTest, RefusalsChangeNothing) {
  struct Case {
    std::string type, text, error;
    std::size_t log_lines;
  };
  // The first three fail on the chord text, the last two on the slot name, which is case-sensitive
  // and isn't the spelling used in the settings key.
  const std::vector<Case> cases = {
      {"toggle", "Ctrl+Left", "Unknown key: Left", 1},
      {"toggle", "Ctrl+Win", "No key specified in hotkey", 1},
      {"toggle", "", "Unknown key: ", 1},
      {"Toggle", "Ctrl+K", "Unknown hotkey type: Toggle", 1},
      {"push_to_talk", "Ctrl+K", "Unknown hotkey type: push_to_talk", 1},
  };
  for (const auto& c : cases) {
    events_.Clear();
    auto result = UpdateHotkey(state_, handle_, c.type, c.text);
    ASSERT_FALSE(result) << c.type << " " << c.text;
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(events_.LogMessages().size(), c.log_lines) << c.error;
  }
  // Checked once after the loop: the cases share one fixture, so a change made by any of them
  // would still show here.
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Ctrl+Alt+Space", "Ctrl+Space"}));
  // No test code wrote this row; a newly opened database already holds the default chord.
  EXPECT_EQ(Stored("hotkey_toggle"), "Ctrl+Alt+Space");
}

TEST_F(HotkeyCommandsTest, AChordThatCannotBeRegisteredLeavesTheOldOneWorking) {
  // The toggle onto push-to-talk's chord: registration fails, the old toggle is registered again.
  auto result = UpdateHotkey(state_, handle_, "toggle", "Ctrl+Space");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Failed to register hotkey: Shortcut Ctrl+Space is already registered");
  EXPECT_EQ(state_.hotkeys.Lock()->toggle, *ParseShortcut("Ctrl+Alt+Space"));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Ctrl+Alt+Space", "Ctrl+Space"}));
  EXPECT_EQ(Stored("hotkey_toggle"), "Ctrl+Alt+Space");
  EXPECT_EQ(events_.LogMessages().back(),
            "Failed to register toggle hotkey: Shortcut Ctrl+Space is already registered");
  EXPECT_EQ(events_.Payloads("backend_log").back()["level"], "error");

  // The system refuses every chord (another program holds them).
  shortcuts_.FailRegistrationsWith("taken");
  result = UpdateHotkey(state_, handle_, "pushToTalk", "F8");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Failed to register hotkey: taken");
  shortcuts_.FailRegistrationsWith("");
  // Only the slot is checked, not Registered(): the refusal was also in force for any attempt to
  // put the old chord back.
  EXPECT_EQ(state_.hotkeys.Lock()->push_to_talk, *ParseShortcut("Ctrl+Space"));
}

TEST_F(HotkeyCommandsTest, SuspendedChordsAreLetGoAndComeBackWithAnUpdateMadeMeanwhile) {
  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, true), Json(nullptr));
  EXPECT_EQ(Registered(), std::vector<std::string>{});
  EXPECT_TRUE(state_.hotkeys.Lock()->suspended);
  // A press the facility read before the chords were let go starts nothing.
  events_.Clear();
  desktop::HandleShortcutEvent(events_, state_, *ParseShortcut("Ctrl+Space"),
                               shortcut::ShortcutState::kPressed);
  // The slot still holds Ctrl+Space, so the chord matches; it is the suspension that keeps the
  // press from starting anything.
  EXPECT_TRUE(events_.Payloads("hotkey_push_start").empty());

  // Recorded meanwhile: tried against the system and stored, but not held until the end.
  ASSERT_EQ(UpdateHotkey(state_, handle_, "toggle", "Ctrl+Shift+K"), Json(nullptr));
  EXPECT_EQ(Registered(), std::vector<std::string>{});
  EXPECT_EQ(Stored("hotkey_toggle"), "Ctrl+Shift+K");
  // The other slot's chord is refused as it would be outside a recording.
  auto same = UpdateHotkey(state_, handle_, "toggle", "Ctrl+Space");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text(),
            "Failed to register hotkey: Shortcut Ctrl+Space is already registered");
  EXPECT_EQ(Registered(), std::vector<std::string>{});
  shortcuts_.FailRegistrationsWith("taken");
  // Being refused, F8 must not reach the slot; the resume below proves it by bringing back
  // Ctrl+Space.
  EXPECT_FALSE(UpdateHotkey(state_, handle_, "pushToTalk", "F8"));
  shortcuts_.FailRegistrationsWith("");

  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, true), Json(nullptr));  // already: nothing
  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, false), Json(nullptr));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Ctrl+Shift+K", "Ctrl+Space"}));
  EXPECT_FALSE(state_.hotkeys.Lock()->suspended);
  // Registering again here would fail, since the facility refuses a chord it already holds.
  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, false), Json(nullptr));  // already: nothing
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Ctrl+Shift+K", "Ctrl+Space"}));
  events_.Clear();
  desktop::HandleShortcutEvent(events_, state_, *ParseShortcut("Ctrl+Shift+K"),
                               shortcut::ShortcutState::kPressed);
  EXPECT_EQ(events_.Payloads("hotkey_toggle").size(), 1u);
}

TEST_F(HotkeyCommandsTest, AChordThatCannotComeBackIsLoggedAndKeptInItsSlot) {
  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, true), Json(nullptr));
  shortcuts_.FailRegistrationsWith("taken");
  // The command still answers null: a chord that can't be taken back is reported in the log, not
  // as an error.
  ASSERT_EQ(SetHotkeysSuspended(state_, handle_, false), Json(nullptr));
  shortcuts_.FailRegistrationsWith("");
  EXPECT_EQ(state_.hotkeys.Lock()->toggle, *ParseShortcut("Ctrl+Alt+Space"));
  const auto messages = events_.LogMessages();
  // Searched for rather than read from the end, because push-to-talk is refused as well and may
  // log after it.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Failed to register toggle hotkey: taken"),
            messages.end());
  // Cleared even though neither chord came back; left set, it would keep presses ignored.
  EXPECT_FALSE(state_.hotkeys.Lock()->suspended);
}

TEST_F(HotkeyCommandsTest, PoisonedLocksAreAnsweredWithTheirText) {
  // The database goes first, while the hotkeys lock still works, so the slot can be inspected
  // after the failed write.
  state_.db.PoisonForTesting();
  auto result = UpdateHotkey(state_, handle_, "pushToTalk", "F8");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "poisoned lock: another task failed inside");
  // Registered and held already; only the setting could not be written.
  EXPECT_EQ(state_.hotkeys.Lock()->push_to_talk, *ParseShortcut("F8"));
  EXPECT_FALSE(GetCurrentHotkeys(state_, handle_));

  state_.hotkeys.PoisonForTesting();
  result = UpdateHotkey(state_, handle_, "toggle", "F9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "poisoned lock: another task failed inside");
  // Suspending needs the hotkeys lock too, so it reports the same text instead of releasing
  // chords.
  result = SetHotkeysSuspended(state_, handle_, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "poisoned lock: another task failed inside");
}

TEST_F(HotkeyCommandsTest, CurrentHotkeysAreTheStoredTextsEvenWhenTheyDoNotParse) {
  {
    auto db = state_.db.Lock();
    // Written straight to the settings, since UpdateHotkey would refuse a text that doesn't parse.
    // The block ends the lock before GetCurrentHotkeys needs it.
    ASSERT_TRUE(database::SetSetting(*db, "hotkey_toggle", "Ctrl+Alt+Bogus"));
  }
  auto answer = GetCurrentHotkeys(state_, handle_);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["toggle"], "Ctrl+Alt+Bogus");  // stored text, even when it does not parse
  EXPECT_EQ((*answer)["pushToTalk"], "Ctrl+Space");
  EXPECT_EQ(events_.LogMessages().back(),
            "Loaded hotkeys from database: toggle=Ctrl+Alt+Bogus, pushToTalk=Ctrl+Space");
  EXPECT_EQ(events_.Payloads("backend_log").back()["level"], "debug");
}

}  // namespace
}  // namespace talvex::commands
