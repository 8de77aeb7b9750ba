/*
 * Checks how the text of a hotkey becomes a chord and what a shortcut facility then does with it.
 * ParseHotkey reads a text into modifiers and a key number, MakeShortcut makes a Shortcut with an
 * id from that, and ParseShortcut goes from text to Shortcut in one call; ShortcutText turns it
 * back into one fixed spelling. The facility tests register such chords with ManualShortcuts,
 * which the test fires by hand, and with OpenInBackground, whose calls wait for a facility made on
 * another thread. None of this needs a display.
 */
#include "shortcut/shortcut.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "shortcut/global_shortcuts.h"

namespace talvex::shortcut {
namespace {

// One text and what it must be read as. A key of 0 is a real key, the backquote, so it cannot
// stand for a missing one.
struct ParseCase {
  std::string text;
  std::uint32_t modifiers;
  std::uint8_t key;
};

TEST(ParseHotkeyTest, ReadsModifiersAndKeysInAnyCase) {
  // Letters, digits and function keys are numbered in runs, so the cases take the ends: a is 19
  // and z is 44, 0 is 5 and 9 is 14, F1 is 160 and F12 is 171. Win, cmd, Meta and Super are one
  // modifier, and naming a modifier twice changes nothing.
  const std::vector<ParseCase> cases = {
      {"Ctrl+Alt+Space", kControl | kAlt, 62},
      {"ctrl+alt+space", kControl | kAlt, 62},
      {"CTRL+ALT+SPACE", kControl | kAlt, 62},
      {"Control+Shift+F12", kControl | kShift, 171},
      {"Win+z", kMeta, 44},
      {"cmd+a", kMeta, 19},
      {"META+Super+1", kMeta, 6},
      {"Ctrl+Ctrl+Space", kControl, 62},
      {"a+b", 0, 20},  // the last key wins, no modifier needed
      {"Space", 0, 62},
      {"`", 0, 0},
      {"grave", 0, 0},
      {"Backquote", 0, 0},
      {"0", 0, 5},
      {"9", 0, 14},
      {"a", 0, 19},
      {"Z", 0, 44},
      {"Backspace", 0, 52},
      {"Enter", 0, 57},
      {"return", 0, 57},
      {"Tab", 0, 63},
      {"Del", 0, 72},
      {"delete", 0, 72},
      {"End", 0, 73},
      {"Home", 0, 75},
      {"Ins", 0, 76},
      {"Insert", 0, 76},
      {"PageDown", 0, 77},
      {"PageUp", 0, 78},
      {"Esc", 0, 114},
      {"Escape", 0, 114},
      {"F1", 0, 160},
      {"f10", 0, 169},
      {"Alt+Shift+Tab", kAlt | kShift, 63},
      {"Ctrl+\xE2\x84\xAA", kControl, 29},  // the Kelvin sign lower-cases to "k"
  };
  for (const auto& c : cases) {
    auto parsed = ParseHotkey(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(ParseHotkeyTest, RefusesUnknownPartsWithThePartAsTyped) {
  // The text is split at each plus sign and nothing is trimmed, so "Ctrl+" ends in an empty part
  // and "Ctrl + Space" already fails at "Ctrl " with its space. A later key may replace an earlier
  // one, but an unknown part fails the whole text even after a good key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ctrl+Win", "No key specified in hotkey"},
      {"Shift", "No key specified in hotkey"},
      {"Ctrl+", "Unknown key: "},
      {"", "Unknown key: "},
      {"Ctrl++Space", "Unknown key: "},
      {"Ctrl + Space", "Unknown key: Ctrl "},
      {"Ctrl+Left", "Unknown key: Left"},
      {"Ctrl+ArrowUp", "Unknown key: ArrowUp"},
      {"Ctrl+\xC3\xA9", "Unknown key: \xC3\xA9"},  // é
      {"Ctrl+F13", "Unknown key: F13"},
      {"Ctrl+F0", "Unknown key: F0"},
      {"Ctrl+F01", "Unknown key: F01"},
      {"Ctrl+,", "Unknown key: ,"},
      {"Ctrl+Numpad1", "Unknown key: Numpad1"},
      {"Hyper+A", "Unknown key: Hyper"},
      {"Ctrl+Space+Bogus", "Unknown key: Bogus"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = ParseHotkey(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), error) << text;
  }
}

TEST(ShortcutTest, MetaBecomesSuperAndIdCombinesTheFields) {
  // ParseHotkey reports the Win key as kMeta; MakeShortcut is the step that replaces it with
  // kSuper.
  Shortcut win_z = MakeShortcut(*ParseHotkey("Win+Z"));
  EXPECT_EQ(win_z.modifiers, kSuper);
  EXPECT_EQ(win_z.key, 44);
  EXPECT_EQ(win_z.id, (kSuper << 16) | 44u);

  Shortcut ctrl_alt_space = *ParseShortcut("Ctrl+Alt+Space");
  // Control and Alt together are 0x9, which moved up 16 bits gives 0x90000; key 62 is 0x3e in the
  // low bits. Equal chords thus get equal ids, however they were typed.
  EXPECT_EQ(ctrl_alt_space.id, 0x9003eu);
  EXPECT_EQ(ctrl_alt_space, *ParseShortcut("alt+CONTROL+space"));
  EXPECT_NE(ctrl_alt_space, *ParseShortcut("Ctrl+Space"));
}

TEST(ShortcutTest, TextForms) {
  // The modifiers come out in a fixed order, not in the order typed, and the key takes its
  // standard spelling.
  EXPECT_EQ(ShortcutText(*ParseShortcut("shift+super+ctrl+alt+a")), "Ctrl+Alt+Shift+Super+A");
  EXPECT_EQ(ShortcutText(*ParseShortcut("Ctrl+1")), "Ctrl+1");
  EXPECT_EQ(ShortcutText(*ParseShortcut("pagedown")), "PageDown");
  EXPECT_EQ(ShortcutDebugText(*ParseShortcut("Ctrl+Alt+Space")),
            "Ctrl+Alt+Space (modifiers=0x9, key=62, id=0x9003e)");
}

TEST(ManualShortcutsTest, FiresOnlyRegisteredChordsAndRefusesDuplicates) {
  std::vector<std::pair<Shortcut, ShortcutState>> seen;
  ManualShortcuts shortcuts(
      [&](const Shortcut& s, ShortcutState state) { seen.emplace_back(s, state); });
  Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  // Fire answers whether the chord is registered. An unregistered one does not reach the handler,
  // so of the three calls in this test just the middle one is seen.
  EXPECT_FALSE(shortcuts.Fire(ctrl_space, ShortcutState::kPressed));
  ASSERT_TRUE(shortcuts.Register(ctrl_space));
  auto again = shortcuts.Register(ctrl_space);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Shortcut Ctrl+Space is already registered");
  EXPECT_TRUE(shortcuts.Fire(ctrl_space, ShortcutState::kPressed));
  shortcuts.Unregister(ctrl_space);
  EXPECT_FALSE(shortcuts.Fire(ctrl_space, ShortcutState::kReleased));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, ShortcutState::kPressed);
}

// The facility is opened on a thread of its own: the caller goes on while the opening waits, and
// a registration made meanwhile waits for it and reaches the facility it made.
TEST(OpenInBackgroundTest, CallsWaitForTheOpeningAndReachItsFacility) {
  std::promise<void> let_open;
  std::shared_future<void> may_open = let_open.get_future().share();
  // Points into the facility that `shortcuts` comes to own. It is set on the opening thread and
  // read here only after the registration has finished, which orders the two accesses.
  ManualShortcuts* made = nullptr;
  auto shortcuts = OpenInBackground([&]() -> std::unique_ptr<GlobalShortcuts> {
    may_open.wait();
    auto manual = std::make_unique<ManualShortcuts>([](const Shortcut&, ShortcutState) {});
    made = manual.get();
    return manual;
  });
  const Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  // Register blocks until the facility is open, so it runs on a thread of its own; called here, it
  // would keep the test from ever letting the opening go on.
  auto registered = std::async(std::launch::async, [&] { return shortcuts->Register(ctrl_space); });
  // The timeout is the expected result: the registration is still waiting after 50 ms because the
  // opening is.
  EXPECT_EQ(registered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  let_open.set_value();
  ASSERT_TRUE(registered.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Registered(), std::vector<Shortcut>{ctrl_space});
  EXPECT_TRUE(shortcuts->IsRegistered(ctrl_space));
  shortcuts->Unregister(ctrl_space);
  EXPECT_TRUE(made->Registered().empty());
}

TEST(OpenInBackgroundTest, AnOpeningThatThrowsLeavesRegistrationsThatFail) {
  // OpenInBackground itself returns normally. The exception's text is kept and comes out as the
  // error of the registration below.
  auto shortcuts = OpenInBackground(
      []() -> std::unique_ptr<GlobalShortcuts> { throw std::runtime_error("no keyboard"); });
  const Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  auto registered = shortcuts->Register(ctrl_space);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().text(), "no keyboard");
  EXPECT_FALSE(shortcuts->IsRegistered(ctrl_space));
}

}  // namespace
}  // namespace talvex::shortcut
