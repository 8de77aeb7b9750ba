// The start-up step of the cloud sync: hooks the two background pushes into save_settings and
// stop_recording. Main thread (the setup hook's), before the first command runs.
#pragma once

#include "app/app_handle.h"
#include "app/app_state.h"
#include "sync/sync_triggers.h"

namespace talvex::app {

// Sets state.settings_hooks.start_settings_push (the settings just saved, pushed when the
// session holds tokens) and handle.start_auto_sync (the history and daily totals after a
// dictation). Both post to handle.tasks and never wait; without a task pool neither is set.
// `state` must outlive every task.
void WireSyncTriggers(AppState& state, AppHandle& handle);

// The sources of a sync run: the state's backend, session, database and API key cipher.
sync::SyncSources SyncSourcesOf(AppState& state);

}  // namespace talvex::app
