// HttpTransport: the pages' side of the test host over loopback HTTP, for browser tests.
//
//   GET  /events?label=main   Server-Sent Events: every delivery to that window's page, as
//                             data: {"handler":<callback id>,"data":{"event","id","payload"}}
//                             A new stream of a label counts as a new page load of that window
//                             (its earlier page listeners are dropped).
//   POST /invoke              {"label","cmd","args"} → {"ok":true,"value"} | {"ok":false,"error"}
//   GET  /<path>              the embedded assets, answered as the program's asset scheme does
//
// Bound to 127.0.0.1 only. Every request must carry the token printed at start, in the header
// "X-Talvex-Token" or the query parameter "token"; others are answered 403.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "host.h"
#include "shell/headless_platform.h"

namespace talvex::test_host {

class HttpTransport {
 public:
  HttpTransport(Host& host, shell::Shell& shell, shell::HeadlessPlatform& platform,
                std::string token);
  ~HttpTransport();

  // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own. Main thread,
  // before the shell's loop runs (it installs the page sink of the platform).
  [[nodiscard]] Result<std::uint16_t> Start(std::uint16_t port);
  // Any thread. Ends the event streams and the server.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

// 32 random bytes as hexadecimal text.
std::string RandomToken();

}  // namespace talvex::test_host
