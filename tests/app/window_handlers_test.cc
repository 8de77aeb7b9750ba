#include "desktop/window_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/desktop_setup.h"
#include "app/headless_shell_fixture.h"
#include "autostart/autostart.h"
#include "support/temp_dir.h"
#include "whisper/whisper_engine.h"

namespace talvex::app {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;
using shell::TrayIconEventKind;

class WindowHandlersTest : public testing::HeadlessShellTest {
 protected:
  void BeforeBuild() override {
    shell_->SetWindowEventHandler(desktop::HandleWindowEvent);
    shell_->SetSecondInstanceHandler(desktop::HandleSecondInstance);
  }
  void SetUp() override {
    HeadlessShellTest::SetUp();
    ASSERT_TRUE(OffMain<Result<void>>([&] { return BuildTray(*shell_); }));
  }
  // Puts window "main" away: hidden and minimized, not focused.
  void PutMainAway() {
    shell_->WithWindow("main", [](shell::PlatformWindow& w) {
      w.Minimize();
      w.Hide();
    });
    platform_->RunUntilIdle();
    ASSERT_EQ(Window("main")["visible"], false);
  }
};

TEST_F(WindowHandlersTest, ClosingMainHidesItAndLeavesOtherWindowsAlone) {
  ASSERT_TRUE(OffMain<Result<void>>(
      [&] { return shell_->CreateWindow({.label = "overlay", .visible = false}); }));
  platform_->RequestClose("main");
  platform_->RunUntilIdle();
  ASSERT_TRUE(Window("main").is_object());
  EXPECT_EQ(Window("main")["visible"], false);
  EXPECT_EQ(platform_->ExitCode(), std::nullopt);

  platform_->RequestClose("overlay");
  platform_->RunUntilIdle();
  EXPECT_EQ(platform_->FindWindow("overlay"), nullptr);
}

TEST_F(WindowHandlersTest, TrayHasItsIconTooltipAndTwoItems) {
  const auto& tray = platform_->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "main-tray");
  EXPECT_EQ(tray->tooltip, "Talvex");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->items.size(), 2u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[0].text, "Show Settings");
  EXPECT_EQ(tray->items[1].id, "quit");
  EXPECT_EQ(tray->items[1].text, "Quit");
  EXPECT_TRUE(tray->items[0].enabled && tray->items[1].enabled);
  EXPECT_EQ(tray->icon.rgba, shell_->context().default_window_icon.rgba);
}

TEST_F(WindowHandlersTest, ShowSettingsBringsMainForwardAndQuitExitsAtOnce) {
  PutMainAway();
  platform_->ClickTrayMenu("unknown");
  platform_->RunUntilIdle();
  EXPECT_EQ(Window("main")["visible"], false);

  platform_->ClickTrayMenu("show");
  platform_->RunUntilIdle();
  EXPECT_EQ(Window("main")["visible"], true);
  EXPECT_EQ(Window("main")["minimized"], false);
  EXPECT_EQ(Window("main")["focused"], true);

  // The recogniser's private temporary folder goes with the process.
  auto temp_folder = whisper::WhisperEngine::TempFolder();
  ASSERT_TRUE(temp_folder.has_value());
  platform_->ClickTrayMenu("quit");
  EXPECT_EQ(platform_->ExitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(*temp_folder));
}

TEST_F(WindowHandlersTest, OnlyALeftClickReleaseShowsMainAndDoesNotRestoreIt) {
  PutMainAway();
  for (TrayIconEvent ignored :
       {TrayIconEvent{TrayIconEventKind::kClick, MouseButton::kRight, ButtonState::kUp},
        TrayIconEvent{TrayIconEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp},
        TrayIconEvent{TrayIconEventKind::kClick, MouseButton::kLeft, ButtonState::kDown},
        TrayIconEvent{TrayIconEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
        TrayIconEvent{TrayIconEventKind::kEnter}, TrayIconEvent{TrayIconEventKind::kMove},
        TrayIconEvent{TrayIconEventKind::kLeave}}) {
    platform_->ClickTrayIcon(ignored);
  }
  platform_->RunUntilIdle();
  EXPECT_EQ(Window("main")["visible"], false);

  platform_->ClickTrayIcon({TrayIconEventKind::kClick, MouseButton::kLeft, ButtonState::kUp});
  platform_->RunUntilIdle();
  EXPECT_EQ(Window("main")["visible"], true);
  EXPECT_EQ(Window("main")["focused"], true);
  EXPECT_EQ(Window("main")["minimized"], true);
}

TEST_F(WindowHandlersTest, ASecondLaunchHandsOverDeepLinksAndBringsMainForward) {
  std::vector<Json> links;
  shell_->Listen("deep-link://new-url", [&](const Json& payload) { links.push_back(payload); });
  PutMainAway();
  std::thread second([&] {
    platform_->SimulateSecondLaunch({{"/usr/bin/talvex", "--minimized"}, "/home"});
  });
  second.join();
  platform_->RunUntilIdle();
  EXPECT_EQ(Window("main")["visible"], true);  // --minimized of a second launch changes nothing
  EXPECT_EQ(Window("main")["focused"], true);
  EXPECT_TRUE(links.empty());

  PutMainAway();
  std::thread third([&] {
    platform_->SimulateSecondLaunch(
        {{"/usr/bin/talvex", "talvex://auth/callback#access_token=a"}, "/tmp"});
  });
  third.join();
  platform_->RunUntilIdle();
  EXPECT_EQ(links, std::vector<Json>{Json::array({"talvex://auth/callback#access_token=a"})});
  EXPECT_EQ(Window("main")["visible"], true);
  EXPECT_EQ(Window("main")["minimized"], false);
}

TEST_F(WindowHandlersTest, MinimizedFlagHidesMainOnceAndOnlyInItsExactForm) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"talvex"}, false},
      {{"talvex", "--Minimized"}, false},
      {{"talvex", "--minimized=1"}, false},
      {{"talvex", "-minimized"}, false},
      {{"talvex", "x", "--minimized"}, true},
      {{"talvex", "--minimized", "--minimized"}, true},
  };
  for (const auto& c : cases) {
    shell_->WithWindow("main", [](shell::PlatformWindow& w) { w.Show(); });
    events_.Clear();
    HideMainWhenMinimized(events_, *shell_, c.args);
    platform_->RunUntilIdle();
    EXPECT_EQ(Window("main")["visible"], !c.hidden) << c.args.back();
    EXPECT_EQ(events_.LogMessages().size(), c.hidden ? 1u : 0u) << c.args.back();
  }
}

TEST_F(WindowHandlersTest, OverlayPreCreationReportsEitherWay) {
  handle_.shell = shell_.get();
  OffMain<int>([&] {
    PrecreateOverlay(handle_);
    return 0;
  });
  EXPECT_EQ(Window("overlay")["visible"], false);
  platform_->RequestClose("overlay");
  platform_->FailNextWindowCreation("no screen");
  OffMain<int>([&] {
    PrecreateOverlay(handle_);
    return 0;
  });
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Overlay window pre-created (hidden)",
                                      "Failed to pre-create overlay: no screen"}));
  EXPECT_EQ(events_.Payloads("backend_log")[1]["level"], "warn");
}

TEST(StartupHotkeysTest, UnparsableTextsFallBackToTheirDefaultsWithAWarning) {
  talvex::testing::RecordingEventSink events;
  auto state = ParseStartupHotkeys(events, {"Ctrl+Shift+F9", "Alt+Space"});
  EXPECT_EQ(state.toggle, *shortcut::ParseShortcut("Ctrl+Shift+F9"));
  EXPECT_EQ(state.push_to_talk, *shortcut::ParseShortcut("Alt+Space"));
  EXPECT_TRUE(events.LogMessages().empty());

  state = ParseStartupHotkeys(events, {"Ctrl+Alt+Left", "Ctrl+"});
  EXPECT_EQ(state.toggle, *shortcut::ParseShortcut("Ctrl+Alt+Space"));
  EXPECT_EQ(state.push_to_talk, *shortcut::ParseShortcut("Ctrl+Space"));
  EXPECT_EQ(events.LogMessages(),
            (std::vector<std::string>{
                "Failed to parse toggle hotkey 'Ctrl+Alt+Left': Unknown key: Left, using default",
                "Failed to parse push-to-talk hotkey 'Ctrl+': Unknown key: , using default"}));
}

TEST(StartupHotkeysTest, RegistrationFailuresAreLoggedWithTheStoredText) {
  talvex::testing::RecordingEventSink events;
  shortcut::ManualShortcuts shortcuts(nullptr);
  HotkeyTexts texts{"Ctrl+Space", "ctrl+space"};  // one chord in both settings
  auto state = ParseStartupHotkeys(events, texts);
  RegisterStartupHotkeys(events, shortcuts, state, texts);
  EXPECT_EQ(events.LogMessages(),
            (std::vector<std::string>{
                "Registering global shortcuts...", "Registered toggle hotkey: Ctrl+Space",
                "Failed to register push-to-talk hotkey 'ctrl+space': Shortcut Ctrl+Space is "
                "already registered"}));
  EXPECT_EQ(events.Payloads("backend_log")[2]["level"], "error");
  EXPECT_EQ(events.Payloads("backend_log")[2]["category"], "Hotkey");
}

TEST(StartupHotkeysTest, WithoutADisplayRegistrationsFailWithTheReason) {
  const char* display = std::getenv("DISPLAY");
  std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  talvex::testing::RecordingEventSink events;
  runtime::AppState state;
  auto shortcuts = OpenProgramShortcuts(events, state);
  auto registered = shortcuts->Register(*shortcut::ParseShortcut("Ctrl+Space"));
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().text(), "Global shortcuts need an X11 display (DISPLAY is not set)");
}

TEST(StartupAutostartTest, OnlyTheExactTextTrueWishesForAutostart) {
  EXPECT_TRUE(AutoStartWished("true"));
  EXPECT_FALSE(AutoStartWished("TRUE"));
  EXPECT_FALSE(AutoStartWished("True"));
  EXPECT_FALSE(AutoStartWished("1"));
  EXPECT_FALSE(AutoStartWished(std::nullopt));

  const talvex::testing::TempDir temp("talvex-autostart-sync");
  const std::filesystem::path dir = temp.path();
  autostart::SetAutostartDirOverride(dir);
  talvex::testing::RecordingEventSink events;
  SyncAutostart(events, true);
  EXPECT_TRUE(autostart::IsAutoStartEnabled());
  SyncAutostart(events, false);
  EXPECT_FALSE(autostart::IsAutoStartEnabled());
  autostart::SetAutostartDirOverride(dir / "file");
  { std::ofstream(dir / "file") << "x"; }
  SyncAutostart(events, true);
  auto messages = events.LogMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Autostart registry synced: enabled=true");
  EXPECT_EQ(messages[1], "Autostart registry synced: enabled=false");
  EXPECT_TRUE(
      messages[2].starts_with("Failed to sync autostart registry: Registry operation failed: "));
  autostart::SetAutostartDirOverride(std::nullopt);
}

}  // namespace
}  // namespace talvex::app
