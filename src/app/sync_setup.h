// The start-up step of the cloud sync: hooks the two background pushes into save_settings and
// stop_recording. Main thread (the setup hook's), before the first command runs.
#pragma once

#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "sync/sync_triggers.h"

namespace talvex::app {

// Sets state.settings_hooks.start_settings_push (the settings just saved, pushed when the
// session holds tokens) and handle.start_auto_sync (the history and daily totals after a
// dictation). Both post to handle.tasks and never wait; without a task pool neither is set.
// `state` must outlive every task.
void WireSyncTriggers(runtime::AppState& state, runtime::AppHandle& handle);

}  // namespace talvex::app
