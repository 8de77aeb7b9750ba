/*
 * Checks how the data folder is chosen and which permissions created folders get. The choice
 * depends on process-wide state, the override and two environment variables, so the order of the
 * steps in the first test matters.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace talvex {
namespace {

TEST(PathsTest, DataDirFollowsXdgThenHome) {
  // An override wins over the environment, so it has to be cleared before the variables can be
  // tested.
  paths::SetDataDirOverride(std::nullopt);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(paths::DataDir(), std::filesystem::path("/tmp/xdg-data/Talvex"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is skipped and HOME is used instead.
  EXPECT_EQ(paths::DataDir(), std::filesystem::path("/home/someone/.local/share/Talvex"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(paths::DataDir(), std::nullopt);
  paths::SetDataDirOverride(std::filesystem::path("/tmp/override"));
  EXPECT_EQ(paths::DataDir(), std::filesystem::path("/tmp/override"));
  paths::SetDataDirOverride(std::nullopt);
}

TEST(PathsTest, CreatedFoldersArePrivate) {
  const testing::TempDir dir{"talvex-paths"};
  const auto root = dir / "root";  // made by EnsurePrivateDirectory, as the folders below it
  ASSERT_TRUE(paths::EnsurePrivateDirectory(root / "a" / "b").has_value());
  // Each created level is checked, since private permissions on the last folder alone would leave
  // its parents open.
  for (const auto& p : {root, root / "a", root / "a" / "b"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(paths::EnsurePrivateDirectory(root / "a").has_value());  // already there
}

}  // namespace
}  // namespace talvex
