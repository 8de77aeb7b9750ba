/*
 * Runs an Xvfb child, reads from a pipe which display number it picked, and publishes that number
 * in DISPLAY, where X clients and later children of this process find it. A window manager can be
 * added afterwards, so Start must have succeeded before StartWindowManager. Both steps wait under
 * the same time bound, but give up early once the child has ended.
 */
#include "support/x_server.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/process.h"

namespace talvex::testing {
namespace {

// How long the server and the window manager may take to come up: a bound for a machine under
// heavy load; a program that ends meanwhile fails its start at once.
constexpr std::chrono::seconds kStartBound{60};

}  // namespace

Result<std::unique_ptr<XServer>> XServer::Start(const std::string& screen) {
  auto server = std::unique_ptr<XServer>(new XServer());
  int fds[2];
  if (pipe(fds) != 0) return Fail("cannot create a pipe");
  ChildOptions options;
  options.pass_fd = fds[1];
  auto child = ChildProcess::Start(
      {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, options);
  // The parent must drop its write end: otherwise the pipe would stay open after the server died,
  // and the read below would never see end of file.
  close(fds[1]);
  if (!child) {
    close(fds[0]);
    return tl::unexpected(child.error());
  }
  server->server_.emplace(std::move(*child));
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  // A server that ends early closes the pipe at once.
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop look at the deadline again even when nothing
    // arrives.
    if (poll(&readable, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    if (ended) return Fail("Xvfb ended without reporting its display");
    return Fail("Xvfb did not report its display within {} s", kStartBound.count());
  }
  server->display_ = ":" + number;
  setenv("DISPLAY", server->display_.c_str(), 1);
  return server;
}

Result<void> XServer::StartWindowManager() {
  ASSIGN_OR_RETURN(ChildProcess wm, ChildProcess::Start({"openbox", "--sm-disable"}));
  window_manager_.emplace(std::move(wm));
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!window_manager_->Running()) return Fail("openbox ended before it managed the screen");
    // A running openbox may not manage windows yet, so the root window is asked until it names a
    // check window.
    auto check = process::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                              {std::chrono::milliseconds(2000)});
    if (check && check->Succeeded() && check->stdout_bytes.find("window id") != std::string::npos) {
      return Ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Fail("openbox did not start within {} s", kStartBound.count());
}

void XServer::StopWindowManager() { window_manager_.reset(); }

}  // namespace talvex::testing
