// Paste and clipboard on a private X server, into a real X client window that reads the
// clipboard when Ctrl+V arrives, and read back by xclip as another program would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/process.h"
#include "dictation/clipboard.h"
#include "dictation/key_sender.h"
#include "dictation/paste.h"
#include "support/recording_event_sink.h"
#include "support/x_display_fixture.h"

namespace talvex::dictation {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kControlMask = 4;

class PasteX11Test : public testing::XDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(XDisplayTest::SetUp());
    target_ = client_->CreateWindow({"Target", true, std::nullopt});
    client_->Focus(target_);
  }
  Result<void> Paste(std::string_view text) {
    return PasteText(ready_, SystemClipboard(), SystemKeySender(), events_, text);
  }
  static std::string Xclip(const std::string& target = "UTF8_STRING") {
    auto out = process::Run({"xclip", "-o", "-selection", "clipboard", "-t", target}, {5000ms});
    return out && out->Succeeded() ? out->stdout_bytes : "<xclip failed>";
  }
  // Waits (bounded) until the clipboard holds `text`.
  static bool ClipboardBecomes(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Xclip() != text) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  static void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(process::Run(args, {5000ms}));
  }

  xcb_window_t target_ = 0;
  Guarded<bool> ready_{false};
  testing::RecordingEventSink events_;
};

TEST_F(PasteX11Test, TheFocusedWindowGetsCtrlVAndTheText) {
  ASSERT_TRUE(Paste("héllo wörld"));
  auto paste = client_->WaitForPaste(target_, 5s);
  ASSERT_TRUE(paste) << paste.error().text();
  EXPECT_EQ(paste->state, kControlMask);
  EXPECT_EQ(paste->text, "héllo wörld");
  // The clipboard keeps the text after the paste, for any program that asks later.
  EXPECT_EQ(Xclip(), "héllo wörld");
  EXPECT_EQ(Xclip("STRING"), "h\xE9llo w\xF6rld");
}

TEST_F(PasteX11Test, CopyReplacesWhatAnotherProgramPutThere) {
  // xclip serves the clipboard from the background, possibly only after the shell has ended; it
  // serves two requests: the check that it owns the clipboard, and one more.
  auto other = process::Run(
      {"sh", "-c", "printf 'earlier' | xclip -selection clipboard -loops 2 >/dev/null 2>&1"},
      {5000ms});
  ASSERT_TRUE(other);
  ASSERT_TRUE(ClipboardBecomes("earlier"));
  ASSERT_TRUE(CopyToClipboard(ready_, SystemClipboard(), events_, "dictated"));
  EXPECT_EQ(Xclip(), "dictated");
  auto read = client_->ReadClipboard(target_, "UTF8_STRING", 5s);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "dictated");
  // Taken over by another program, then ours again.
  ASSERT_TRUE(process::Run(
      {"sh", "-c", "printf 'theirs' | xclip -selection clipboard -loops 2 >/dev/null 2>&1"},
      {5000ms}));
  EXPECT_TRUE(ClipboardBecomes("theirs"));
  ASSERT_TRUE(CopyToClipboard(ready_, SystemClipboard(), events_, "mine again"));
  EXPECT_EQ(Xclip(), "mine again");
}

TEST_F(PasteX11Test, EmptyAndHugeTextsArriveWhole) {
  ASSERT_TRUE(Paste(""));
  auto empty = client_->WaitForPaste(target_, 5s);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->text, "");

  std::string huge;
  for (int i = 0; huge.size() < std::size_t{3} * 1024 * 1024; ++i)
    huge += "line " + std::to_string(i) + " ünïcode\n";
  ASSERT_TRUE(Paste(huge));
  auto big = client_->WaitForPaste(target_, 20s);
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->text.size(), huge.size());
  EXPECT_TRUE(big->text == huge);
  EXPECT_TRUE(Xclip() == huge);
}

TEST_F(PasteX11Test, HeldShortcutModifiersDoNotChangeTheChord) {
  // Shift is let go shortly after the paste starts: the chord waits for it.
  Xdotool({"keydown", "shift"});
  std::thread release([] {
    std::this_thread::sleep_for(300ms);
    (void)process::Run({"xdotool", "keyup", "shift"}, {5000ms});
  });
  ASSERT_TRUE(Paste("one"));
  release.join();
  auto first = client_->WaitForPaste(target_, 5s);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->state, kControlMask);

  // Alt stays held: it is lifted for the chord and held again afterwards.
  Xdotool({"keydown", "alt"});
  ASSERT_TRUE(Paste("two"));
  auto second = client_->WaitForPaste(target_, 5s);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->state, kControlMask);
  EXPECT_EQ(second->text, "two");
  Xdotool({"keyup", "alt"});
}

}  // namespace
}  // namespace talvex::dictation
