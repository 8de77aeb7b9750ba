#include "app/sync_setup.h"

#include "runtime/sync_sources.h"

namespace talvex::app {

void WireSyncTriggers(runtime::AppState& state, runtime::AppHandle& handle) {
  TaskPool* tasks = handle.tasks;
  if (tasks == nullptr) return;  // nowhere to run the pushes: leave both hooks empty
  state.settings_hooks.start_settings_push = [&state, tasks](const settings::Settings& saved) {
    sync::StartSettingsSync(state.backend, state.session, *tasks, saved);
  };
  handle.start_auto_sync = [&state, tasks] {
    sync::StartAutoSync(runtime::SyncSourcesOf(state), *tasks);
  };
}

}  // namespace talvex::app
