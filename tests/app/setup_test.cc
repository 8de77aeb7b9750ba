// The start-up of the whole program over the headless platform: the setup hook's steps and log
// lines in order, the tray, the shortcuts, --minimized, the overlay, and the command thread
// released for the pages' calls.
#include "app/setup.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/session.h"
#include "app/run.h"
#include "autostart/autostart.h"
#include "base/events.h"
#include "base/paths.h"
#include "config/app_config.h"
#include "database/database.h"
#include "database/history.h"
#include "shell/headless_platform.h"
#include "support/temp_dir.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each test drives one or more whole programs through Start, then looks at what the program did
// from outside: recorded log lines and events, the headless platform's tray and windows, the
// grabbed shortcuts, and files in the temporary folder. The program owns the platform and the
// shortcuts; the fixture only keeps raw pointers to them, which are good until program_ is reset
// or replaced.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    // Only the path is set here; the folder is not made. Tests that need a file in it first make
    // it through Store or EnsurePrivateDirectory, and one puts a plain file in its place.
    data_dir_ = root_ / "Talvex";
    // Nothing here touches the user's own folders, not even before the program is built.
    paths::SetDataDirOverride(data_dir_);
    autostart::SetAutostartDirOverride(root_ / "autostart");
  }
  ~SetupTest() override {
    // The program has to go first. Members are destroyed in reverse order, so without this reset
    // mutex_ and the lists would be gone while the program's event tap could still write to them,
    // and the overrides would be lifted while it still runs.
    program_.reset();
    paths::SetDataDirOverride(std::nullopt);
    autostart::SetAutostartDirOverride(std::nullopt);
  }

  // Builds and launches the program with `args` as its launch, its data directory and autostart
  // folder in the test's folder; answers the launch's result.
  Result<void> Start(std::vector<std::string> args = {"talvex"}) {
    // Ends the program of an earlier Start before the new one opens the same data directory. The
    // database stays on disk, so a second Start in one test sees the settings of the first.
    program_.reset();
    auto owned = std::make_unique<shell::HeadlessPlatform>();
    // The pointer is taken before the move below, which leaves owned empty.
    platform_ = owned.get();
    PlatformParts parts;
    parts.platform = std::move(owned);
    // The factory hands ownership to the program and keeps a raw pointer for the test. It has run
    // by the time Build returns, which the before_launch_ hooks that use shortcuts_ rely on.
    parts.open_shortcuts = [this](shortcut::ShortcutHandler handler) {
      auto manual = std::make_unique<shortcut::ManualShortcuts>(std::move(handler));
      shortcuts_ = manual.get();
      return manual;
    };
    parts.data_dir = data_dir_;
    parts.autostart_dir = root_ / "autostart";
    // Copied at this point, so a test has to set update_wait_ before it calls Start.
    parts.update_wait = update_wait_;
    program_ = std::make_unique<Program>(std::move(parts), shell::LaunchInfo{std::move(args), "/"});
    // Installed ahead of Build and Launch so that the start-up's own lines are recorded too.
    // Events may come from the program's other threads, hence the lock.
    program_->shell().SetEventTap([this](std::string_view event, const Json& payload, bool) {
      std::lock_guard lock(mutex_);
      if (event == events::kBackendLog) {
        logs_.push_back(payload["message"].get<std::string>());
        // The same line is kept twice: the bare message for lookups by text, and here with level
        // and category in front, such as "info App Talvex initialized successfully", for checks of
        // the full sequence.
        leveled_.push_back(fmt::format("{} {} {}", payload["level"].get<std::string>(),
                                       payload["category"].get<std::string>(),
                                       payload["message"].get<std::string>()));
      } else {
        // Of other events only the name is kept; the payload is dropped.
        others_.push_back(std::string(event));
      }
    });
    static const config::EmbeddedAssetTable kEmpty;
    auto context = config::BuildAppContext(kEmpty, config::BuildValues{"http://127.0.0.1:9", ""});
    EXPECT_TRUE(context.has_value());
    // With no endpoint the periodic update check stops at "Updater endpoints are not configured"
    // and sends nothing over the network.
    context->config.updater.endpoints.clear();
    auto first = program_->Build(std::move(*context));
    EXPECT_TRUE(first.value_or(false));
    // Between Build and Launch the platform and the shortcuts exist, but the tray is not built and
    // no chord is grabbed yet. A failure planted here therefore hits the setup steps themselves.
    if (before_launch_) before_launch_();
    return program_->shell().Launch();
  }

  // Writes settings rows into the data directory's database before the program starts.
  void Store(const std::vector<std::pair<std::string, std::string>>& rows) {
    ASSERT_TRUE(paths::EnsurePrivateDirectory(data_dir_));
    // The handle closes when Store returns, so the rows are written and the file is released
    // before Start opens it.
    auto db = database::Database::Open(data_dir_ / "talvex.db");
    ASSERT_TRUE(db) << db.error().text();
    for (const auto& [key, value] : rows) ASSERT_TRUE(database::SetSetting(*db, key, value));
  }

  // Runs one page call of window main to its answer.
  Json Call(std::string cmd, Json args = Json::object()) {
    // Empty means no answer yet, which differs from an answer of false; the wait below ends on
    // either kind of answer.
    std::optional<bool> ok;
    Json value;
    program_->shell().HandlePageCall("main", std::move(cmd), std::move(args),
                                     [&](bool answered_ok, Json answer) {
                                       ok = answered_ok;
                                       value = std::move(answer);
                                     });
    // The answer comes back through the platform's loop, so the loop has to be run here; simply
    // blocking this thread would keep it from arriving.
    EXPECT_TRUE(platform_->RunUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(ok.value_or(false)) << value.dump();
    return value;
  }

  // Answers a copy made under the lock, so the caller can search it while further events are being
  // recorded.
  std::vector<std::string> Logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  // Compares whole messages, not parts of them. It takes mutex_ through Logs, so a caller must not
  // already hold that lock: std::mutex cannot be locked twice by one thread.
  bool Logged(std::string_view message) {
    auto logs = Logs();
    return std::find(logs.begin(), logs.end(), message) != logs.end();
  }
  // Only for texts that parse, since the result is dereferenced directly.
  static shortcut::Shortcut Chord(std::string_view text) { return *shortcut::ParseShortcut(text); }
  bool AutostartEntryExists() { return fs::exists(root_ / "autostart" / "talvex.desktop"); }

  // Declared ahead of root_, which is initialised from it, and so also destroyed after the
  // fixture's other members.
  talvex::testing::TempDir temp_{"talvex-start"};
  fs::path root_ = temp_.path();
  fs::path data_dir_;
  // Optional, and kept between calls: once set, it runs in every later Start of the same test.
  std::function<void()> before_launch_;
  std::function<bool(std::chrono::seconds)> update_wait_;
  shell::HeadlessPlatform* platform_ = nullptr;
  shortcut::ManualShortcuts* shortcuts_ = nullptr;
  std::unique_ptr<Program> program_;
  // Guards logs_, leveled_ and others_, which the event tap fills.
  std::mutex mutex_;
  std::vector<std::string> logs_;
  std::vector<std::string> leveled_;
  std::vector<std::string> others_;
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(Start().has_value());
  {
    // The lock ends with this block. Held any longer, it would block the tap if the platform work
    // run further down sent an event.
    std::lock_guard lock(mutex_);
    // ElementsAre wants exactly these lines in this order, so a step that is added, dropped or
    // moved fails here, as does a changed level or category.
    EXPECT_THAT(
        leveled_,
        ElementsAre("info App Starting Talvex initialization...",
                    "debug App Initializing database...",
                    "info App Database initialized successfully",
                    "debug App Loading hotkeys from database...",
                    "info App Loaded hotkeys: toggle=Ctrl+Alt+Space, push_to_talk=Ctrl+Space",
                    "debug App App state configured", "info Hotkey Registering global shortcuts...",
                    "info Hotkey Registered toggle hotkey: Ctrl+Alt+Space",
                    "info Hotkey Registered push-to-talk hotkey: Ctrl+Space",
                    "info App Talvex initialized successfully",
                    "info App Autostart registry synced: enabled=false",
                    "info Overlay Overlay window pre-created (hidden)"));
  }
  ASSERT_NE(program_->state(), nullptr);
  EXPECT_TRUE(fs::exists(data_dir_ / "talvex.db"));
  // The toggle chord is grabbed before the push-to-talk chord, matching the log above.
  EXPECT_THAT(shortcuts_->Registered(), ElementsAre(Chord("Ctrl+Alt+Space"), Chord("Ctrl+Space")));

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
  // At four bytes a pixel, 4096 bytes are 1024 pixels.
  EXPECT_EQ(tray->icon.rgba.size(), 4096u);

  // Queued platform work is run to its end first, so the windows are read in their settled state.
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
  // Launch has returned by now, so an answer shows that the command thread is taking calls. The
  // loop is run below until it arrives.
  program_->shell().HandlePageCall("main", "get_hardware_info", Json::object(),
                                   [&](bool answered_ok, Json answer) {
                                     ok = answered_ok;
                                     value = std::move(answer);
                                   });
  ASSERT_TRUE(platform_->RunUntil([&] { return ok.has_value(); }));
  EXPECT_TRUE(*ok) << value.dump();
}

TEST_F(SetupTest, ShortcutPressesBecomeEventsForThePages) {
  ASSERT_TRUE(Start().has_value());
  ASSERT_TRUE(
      shortcuts_->Fire(*shortcut::ParseShortcut("Ctrl+Space"), shortcut::ShortcutState::kPressed));
  ASSERT_TRUE(
      shortcuts_->Fire(*shortcut::ParseShortcut("Ctrl+Space"), shortcut::ShortcutState::kReleased));
  // There is no wait after Fire: both events are expected to be recorded by the time it returns.
  // The lock is taken only now because the tap needs it during Fire.
  std::lock_guard lock(mutex_);
  // The full list is compared, so this also shows that start-up itself sent no event other than
  // log lines.
  EXPECT_THAT(others_, ElementsAre("hotkey_push_start", "hotkey_push_stop"));
}

TEST_F(SetupTest, MinimizedFlagHidesTheMainWindow) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // The flag counts only as a whole argument in exactly this spelling, at any place after the
  // program name. Given twice it still hides the window and logs a single line.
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
    EXPECT_EQ(
        std::count(logs.begin(), logs.end(), "Started with --minimized flag, hiding main window"),
        c.hidden ? 1 : 0);
    // Ends this case's program before the next pass clears logs_ without the lock; no tap can be
    // writing by then.
    program_.reset();
  }
}

// A program started for a link hears it once setup listens; with no sign-in in progress the
// callback is refused and changes nothing. Only a launch of exactly one link argument is a link
// launch.
TEST_F(SetupTest, TheLinkOfTheFirstLaunchReachesTheDeepLinkListener) {
  const std::string link = "talvex://auth/callback#access_token=a&refresh_token=r&expires_at=5";
  struct Case {
    std::vector<std::string> args;
    bool heard;
  };
  // The second case shows that the scheme may be written in capitals. The third has the right link
  // but one argument too many, so it is not heard.
  const Case cases[] = {
      {{"talvex", link}, true},
      {{"talvex", "TALVEX://auth/callback"}, true},
      {{"talvex", link, "--minimized"}, false},
      {{"talvex", "--minimized"}, false},
      {{"talvex", "https://example.com/auth/callback"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    {
      std::lock_guard lock(mutex_);
      logs_.clear();
      others_.clear();
    }
    ASSERT_TRUE(Start(c.args).has_value());
    platform_->RunUntilIdle();
    auto logs = Logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) {
                              return line.starts_with("Deep link received: talvex://auth/callback");
                            }),
              c.heard ? 1 : 0);
    // Nothing waits for the link: it is refused, with words for the sign-in view.
    const bool refused = c.heard && c.args[1] == link;
    EXPECT_EQ(Logged("OAuth callback refused: no sign-in is waiting for it"), refused);
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(std::count(others_.begin(), others_.end(), std::string(events::kOauthError)),
                refused ? 1 : 0);
      EXPECT_THAT(others_, ::testing::Not(::testing::Contains(std::string(events::kOauthSuccess))));
    }
    // A refused callback must not sign anyone in, so its tokens may not end up in a session file.
    EXPECT_FALSE(fs::exists(data_dir_ / account::kSessionFileName));
    program_.reset();
  }
}

TEST_F(SetupTest, ATrayThatCannotBeBuiltIsFatal) {
  // The platform is created inside Start, so the failure can only be planted through the hook. Its
  // text comes back unchanged as the launch's error.
  before_launch_ = [this] { platform_->FailTrayCreation("no tray here"); };
  auto launched = Start();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text(), "no tray here");
}

TEST_F(SetupTest, AShortcutThatCannotBeRegisteredIsOnlyLogged) {
  // Setup goes on past a failed registration: the failure becomes a log line, Launch still
  // succeeds and the closing success line is still written.
  before_launch_ = [this] { shortcuts_->FailRegistrationsWith("taken"); };
  ASSERT_TRUE(Start().has_value());
  auto logs = Logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Failed to register toggle hotkey 'Ctrl+Alt+Space': taken"),
            logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Talvex initialized successfully"), logs.end());
}

TEST_F(SetupTest, StoredShortcutsAndAutostartSettingAreUsed) {
  Store({{"hotkey_toggle", "Ctrl+Shift+K"},
         {"hotkey_push_to_talk", "Alt+F2"},
         {"auto_start", "true"}});
  ASSERT_TRUE(Start().has_value());
  EXPECT_TRUE(Logged("Loaded hotkeys: toggle=Ctrl+Shift+K, push_to_talk=Alt+F2"));
  EXPECT_TRUE(Logged("Registered toggle hotkey: Ctrl+Shift+K"));
  EXPECT_TRUE(Logged("Autostart registry synced: enabled=true"));
  EXPECT_THAT(shortcuts_->Registered(), ElementsAre(Chord("Ctrl+Shift+K"), Chord("Alt+F2")));
  EXPECT_EQ(program_->state()->hotkeys.Lock()->toggle, Chord("Ctrl+Shift+K"));
  EXPECT_TRUE(AutostartEntryExists());

  // A press of the stored chord reaches the pages; the default one is not grabbed.
  EXPECT_TRUE(shortcuts_->Fire(Chord("Alt+F2"), shortcut::ShortcutState::kPressed));
  // Fire answers false for a chord nobody has registered, which shows that the stored chord
  // replaced the default instead of joining it.
  EXPECT_FALSE(shortcuts_->Fire(Chord("Ctrl+Space"), shortcut::ShortcutState::kPressed));
  std::lock_guard lock(mutex_);
  EXPECT_THAT(others_, ElementsAre("hotkey_push_start"));
}

TEST_F(SetupTest, AutostartFollowsOnlyTheExactTextTrue) {
  struct Case {
    std::string stored;
    bool enabled;
  };
  // Everything but the exact text counts as off, including "1", capitals and a trailing space.
  const Case cases[] = {
      {"true", true}, {"TRUE", false}, {"false", false}, {"1", false}, {"true ", false}};
  for (const Case& c : cases) {
    // An entry left from an earlier run is removed when the setting says off.
    ASSERT_TRUE(autostart::SetAutoStartFor(true, "/usr/bin/talvex"));
    // From the second case on, the previous program still exists while this row is written. Start
    // then ends it, and the new program reads the new value.
    Store({{"auto_start", c.stored}});
    ASSERT_TRUE(Start().has_value());
    EXPECT_EQ(AutostartEntryExists(), c.enabled) << c.stored;
    EXPECT_TRUE(Logged(fmt::format("Autostart registry synced: enabled={}", c.enabled)))
        << c.stored;
  }
}

TEST_F(SetupTest, AStoredShortcutThatDoesNotParseFallsBackToItsDefault) {
  Store({{"hotkey_toggle", "Ctrl+Bogus"}, {"hotkey_push_to_talk", "Ctrl+"}});
  ASSERT_TRUE(Start().has_value());
  EXPECT_TRUE(
      Logged("Failed to parse toggle hotkey 'Ctrl+Bogus': Unknown key: Bogus, using default"));
  // "Ctrl+" leaves an empty key after the plus sign, so nothing stands between "Unknown key: " and
  // the comma.
  EXPECT_TRUE(Logged("Failed to parse push-to-talk hotkey 'Ctrl+': Unknown key: , using default"));
  // The lines name the stored texts; the chords held and grabbed are the defaults'.
  EXPECT_TRUE(Logged("Registered toggle hotkey: Ctrl+Bogus"));
  EXPECT_TRUE(Logged("Registered push-to-talk hotkey: Ctrl+"));
  EXPECT_THAT(shortcuts_->Registered(), ElementsAre(Chord("Ctrl+Alt+Space"), Chord("Ctrl+Space")));
  // The settings keep what the user stored.
  Json current = Call("get_current_hotkeys");
  EXPECT_EQ(current["toggle"], "Ctrl+Bogus");
  EXPECT_EQ(current["pushToTalk"], "Ctrl+");
}

TEST_F(SetupTest, TheSameChordInBothSettingsIsGrabbedOnceAndFiresBoth) {
  Store({{"hotkey_toggle", "Ctrl+Space"}, {"hotkey_push_to_talk", "Ctrl+Space"}});
  ASSERT_TRUE(Start().has_value());
  EXPECT_TRUE(Logged("Registered toggle hotkey: Ctrl+Space"));
  // The second registration of one chord is refused and logged, but push-to-talk still works: a
  // press is matched against both settings, so the single grab below sends both events, toggle
  // first.
  EXPECT_TRUE(
      Logged("Failed to register push-to-talk hotkey 'Ctrl+Space': Shortcut Ctrl+Space is already "
             "registered"));
  EXPECT_TRUE(Logged("Talvex initialized successfully"));
  ASSERT_TRUE(shortcuts_->Fire(Chord("Ctrl+Space"), shortcut::ShortcutState::kPressed));
  std::lock_guard lock(mutex_);
  EXPECT_THAT(others_, ElementsAre("hotkey_toggle", "hotkey_push_start"));
}

TEST_F(SetupTest, ADatabaseThatCannotBeOpenedIsFatal) {
  // The temporary stream closes at the end of this statement. With a plain file in the folder's
  // place, no database can be opened inside it.
  std::ofstream(data_dir_) << "a file where the data folder should be";
  auto launched = Start();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text(),
            "Failed to initialize database: SQLite error: unable to open database file");
  // The list ends at the database step, so the hotkeys, the tray and everything after them were
  // not reached.
  EXPECT_THAT(Logs(), ElementsAre("Starting Talvex initialization...", "Initializing database..."));
  EXPECT_EQ(program_->state(), nullptr);
  EXPECT_TRUE(shortcuts_->Registered().empty());
  EXPECT_FALSE(platform_->tray().has_value());
}

TEST_F(SetupTest, TheStoredSessionIsLoadedBeforeTheFirstCall) {
  ASSERT_TRUE(paths::EnsurePrivateDirectory(data_dir_));
  account::StoredSession session;
  session.user = account::User{"u-1", "ada@example.com", "Ada"};
  // Written before Start, so the call below can know the user only from the file; no sign-in takes
  // place in this test.
  std::ofstream(data_dir_ / "session.json") << account::SessionText(session);
  ASSERT_TRUE(Start().has_value());
  Json user = Call("get_current_user");
  EXPECT_EQ(user["id"], "u-1");
  EXPECT_EQ(user["email"], "ada@example.com");
}

TEST_F(SetupTest, ThePeriodicUpdateCheckStartsAfterSetupAndStaysQuietWithoutAnEndpoint) {
  std::mutex waits_mutex;
  std::vector<std::chrono::seconds> waits;
  // This replaces the real waiting. The first call records the first delay and answers true, so
  // one check runs; the second records the interval with two entries in the list and answers
  // false, which ends the loop.
  update_wait_ = [&](std::chrono::seconds duration) {
    std::lock_guard lock(waits_mutex);
    waits.push_back(duration);
    return waits.size() == 1;  // one round, then the loop ends
  };
  ASSERT_TRUE(Start().has_value());
  // Returns because the loop has ended by itself. It also makes sure the check's log line is in
  // before it is searched for.
  program_->tasks().WaitIdle();
  {
    std::lock_guard lock(waits_mutex);
    EXPECT_THAT(waits, ElementsAre(commands::kFirstCheckDelay, commands::kCheckInterval));
  }
  std::lock_guard lock(mutex_);
  auto check =
      std::find(leveled_.begin(), leveled_.end(),
                "debug Update Updater not configured: Updater endpoints are not configured");
  EXPECT_NE(check, leveled_.end());
  auto initialized =
      std::find(leveled_.begin(), leveled_.end(), "info App Talvex initialized successfully");
  // Both iterators point into the same vector, so this compares positions. A missing success line
  // would give end(), which is not before check, and would fail as well.
  EXPECT_LT(initialized, check);
}

}  // namespace
}  // namespace talvex::app
