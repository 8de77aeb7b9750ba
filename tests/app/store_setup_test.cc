/*
 * Checks that opening the store either puts a working database into the shared state or answers a
 * fatal error and leaves the state's database closed. Each test points the data directory at a
 * path in a temporary folder, calls OpenStore, then reads the state and the log events caught by a
 * recording sink.
 */
#include "app/store_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/events.h"
#include "base/paths.h"
#include "database/history.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace talvex::app {
namespace {

class StoreSetupTest : public ::testing::Test {
 protected:
  // The override outlasts a single test, so it is lifted for the tests that follow.
  ~StoreSetupTest() override { paths::SetDataDirOverride(std::nullopt); }
  talvex::testing::TempDir temp_{"talvex-setup"};
  std::filesystem::path root_ = temp_.path();
  testing::RecordingEventSink events_;
  runtime::AppState state_;
};

TEST_F(StoreSetupTest, OpensTheDatabaseIntoTheState) {
  paths::SetDataDirOverride(root_ / "Talvex");
  ASSERT_TRUE(OpenStore(events_, state_));
  EXPECT_TRUE(std::filesystem::exists(root_ / "Talvex" / "talvex.db"));
  auto db = state_.db.Lock();
  // Nothing was stored beforehand, so a new database already carries the default shortcut.
  EXPECT_EQ(*database::GetSetting(*db, "hotkey_toggle"),
            std::optional<std::string>("Ctrl+Alt+Space"));
  auto logs = events_.Payloads(events::kBackendLog);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(
      DumpJson(logs[0]),
      R"({"level":"debug","category":"App","message":"Initializing database...","data":null})");
  EXPECT_EQ(
      DumpJson(logs[1]),
      R"({"level":"info","category":"App","message":"Database initialized successfully","data":null})");
}

TEST_F(StoreSetupTest, FailureIsFatalWithTheStoreError) {
  std::ofstream(root_ / "not-a-folder") << "x";
  paths::SetDataDirOverride(root_ / "not-a-folder");
  auto opened = OpenStore(events_, state_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "Failed to initialize database: SQLite error: unable to open database file");
  EXPECT_FALSE(state_.db.Lock()->is_open());
  // The success line must be absent.
  EXPECT_EQ(events_.LogMessages(), std::vector<std::string>{"Initializing database..."});
}

}  // namespace
}  // namespace talvex::app
