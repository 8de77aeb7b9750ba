// The server's HTTP front: an httplib server whose connections wait for their request head on one
// thread of their own, off the worker threads. A connection reaches a worker only once its
// request line and headers have arrived whole; one that does not deliver them within the head
// deadline, or sends a head larger than the bound, is answered 408 or 431 and closed (an idle one,
// which sent nothing of a request, is closed without an answer). Slow or
// idle clients therefore never hold a worker while they wait, and keep-alive connections go back
// to the waiting thread between their requests.
//
// A request's body is read on its worker, and must arrive whole within the body deadline of the
// moment a worker took the request up (a handler may shorten it for its request before reading).
// After that, reading fails: the handler sees an unreadable body (BodyTimedOut tells why), and the
// connection closes after the answer. A client trickling a body therefore holds a worker no
// longer than that deadline, however regularly it sends.
//
// Handlers run on the worker threads. Create, bind and listen as with httplib::Server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace talvex::backend {

struct ConnectionLimits {
  // From the moment a connection starts waiting for a request until its head has arrived whole.
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  std::size_t max_head_bytes = std::size_t{16} * 1024;
  // From the moment a worker takes a request up (its head has arrived) until its body has been
  // read whole.
  std::chrono::milliseconds body_deadline = std::chrono::seconds(120);
  std::size_t workers = 32;
  std::size_t max_waiting = 2048;  // connections waiting for a head; more are closed at once
};

class GuardedHttpServer : public httplib::Server {
 public:
  explicit GuardedHttpServer(ConnectionLimits limits);
  ~GuardedHttpServer() override;

  // From a handler (its worker thread): the connection closes after this request's answer, so
  // that a body the handler did not read is never taken for the next request.
  static void CloseAfterResponse();
  // From a handler, before it reads the body: the body must have arrived within `deadline` of
  // the moment the worker took the request up. Only ever shortens the server's body deadline.
  static void ShortenBodyDeadline(std::chrono::milliseconds deadline);
  // From a handler: whether reading this request's body failed because its deadline had passed.
  static bool BodyTimedOut();

 private:
  class Gate;
  bool process_and_close_socket(socket_t sock) override;
  // One request of a connection whose head has arrived; answers whether it may be kept open.
  bool ServeOne(httplib::Stream& stream, bool last);

  ConnectionLimits limits_;
  Gate* gate_ = nullptr;  // the listening run's gate (its task queue), while it runs
};

}  // namespace talvex::backend
