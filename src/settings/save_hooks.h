// SaveHooks: the steps of save_settings that belong to other parts of the program, reached
// through callbacks so that the store does not link them.
//
// The application fills them in at setup, before the first command runs; they are read, never
// changed, afterwards. An empty hook means the facility is not wired in this build, and its step
// is left out: no autostart entry is touched and no push is started.
#pragma once

#include <functional>

#include "base/result.h"
#include "settings/settings.h"

namespace talvex::settings {

struct SaveHooks {
  // Brings the autostart entry in line with the saved autoStart value, on every save. A failure
  // is answered as its error text; save_settings only writes it as a console warning.
  std::function<Result<void>(bool enabled)> set_auto_start;

  // Called with the saved record after the autostart step: when somebody is signed in it starts
  // the background push of the record and returns without waiting for it. It takes the session
  // lock itself and never fails.
  std::function<void(const Settings& saved)> start_settings_push;
};

}  // namespace talvex::settings
