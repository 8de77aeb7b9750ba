// A held push-to-talk chord on the test run's X server reaches a page as exactly one
// hotkey_push_start and one hotkey_push_stop: the real key grabs, the handler and the shell's
// event delivery together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/headless_shell_fixture.h"
#include "desktop/shortcut_handler.h"
#include "shortcut/global_shortcuts.h"
#include "support/x_autorepeat.h"

namespace talvex::desktop {
namespace {

using namespace std::chrono_literals;

class HotkeyToPageTest : public testing::HeadlessShellTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    HeadlessShellTest::SetUp();
  }

  void Listen(const std::string& event, std::uint64_t handler) {
    std::optional<bool> ok;
    shell_->HandlePageCall(
        "main", "plugin:event|listen",
        Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}},
        [&](bool answered_ok, const Json&) { ok = answered_ok; });
    ASSERT_TRUE(platform_->RunUntil([&] { return ok.has_value(); }));
    ASSERT_TRUE(*ok);
  }

  // How many deliveries to the page of `main` carry `event`.
  int Delivered(const std::string& event) {
    int count = 0;
    for (const auto& d : platform_->Deliveries()) {
      if (d.label == "main" && Json::parse(d.data_json).value("event", "") == event) ++count;
    }
    return count;
  }

  void Xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  runtime::AppState state_;
};

TEST_F(HotkeyToPageTest, HeldPushToTalkGivesOneStartAndOneStop) {
  {
    auto hotkeys = state_.hotkeys.Lock();
    hotkeys->toggle = *shortcut::ParseShortcut("Ctrl+Alt+Space");
    hotkeys->push_to_talk = *shortcut::ParseShortcut("Ctrl+Shift+F7");
  }
  auto opened = shortcut::OpenSystemShortcuts(
      [this](const shortcut::Shortcut& s, shortcut::ShortcutState st) {
        HandleShortcutEvent(*shell_, state_, s, st);
      });
  ASSERT_TRUE(opened) << opened.error().text();
  auto shortcuts = std::move(*opened);
  ASSERT_TRUE(shortcuts->Register(state_.hotkeys.Lock()->push_to_talk));
  Listen("hotkey_push_start", 1);
  Listen("hotkey_push_stop", 2);
  Listen("hotkey_toggle", 3);

  auto repeat = talvex::testing::ReadAutorepeat();
  ASSERT_TRUE(repeat) << repeat.error().text();
  ASSERT_TRUE(repeat->enabled) << "the X server repeats no held key: nothing here to filter";
  std::thread keys([&] {
    Xdotool("keydown ctrl+shift+F7");
    // Held through the server's autorepeat delay and twenty of its repeats.
    std::this_thread::sleep_for(repeat->delay + 20 * repeat->interval);
    Xdotool("keyup ctrl");  // the modifier first
    Xdotool("keyup F7");
    Xdotool("keyup shift");
  });
  platform_->RunUntil([&] { return Delivered("hotkey_push_stop") >= 1; }, 10s);
  keys.join();
  EXPECT_EQ(Delivered("hotkey_toggle"), 0);
  // The toggle chord pressed last: the key events come in order and so do the deliveries, so once
  // its hotkey_toggle is on the page, anything late from the held chord would be there too.
  ASSERT_TRUE(shortcuts->Register(state_.hotkeys.Lock()->toggle));
  Xdotool("key ctrl+alt+space");
  ASSERT_TRUE(platform_->RunUntil([&] { return Delivered("hotkey_toggle") >= 1; }, 10s));
  EXPECT_EQ(Delivered("hotkey_push_start"), 1);
  EXPECT_EQ(Delivered("hotkey_push_stop"), 1);
  EXPECT_EQ(Delivered("hotkey_toggle"), 1);
}

// A shortcut capture ends while the person still holds the chord it took, and the chords are
// grabbed again at that moment: the held key's autorepeat must not start a dictation. Once the
// key has come up, the same chord works as ever.
TEST_F(HotkeyToPageTest, AChordHeldWhenItIsGrabbedStartsNothingUntilItIsLetGo) {
  state_.hotkeys.Lock()->push_to_talk = *shortcut::ParseShortcut("Ctrl+Shift+F8");
  auto opened = shortcut::OpenSystemShortcuts(
      [this](const shortcut::Shortcut& s, shortcut::ShortcutState st) {
        HandleShortcutEvent(*shell_, state_, s, st);
      });
  ASSERT_TRUE(opened) << opened.error().text();
  auto shortcuts = std::move(*opened);
  Listen("hotkey_push_start", 1);
  Listen("hotkey_push_stop", 2);

  auto repeat = talvex::testing::ReadAutorepeat();
  ASSERT_TRUE(repeat) << repeat.error().text();
  ASSERT_TRUE(repeat->enabled) << "the X server repeats no held key: nothing here to hold";
  Xdotool("keydown ctrl+shift+F8");
  // The capture has ended: the chords come back while the keys are still down.
  ASSERT_TRUE(shortcuts->Register(state_.hotkeys.Lock()->push_to_talk));
  // Held through the autorepeat delay and twenty repeats, each of which reaches the new grab.
  platform_->RunUntil([] { return false; }, repeat->delay + 20 * repeat->interval);
  Xdotool("keyup F8");
  Xdotool("keyup shift");
  Xdotool("keyup ctrl");
  // A press made now starts and stops push-to-talk once; anything from the held chord would have
  // been delivered before it.
  Xdotool("key ctrl+shift+F8");
  ASSERT_TRUE(platform_->RunUntil([&] { return Delivered("hotkey_push_stop") >= 1; }, 10s));
  EXPECT_EQ(Delivered("hotkey_push_start"), 1);
  EXPECT_EQ(Delivered("hotkey_push_stop"), 1);
}

}  // namespace
}  // namespace talvex::desktop
