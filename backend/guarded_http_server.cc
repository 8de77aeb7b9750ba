#include "backend/guarded_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/scoped_fd.h"

namespace talvex::backend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLingerTime =
    std::chrono::seconds(2);  // draining a closed connection's unread bytes

thread_local bool close_after_response = false;
struct Connection;
thread_local const Connection* current_connection = nullptr;  // the request this worker serves

constexpr std::size_t kBodyReadChunk = std::size_t{64} * 1024;
constexpr std::size_t kMaxChunkLine = 4096;

enum class Phase { kHead, kBody, kClosing };

// An incremental reader of a chunked body held whole in a buffer: finds where it ends and checks
// its framing strictly, without decoding it (the request parser does that on the worker).
class ChunkScanner {
 public:
  enum class State { kMore, kDone, kMalformed, kTooLarge };

  void Start(std::size_t at, std::size_t max_decoded, std::size_t max_raw) {
    pos_ = at;
    start_ = at;
    max_decoded_ = max_decoded;
    max_raw_ = max_raw;
  }
  std::size_t End() const { return pos_; }

  State Scan(const std::string& buffer) {
    while (true) {
      if (pos_ - start_ > max_raw_) return State::kTooLarge;
      if (step_ == Step::kData) {
        if (buffer.size() < pos_ + data_left_ + 2) return State::kMore;
        pos_ += data_left_;
        if (buffer[pos_] != '\r' || buffer[pos_ + 1] != '\n') return State::kMalformed;
        pos_ += 2;
        step_ = Step::kSize;
        continue;
      }
      const auto lf = buffer.find('\n', pos_);
      if (lf == std::string::npos)
        return buffer.size() - pos_ > kMaxChunkLine ? State::kMalformed : State::kMore;
      if (lf == pos_ || buffer[lf - 1] != '\r' || lf - pos_ > kMaxChunkLine)
        return State::kMalformed;
      const std::string_view line(buffer.data() + pos_, lf - 1 - pos_);
      pos_ = lf + 1;
      if (line.find('\r') != std::string_view::npos) return State::kMalformed;
      if (step_ == Step::kTrailer) {
        if (line.empty()) return State::kDone;
        if (line.find(':') == 0 || line.find(':') == std::string_view::npos)
          return State::kMalformed;
        continue;
      }
      std::size_t digits = 0;
      std::uint64_t size = 0;
      while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
        if (digits == 15) return State::kMalformed;
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line[digits]));
        ++digits;
      }
      // After the digits only a chunk extension may follow.
      if (digits == 0 || (digits < line.size() && line[digits] != ';' && line[digits] != ' ' &&
                          line[digits] != '\t'))
        return State::kMalformed;
      if (size == 0) {
        step_ = Step::kTrailer;
        continue;
      }
      decoded_ += size;
      if (decoded_ > max_decoded_) return State::kTooLarge;
      data_left_ = size;
      step_ = Step::kData;
    }
  }

 private:
  enum class Step { kSize, kData, kTrailer };
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
  }

  Step step_ = Step::kSize;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t data_left_ = 0;
  std::uint64_t decoded_ = 0;
  std::size_t max_decoded_ = 0;
  std::size_t max_raw_ = 0;
};

struct Connection {
  ScopedFd fd;          // closed when the connection is dropped or turned away, else with it
  std::string address;  // the peer's, as the per-address bounds count it
  std::string buffer;   // received, not yet served
  Phase phase = Phase::kHead;
  Clock::time_point deadline;
  std::size_t served = 0;
  bool counted = false;  // in the bounds on connections
  // Once the head has arrived: where the head and the whole request end in `buffer` (the
  // request's end is known at once for a Content-Length, at the last chunk for a chunked body).
  std::size_t head_end = 0;
  std::size_t request_end = 0;
  bool chunked = false;
  ChunkScanner chunks;
  std::size_t chunked_cap = 0;  // the most raw bytes its chunked body may take
  bool body_counted = false;    // in the bounds on bodies being received
  bool large = false;

  bool Idle() const { return phase == Phase::kHead && buffer.empty(); }
};
using ConnectionPtr = std::shared_ptr<Connection>;

constexpr std::string_view ReasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A short answer written without waiting, to a connection about to be closed.
void SendBrief(int fd, int status, std::string_view text) {
  const std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, ReasonOf(status), text.size(), text);
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The head `text` (through its empty line) parsed strictly into `head`; the refusal's text when
// it is not a well-formed HTTP/1.x request head.
std::optional<std::string> ParseHead(std::string_view text, RequestHead& head) {
  const auto malformed = [](std::string_view what) {
    return std::optional<std::string>(fmt::format("Malformed request: {}", what));
  };
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() < 2 || !lines.back().empty()) return malformed("no request line");
  lines.pop_back();
  for (auto line : lines) {
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return malformed("a control character in the head");
    }
  }
  const std::string_view request = lines.front();
  const auto first = request.find(' ');
  const auto second = first == std::string_view::npos ? first : request.find(' ', first + 1);
  if (second == std::string_view::npos || request.find(' ', second + 1) != std::string_view::npos)
    return malformed("the request line");
  head.method = request.substr(0, first);
  const std::string_view target = request.substr(first + 1, second - first - 1);
  const std::string_view version = request.substr(second + 1);
  if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), IsTokenChar) ||
      target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return malformed("the request line");
  head.path = target.substr(0, target.find('?'));
  std::size_t hosts = 0;
  std::size_t lengths = 0;
  std::size_t encodings = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    // A line that begins with white space folds onto the one before: obsolete, refused.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar))
      return malformed("a header line");
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    head.headers.emplace_back(name, value);
    if (EqualsIgnoringCase(name, "Host")) ++hosts;
    if (EqualsIgnoringCase(name, "Content-Length")) {
      ++lengths;
      if (value.empty() || value.size() > 15 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return malformed("the body length is ambiguous");
      head.content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      ++encodings;
      if (!EqualsIgnoringCase(value, "chunked")) return malformed("the body length is ambiguous");
      head.chunked = true;
    }
  }
  if (lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1) ||
      (encodings == 1 && version == "HTTP/1.0"))
    return malformed("the body length is ambiguous");
  if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return malformed("one Host header");
  return std::nullopt;
}

// A line feed without the carriage return before it: a head that would never end as it must.
bool HasBareLineFeed(const std::string& buffer) {
  for (auto at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n', at + 1)) {
    if (at == 0 || buffer[at - 1] != '\r') return true;
  }
  return false;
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

// The request parser's view of a connection: the bytes of the one request the reading thread
// received whole, and nothing after them; answers go to the socket, each write bounded by its
// idle time-out.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(const Connection& connection, int write_timeout_ms)
      : connection_(connection), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override { return offset_ < connection_.request_end; }
  bool is_writable() const override {
    return WaitFor(connection_.fd.get(), POLLOUT, write_timeout_ms_);
  }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, connection_.request_end - offset_);
    std::memcpy(ptr, connection_.buffer.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    while (true) {
      const ssize_t n = ::send(connection_.fd.get(), ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
          !WaitFor(connection_.fd.get(), POLLOUT, write_timeout_ms_))
        return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(connection_.fd.get(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(connection_.fd.get(), false, ip, port);
  }
  socket_t socket() const override { return connection_.fd.get(); }

 private:
  const Connection& connection_;
  int write_timeout_ms_;
  std::size_t offset_ = 0;
};

}  // namespace

std::optional<std::string_view> RequestHead::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// The task queue of one listening run: the accept loop hands it each new socket (through
// process_and_close_socket, called inline), its reading thread collects requests, and its
// workers serve requests that have arrived whole.
class GuardedHttpServer::Gate final : public httplib::TaskQueue {
 public:
  Gate(GuardedHttpServer& server, const ConnectionLimits& limits)
      : server_(server), limits_(limits), pool_(limits.workers), chunk_(kBodyReadChunk) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_.Reset(ends[0]);
      wake_write_.Reset(ends[1]);
    }
    reader_ = std::thread([this] { ReadRequests(); });
  }

  // Only the accept loop enqueues, and its task only admits the socket: run it here.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wake();
    reader_.join();
    pool_.shutdown();  // requests in flight finish first
  }

  void AdmitNew(ScopedFd socket) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    auto connection = std::make_shared<Connection>();
    connection->fd = std::move(socket);
    int port = 0;
    AddressOf(connection->fd.get(), true, connection->address, port);
    connection->deadline = Clock::now() + limits_.head_deadline;
    Admit(std::move(connection));
  }

 private:
  struct AddressLoad {
    std::size_t connections = 0;
    std::size_t bodies = 0;
    std::size_t large = 0;
  };

  void Admit(ConnectionPtr connection) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(std::move(connection));
        connection = nullptr;
      }
    }
    // Closed now, not once the worker that served it lets go of it too.
    if (connection)
      connection->fd.Reset();
    else
      Wake();
  }
  void Wake() {
    const char byte = 1;
    if (wake_write_.is_valid()) (void)::write(wake_write_.get(), &byte, 1);
  }

  // The reading thread alone keeps the loads and closes connections.
  void Drop(Connection& connection) {
    ReleaseBody(connection);
    if (connection.counted) {
      connection.counted = false;
      --connections_;
      auto load = loads_.find(connection.address);
      if (load != loads_.end() && --load->second.connections == 0 && load->second.bodies == 0)
        loads_.erase(load);
    }
    connection.fd.Reset();
  }
  void ReleaseBody(Connection& connection) {
    if (!connection.body_counted) return;
    // Counted only by the reading thread, and released there before a worker takes it.
    connection.body_counted = false;
    AddressLoad& load = loads_[connection.address];
    --load.bodies;
    if (connection.large) {
      --load.large;
      --large_bodies_;
    }
  }

  // Reads what has arrived, at most up to `cap` bytes in the buffer; false when the peer has
  // closed or failed.
  bool Receive(Connection& connection, std::size_t cap) {
    const bool closing = connection.phase == Phase::kClosing;
    while (closing || connection.buffer.size() < cap) {
      const std::size_t room =
          closing ? chunk_.size() : std::min(chunk_.size(), cap - connection.buffer.size());
      const ssize_t n = ::recv(connection.fd.get(), chunk_.data(), room, 0);
      if (n > 0) {
        if (!closing) connection.buffer.append(chunk_.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // How far the buffer may fill in the connection's phase: its head, or its request and the
  // head of the next.
  std::size_t CapOf(const Connection& connection) const {
    if (connection.phase != Phase::kBody) return limits_.max_head_bytes;
    if (!connection.chunked) return connection.request_end + limits_.max_head_bytes;
    return connection.head_end + connection.chunked_cap + limits_.max_head_bytes;
  }

  // A refusal from the reading thread: answered, then closed.
  void Refuse(const ConnectionPtr& connection, int status, std::string_view text) {
    SendBrief(connection->fd.get(), status, text);
    Close(connection);
  }

  // The head has arrived: refused, or its body (if any) is read next.
  void TakeHead(const ConnectionPtr& connection, std::size_t head_end, Clock::time_point now) {
    RequestHead head;
    if (auto bad = ParseHead(std::string_view(connection->buffer).substr(0, head_end), head))
      return Refuse(connection, 400, *bad);
    connection->head_end = head_end;
    connection->chunked = head.chunked;
    if (!head.chunked && head.content_length == 0) {
      connection->request_end = head_end;
      return;
    }
    const BodyRule rule = server_.body_rule_(head);
    if (rule.refusal != 0) return Refuse(connection, rule.refusal, rule.text);
    if (head.content_length > rule.max_bytes)
      return Refuse(connection, 413, "Request body is too large");
    AddressLoad& load = loads_[connection->address];
    if (load.bodies >= limits_.max_bodies_per_address ||
        (rule.large && (load.large >= limits_.max_large_bodies_per_address ||
                        large_bodies_ >= limits_.max_large_bodies)))
      return Refuse(connection, 503, "The server is busy; please try again in a minute");
    ++load.bodies;
    if (rule.large) ++load.large, ++large_bodies_;
    connection->body_counted = true;
    connection->large = rule.large;
    // The client waits for leave to send its body; that leave is given here, and the request
    // reaches its handler as a request whose body has come.
    if (auto expect = head.Header("Expect");
        expect && EqualsIgnoringCase(*expect, "100-continue")) {
      const std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(connection->fd.get(), go.data(), go.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      const auto at = expect->data() - connection->buffer.data();
      const auto line_start = connection->buffer.rfind("\r\n", static_cast<std::size_t>(at)) + 2;
      const auto line_end = connection->buffer.find("\r\n", static_cast<std::size_t>(at)) + 2;
      connection->buffer.erase(line_start, line_end - line_start);
      head_end -= line_end - line_start;
      connection->head_end = head_end;
    }
    connection->phase = Phase::kBody;
    connection->deadline = now + rule.deadline;
    if (head.chunked) {
      // Room for the chunks' own lines beside the data, however small the chunks.
      connection->chunked_cap = 2 * rule.max_bytes + kBodyReadChunk;
      connection->chunks.Start(head_end, rule.max_bytes, connection->chunked_cap);
    } else {
      connection->request_end = head_end + static_cast<std::size_t>(head.content_length);
      connection->buffer.reserve(connection->request_end);
    }
  }

  // Whether `connection` leaves the reading list now, after its socket said it is ready (or not).
  bool Settle(const ConnectionPtr& connection, bool ready, Clock::time_point now) {
    const bool open = !ready || Receive(*connection, CapOf(*connection));
    if (connection->phase == Phase::kClosing) {
      if (open && now < connection->deadline) return false;
      Drop(*connection);
      return true;
    }
    if (connection->phase == Phase::kHead) {
      // Empty lines before a request are passed over.
      std::size_t lead = 0;
      while (connection->buffer.compare(lead, 2, "\r\n") == 0) lead += 2;
      if (lead > 0) connection->buffer.erase(0, lead);
      const auto end = connection->buffer.find("\r\n\r\n");
      if (end == std::string::npos && HasBareLineFeed(connection->buffer)) {
        Refuse(connection, 400, "Malformed request: a line must end with CR LF");
        return false;
      }
      if (end != std::string::npos) {
        TakeHead(connection, end + 4, now);
        if (connection->phase == Phase::kClosing) return false;
      }
    }
    if (connection->phase == Phase::kBody && connection->chunked && connection->request_end == 0) {
      switch (connection->chunks.Scan(connection->buffer)) {
        case ChunkScanner::State::kDone: connection->request_end = connection->chunks.End(); break;
        case ChunkScanner::State::kMalformed:
          Refuse(connection, 400, "Malformed request: the chunked body");
          return false;
        case ChunkScanner::State::kTooLarge:
          Refuse(connection, 413, "Request body is too large");
          return false;
        case ChunkScanner::State::kMore: break;
      }
    }
    if (connection->request_end != 0 && connection->buffer.size() >= connection->request_end) {
      ReleaseBody(*connection);
      connection->phase = Phase::kBody;  // no longer waiting: neither idle nor closing
      pool_.enqueue([this, connection] { Serve(connection); });
      return true;
    }
    if (!open) {
      Drop(*connection);
      return true;
    }
    if (connection->phase == Phase::kHead && connection->buffer.size() >= limits_.max_head_bytes) {
      Refuse(connection, 431, "Request header fields too large");
      return false;
    }
    if (now >= connection->deadline) {
      // An idle connection closes without a word: a client could take an answer it did not ask
      // for as the answer to the request it is about to send.
      if (connection->phase == Phase::kBody) {
        Refuse(connection, 408, "The request body took too long to arrive");
      } else if (!connection->buffer.empty()) {
        Refuse(connection, 408, "The request took too long to arrive");
      } else {
        Close(connection);
      }
      return false;
    }
    return false;
  }

  // A connection come in: counted, making room by closing the oldest idle connection of its
  // address (or of any, when the server is full); refused when there is none to close.
  bool Count(const ConnectionPtr& connection, std::vector<ConnectionPtr>& reading) {
    if (connection->counted) return true;
    const auto oldest_idle = [&](bool same_address) {
      auto found = reading.end();
      for (auto it = reading.begin(); it != reading.end(); ++it) {
        if (!(*it)->Idle() || (same_address && (*it)->address != connection->address)) continue;
        if (found == reading.end() || (*it)->deadline < (*found)->deadline) found = it;
      }
      return found;
    };
    for (const bool same_address : {true, false}) {
      auto load = loads_.find(connection->address);
      const std::size_t of_address = load == loads_.end() ? 0 : load->second.connections;
      const bool full = same_address ? of_address >= limits_.max_connections_per_address
                                     : connections_ >= limits_.max_connections;
      if (!full) continue;
      auto idle = oldest_idle(same_address);
      if (idle == reading.end()) {
        connection->fd.Reset();  // now: the list it arrived in is kept until after the poll
        return false;
      }
      Drop(**idle);
      reading.erase(idle);
    }
    connection->counted = true;
    ++loads_[connection->address].connections;
    ++connections_;
    return true;
  }

  void ReadRequests() {
    std::vector<ConnectionPtr> reading;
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
        if (Count(connection, reading) && !Settle(connection, false, now))
          reading.push_back(std::move(connection));
      }
      polled.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
      auto next = now + std::chrono::seconds(1);
      for (const auto& connection : reading) {
        polled.push_back(pollfd{connection->fd.get(), POLLIN, 0});
        next = std::min(next, connection->deadline);
      }
      const auto wait_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      ::poll(polled.data(), polled.size(),
             static_cast<int>(std::max<std::int64_t>(wait_ms, 0) + 1));
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
      const auto after = Clock::now();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < reading.size(); ++i) {
        if (!Settle(reading[i], polled[i + 1].revents != 0, after))
          reading[kept++] = std::move(reading[i]);
      }
      reading.resize(kept);
    }
    // The connections still waiting close with the lists that hold them; a worker that has just
    // handed one back may hold it a moment longer.
    reading.clear();
    std::lock_guard lock(mutex_);
    incoming_.clear();
  }

  // Shuts the connection for writing and lets the reading thread drain what the client still
  // sends, so the answer is not lost to a reset.
  void Close(const ConnectionPtr& connection) {
    ReleaseBody(*connection);
    ::shutdown(connection->fd.get(), SHUT_WR);
    connection->phase = Phase::kClosing;
    connection->buffer = std::string();
    connection->deadline = Clock::now() + kLingerTime;
  }

  void Serve(const ConnectionPtr& connection) {
    bool keep = false;
    {
      ConnectionStream stream(*connection,
                              Millis(server_.write_timeout_sec_, server_.write_timeout_usec_));
      connection->served += 1;
      current_connection = connection.get();
      try {
        keep = server_.ServeOne(stream, connection->served >= server_.keep_alive_max_count_);
      } catch (...) {
        keep = false;
      }
      current_connection = nullptr;
    }
    // What follows the request is the next one's start, whatever the handler read of its body.
    connection->buffer = connection->buffer.substr(connection->request_end);
    connection->head_end = connection->request_end = 0;
    connection->chunks = ChunkScanner();
    connection->large = false;
    if (keep) {
      connection->phase = Phase::kHead;
      connection->deadline = Clock::now() + limits_.head_deadline;
    } else {
      Close(connection);  // its body was released when it was handed over
    }
    Admit(connection);
  }

  static int Millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

  GuardedHttpServer& server_;
  const ConnectionLimits limits_;
  httplib::ThreadPool pool_;
  ScopedFd wake_read_;  // the reading thread's poll wakes when a byte arrives here
  ScopedFd wake_write_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<ConnectionPtr> incoming_;
  std::thread reader_;
  // The reading thread's own.
  std::vector<char> chunk_;
  std::unordered_map<std::string, AddressLoad> loads_;
  std::size_t connections_ = 0;
  std::size_t large_bodies_ = 0;
};

GuardedHttpServer::GuardedHttpServer(ConnectionLimits limits, BodyRuleFn body_rule)
    : limits_(limits), body_rule_(std::move(body_rule)) {
  new_task_queue = [this] {
    gate_ = new Gate(*this, limits_);
    return gate_;
  };
}

GuardedHttpServer::~GuardedHttpServer() = default;

void GuardedHttpServer::CloseAfterResponse() { close_after_response = true; }

std::optional<std::string_view> GuardedHttpServer::ReceivedBody() {
  const Connection* connection = current_connection;
  if (connection == nullptr || connection->chunked) return std::nullopt;
  return std::string_view(connection->buffer)
      .substr(connection->head_end, connection->request_end - connection->head_end);
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  gate_->AdmitNew(ScopedFd(sock));  // the socket is the gate's from here on
  return true;
}

bool GuardedHttpServer::ServeOne(httplib::Stream& stream, bool last) {
  close_after_response = false;
  bool connection_closed = false;
  const bool ok = process_request(stream, last, connection_closed, nullptr);
  return ok && !connection_closed && !close_after_response && !last;
}

}  // namespace talvex::backend
