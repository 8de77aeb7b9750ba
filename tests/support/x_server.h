// XServer: a private Xvfb for tests that type keys and own the clipboard, so no other test's
// windows can take the focus or the selection. Start sets DISPLAY for this process (and so for
// the children it starts). Destroying it ends the server.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "support/child_process.h"

namespace talvex::testing {

class XServer {
 public:
  // `screen`: the size and depth of its one screen, as Xvfb's -screen takes it.
  static Result<std::unique_ptr<XServer>> Start(const std::string& screen = "1280x800x24");
  const std::string& display() const { return display_; }
  // Starts openbox on the display and waits until it manages windows.
  Result<void> StartWindowManager();
  void StopWindowManager();

 private:
  XServer() = default;
  std::string display_;
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> window_manager_;
};

}  // namespace talvex::testing
