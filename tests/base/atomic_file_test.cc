/*
 * Exercises atomic file replacement and bounded reading on real files in a temporary folder. Each
 * fixture test writes through WriteFileAtomically or ReplaceFileAtomically, then reads back
 * content, permission bits and, in most cases, the folder listing, so that a leftover temporary
 * file shows as an extra name. The failure tests check which step is reported and that the target
 * still stands as before. ReadToEnd and the error texts are checked against fixed errno values.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  // Binary mode brings the bytes back unchanged. A file that cannot be opened reads as an empty
  // string, so a missing target fails a comparison with non-empty text.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky: a
  // regular file with st_mode 0100600 gives 0600.
  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The directory iterator gives no fixed order. The callers expect a single name, so they need no
  // sorting; a test with more files would.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename());
    return names;
  }

  testing::TempDir dir_{"talvex-atomic"};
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
  // The first content is far longer than the second, so bytes left over from the old file would
  // show after "short". The modes differ too, which shows that the new mode replaces the old one.
  ASSERT_TRUE(WriteFileAtomically(target, std::string(100000, 'x'), fs::perms(0600)));
  ASSERT_TRUE(WriteFileAtomically(target, "short", fs::perms(0644)));
  EXPECT_EQ(Read(target), "short");
  EXPECT_EQ(Mode(target), 0644u);
  EXPECT_EQ(Names(), std::vector<std::string>{"talvex.desktop"});
}

TEST_F(AtomicFileTest, AMissingFolderFailsAtCreation) {
  auto written = WriteFileAtomically(dir_ / "missing" / "file.txt", "text", fs::perms(0644));
  ASSERT_FALSE(written);
  // The parent folder does not exist, so no temporary file can be made and the error belongs to
  // the create step, before any content is written.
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
  // The temporary file is expected beside its target because rename(2) works only within one file
  // system.
  EXPECT_EQ(written.error().temp.parent_path(), dir_.path());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, KeepModeKeepsAReplacedFilesModeAndGivesANewFileTheGivenOne) {
  // With keep_mode set, the given mode counts only when there is no file to replace: fresh.csv
  // gets 0640, while shared.csv, first written with 0604, keeps 0604.
  const AtomicWriteOptions keep{.mode = fs::perms(0640), .keep_mode = true};
  const auto fresh = dir_ / "fresh.csv";
  ASSERT_TRUE(WriteFileAtomically(fresh, "a", keep));
  EXPECT_EQ(Mode(fresh), 0640u);
  const auto shared = dir_ / "shared.csv";
  ASSERT_TRUE(WriteFileAtomically(shared, "old", fs::perms(0604)));
  ASSERT_TRUE(WriteFileAtomically(shared, "new", keep));
  EXPECT_EQ(Read(shared), "new");
  EXPECT_EQ(Mode(shared), 0604u);
}

TEST_F(AtomicFileTest, AFillerWritesTheTemporaryFileAndItsFailureLeavesTheTarget) {
  const auto target = dir_ / "copy.db";
  ASSERT_TRUE(WriteFileAtomically(target, "old", fs::perms(0600)));
  fs::path noted;
  const AtomicWriteOptions options{.on_temporary = [&](const fs::path& temp) { noted = temp; }};
  // This filler ignores the descriptor and opens the file by its path. The unnamed stream is
  // destroyed at the end of its statement, so its bytes are flushed before the filler reports
  // success.
  auto filled = ReplaceFileAtomically(target, options, [](const fs::path& temp, int) {
    std::ofstream(temp) << "by path";
    return Ok();
  });
  ASSERT_TRUE(filled);
  EXPECT_EQ(Read(target), "by path");
  EXPECT_EQ(noted.parent_path(), dir_.path());
  // The noted path no longer exists because the temporary file took the target's name.
  EXPECT_FALSE(fs::exists(noted));

  // The second filler writes four bytes through the descriptor and then fails. Those bytes must
  // reach only the temporary file, which is removed, so the target still reads "by path".
  auto failed = ReplaceFileAtomically(target, {}, [](const fs::path&, int fd) -> Result<void> {
    EXPECT_EQ(::write(fd, "half", 4), 4);
    return Fail("the copy broke off");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, FileWriteError::Step::kFill);
  EXPECT_EQ(failed.error().Text(), "the copy broke off");
  EXPECT_EQ(Read(target), "by path");
  EXPECT_EQ(Names(), std::vector<std::string>{"copy.db"});
}

TEST_F(AtomicFileTest, ReadToEndReadsUpToItsBoundAndRefusesMore) {
  const auto file = dir_ / "data";
  ASSERT_TRUE(WriteFileAtomically(file, std::string(200000, 'y'), fs::perms(0600)));
  struct Case {
    std::size_t bound;
    bool read;
  };
  // The bound is inclusive: 200000 bytes pass with a bound of 200000 and fail with EFBIG at
  // 199999. No shortened content is returned.
  for (const Case& c :
       {Case{200000, true}, Case{300000, true}, Case{199999, false}, Case{0, false}}) {
    const ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.is_valid());
    auto content = ReadToEnd(fd.get(), c.bound);
    EXPECT_EQ(content.has_value(), c.read) << c.bound;
    if (content) {
      EXPECT_EQ(*content, std::string(200000, 'y'));
    } else {
      EXPECT_EQ(content.error(), EFBIG) << c.bound;
    }
  }
  const ScopedFd empty(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // An empty source fits even a bound of 0. The fallback "failed" keeps an error apart from a
  // successful read of nothing.
  EXPECT_EQ(ReadToEnd(empty.get(), 0).value_or("failed"), "");
  auto closed = ReadToEnd(-1, 10);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), EBADF);
}

TEST(OsErrorTextTest, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory (os error 2)");
  // The same number must give the same text whether the code comes from the generic or the system
  // category.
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
