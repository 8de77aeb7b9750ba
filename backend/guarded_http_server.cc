#include "backend/guarded_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvex::backend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLingerTime =
    std::chrono::seconds(2);  // draining a closed connection's unread bytes
constexpr std::size_t kReadChunk = 4096;

thread_local bool close_after_response = false;
class ConnectionStream;
thread_local ConnectionStream* current_stream = nullptr;  // the request this worker serves

struct Connection {
  int fd = -1;
  std::string buffer;  // received, not yet read by the request parser
  Clock::time_point deadline;
  std::size_t served = 0;
  bool closing =
      false;  // answered and shut for writing; its unread bytes are drained, then it closes
};
using ConnectionPtr = std::shared_ptr<Connection>;

bool HeadComplete(const std::string& buffer) {
  return buffer.find("\r\n\r\n") != std::string::npos || buffer.find("\n\n") != std::string::npos;
}

// A short answer written without waiting, to a connection about to be closed.
void SendBrief(int fd, std::string_view status) {
  const std::string text = "HTTP/1.1 " + std::string(status) +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
                           "Connection: close\r\n\r\n";
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int n = ::poll(&entry, 1, timeout_ms);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// The request parser's view of a connection: first the bytes the waiting thread received, then
// the socket, each read and write bounded by its idle time-out, and reading from the socket also
// by the request's total read deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, int read_timeout_ms, int write_timeout_ms,
                   Clock::time_point read_deadline)
      : connection_(connection),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms),
        started_(Clock::now()),
        read_deadline_(read_deadline) {}

  void ShortenReadDeadline(std::chrono::milliseconds deadline) {
    read_deadline_ = std::min(read_deadline_, started_ + deadline);
  }
  bool ReadTimedOut() const { return read_timed_out_; }

  bool is_readable() const override {
    return offset_ < connection_.buffer.size() || WaitReadable();
  }
  bool is_writable() const override { return WaitFor(connection_.fd, POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < connection_.buffer.size()) {
      const std::size_t n = std::min(size, connection_.buffer.size() - offset_);
      std::memcpy(ptr, connection_.buffer.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      if (ReadWaitMs() == 0) return -1;
      const ssize_t n = ::recv(connection_.fd, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReadable()) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    while (true) {
      const ssize_t n = ::send(connection_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
          !WaitFor(connection_.fd, POLLOUT, write_timeout_ms_))
        return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(connection_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(connection_.fd, false, ip, port);
  }
  socket_t socket() const override { return connection_.fd; }

  // What was received beyond the request just served: the start of the next one.
  std::string Rest() const {
    return connection_.buffer.substr(std::min(offset_, connection_.buffer.size()));
  }

 private:
  // How long a read may wait now: the idle time-out, or what is left of the deadline (0 once it
  // has passed, which is then remembered).
  int ReadWaitMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline_ - Clock::now())
            .count();
    if (left <= 0) {
      read_timed_out_ = true;
      return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(left, read_timeout_ms_));
  }

  // Waits for bytes to read, no longer than ReadWaitMs; false when none came.
  bool WaitReadable() const {
    const int wait_ms = ReadWaitMs();
    if (wait_ms > 0 && WaitFor(connection_.fd, POLLIN, wait_ms)) return true;
    (void)ReadWaitMs();  // notes a deadline that passed while waiting
    return false;
  }

  Connection& connection_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  Clock::time_point started_;
  Clock::time_point read_deadline_;
  mutable bool read_timed_out_ = false;
  std::size_t offset_ = 0;
};

}  // namespace

// The task queue of one listening run: the accept loop hands it each new socket (through
// process_and_close_socket, called inline), its waiting thread collects request heads, and its
// workers serve requests whose head has arrived.
class GuardedHttpServer::Gate final : public httplib::TaskQueue {
 public:
  Gate(GuardedHttpServer& server, const ConnectionLimits& limits)
      : server_(server), limits_(limits), pool_(limits.workers) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    waiter_ = std::thread([this] { WaitForHeads(); });
  }
  ~Gate() override {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Only the accept loop enqueues, and its task only admits the socket: run it here.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wake();
    waiter_.join();
    pool_.shutdown();  // requests in flight finish first
  }

  void AdmitNew(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->deadline = Clock::now() + limits_.head_deadline;
    Admit(std::move(connection));
  }

 private:
  void Admit(ConnectionPtr connection) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(std::move(connection));
        connection = nullptr;
      }
    }
    if (connection)
      ::close(connection->fd);
    else
      Wake();
  }
  void Wake() {
    const char byte = 1;
    if (wake_[1] >= 0) (void)::write(wake_[1], &byte, 1);
  }

  // Reads what has arrived; false when the peer has closed or failed.
  static bool Receive(Connection& connection, std::size_t cap) {
    char chunk[kReadChunk];
    while (connection.closing || connection.buffer.size() < cap) {
      const std::size_t room = connection.closing
                                   ? sizeof chunk
                                   : std::min(sizeof chunk, cap - connection.buffer.size());
      const ssize_t n = ::recv(connection.fd, chunk, room, 0);
      if (n > 0) {
        if (!connection.closing) connection.buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // Whether `connection` leaves the waiting list now, after its socket said it is ready (or not).
  bool Settle(const ConnectionPtr& connection, bool ready, Clock::time_point now) {
    const bool open = !ready || Receive(*connection, limits_.max_head_bytes);
    if (connection->closing) {
      if (open && now < connection->deadline) return false;
      ::close(connection->fd);
      return true;
    }
    if (HeadComplete(connection->buffer)) {
      pool_.enqueue([this, connection] { Serve(connection); });
      return true;
    }
    if (!open) {
      ::close(connection->fd);
      return true;
    }
    if (connection->buffer.size() >= limits_.max_head_bytes) {
      SendBrief(connection->fd, "431 Request Header Fields Too Large");
      Close(connection);
      return true;
    }
    if (now >= connection->deadline) {
      // An idle connection closes without a word: a client could take an answer it did not ask
      // for as the answer to the request it is about to send.
      if (!connection->buffer.empty()) SendBrief(connection->fd, "408 Request Timeout");
      Close(connection);
      return true;
    }
    return false;
  }

  void WaitForHeads() {
    std::vector<ConnectionPtr> waiting;
    std::vector<pollfd> polled;
    while (true) {
      std::vector<ConnectionPtr> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        arrived.swap(incoming_);
      }
      const auto now = Clock::now();
      for (auto& connection : arrived) {
        if (waiting.size() >= limits_.max_waiting && !connection->closing) {
          ::close(connection->fd);
        } else if (!Settle(connection, false, now)) {
          waiting.push_back(std::move(connection));
        }
      }
      polled.assign(1, pollfd{wake_[0], POLLIN, 0});
      auto next = now + std::chrono::seconds(1);
      for (const auto& connection : waiting) {
        polled.push_back(pollfd{connection->fd, POLLIN, 0});
        next = std::min(next, connection->deadline);
      }
      const auto wait_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      ::poll(polled.data(), polled.size(),
             static_cast<int>(std::max<std::int64_t>(wait_ms, 0) + 1));
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      const auto after = Clock::now();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (!Settle(waiting[i], polled[i + 1].revents != 0, after))
          waiting[kept++] = std::move(waiting[i]);
      }
      waiting.resize(kept);
    }
    for (const auto& connection : waiting) ::close(connection->fd);
    std::lock_guard lock(mutex_);
    for (const auto& connection : incoming_) ::close(connection->fd);
    incoming_.clear();
  }

  // Shuts the connection for writing and lets the waiting thread drain what the client still
  // sends, so the answer is not lost to a reset.
  void Close(const ConnectionPtr& connection) {
    ::shutdown(connection->fd, SHUT_WR);
    connection->closing = true;
    connection->buffer.clear();
    connection->deadline = Clock::now() + kLingerTime;
  }

  void Serve(const ConnectionPtr& connection) {
    bool keep = false;
    std::string rest;
    {
      ConnectionStream stream(*connection,
                              Millis(server_.read_timeout_sec_, server_.read_timeout_usec_),
                              Millis(server_.write_timeout_sec_, server_.write_timeout_usec_),
                              Clock::now() + limits_.body_deadline);
      connection->served += 1;
      current_stream = &stream;
      try {
        keep = server_.ServeOne(stream, connection->served >= server_.keep_alive_max_count_);
      } catch (...) {
        keep = false;
      }
      current_stream = nullptr;
      // A body cut off by its deadline leaves the connection at an unknown point of the stream.
      if (stream.ReadTimedOut()) keep = false;
      rest = stream.Rest();
    }
    if (keep) {
      connection->buffer = std::move(rest);
      connection->deadline = Clock::now() + limits_.head_deadline;
    } else {
      Close(connection);
    }
    Admit(connection);
  }

  static int Millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

  GuardedHttpServer& server_;
  const ConnectionLimits limits_;
  httplib::ThreadPool pool_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<ConnectionPtr> incoming_;
  std::thread waiter_;
};

GuardedHttpServer::GuardedHttpServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] {
    gate_ = new Gate(*this, limits_);
    return gate_;
  };
}

GuardedHttpServer::~GuardedHttpServer() = default;

void GuardedHttpServer::CloseAfterResponse() { close_after_response = true; }

void GuardedHttpServer::ShortenBodyDeadline(std::chrono::milliseconds deadline) {
  if (current_stream != nullptr) current_stream->ShortenReadDeadline(deadline);
}

bool GuardedHttpServer::BodyTimedOut() {
  return current_stream != nullptr && current_stream->ReadTimedOut();
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  gate_->AdmitNew(sock);
  return true;
}

bool GuardedHttpServer::ServeOne(httplib::Stream& stream, bool last) {
  close_after_response = false;
  bool connection_closed = false;
  const bool ok = process_request(stream, last, connection_closed, nullptr);
  return ok && !connection_closed && !close_after_response && !last;
}

}  // namespace talvex::backend
