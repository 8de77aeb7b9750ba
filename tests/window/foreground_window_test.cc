/*
 * Checks how captions and process names are cut from plain strings, then runs the foreground
 * window probe against an X server holding windows that the tests create themselves. The string
 * tests need no display. The probe tests create a window through client_, activate it where a
 * window manager runs, and compare what a new probe reports.
 */
#include "window/foreground_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/x_display_fixture.h"

namespace talvex::window {
namespace {

using namespace std::chrono_literals;

TEST(CaptionTest, CutsAfter511Utf16Units) {
  EXPECT_EQ(CaptionFromUtf8(std::string(600, 'a')), std::string(511, 'a'));
  EXPECT_EQ(CaptionFromUtf8("notes.txt - Editor"), "notes.txt - Editor");
  // A pair that no longer fits whole leaves its lone high half, which reads as U+FFFD.
  EXPECT_EQ(CaptionFromUtf8(std::string(510, 'a') + "\xF0\x9F\x98\x80"),
            std::string(510, 'a') + "\xEF\xBF\xBD");
  // The pair takes units 510 and 511, so it just fits (509 + 2 = 511) and only the z is cut.
  EXPECT_EQ(CaptionFromUtf8(std::string(509, 'a') + "\xF0\x9F\x98\x80z"),
            std::string(509, 'a') + "\xF0\x9F\x98\x80");
  // Invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(CaptionFromUtf8("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(CaptionFromUtf8(""), "");
}

TEST(ProcessNameTest, LastComponent) {
  EXPECT_EQ(ProcessNameFromPath("C:\\Windows\\System32\\notepad.exe", '\\'), "notepad.exe");
  EXPECT_EQ(ProcessNameFromPath("/usr/bin/gedit", '/'), "gedit");
  EXPECT_EQ(ProcessNameFromPath("gedit", '/'), "gedit");
}

// The probe against a private X server, first without and then with a window manager.
using ProbeTest = testing::XDisplayTest;

TEST_F(ProbeTest, WithoutAWindowManagerThereIsNoActiveWindow) {
  // The window exists and carries a pid, so the error below comes from the missing window manager,
  // not from a missing window.
  client_->CreateWindow({"Lonely", true, static_cast<std::uint32_t>(getpid())});
  auto window = SystemForegroundWindowProbe().GetForegroundWindow();
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().text(), "No active window");
}

TEST_F(ProbeTest, NamesTheActiveWindowAndItsProgram) {
  ASSERT_TRUE(server_->StartWindowManager());
  struct Case {
    const char* name;
    testing::XClient::WindowSpec spec;
    ActiveWindowInfo expected;
  };
  const std::string long_title(600, 'x');
  // The program is window_test where the window carries this process's own pid, and empty where
  // the pid is absent or belongs to no process. The last caption holds the single byte E9, Latin-1
  // for é, and must come back as UTF-8.
  const std::vector<Case> cases = {
      {"own window",
       {"main.cc – Editor ✓", true, static_cast<std::uint32_t>(getpid())},
       {"main.cc – Editor ✓", "window_test"}},
      {"long caption",
       {long_title, true, static_cast<std::uint32_t>(getpid())},
       {std::string(511, 'x'), "window_test"}},
      {"no pid", {"No owner", true, std::nullopt}, {"No owner", ""}},
      {"pid of nobody", {"Gone", true, 0x3FFFFFFF}, {"Gone", ""}},
      {"legacy caption", {"caf\xE9", false, std::nullopt}, {"café", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = client_->CreateWindow(c.spec);
    ASSERT_TRUE(client_->Activate(window));
    auto info = SystemForegroundWindowProbe().GetForegroundWindow();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(*info, c.expected);
  }
  server_->StopWindowManager();
}

}  // namespace
}  // namespace talvex::window
