// The per-user single-instance socket: hand-over of a later launch to the first one.
#include "shell/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/process.h"
#include "base/scoped_fd.h"
#include "support/temp_dir.h"

namespace talvex::shell {
namespace {

// The identifier names both the folder and the socket in it, as SocketPath puts them together.
// Some tests spell the resulting names out, so a change here has to be made there too.
constexpr std::string_view kId = "com.norquen.talvex";

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The callback may run on a thread other than the test's, hence the lock and the notification.
  // It captures the fixture, so an instance that holds it must not outlive the test.
  std::function<void(LaunchInfo)> Recorder() {
    return [this](LaunchInfo launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // Answers true as soon as at least `count` launches are recorded, including those that came
  // before the call, and false after five seconds. It takes `mutex_`, which is not recursive, so
  // the caller must not hold it.
  bool WaitForLaunches(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return launches_.size() >= count; });
  }

  std::filesystem::path SocketPath() const {
    return dir_ / (std::string(kId) + "-sim") / (std::string(kId) + "-sic");
  }
  // A client of the channel that connects and then does only what the test makes it do. Its
  // connect does not wait: a channel whose backlog is full refuses it.
  ScopedFd Connect() const {
    ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath().string();
    // The extra byte is the terminating null. Path and null must fit in `sun_path`, 108 bytes on
    // Linux, so the temporary folder's path has to stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A refused connection gives back an invalid descriptor, which the tests look for with
    // `is_valid`.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.Reset();
    return fd;
  }
  std::size_t LaunchCount() {
    std::lock_guard lock(mutex_);
    return launches_.size();
  }

  testing::TempDir dir_{"talvex-si"};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchInfo> launches_;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheFirst) {
  auto first = MakeSocketSingleInstance(dir_.path());
  // Claim has three outcomes: true for the instance that is now first, false for a launch handed
  // to the one already running, and an error when neither worked. That is why the tests check
  // `has_value` before the value.
  auto claimed = first->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);

  // The arguments are picked to be hard to carry: a URL with a fragment and a space, and a byte
  // that can never occur in valid UTF-8.
  std::vector<std::string> args = {"/usr/bin/talvex", "talvex://auth/callback#access_token=a b",
                                   "--minimized", std::string("bad\xff")};
  auto second = MakeSocketSingleInstance(dir_.path());
  // The launch that hands over must not receive launches itself, so its callback fails the test if
  // it is ever called.
  auto handed =
      second->Claim(kId, {args, "/home/someone"}, [](const LaunchInfo&) { ADD_FAILURE(); });
  ASSERT_TRUE(handed.has_value()) << handed.error().text();
  EXPECT_FALSE(*handed);

  ASSERT_TRUE(WaitForLaunches(1));
  // Locked only now, because WaitForLaunches takes the same mutex.
  std::lock_guard lock(mutex_);
  args[3] = "bad\xEF\xBF\xBD";  // invalid UTF-8 arrives replaced
  EXPECT_EQ(launches_[0].args, args);
  EXPECT_EQ(launches_[0].cwd, "/home/someone");
}

TEST_F(SingleInstanceTest, TheChannelIsPrivateToTheUser) {
  auto first = MakeSocketSingleInstance(dir_.path());
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  struct stat folder {
  }, socket_file{};
  ASSERT_EQ(stat((dir_ / "com.norquen.talvex-sim").c_str(), &folder), 0);
  ASSERT_EQ(
      stat((dir_ / "com.norquen.talvex-sim" / "com.norquen.talvex-sic").c_str(), &socket_file), 0);
  // The mask drops the file type bits and leaves the permissions: the folder can be entered, and
  // the socket opened for reading or writing, by its owner alone.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket_file.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
  std::filesystem::create_directory(dir_ / "com.norquen.talvex-sim");
  // A separate chmod is needed because the umask would take bits away from the mode that
  // create_directory gives.
  chmod((dir_ / "com.norquen.talvex-sim").c_str(), 0777);
  auto first = MakeSocketSingleInstance(dir_.path());
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  struct stat folder {};
  ASSERT_EQ(stat((dir_ / "com.norquen.talvex-sim").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::filesystem::create_directory(dir_ / "elsewhere");
  // The link bears the name that the folder for "other.id" would have. Claim has to fail here and
  // not follow it into `elsewhere`.
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "other.id-sim");
  auto linked =
      MakeSocketSingleInstance(dir_.path())->Claim("other.id", {{"talvex"}, "/"}, Recorder());
  EXPECT_FALSE(linked.has_value());
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextLaunchIsFirstAgain) {
  {
    // The inner scope ends the first instance, and its destructor has to give up the claim without
    // a call to Release.
    auto first = MakeSocketSingleInstance(dir_.path());
    ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  }
  auto again = MakeSocketSingleInstance(dir_.path());
  auto claimed = again->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);
  // A different program identifier is another instance altogether.
  auto other = MakeSocketSingleInstance(dir_.path());
  // `again` still holds its claim at this point, so success here shows that claims are kept per
  // identifier.
  EXPECT_TRUE(other->Claim("com.example.other", {{"other"}, "/"}, Recorder()).value_or(false));
}

// A restart releases the claim while the old process still runs: the new one becomes the first,
// gets the later launches, and keeps its socket when the old one goes away.
TEST_F(SingleInstanceTest, AReleasedClaimLetsTheNextProcessBeFirstWhileTheOldOneLives) {
  auto old_process = MakeSocketSingleInstance(dir_.path());
  // After Release no launch may reach the old instance any more; its callback fails the test if
  // one does.
  ASSERT_TRUE(old_process->Claim(kId, {{"talvex"}, "/"}, [](const LaunchInfo&) { ADD_FAILURE(); })
                  .value_or(false));
  old_process->Release();
  old_process->Release();  // again: nothing happens

  auto new_process = MakeSocketSingleInstance(dir_.path());
  auto claimed = new_process->Claim(kId, {{"talvex"}, "/"}, Recorder());
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_TRUE(*claimed);
  // Both instances used the same socket path. Destroying the old one must leave the new one's
  // socket in place, which the hand-over below depends on.
  old_process.reset();

  auto later = MakeSocketSingleInstance(dir_.path());
  auto handed =
      later->Claim(kId, {{"talvex", "--minimized"}, "/"}, [](const LaunchInfo&) { ADD_FAILURE(); });
  ASSERT_TRUE(handed.has_value()) << handed.error().text();
  EXPECT_FALSE(*handed);
  ASSERT_TRUE(WaitForLaunches(1));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(launches_[0].args, (std::vector<std::string>{"talvex", "--minimized"}));
}

// Clients that connect and send nothing hold the channel for a short while each: a second
// launch behind twenty of them, in this process and as the real program, is still answered.
TEST_F(SingleInstanceTest, ASecondLaunchIsAnsweredBehindIdleClients) {
  auto first = MakeSocketSingleInstance(dir_.path());
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  std::vector<ScopedFd> idle;
  for (int i = 0; i < 20; ++i) {
    // Connect does not wait, so an invalid descriptor here would mean that the channel had no room
    // left for this client. The vector keeps the connections open.
    idle.push_back(Connect());
    EXPECT_TRUE(idle.back().is_valid()) << "idle client " << i;
  }
  auto started = std::chrono::steady_clock::now();
  auto second = MakeSocketSingleInstance(dir_.path());
  // No callback is passed because this launch is expected to hand over, not to become first.
  auto handed = second->Claim(kId, {{"talvex", "--in-process"}, "/"}, nullptr);
  // The time is printed for information only; the test passes or fails on whether the launch was
  // answered.
  std::printf("in-process launch behind 20 idle clients: %s after %.1f s\n",
              handed.has_value() ? "answered" : handed.error().text().c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  ASSERT_TRUE(handed.has_value()) << handed.error().text();
  EXPECT_FALSE(*handed);

#ifdef TALVEX_PROGRAM
  // The channel may have dropped the earlier clients by now, so the real program gets a fresh
  // queue of idle ones in front of it.
  for (auto& client : idle) client = Connect();
  started = std::chrono::steady_clock::now();
  // `env -i` starts the program with nothing but the variables listed. XDG_RUNTIME_DIR points at
  // this test's folder, so the program looks for its channel where `first` has its own.
  auto run =
      process::Run({"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir_.path().string(),
                    "HOME=" + (dir_ / "home").string(), TALVEX_PROGRAM, "--minimized"},
                   {.timeout = std::chrono::seconds(30)});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(run.has_value()) << run.error().text();
  std::printf("real second launch behind 20 idle clients: exit %d after %.1f s\n",
              run->exit_code.value_or(-1), took);
  EXPECT_TRUE(run->Succeeded()) << run->stderr_bytes;
  // The in-process launch is the first of the two and was answered before the program started, so
  // the last entry is the program's.
  ASSERT_TRUE(WaitForLaunches(2));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(launches_.back().args.back(), "--minimized");
#endif
}

// A message longer than a launch can be is dropped unread, and the launcher refuses to send one:
// the arguments of a launch cannot grow the running program.
TEST_F(SingleInstanceTest, AnOversizedLaunchIsRefused) {
  auto first = MakeSocketSingleInstance(dir_.path());
  ASSERT_TRUE(first->Claim(kId, {{"talvex"}, "/"}, Recorder()).value_or(false));
  // 900 * 1024 is 921600 bytes, far beyond the limit of 65536 named in the error below.
  const std::string huge(900 * 1024, 'a');
  auto second = MakeSocketSingleInstance(dir_.path());
  auto refused = second->Claim(kId, {{"talvex", huge}, "/"}, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "the launch's arguments are longer than 65536 bytes");

  // A client of its own that sends the oversized frame anyway gets no confirmation.
  ScopedFd raw = Connect();
  ASSERT_TRUE(raw.is_valid());
  const std::string body = R"({"args":[")" + huge + R"("],"cwd":"/"})";
  // A frame starts with the length of its body as four bytes in network order. Here the body is
  // 921600 bytes plus 23 of JSON around them, so 921623. Only this length is sent, and the channel
  // has to turn the launch down on that alone.
  const std::uint32_t size = htonl(static_cast<std::uint32_t>(body.size()));
  // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end the
  // test program.
  ASSERT_EQ(send(raw.get(), &size, sizeof size, MSG_NOSIGNAL), 4);
  pollfd ready{.fd = raw.get(), .events = POLLIN, .revents = 0};
  // The socket does not block, so recv without this wait could return -1 merely because nothing
  // had arrived, and the check below would pass for the wrong reason. A close by the other side
  // also makes the descriptor readable.
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the channel neither confirmed nor closed";
  char ack = 0;
  // 0 means that the channel closed the connection and -1 that it failed; a result of 1 would be a
  // confirmation byte.
  EXPECT_LE(recv(raw.get(), &ack, 1, 0), 0) << "an oversized launch was confirmed";
  EXPECT_EQ(LaunchCount(), 0u);

  // An ordinary launch still gets through afterwards, so the refusal did not stop the channel.
  auto normal = MakeSocketSingleInstance(dir_.path())->Claim(kId, {{"talvex", "ok"}, "/"}, nullptr);
  ASSERT_TRUE(normal.has_value()) << normal.error().text();
  ASSERT_TRUE(WaitForLaunches(1));
}

}  // namespace
}  // namespace talvex::shell
