/*
 * Serves pages over HTTP: calls go in by POST, deliveries come out on event streams, and other GET
 * requests read the embedded assets. The platform's page sink calls Deliver, which queues a line
 * on each open stream of the window, and the stream's worker thread writes it to the browser. A
 * call instead blocks its worker until the shell responds or the time bound passes. The stream
 * list and the stopping flag share one mutex, while each stream guards its own queue. Where both
 * locks are needed, the list's is taken first.
 */
#include "http_transport.h"

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "config/assets.h"

namespace talvex::test_host {
namespace {

using namespace std::chrono_literals;

// How long an HTTP call waits for its answer; the recogniser run of a dictation fits well inside.
constexpr auto kCallBound = 120s;

// One open event stream: the deliveries for one window's page, in order.
struct Stream {
  // Set before the stream joins the list and not changed afterwards, so Deliver reads it without
  // the stream's own mutex.
  std::string label;
  std::mutex mutex;
  std::condition_variable changed;
  // JSON texts without the event-stream framing, which is added when they are written.
  std::deque<std::string> pending;
  // Once set it stays set, and it wins over pending lines: those still queued are dropped.
  bool closed = false;

  void Push(std::string line) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(line));
    changed.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

}  // namespace

// Shared by the request handlers on the server's workers and by the page sink. It holds
// references, so the host, shell and platform must outlive the transport.
struct HttpTransport::State {
  Host& host;
  shell::Shell& shell;
  shell::HeadlessPlatform& platform;
  std::string token;
  httplib::Server server;
  std::mutex streams_mutex;
  // A stream is owned jointly by this list and the callbacks of its response, so removing it here
  // does not free it under a running writer.
  std::vector<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  State(Host& h, shell::Shell& s, shell::HeadlessPlatform& p, std::string t)
      : host(h), shell(s), platform(p), token(std::move(t)) {}

  // The query parameter is there for browser event streams, whose EventSource cannot set request
  // headers.
  bool Authorized(const httplib::Request& request) const {
    if (request.get_header_value("X-Talvex-Token") == token) return true;
    return request.has_param("token") && request.get_param_value("token") == token;
  }

  // The data is already JSON and goes in unquoted: callback 7 with data {"id":1} gives
  // {"handler":7,"data":{"id":1}}. It must hold no raw line break, which would end the event's
  // data line. With no open stream for the label, the delivery is dropped.
  void Deliver(const shell::HeadlessPlatform::Delivery& delivery) {
    std::string line =
        fmt::format("{{\"handler\":{},\"data\":{}}}", delivery.callback, delivery.data_json);
    std::lock_guard lock(streams_mutex);
    for (auto& stream : streams) {
      if (stream->label == delivery.label) stream->Push(line);
    }
  }

  void OpenStream(const httplib::Request& request, httplib::Response& response) {
    auto stream = std::make_shared<Stream>();
    stream->label = request.has_param("label") ? request.get_param_value("label") : "main";
    // A new page of this window: drop the listeners of the page it replaces.
    auto reload = shell.CallOnMain<bool>([this, label = stream->label] {
      if (shell::PlatformWindow* window = platform.FindWindow(label)) {
        // Navigating to the address the window already has acts as a reload. It happens before the
        // stream joins the list, so the new stream starts after the old page's listeners are gone.
        platform.NavigatePage(label, window->CurrentUri());
        return true;
      }
      return false;
    });
    // Covers both a main thread that gave no answer and a label without a window.
    if (!reload || !*reload) {
      response.status = 404;
      response.set_content(fmt::format("no window {}", stream->label), "text/plain");
      return;
    }
    {
      std::lock_guard lock(streams_mutex);
      // Checked under the lock that Stop holds while it closes the streams. A stream is thus
      // either listed in time to be closed or refused here; otherwise one added after that pass
      // would never be told to end.
      if (stopping) {
        response.status = 503;
        return;
      }
      streams.push_back(stream);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
          // Sends a comment line, which event-stream clients ignore, so the page receives bytes
          // before the first delivery.
          if (first) {
            first = false;
            const std::string hello = ": open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          // Waits at most a second. The condition is tested before sleeping, so a line pushed
          // between two rounds is picked up without delay.
          std::unique_lock lock(stream->mutex);
          stream->changed.wait_for(lock, 1s,
                                   [&] { return stream->closed || !stream->pending.empty(); });
          if (stream->closed) {
            sink.done();
            return true;
          }
          std::string chunk;
          while (!stream->pending.empty()) {
            chunk += "data: " + stream->pending.front() + "\n\n";
            stream->pending.pop_front();
          }
          // The write may block on a slow client. Holding the lock would stall Push, and with it
          // Deliver, which keeps the whole list locked.
          lock.unlock();
          if (chunk.empty()) chunk = ": ping\n\n";  // finds out when the page has gone
          return sink.write(chunk.data(), chunk.size());
        },
        [this, stream](bool) {
          // Runs when the response ends, for whatever reason. It removes just this stream; others
          // with the same label stay.
          std::lock_guard lock(streams_mutex);
          std::erase(streams, stream);
        });
  }

  void Invoke(const httplib::Request& request, httplib::Response& response) {
    Json call = Json::parse(request.body, nullptr, false);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      response.status = 400;
      response.set_content(R"({"ok":false,"error":"expected {\"label\",\"cmd\",\"args\"}"})",
                           "application/json");
      return;
    }
    std::string label = call.value("label", std::string("main"));
    Json args = call.contains("args") && !call["args"].is_null() ? call["args"] : Json::object();
    // Shared with the callback, because the answer may arrive after the wait below has given up
    // and this function has returned.
    auto answer = std::make_shared<std::promise<Json>>();
    auto answered = answer->get_future();
    host.Call(std::move(label), call["cmd"].get<std::string>(), std::move(args),
              [answer](bool ok, Json value) {
                Json envelope = {{"ok", ok}};
                // An error keeps its JSON form here, whereas AnswerObject turns it into text.
                envelope[ok ? "value" : "error"] = std::move(value);
                answer->set_value(std::move(envelope));
              });
    // Giving up ends only the wait; the call itself is not cancelled.
    if (answered.wait_for(kCallBound) != std::future_status::ready) {
      response.status = 504;
      response.set_content(R"({"ok":false,"error":"the call was not answered in time"})",
                           "application/json");
      return;
    }
    // A failed call is still an ordinary HTTP success, so the page must look at "ok". Invalid
    // UTF-8 is replaced, since a strict dump would throw.
    response.set_content(answered.get().dump(-1, ' ', false, Json::error_handler_t::replace),
                         "application/json");
  }

  // The path excludes the query string, so a token passed there does not disturb the asset lookup.
  void ServeAsset(const httplib::Request& request, httplib::Response& response) {
    auto asset = config::ServeAsset(config::BuiltinAssets(), request.path);
    if (!asset) {
      response.status = 404;
      response.set_content(asset.error().text(), "text/plain");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(asset->bytes.begin(), asset->bytes.end()),
                         asset->content_type);
  }
};

HttpTransport::HttpTransport(Host& host, shell::Shell& shell, shell::HeadlessPlatform& platform,
                             std::string token)
    : state_(std::make_unique<State>(host, shell, platform, std::move(token))) {}

// The server thread and its handlers use the state by reference, so they must have ended before it
// is freed.
HttpTransport::~HttpTransport() { Stop(); }

Result<std::uint16_t> HttpTransport::Start(std::uint16_t port) {
  State& s = *state_;
  s.platform.SetPageSink([&s](const shell::HeadlessPlatform::Delivery& d) { s.Deliver(d); });
  // Each connection holds a worker while it is open (the event streams for good, a browser's idle
  // connections until their keep-alive ends): enough workers that pages never wait for one, and
  // a short keep-alive so that stopping does not wait long for idle connections.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.server.set_keep_alive_timeout(1);
  s.server.set_pre_routing_handler(
      [&s](const httplib::Request& request, httplib::Response& response) {
        // Unhandled lets the request go on to the routes below; Handled ends it with the 403.
        if (s.Authorized(request)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("missing or wrong token", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      });
  s.server.Get("/events",
               [&s](const httplib::Request& q, httplib::Response& r) { s.OpenStream(q, r); });
  s.server.Post("/invoke",
                [&s](const httplib::Request& q, httplib::Response& r) { s.Invoke(q, r); });
  // Routes are tried in the order they were added, so this catch-all must come after "/events".
  s.server.Get(".*", [&s](const httplib::Request& q, httplib::Response& r) { s.ServeAsset(q, r); });
  // Binding is separate from listening, so the port is known and a failure can be returned before
  // a thread exists. Port 0 yields the number the system picked; a fixed port yields itself, or -1
  // if it is taken.
  int bound = port == 0 ? s.server.bind_to_any_port("127.0.0.1")
                        : (s.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return Fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
  thread_ = std::thread([&s] { s.server.listen_after_bind(); });
  // Stop() is only heard by a server that already runs: wait for it to start (bounded).
  for (int i = 0; i < 500 && !s.server.is_running(); ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives up after 500 waits of 10 ms, about five seconds.
  if (!s.server.is_running()) return Fail("the HTTP server did not start");
  return static_cast<std::uint16_t>(bound);
}

// The streams are closed first because each holds a worker that the server waits for when it
// stops. A later call, such as the destructor's after an explicit Stop, finds the thread already
// joined.
void HttpTransport::Stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->streams_mutex);
    state_->stopping = true;
    for (auto& stream : state_->streams) stream->Close();
  }
  state_->server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string RandomToken() {
  std::random_device device;
  std::string token;
  // Each pass keeps the low byte and pads it to two digits, so 10 becomes "0a" and the token is 64
  // characters long.
  for (int i = 0; i < 32; ++i) token += fmt::format("{:02x}", device() & 0xff);
  return token;
}

}  // namespace talvex::test_host
