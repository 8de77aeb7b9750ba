/*
 * Checks how the folder a file dialog opens in is chosen from a suggested path and a list of
 * candidate folders. An absolute suggestion whose folder exists wins; otherwise the first usable
 * candidate is taken, and an empty path means that none was. Each case runs against real folders
 * in a temporary directory.
 */
#include "shell/dialog_folder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace talvex::shell {
namespace {
namespace fs = std::filesystem;

TEST(DialogStartFolderTest, OpensWhereTheSuggestedPathIsOrInTheUsersFolders) {
  const talvex::testing::TempDir temp("talvex-dialog");
  const fs::path documents = temp.path() / "Documents";
  const fs::path home = temp.path() / "home";
  const fs::path elsewhere = temp.path() / "exports";
  for (const fs::path& dir : {documents, home, elsewhere}) fs::create_directories(dir);
  const std::vector<fs::path> both = {documents, home};
  // A relative suggestion does not choose the folder, even with directories in it, and a candidate
  // must be absolute and exist: {"Documents", home} gives home.
  struct Case {
    const char* name;
    std::optional<std::string> default_path;
    std::vector<fs::path> candidates;
    fs::path expected;
  } cases[] = {
      {"a bare suggested name", "talvex-export.json", both, documents},
      {"no suggestion", std::nullopt, both, documents},
      {"a relative folder", "exports/talvex-export.json", both, documents},
      {"an absolute path", (elsewhere / "recording_7.wav").string(), both, elsewhere},
      {"an absolute path whose folder is gone", (temp.path() / "gone" / "a.json").string(), both,
       documents},
      {"no documents folder", "talvex-export.json", {temp.path() / "missing", home}, home},
      {"a relative candidate", "talvex-export.json", {"Documents", home}, home},
      {"nothing exists", "talvex-export.json", {temp.path() / "missing"}, fs::path()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogStartFolder(c.default_path, c.candidates), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace talvex::shell
