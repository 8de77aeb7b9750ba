// Real key grabs on the X server of the test run (xvfb-run), driven by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shortcut/global_shortcuts.h"
#include "support/x_autorepeat.h"

namespace talvex::shortcut {
namespace {

using namespace std::chrono_literals;

struct Seen {
  Shortcut shortcut;
  ShortcutState state;
};

class Recorder {
 public:
  ShortcutHandler Handler() {
    return [this](const Shortcut& s, ShortcutState state) {
      std::lock_guard lock(mutex_);
      seen_.push_back({s, state});
      changed_.notify_all();
    };
  }
  // Waits up to two seconds for `count` events, then answers what arrived.
  std::vector<Seen> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return seen_.size() >= count; });
    return seen_;
  }
  // Waits up to ten seconds for the release of `last`, then answers what arrived before its
  // press. X hands one connection its key events in order, so once a chord pressed after
  // everything else has come through, nothing from before it is still on its way.
  std::vector<Seen> WaitForAllBefore(const Shortcut& last) {
    std::unique_lock lock(mutex_);
    auto released = [&] {
      return !seen_.empty() && seen_.back().shortcut == last &&
             seen_.back().state == ShortcutState::kReleased;
    };
    if (!changed_.wait_for(lock, 10s, released) || seen_.size() < 2) {
      ADD_FAILURE() << "the last chord did not come through";
      return seen_;
    }
    return {seen_.begin(), seen_.end() - 2};
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

void Xdotool(const std::string& args) {
  std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Keeps one connection open for the whole run: an X server resets when its last client leaves,
// and a connection attempt during the reset fails.
class KeepDisplayAlive : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    auto opened = OpenSystemShortcuts(nullptr);
    if (opened) keeper_ = std::move(*opened);
  }
  void TearDown() override { keeper_.reset(); }

 private:
  std::unique_ptr<GlobalShortcuts> keeper_;
};
const auto* const kKeepDisplayAlive = ::testing::AddGlobalTestEnvironment(new KeepDisplayAlive);

class X11ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    auto opened = OpenSystemShortcuts(recorder_.Handler());
    ASSERT_TRUE(opened) << opened.error().text();
    shortcuts_ = std::move(*opened);
  }

  // What was reported before a chord that no test uses is pressed now.
  std::vector<Seen> SeenBeforeAnotherChord() {
    const Shortcut marker = *ParseShortcut("Ctrl+Shift+F11");
    EXPECT_TRUE(shortcuts_->Register(marker));
    Xdotool("key ctrl+shift+F11");
    return recorder_.WaitForAllBefore(marker);
  }

  Recorder recorder_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

TEST_F(X11ShortcutsTest, HeldChordGivesOnePressAndOneRelease) {
  Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  ASSERT_TRUE(shortcuts_->Register(ctrl_space));
  auto repeat = talvex::testing::ReadAutorepeat();
  ASSERT_TRUE(repeat) << repeat.error().text();
  ASSERT_TRUE(repeat->enabled) << "the X server repeats no held key: nothing here to filter";
  Xdotool("keydown ctrl+space");
  // Held through the server's autorepeat delay and twenty of its repeats.
  std::this_thread::sleep_for(repeat->delay + 20 * repeat->interval);
  Xdotool("keyup space");
  Xdotool("keyup ctrl");
  // No press for the server's repeats of the held key, nor a release after the one.
  auto seen = SeenBeforeAnotherChord();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].shortcut, ctrl_space);
  EXPECT_EQ(seen[0].state, ShortcutState::kPressed);
  EXPECT_EQ(seen[1].state, ShortcutState::kReleased);
}

TEST_F(X11ShortcutsTest, LettingGoOfTheModifierFirstStillEndsTheChord) {
  Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  ASSERT_TRUE(shortcuts_->Register(ctrl_space));
  Xdotool("keydown ctrl");
  Xdotool("keydown space");
  Xdotool("keyup ctrl");
  std::this_thread::sleep_for(100ms);
  Xdotool("keyup space");
  auto seen = recorder_.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].state, ShortcutState::kPressed);
  EXPECT_EQ(seen[1].state, ShortcutState::kReleased);
  EXPECT_EQ(seen[1].shortcut, ctrl_space);
}

TEST_F(X11ShortcutsTest, LitLockKeysDoNotHideTheChord) {
  Shortcut chord = *ParseShortcut("Ctrl+Alt+K");
  ASSERT_TRUE(shortcuts_->Register(chord));
  for (const std::string lock : {"Caps_Lock", "Num_Lock"}) {
    recorder_.Clear();
    Xdotool("key " + lock);  // light it
    Xdotool("key ctrl+alt+k");
    auto seen = recorder_.WaitFor(2);
    Xdotool("key " + lock);  // and put it out again
    ASSERT_EQ(seen.size(), 2u) << lock;
    EXPECT_EQ(seen[0].shortcut, chord) << lock;
  }
}

TEST_F(X11ShortcutsTest, OtherChordsAndUnregisteredChordsAreNotReported) {
  Shortcut ctrl_space = *ParseShortcut("Ctrl+Space");
  ASSERT_TRUE(shortcuts_->Register(ctrl_space));
  Xdotool("key ctrl+alt+space");  // more modifiers: another chord
  Xdotool("key space");
  shortcuts_->Unregister(ctrl_space);
  EXPECT_FALSE(shortcuts_->IsRegistered(ctrl_space));
  Xdotool("key ctrl+space");
  EXPECT_TRUE(SeenBeforeAnotherChord().empty());
}

TEST_F(X11ShortcutsTest, TwoChordsAreToldApart) {
  Shortcut toggle = *ParseShortcut("Ctrl+Alt+Space");
  Shortcut push = *ParseShortcut("Ctrl+Space");
  ASSERT_TRUE(shortcuts_->Register(toggle));
  ASSERT_TRUE(shortcuts_->Register(push));
  Xdotool("key ctrl+alt+space");
  Xdotool("key ctrl+space");
  auto seen = recorder_.WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].shortcut, toggle);
  EXPECT_EQ(seen[1].shortcut, toggle);
  EXPECT_EQ(seen[2].shortcut, push);
  EXPECT_EQ(seen[3].shortcut, push);
}

TEST_F(X11ShortcutsTest, AChordCanBeHeldByOneRegistrationOnly) {
  Shortcut chord = *ParseShortcut("Ctrl+Shift+F12");
  ASSERT_TRUE(shortcuts_->Register(chord));
  auto again = shortcuts_->Register(chord);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Shortcut Ctrl+Shift+F12 is already registered");

  Recorder other_recorder;
  auto other = OpenSystemShortcuts(other_recorder.Handler());
  ASSERT_TRUE(other);
  auto taken = (*other)->Register(chord);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "Shortcut Ctrl+Shift+F12 is already taken by another program");
  EXPECT_FALSE((*other)->IsRegistered(chord));

  // Once this program lets go, the other one can have it.
  shortcuts_->Unregister(chord);
  EXPECT_TRUE((*other)->Register(chord));
}

}  // namespace
}  // namespace talvex::shortcut
