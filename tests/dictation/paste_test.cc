/*
 * Drives PasteText and CopyToClipboard against a fake clipboard and a fake key sender, with no
 * display needed. Both calls go through the same guarded flag, so a test can follow what the first
 * use does and what later uses skip. The checks compare the clipboard text, the recorded key
 * events and the log lines, which together fix the order of steps and the state left after a
 * failure.
 */
#include "dictation/paste.h"

#include <gtest/gtest.h>

#include "base/events.h"
#include "support/fake_devices.h"
#include "support/recording_event_sink.h"

namespace talvex::dictation {
namespace {

using testing::FakeKeySender;

class PasteTest : public ::testing::Test {
 protected:
  Result<void> Paste(std::string_view text) {
    return PasteText(ready_, fakes_.clipboard, fakes_.keys, events_, text);
  }
  Result<void> Copy(std::string_view text) {
    return CopyToClipboard(ready_, fakes_.clipboard, events_, text);
  }
  // Starts false, so the first call in a test logs the clipboard initialisation. Paste and Copy
  // share it.
  Guarded<bool> ready_{false};
  testing::FakeDevices fakes_;
  testing::RecordingEventSink events_;
};

TEST_F(PasteTest, PasteSetsTheClipboardThenTypesControlV) {
  ASSERT_TRUE(Paste("héllo"));
  EXPECT_EQ(fakes_.clipboard.text(), "héllo");
  EXPECT_EQ(fakes_.keys.pastes(), std::vector<std::string>{"héllo"});
  EXPECT_EQ(fakes_.keys.events(),
            (std::vector<std::string>{"press Control", "click v", "release Control"}));
  // The count is in bytes: "héllo" has five letters, but é takes two bytes in UTF-8, giving 6.
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Pasting text: 6 chars", "Initializing clipboard manager",
                                      "Text pasted successfully"}));
  for (const auto& p : events_.Payloads(events::kBackendLog)) EXPECT_EQ(p["category"], "Clipboard");
}

// The flag is shared across both operations: after the first Copy, neither the Paste nor the
// second Copy logs the initialisation again.
TEST_F(PasteTest, OnlyTheFirstUseInitialises) {
  ASSERT_TRUE(Copy("a"));
  ASSERT_TRUE(Paste("b"));
  ASSERT_TRUE(Copy("c"));
  EXPECT_EQ(
      events_.LogMessages(),
      (std::vector<std::string>{"Copying to clipboard: 1 chars", "Initializing clipboard manager",
                                "Text copied to clipboard successfully", "Pasting text: 1 chars",
                                "Text pasted successfully", "Copying to clipboard: 1 chars",
                                "Text copied to clipboard successfully"}));
  EXPECT_EQ(fakes_.clipboard.text(), "c");
  EXPECT_EQ(fakes_.keys.pastes(), std::vector<std::string>{"b"});
}

TEST_F(PasteTest, EmptyAndHugeTextsArePastedWhole) {
  ASSERT_TRUE(Paste(""));
  const std::string huge(std::size_t{8} * 1024 * 1024, 'x');
  ASSERT_TRUE(Paste(huge));
  EXPECT_EQ(fakes_.keys.pastes(), (std::vector<std::string>{"", huge}));
  // The first paste logs three lines, initialisation included, so index 3 opens the second one.
  // Its size is 8 * 1024 * 1024 = 8388608.
  EXPECT_EQ(events_.LogMessages()[3], "Pasting text: 8388608 chars");
}

TEST_F(PasteTest, ClipboardFailureSendsNoKey) {
  fakes_.clipboard.SetFailure("cannot open the display");
  auto pasted = Paste("x");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text(), "Failed to access clipboard: cannot open the display");
  // The clipboard is written before any key goes out; pressing Ctrl+V after a failed write would
  // paste whatever was there before.
  EXPECT_TRUE(fakes_.keys.events().empty());
  EXPECT_EQ(events_.LogMessages().back(),
            "Failed to paste text: Failed to access clipboard: cannot open the display");
  auto copied = Copy("x");
  EXPECT_EQ(copied.error().text(), "Failed to access clipboard: cannot open the display");
  EXPECT_EQ(events_.LogMessages().back(),
            "Failed to copy to clipboard: Failed to access clipboard: cannot open the display");
}

TEST_F(PasteTest, KeyFailuresLeaveTheTextOnTheClipboardAndNoKeyHeld) {
  struct Case {
    FakeKeySender::Failure failure;
    std::vector<std::string> events;
  };
  // Once Control is down, a failure must still release it. A refused click therefore records a
  // release after the press, and a failed open or press records no events at all.
  const std::vector<Case> cases = {
      {{FakeKeySender::Step::kOpen, Key::kControl, "no XTest"}, {}},
      {{FakeKeySender::Step::kPress, Key::kControl, "refused"}, {}},
      {{FakeKeySender::Step::kClick, Key::kV, "no key types 'v'"},
       {"press Control", "release Control"}},
      {{FakeKeySender::Step::kRelease, Key::kControl, "refused"},
       {"press Control", "click v", "release Control"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.text);
    // Fresh devices for each case keep the events and clipboard text of the previous failure out
    // of the comparison.
    testing::FakeDevices fakes;
    fakes.keys.SetFailure(c.failure);
    auto pasted = PasteText(ready_, fakes.clipboard, fakes.keys, events_, "kept");
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text(), "Failed to simulate keyboard: " + c.failure.text);
    EXPECT_EQ(fakes.clipboard.text(), "kept");
    EXPECT_EQ(fakes.keys.events(), c.events);
    EXPECT_TRUE(fakes.keys.held().empty());
  }
}

// The lock is taken before the clipboard is touched, so a poisoned one ends both calls with zero
// writes.
TEST_F(PasteTest, PoisonedLockTouchesNothing) {
  ready_.PoisonForTesting();
  EXPECT_EQ(Paste("x").error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(Copy("x").error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(fakes_.clipboard.writes(), 0);
}

}  // namespace
}  // namespace talvex::dictation
