#include "shell/dialog_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace talvex::shell {
namespace {
namespace fs = std::filesystem;

// A fresh folder, removed with its contents at the end of the scope.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "talvex-dialog-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  fs::path root;
};

TEST(DialogStartFolderTest, OpensWhereTheSuggestedPathIsOrInTheUsersFolders) {
  TempDir temp;
  ASSERT_FALSE(temp.root.empty());
  const fs::path documents = temp.root / "Documents";
  const fs::path home = temp.root / "home";
  const fs::path elsewhere = temp.root / "exports";
  for (const fs::path& dir : {documents, home, elsewhere}) fs::create_directories(dir);
  const std::vector<fs::path> both = {documents, home};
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
      {"an absolute path whose folder is gone", (temp.root / "gone" / "a.json").string(), both,
       documents},
      {"no documents folder", "talvex-export.json", {temp.root / "missing", home}, home},
      {"a relative candidate", "talvex-export.json", {"Documents", home}, home},
      {"nothing exists", "talvex-export.json", {temp.root / "missing"}, fs::path()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogStartFolder(c.default_path, c.candidates), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace talvex::shell
