// The server's HTTP front: an httplib server whose connections are read by one thread of their
// own, off the worker threads. A connection reaches a worker only once its whole request has
// arrived: the request line and headers within the head deadline and at most the head bound (408
// or 431 otherwise), then the body its head declares within the body deadline that the body rule
// gives (408 otherwise). A slow, idle or trickling client therefore never holds a worker, however
// regularly it sends, and keep-alive connections go back to the reading thread between their
// requests.
//
// The head is read strictly (RFC 9112): a space before a header's colon, a folded line, a control
// character in a header name or value, a bare CR or LF, no Host or more than one on HTTP/1.1, a
// Content-Length that is not one number, a Transfer-Encoding other than one "chunked" (or one
// beside a Content-Length), and a chunked body with a malformed size or line end are answered 400
// and the connection closed. A worker's request ends where its declared body ends, whatever the
// handler reads of it, so no body is ever taken for a request of its own.
//
// Bounds on what one client address (the peer's) and all of them together may hold: connections
// (the oldest idle one goes first when a new one comes over the bound), bodies being received,
// and large bodies being received. A body over a bound is answered 503 and its connection closed.
//
// Handlers run on the worker threads. Create, set the body rule, bind and listen as with
// httplib::Server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvex::backend {

struct ConnectionLimits {
  // From the moment a connection starts waiting for a request until its head has arrived whole.
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  std::size_t max_head_bytes = std::size_t{16} * 1024;
  std::size_t workers = 32;
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_address = 256;
  std::size_t max_bodies_per_address = 16;  // being received at once
  std::size_t max_large_bodies_per_address = 2;
  std::size_t max_large_bodies = 8;
};

// A request head as the reading thread parsed it, for the body rule.
struct RequestHead {
  std::string_view method;
  std::string_view path;  // the target without its query
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::uint64_t content_length = 0;
  bool chunked = false;

  // The first header of `name` (any letter case); nothing when there is none.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// What the reading thread does with a body a head declares.
struct BodyRule {
  int refusal = 0;   // when not 0: answered with this status and `text` at once, then closed
  std::string text;  // the refusal's plain-text body
  std::size_t max_bytes = 0;              // the body's bound, decoded (413 beyond)
  std::chrono::milliseconds deadline{0};  // from the head's arrival until the body's end
  bool large = false;                     // counted against the bounds on large bodies
};

class GuardedHttpServer : public httplib::Server {
 public:
  using BodyRuleFn = std::function<BodyRule(const RequestHead&)>;

  GuardedHttpServer(ConnectionLimits limits, BodyRuleFn body_rule);
  ~GuardedHttpServer() override;

  // From a handler (its worker thread): the connection closes after this request's answer.
  static void CloseAfterResponse();
  // From a handler: the body of its request as it was received, when the request gave its
  // length (a chunked body is read through the library's content reader instead). Valid until
  // the handler returns.
  static std::optional<std::string_view> ReceivedBody();

 private:
  class Gate;
  bool process_and_close_socket(socket_t sock) override;
  // One request of a connection whose request has arrived; answers whether it may be kept open.
  bool ServeOne(httplib::Stream& stream, bool last);

  ConnectionLimits limits_;
  BodyRuleFn body_rule_;
  Gate* gate_ = nullptr;  // the listening run's gate (its task queue), while it runs
};

}  // namespace talvex::backend
