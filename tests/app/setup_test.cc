// The start-up of the whole program over the headless platform: the setup hook's steps and log
// lines in order, the tray, the shortcuts, --minimized, the overlay, and the command thread
// released for the pages' calls.
#include "app/setup.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.h"
#include "base/events.h"
#include "config/app_config.h"
#include "shell/headless_backend.h"

namespace talvex::app {
namespace {

using ::testing::ElementsAre;

class SetupTest : public ::testing::Test {
 protected:
  // Builds and launches the program with `args` as its launch; answers the launch's result.
  Result<void> Start(std::vector<std::string> args = {"talvex"}) {
    auto owned = std::make_unique<shell::HeadlessBackend>();
    platform_ = owned.get();
    PlatformParts parts;
    parts.backend = std::move(owned);
    parts.open_shortcuts = [this](shortcut::ShortcutHandler handler) {
      auto manual = std::make_unique<shortcut::ManualShortcuts>(std::move(handler));
      shortcuts_ = manual.get();
      return manual;
    };
    program_ = std::make_unique<Program>(std::move(parts), shell::LaunchInfo{std::move(args), "/"});
    program_->shell().SetEventTap([this](std::string_view event, const Json& payload, bool) {
      std::lock_guard lock(mutex_);
      if (event == events::kBackendLog) logs_.push_back(payload["message"].get<std::string>());
      if (event != events::kBackendLog) others_.push_back(std::string(event));
    });
    static const config::EmbeddedAssetTable kEmpty;
    auto context = config::BuildAppContext(kEmpty, config::BuildValues{"http://127.0.0.1:9", ""});
    EXPECT_TRUE(context.has_value());
    auto first = program_->Build(std::move(*context));
    EXPECT_TRUE(first.value_or(false));
    if (before_launch_) before_launch_();
    return program_->shell().Launch();
  }

  std::vector<std::string> Logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }

  std::function<void()> before_launch_;
  shell::HeadlessBackend* platform_ = nullptr;
  shortcut::ManualShortcuts* shortcuts_ = nullptr;
  std::unique_ptr<Program> program_;
  std::mutex mutex_;
  std::vector<std::string> logs_;
  std::vector<std::string> others_;
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(Start().has_value());
  EXPECT_THAT(Logs(), ElementsAre("Starting Talvex initialization...",
                                  "Loaded hotkeys: toggle=Ctrl+Alt+Space, push_to_talk=Ctrl+Space",
                                  "App state configured", "Registering global shortcuts...",
                                  "Registered toggle hotkey: Ctrl+Alt+Space",
                                  "Registered push-to-talk hotkey: Ctrl+Space", "Talvex initialized successfully",
                                  "Overlay window pre-created (hidden)"));
  ASSERT_NE(program_->state(), nullptr);
  EXPECT_EQ(shortcuts_->Registered().size(), 2u);

  const auto& tray = platform_->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "main-tray");
  EXPECT_EQ(tray->tooltip, "Talvex");
  ASSERT_EQ(tray->items.size(), 2u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[0].text, "Show Settings");
  EXPECT_EQ(tray->items[1].id, "quit");
  EXPECT_EQ(tray->items[1].text, "Quit");
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon.rgba.size(), 4096u);

  platform_->RunUntilIdle();
  Json windows = platform_->WindowsJson();
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["overlay"]["visible"], false);
  EXPECT_EQ(windows["overlay"]["focused"], false);
}

TEST_F(SetupTest, PagesCallsRunOnceSetupHasFinished) {
  ASSERT_TRUE(Start().has_value());
  std::optional<bool> ok;
  Json value;
  program_->shell().HandlePageCall("main", "get_hardware_info", Json::object(), [&](bool answered_ok, Json answer) {
    ok = answered_ok;
    value = std::move(answer);
  });
  ASSERT_TRUE(platform_->RunUntil([&] { return ok.has_value(); }));
  EXPECT_TRUE(*ok) << value.dump();
}

TEST_F(SetupTest, ShortcutPressesBecomeEventsForThePages) {
  ASSERT_TRUE(Start().has_value());
  ASSERT_TRUE(shortcuts_->Fire(*shortcut::ParseShortcut("Ctrl+Space"), shortcut::ShortcutState::kPressed));
  ASSERT_TRUE(shortcuts_->Fire(*shortcut::ParseShortcut("Ctrl+Space"), shortcut::ShortcutState::kReleased));
  std::lock_guard lock(mutex_);
  EXPECT_THAT(others_, ElementsAre("hotkey_push_start", "hotkey_push_stop"));
}

TEST_F(SetupTest, MinimizedFlagHidesTheMainWindow) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"talvex", "--minimized"}, true},
      {{"talvex", "x", "--minimized", "--minimized"}, true},
      {{"talvex", "--Minimized"}, false},
      {{"talvex", "--minimized=yes"}, false},
  };
  for (const Case& c : cases) {
    logs_.clear();
    ASSERT_TRUE(Start(c.args).has_value());
    platform_->RunUntilIdle();
    EXPECT_EQ(platform_->WindowsJson()["main"]["visible"], !c.hidden) << c.args.back();
    auto logs = Logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Started with --minimized flag, hiding main window"),
              c.hidden ? 1 : 0);
    program_.reset();
  }
}

TEST_F(SetupTest, ATrayThatCannotBeBuiltIsFatal) {
  before_launch_ = [this] { platform_->FailTrayCreation("no tray here"); };
  auto launched = Start();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text(), "no tray here");
}

TEST_F(SetupTest, AShortcutThatCannotBeRegisteredIsOnlyLogged) {
  before_launch_ = [this] { shortcuts_->FailRegistrationsWith("taken"); };
  ASSERT_TRUE(Start().has_value());
  auto logs = Logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Failed to register toggle hotkey 'Ctrl+Alt+Space': taken"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Talvex initialized successfully"), logs.end());
}

}  // namespace
}  // namespace talvex::app
