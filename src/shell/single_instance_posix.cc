#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "base/scoped_fd.h"
#include "shell/single_instance.h"

namespace talvex::shell {
namespace {

// A launch's arguments and working folder: a few options and perhaps a talvex:// link.
constexpr std::uint32_t kMaxMessage = 64 << 10;
constexpr char kAck = 'k';
// Launches are heard one at a time, each within this bound from its acceptance: a real launch
// writes its message as soon as it has connected, and a client that sends nothing (or drips)
// holds up the ones behind it for no longer than this.
constexpr std::chrono::milliseconds kClientDeadline{200};
// How long a launch tries to reach the first process and waits for its confirmation.
constexpr std::chrono::seconds kHandOverBound{10};

std::string Errno(std::string_view step) {
  return fmt::format("{}: {}", step, std::strerror(errno));
}

// A folder that only we can enter: created 0700, or an existing one of ours without group or
// other access. Anything else (a link, another owner) is refused.
Result<void> EnsureOwnFolder(const std::filesystem::path& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(Errno("Failed to create " + dir.string()));
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return Fail(Errno("Failed to inspect " + dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return Fail("{} is not a folder of this user", dir.string());
  }
  if ((info.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return Fail(Errno("Failed to protect " + dir.string()));
  }
  return Ok();
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

using SteadyClock = std::chrono::steady_clock;

// Reads `size` bytes, giving up at `deadline` (none: the socket's own time-outs apply).
bool ReadAll(int fd, void* data, std::size_t size,
             std::optional<SteadyClock::time_point> deadline = std::nullopt) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
    }
    ssize_t got = recv(fd, bytes, size, deadline ? MSG_DONTWAIT : 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void SetTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return Fail("the socket path is too long: {}", text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

class SocketSingleInstance final : public SingleInstance {
 public:
  explicit SocketSingleInstance(std::optional<std::filesystem::path> runtime_dir)
      : runtime_dir_(std::move(runtime_dir)) {}

  ~SocketSingleInstance() override { Release(); }

  // Stops hearing launches, removes the socket while it is still ours, then drops the lock: a
  // process that takes the lock afterwards makes its own socket, which we never touch.
  void Release() override {
    std::lock_guard lock(release_mutex_);
    stopping_ = true;
    if (listener_.get() >= 0) shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_.get() >= 0) {
      unlink(socket_path_.c_str());
      listener_.Reset();
    }
    lock_.Reset();
  }

  Result<bool> Claim(std::string_view identifier, const LaunchInfo& self,
                     std::function<void(LaunchInfo)> on_second_launch) override {
    ASSIGN_OR_RETURN(std::filesystem::path runtime, RuntimeDir());
    std::filesystem::path folder = runtime / fmt::format("{}-sim", identifier);
    RETURN_IF_ERROR(EnsureOwnFolder(folder));
    socket_path_ = folder / fmt::format("{}-sic", identifier);
    std::filesystem::path lock_path = folder / fmt::format("{}-siw.lock", identifier);

    lock_ = ScopedFd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_.get() < 0) return Fail(Errno("Failed to open the instance lock"));
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return Fail(Errno("Failed to lock the instance lock"));
      lock_.Reset();
      RETURN_IF_ERROR(HandOver(self));
      return false;
    }
    RETURN_IF_ERROR(Listen());
    callback_ = std::move(on_second_launch);
    thread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

 private:
  Result<std::filesystem::path> RuntimeDir() const {
    if (runtime_dir_) return *runtime_dir_;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return std::filesystem::path(runtime);
    std::filesystem::path own =
        std::filesystem::temp_directory_path() / fmt::format("talvex-{}", getuid());
    RETURN_IF_ERROR(EnsureOwnFolder(own));
    return own;
  }

  Result<void> Listen() {
    ASSIGN_OR_RETURN(sockaddr_un address, SocketAddress(socket_path_));
    unlink(socket_path_.c_str());  // a stale socket of a process that ended; we hold the lock
    listener_ = ScopedFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener_.get() < 0) return Fail(Errno("Failed to create the instance socket"));
    mode_t old_mask = umask(0177);
    int bound = bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old_mask);
    if (bound != 0) return Fail(Errno("Failed to bind the instance socket"));
    chmod(socket_path_.c_str(), 0600);
    if (listen(listener_.get(), 64) != 0)
      return Fail(Errno("Failed to listen on the instance socket"));
    return Ok();
  }

  // Sends our launch to the first process and waits for its confirmation. The first process may
  // still be starting, so connecting is retried for a short while.
  Result<void> HandOver(const LaunchInfo& self) {
    ASSIGN_OR_RETURN(sockaddr_un address, SocketAddress(socket_path_));
    std::string body = DumpJson(Json{{"args", self.args}, {"cwd", self.cwd}});
    if (body.size() > kMaxMessage) {
      return Fail("the launch's arguments are longer than {} bytes", kMaxMessage);
    }
    auto deadline = std::chrono::steady_clock::now() + kHandOverBound;
    for (;;) {
      ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) return Fail(Errno("Failed to create the instance socket"));
      SetTimeout(fd.get(), kHandOverBound);
      if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::uint32_t size = htonl(static_cast<std::uint32_t>(body.size()));
        char ack = 0;
        if (WriteAll(fd.get(), &size, sizeof size) &&
            WriteAll(fd.get(), body.data(), body.size()) && ReadAll(fd.get(), &ack, 1) &&
            ack == kAck) {
          return Ok();
        }
        return Fail("the running instance did not confirm the launch");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return Fail(Errno("Failed to reach the running instance"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void AcceptLoop() {
    while (!stopping_) {
      ScopedFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (stopping_) return;
        log::Console(log::kMain).error("single instance: {}", Errno("accept"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      try {
        Serve(client.get());
      } catch (...) {
        log::Console(log::kMain).error("single instance: a launch could not be read");
      }
    }
  }

  void Serve(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
      return;
    const auto deadline = SteadyClock::now() + kClientDeadline;
    SetTimeout(fd, kClientDeadline);  // bounds the confirmation's send as well
    std::uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size, deadline)) return;
    size = ntohl(size);
    if (size > kMaxMessage) return;
    std::string body(size, '\0');
    if (!ReadAll(fd, body.data(), size, deadline)) return;
    auto read = ParseJson(body);
    if (!read) return;
    Json& message = *read;
    if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) return;
    LaunchInfo launch;
    for (const Json& arg : message["args"]) {
      if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = message["cwd"].get<std::string>();
    WriteAll(fd, &kAck, 1);
    if (callback_) callback_(std::move(launch));
  }

  std::optional<std::filesystem::path> runtime_dir_;
  std::filesystem::path socket_path_;
  ScopedFd lock_;
  ScopedFd listener_;
  std::function<void(LaunchInfo)> callback_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex release_mutex_;
};

}  // namespace

std::unique_ptr<SingleInstance> MakeSocketSingleInstance(
    std::optional<std::filesystem::path> runtime_dir) {
  return std::make_unique<SocketSingleInstance>(std::move(runtime_dir));
}

}  // namespace talvex::shell
