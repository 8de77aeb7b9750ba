// The desktop program itself, started as a process on the display: it reaches its main loop
// with the store in its data folder and the real page calling its commands, hands a second
// launch over to the running one, ends its start with an error dialog when the database
// cannot be opened, quits cleanly on a termination signal, and with its icon in an old-style
// tray answers its title bar and keeps GLib's warnings off the console.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "base/process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    for (const char* dir : {"data", "config", "cache", "runtime"})
      fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  // The program with every folder of the user's in the test's folder and `env` added to its
  // environment; its output goes to `log`.
  Result<testing::ChildProcess> Launch(const std::string& log, std::vector<std::string> args = {},
                                       const std::map<std::string, std::string>& env = {
                                           {"SPDLOG_LEVEL", "info"}}) {
    std::vector<std::string> argv = {TALVEX_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildOptions options;
    options.extra_env = {{"XDG_DATA_HOME", (root_ / "data").string()},
                         {"XDG_CONFIG_HOME", (root_ / "config").string()},
                         {"XDG_CACHE_HOME", (root_ / "cache").string()},
                         {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                         {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    for (const auto& [name, value] : env) options.extra_env[name] = value;
    options.output_path = (root_ / log).string();
    return testing::ChildProcess::Start(argv, std::move(options));
  }

  std::string Output(const std::string& log) {
    std::ifstream in(root_ / log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits up to `bound` for `text` in the output file `log`.
  bool WaitForOutput(const std::string& log, std::string_view text, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  talvex::testing::TempDir temp_{"talvex-run"};
  fs::path root_ = temp_.path();
};

TEST_F(RunTest, ReachesItsMainLoopAndHandsASecondLaunchToIt) {
  auto first = Launch("first.log");
  ASSERT_TRUE(first) << first.error().text();
  // The page's first commands run only once the setup hook has finished and the main loop runs.
  ASSERT_TRUE(WaitForOutput("first.log", "[Recording] Resetting recording state...", 90s))
      << Output("first.log");
  EXPECT_TRUE(fs::exists(root_ / "data" / "Talvex" / "talvex.db"));
  EXPECT_FALSE(
      fs::exists(root_ / "config" / "autostart" / "talvex.desktop"));  // the stored setting is off
  EXPECT_TRUE(first->Running());

  auto second = Launch("second.log", {"--minimized"});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->Wait(30s), 0) << Output("second.log");
  EXPECT_TRUE(first->Running());
  first->Stop();
}

TEST_F(RunTest, ATerminationSignalQuitsAsTheTrayDoes) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string log = "signal-" + std::to_string(signal) + ".log";
    auto program = Launch(log);
    ASSERT_TRUE(program) << program.error().text();
    ASSERT_TRUE(WaitForOutput(log, "[Recording] Resetting recording state...", 90s)) << Output(log);
    ASSERT_EQ(::kill(program->pid(), signal), 0);
    // A signal that ended the process would leave no exit code.
    EXPECT_EQ(program->Wait(30s), 0) << Output(log);
  }
}

// Waits for the program's error dialog on the display and closes it with the keyboard, as a
// person would; false when no such dialog showed up.
bool CloseFatalDialog() {
  return std::system(
             "timeout 60 xdotool search --sync --onlyvisible --name '^Talvex could not start$' "
             "windowfocus --sync key --clearmodifiers Return >/dev/null 2>&1") == 0;
}

struct FatalStart {
  const char* name;
  const char* data_folder_file;  // what stands where the data folder should be, or null
  const char* database_bytes;    // the content of talvex.db, or null
  const char* error;
};

TEST_F(RunTest, AStartThatCannotOpenItsDatabaseShowsAnErrorDialogAndEnds) {
  const std::vector<FatalStart> cases = {
      {"data folder is a file", "a file where the data folder should be", nullptr,
       "Failed to initialize database: SQLite error: unable to open database file"},
      {"not a database", nullptr, "this is not an SQLite database, and it must stay as it is",
       "Failed to initialize database: SQLite error: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(root_ / "data" / "Talvex", ignored);
    if (c.data_folder_file) std::ofstream(root_ / "data" / "Talvex") << c.data_folder_file;
    if (c.database_bytes) {
      fs::create_directories(root_ / "data" / "Talvex");
      std::ofstream(root_ / "data" / "Talvex" / "talvex.db") << c.database_bytes;
    }
    const std::string log = std::string(c.name) + ".log";
    auto program = Launch(log);
    ASSERT_TRUE(program) << program.error().text();
    // The console line comes first; the program then waits for the dialog to be closed.
    ASSERT_TRUE(WaitForOutput(log, c.error, 60s)) << Output(log);
    EXPECT_NE(Output(log).find("error while running the setup hook"), std::string::npos);
    ASSERT_TRUE(CloseFatalDialog()) << Output(log);
    EXPECT_EQ(program->Wait(30s), 1) << Output(log);
    if (c.database_bytes) {
      std::ifstream in(root_ / "data" / "Talvex" / "talvex.db");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.database_bytes);
    }
  }
}

// What a program prints on standard output; empty when it fails or cannot be started.
std::string Capture(const std::vector<std::string>& argv) {
  auto ran = process::Run(argv, {std::chrono::milliseconds(10000)});
  return ran && ran->Succeeded() ? ran->stdout_bytes : std::string();
}

// The position and size of the largest visible window whose title is `title` (the program's
// tray icon carries its name too).
std::optional<std::array<int, 4>> WindowRect(const std::string& title) {
  std::optional<std::array<int, 4>> largest;
  std::istringstream ids(
      Capture({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
  for (std::string id; ids >> id;) {
    std::istringstream shell(Capture({"xdotool", "getwindowgeometry", "--shell", id}));
    std::array<int, 4> rect{};
    int found = 0;
    for (std::string line; std::getline(shell, line);) {
      for (auto [key, index] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}}) {
        if (line.rfind(key, 0) == 0) {
          rect[index] = std::stoi(line.substr(std::string_view(key).size()));
          ++found;
        }
      }
    }
    if (found == 4 && (!largest || rect[2] * rect[3] > (*largest)[2] * (*largest)[3]))
      largest = rect;
  }
  return largest;
}

// True once `done` holds, checking every 200 ms for up to `bound`.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// The program on a display of its own with openbox and an old-style (XEmbed) tray, without a
// session bus, so that it takes the XEmbed tray whatever runs on the test machine.
class OldStyleTrayTest : public RunTest {
 protected:
  void SetUp() override {
    if (const char* shared = std::getenv("DISPLAY")) shared_display_ = shared;
    auto x = testing::XServer::Start();
    ASSERT_TRUE(x) << x.error().text();
    x_ = std::move(*x);
    ASSERT_TRUE(x_->StartWindowManager());
    auto tray = testing::ChildProcess::Start(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
         "--SetDockType", "true", "--SetPartialStrut", "true"});
    ASSERT_TRUE(tray) << tray.error().text();
    tray_.emplace(std::move(*tray));
    ASSERT_TRUE(Eventually(
        [&] {
          std::istringstream(Capture({"xdotool", "search", "--classname", "^panel$"})) >> panel_;
          return !panel_.empty();
        },
        30s))
        << "the tray did not start";
  }

  void TearDown() override {
    if (program_) program_->Stop();
    program_.reset();
    tray_.reset();
    x_.reset();
    if (shared_display_) {
      ::setenv("DISPLAY", shared_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  // Starts the program; `env` adds to its environment.
  void Start(std::map<std::string, std::string> env = {}) {
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-bus").string();
    auto program = Launch(kLog, {}, env);
    ASSERT_TRUE(program) << program.error().text();
    program_.emplace(std::move(*program));
  }

  bool IconInTray() {
    return Capture({"xwininfo", "-tree", "-id", panel_}).find("\"Talvex\"") != std::string::npos;
  }

  // Starts the program with its page calls on the console and waits until the main window's
  // title bar is on the page: the title bar's buttons ask whether the window is maximised as
  // they appear, and the region that answers a double click appears with them. Only the
  // program's own records are raised to the page calls; GLib's messages reach the console
  // whatever that filter says.
  void StartWithTitleBar() {
    ASSERT_NO_FATAL_FAILURE(Start({{"SPDLOG_LEVEL", "error,talvex_lib=trace"}}));
    ASSERT_TRUE(Eventually([&] { return IconInTray(); }, 90s))
        << "the icon never showed in the tray";
    ASSERT_TRUE(Eventually([&] { return TitleBarAsks() > 0; }, 90s)) << Output(kLog);
    ASSERT_TRUE(WindowRect("Talvex").has_value()) << Output(kLog);
  }

  // How often the main window's title bar has asked whether the window is maximised: once as it
  // appears, and again after each change of the page's size.
  int TitleBarAsks() {
    const std::string console = Output(kLog);
    int count = 0;
    for (auto at = console.find(kTitleBarAsks); at != std::string::npos;
         at = console.find(kTitleBarAsks, at + 1))
      ++count;
    return count;
  }

  bool Maximized() {
    auto now = WindowRect("Talvex");
    return now && (*now)[2] >= 1200 && (*now)[3] >= 700;
  }

  // Double-clicks the title bar, as a person would. GDK counts a press within twice the
  // double-click time (2 x 400 ms) of the previous double click's first press, at the same spot
  // of the window, as the third click of one gesture, and the page then sees clicks 3 and 4 and
  // no second double click. So each double click lands 40 px along the title bar from the last
  // one, beyond the double-click distance (5 px): every double click is a gesture of its own,
  // however soon it follows the one before.
  void DoubleClickTitleBar() {
    auto now = WindowRect("Talvex");
    ASSERT_TRUE(now.has_value()) << Output(kLog);
    const int along = (clicks_++ % 2 == 0) ? 300 : 340;
    Capture({"xdotool", "mousemove", std::to_string((*now)[0] + along),
             std::to_string((*now)[1] + 20), "click", "--repeat", "2", "--delay", "120", "1"});
  }

  // Double-clicks the title bar and waits until the window is `maximized` and the page has
  // taken its new size.
  void ToggleByTitleBar(bool maximized, const char* what) {
    const int asks = TitleBarAsks();
    ASSERT_NO_FATAL_FAILURE(DoubleClickTitleBar());
    ASSERT_TRUE(Eventually([&] { return Maximized() == maximized && TitleBarAsks() > asks; }, 30s))
        << what << "\n"
        << Output(kLog);
  }

  static constexpr const char* kLog = "tray.log";
  static constexpr const char* kTitleBarAsks = "page call plugin:window|is_maximized from main";
  std::optional<std::string> shared_display_;
  std::unique_ptr<testing::XServer> x_;
  std::optional<testing::ChildProcess> tray_;
  std::optional<testing::ChildProcess> program_;
  std::string panel_;
  int clicks_ = 0;
};

TEST_F(OldStyleTrayTest, TheIconSitsInTheTray) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(Eventually([&] { return IconInTray(); }, 90s)) << "the icon never showed in the tray";
  EXPECT_TRUE(program_->Running()) << Output(kLog);
}

TEST_F(OldStyleTrayTest, ADoubleClickOnTheTitleBarMaximisesTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(StartWithTitleBar());
  ASSERT_FALSE(Maximized());
  ToggleByTitleBar(true, "a double click on the title bar did not maximise");
}

// Right after the maximise, sooner than a person's pause between two gestures.
TEST_F(OldStyleTrayTest, ASecondDoubleClickOnTheTitleBarRestoresTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(StartWithTitleBar());
  ASSERT_NO_FATAL_FAILURE(
      ToggleByTitleBar(true, "a double click on the title bar did not maximise"));
  ToggleByTitleBar(false, "a second double click did not restore");
}

// GDK reports an unbalanced thaw when the icon is embedded; neither that report nor any other
// GLib warning reaches the console through the start and a maximise and restore by the title
// bar.
TEST_F(OldStyleTrayTest, NoGdkWarningReachesTheConsole) {
  ASSERT_NO_FATAL_FAILURE(StartWithTitleBar());
  ASSERT_NO_FATAL_FAILURE(
      ToggleByTitleBar(true, "a double click on the title bar did not maximise"));
  ASSERT_NO_FATAL_FAILURE(ToggleByTitleBar(false, "a second double click did not restore"));
  EXPECT_TRUE(program_->Running()) << Output(kLog);
  program_->Stop();
  const std::string console = Output(kLog);
  EXPECT_EQ(console.find("gdk_window_thaw_toplevel_updates"), std::string::npos) << console;
  EXPECT_EQ(console.find("-CRITICAL **"), std::string::npos) << console;
  EXPECT_EQ(console.find("-WARNING **"), std::string::npos) << console;
}

}  // namespace
}  // namespace talvex
