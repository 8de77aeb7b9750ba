#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os_error.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("talvex-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesANewFileWithTheModeAndLeavesNothingElse) {
  const auto target = dir_ / "session.json";
  ASSERT_TRUE(WriteFileAtomically(target, "{\"a\":1}", fs::perms(0600)));
  EXPECT_EQ(Read(target), "{\"a\":1}");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"session.json"});
}

TEST_F(AtomicFileTest, ReplacesAnExistingFileWhole) {
  const auto target = dir_ / "talvex.desktop";
  ASSERT_TRUE(WriteFileAtomically(target, std::string(100000, 'x'), fs::perms(0600)));
  ASSERT_TRUE(WriteFileAtomically(target, "short", fs::perms(0644)));
  EXPECT_EQ(Read(target), "short");
  EXPECT_EQ(Mode(target), 0644u);
  EXPECT_EQ(Names(), std::vector<std::string>{"talvex.desktop"});
}

TEST_F(AtomicFileTest, AMissingFolderFailsAtCreation) {
  auto written = WriteFileAtomically(dir_ / "missing" / "file.txt", "text", fs::perms(0644));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, FileWriteError::Step::kCreate);
  EXPECT_EQ(written.error().os_error, ENOENT);
  EXPECT_EQ(written.error().Text(), OsErrorText(ENOENT));
}

TEST_F(AtomicFileTest, AFailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  // A folder with an entry cannot be replaced by a file.
  const auto target = dir_ / "taken";
  fs::create_directories(target / "inside");
  auto written = WriteFileAtomically(target, "text", fs::perms(0644));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, FileWriteError::Step::kReplace);
  EXPECT_EQ(written.error().temp.parent_path(), dir_);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
}

TEST(OsErrorTextTest, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(OsErrorText(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
  EXPECT_EQ(OsErrorText(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
  // A library's own code keeps its message alone.
  EXPECT_EQ(OsErrorText(std::make_error_code(std::io_errc::stream)),
            std::make_error_code(std::io_errc::stream).message());
}

}  // namespace
}  // namespace talvex
