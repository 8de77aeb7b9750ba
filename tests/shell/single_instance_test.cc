// The per-user single-instance socket: hand-over of a later launch to the first one.
#include "shell/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

namespace talvex::shell {
namespace {

constexpr std::string_view kId = "com.norquen.talvex";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("talvex-si-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::function<void(LaunchInfo)> Recorder() {
    return [this](LaunchInfo launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  bool WaitForLaunches(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return launches_.size() >= count; });
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchInfo> launches_;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheFirst) {
  auto first = MakeSocketSingleInstance(dir_);
  auto claimed = first->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);

  std::vector<std::string> args = {"/usr/bin/talvex", "talvex://auth/callback#access_token=a b",
                                   "--minimized", std::string("bad\xff")};
  auto second = MakeSocketSingleInstance(dir_);
  auto handed =
      second->Claim(kId, {args, "/home/someone"}, [](const LaunchInfo&) { ADD_FAILURE(); });
  ASSERT_TRUE(handed.has_value()) << handed.error().text();
  EXPECT_FALSE(*handed);

  ASSERT_TRUE(WaitForLaunches(1));
  std::lock_guard lock(mutex_);
  args[3] = "bad\xEF\xBF\xBD";  // invalid UTF-8 arrives replaced
  EXPECT_EQ(launches_[0].args, args);
  EXPECT_EQ(launches_[0].cwd, "/home/someone");
}

TEST_F(SingleInstanceTest, TheChannelIsPrivateToTheUser) {
  auto first = MakeSocketSingleInstance(dir_);
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  struct stat folder {
  }, socket_file{};
  ASSERT_EQ(stat((dir_ / "com.norquen.talvex-sim").c_str(), &folder), 0);
  ASSERT_EQ(
      stat((dir_ / "com.norquen.talvex-sim" / "com.norquen.talvex-sic").c_str(), &socket_file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket_file.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
  std::filesystem::create_directory(dir_ / "com.norquen.talvex-sim");
  chmod((dir_ / "com.norquen.talvex-sim").c_str(), 0777);
  auto first = MakeSocketSingleInstance(dir_);
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  struct stat folder {};
  ASSERT_EQ(stat((dir_ / "com.norquen.talvex-sim").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::filesystem::create_directory(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "other.id-sim");
  auto linked = MakeSocketSingleInstance(dir_)->Claim("other.id", {{"talvex"}, "/"}, Recorder());
  EXPECT_FALSE(linked.has_value());
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextLaunchIsFirstAgain) {
  {
    auto first = MakeSocketSingleInstance(dir_);
    ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  }
  auto again = MakeSocketSingleInstance(dir_);
  auto claimed = again->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);
  // A different program identifier is another instance altogether.
  auto other = MakeSocketSingleInstance(dir_);
  EXPECT_TRUE(other->Claim("com.example.other", {{"other"}, "/"}, Recorder()).value_or(false));
}

// A restart releases the claim while the old process still runs: the new one becomes the first,
// gets the later launches, and keeps its socket when the old one goes away.
TEST_F(SingleInstanceTest, AReleasedClaimLetsTheNextProcessBeFirstWhileTheOldOneLives) {
  auto old_process = MakeSocketSingleInstance(dir_);
  ASSERT_TRUE(old_process->Claim(kId, {{"talvex"}, "/"}, [](const LaunchInfo&) { ADD_FAILURE(); })
                  .value_or(false));
  old_process->Release();
  old_process->Release();  // again: nothing happens

  auto new_process = MakeSocketSingleInstance(dir_);
  auto claimed = new_process->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);
  old_process.reset();

  auto later = MakeSocketSingleInstance(dir_);
  auto handed =
      later->Claim(kId, {{"talvex", "--minimized"}, "/"}, [](const LaunchInfo&) { ADD_FAILURE(); });
  ASSERT_TRUE(handed.has_value()) << handed.error().text();
  EXPECT_FALSE(*handed);
  ASSERT_TRUE(WaitForLaunches(1));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(launches_[0].args, (std::vector<std::string>{"talvex", "--minimized"}));
}

}  // namespace
}  // namespace talvex::shell
