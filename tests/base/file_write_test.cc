#include "base/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/scoped_fd.h"

namespace talvex {
namespace {

// Distinct bytes, so that a piece written twice or skipped shows in the content.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// A pipe whose buffer is as small as the system allows; `capacity` is what it holds.
struct SmallPipe {
  ScopedFd read_end;
  ScopedFd write_end;
  std::size_t capacity = 0;

  explicit SmallPipe(int flags) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | flags), 0);
    read_end.Reset(ends[0]);
    write_end.Reset(ends[1]);
    (void)::fcntl(write_end.get(), F_SETPIPE_SZ, 4096);  // a larger buffer only takes longer
    capacity = static_cast<std::size_t>(::fcntl(write_end.get(), F_GETPIPE_SZ));
  }
};

// The first write fills the pipe (a partial write), the next finds it full.
TEST(WriteAllTest, FullNonBlockingPipeFailsWithWhatItTook) {
  SmallPipe pipe(O_NONBLOCK);
  const std::string data = Pattern(pipe.capacity * 3);
  const auto written = WriteAll(pipe.write_end.get(), data);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EAGAIN);
  EXPECT_EQ(written.error().written, pipe.capacity);
  std::string queued(pipe.capacity + 1, '\0');
  const ssize_t n = ::read(pipe.read_end.get(), queued.data(), queued.size());
  ASSERT_EQ(n, static_cast<ssize_t>(pipe.capacity));
  queued.resize(pipe.capacity);
  EXPECT_EQ(queued, data.substr(0, pipe.capacity));
}

// How thread `tid` of this process stands: whether it waits in a system call (state S) with no
// signal left to take; nothing once it has ended.
std::optional<bool> WaitsWithNothingPending(pid_t tid) {
  const std::string folder = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(folder + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) return std::nullopt;
  const bool waits = line[line.rfind(") ") + 2] == 'S';
  std::ifstream status(folder + "/status");
  while (std::getline(status, line)) {
    if (line.starts_with("SigPnd:")) return waits && std::stoull(line.substr(7), nullptr, 16) == 0;
  }
  return std::nullopt;
}

// Twice while the writer waits on a full pipe a signal interrupts its write: the first cuts a
// write short, the second stops the write that follows before it has taken a byte (EINTR).
// WriteAll goes on where each stopped.
TEST(WriteAllTest, InterruptedWritesGoOnWhereTheyStopped) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  interrupt.sa_flags = 0;  // no SA_RESTART: the waiting write returns
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  SmallPipe pipe(0);
  const std::string data = Pattern(pipe.capacity * 32 + 123);
  std::atomic<pid_t> writer_tid = 0;
  std::optional<Result<void, ShortWrite>> written;
  std::thread writer([&] {
    // Should the reader give up, the write fails with EPIPE instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    written = WriteAll(pipe.write_end.get(), data);
    pipe.write_end.Reset();  // the reader sees the end, whatever happened
  });
  // Waits until the writer waits in write(2) (where else would it), or has ended.
  const auto writer_waits = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t tid = writer_tid;
      if (tid == 0) continue;
      const auto waits = WaitsWithNothingPending(tid);
      if (!waits) return false;
      if (*waits) return true;
      std::this_thread::yield();
    }
    ADD_FAILURE() << "the writer never waited on the full pipe";
    return false;
  };
  std::string received;
  std::string piece(pipe.capacity, '\0');
  int signals = 0;
  int read_error = 0;
  while (true) {
    for (int i = 0; i < 2 && writer_waits(); ++i) {
      ::pthread_kill(writer.native_handle(), SIGUSR1);
      ++signals;
    }
    const ssize_t n = ::read(pipe.read_end.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    received.append(piece.data(), static_cast<std::size_t>(n));
  }
  pipe.read_end.Reset();
  writer.join();
  ASSERT_EQ(::sigaction(SIGUSR1, &previous, nullptr), 0);

  EXPECT_EQ(read_error, 0);
  EXPECT_GE(signals, 2 * 32);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written) << written->error().os_error;
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

}  // namespace
}  // namespace talvex
