// What the update code needs of the running program besides the handle: the hooks around the
// restart, the install it replaces and the periodic check's waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "update/installer.h"

namespace talvex::runtime {

// The setup hook fills one for the application; tests fill their own. Every member may stay
// empty.
struct UpdateServices {
  // Release before the new program starts, and the process exit. An empty release_for_restart
  // means ReleaseForRestart; an empty exit_process, std::_Exit(0).
  update::InstallHooks hooks;
  // The install to replace. Empty: the folder of the running program.
  std::optional<update::InstallTarget> target;
  // The loop's waits; answering false ends the loop (tests). Empty: sleeps, never ends.
  std::function<bool(std::chrono::seconds)> wait;
};

}  // namespace talvex::runtime
