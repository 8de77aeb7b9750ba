// The desktop program itself, started as a process on the display: it reaches its main loop
// with the store in its data folder and the real page calling its commands, hands a second
// launch over to the running one, and ends its start with an error dialog when the database
// cannot be opened.
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    std::string pattern = (fs::temp_directory_path() / "talvex-run-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"data", "config", "cache", "runtime"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~RunTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The program with every folder of the user's in the test's folder; its output goes to `log`.
  Result<testing::ChildProcess> Launch(const std::string& log, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {TALVEX_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildOptions options;
    options.extra_env = {{"XDG_DATA_HOME", (root_ / "data").string()},
                         {"XDG_CONFIG_HOME", (root_ / "config").string()},
                         {"XDG_CACHE_HOME", (root_ / "cache").string()},
                         {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                         {"SPDLOG_LEVEL", "info"},
                         {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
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

  fs::path root_;
};

TEST_F(RunTest, ReachesItsMainLoopAndHandsASecondLaunchToIt) {
  auto first = Launch("first.log");
  ASSERT_TRUE(first) << first.error().text();
  // The page's first commands run only once the setup hook has finished and the main loop runs.
  ASSERT_TRUE(WaitForOutput("first.log", "[Recording] Resetting recording state...", 90s)) << Output("first.log");
  EXPECT_TRUE(fs::exists(root_ / "data" / "Talvex" / "talvex.db"));
  EXPECT_FALSE(fs::exists(root_ / "config" / "autostart" / "talvex.desktop"));  // the stored setting is off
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
  return std::system("timeout 60 xdotool search --sync --onlyvisible --name '^Talvex could not start$' "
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

}  // namespace
}  // namespace talvex
