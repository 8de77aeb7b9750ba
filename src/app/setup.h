// The setup hook: runs once on the main thread when the main loop starts, after the shell has
// created window "main". An error is fatal to the start-up.
#pragma once

#include "app/run.h"
#include "base/result.h"

namespace talvex::app {

[[nodiscard]] Result<void> SetupApp(Program& program);

}  // namespace talvex::app
