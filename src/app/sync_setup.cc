#include "app/sync_setup.h"

#include "database/api_key_cipher.h"

namespace talvex::app {

sync::SyncSources SyncSourcesOf(AppState& state) {
  const database::ApiKeyCipher& cipher =
      state.api_key_cipher != nullptr ? *state.api_key_cipher : database::DefaultApiKeyCipher();
  return sync::SyncSources{state.backend, state.session, state.db, cipher};
}

void WireSyncTriggers(AppState& state, AppHandle& handle) {
  TaskPool* tasks = handle.tasks;
  if (tasks == nullptr) return;  // nowhere to run the pushes: leave both hooks empty
  state.settings_hooks.start_settings_push = [&state, tasks](const settings::Settings& saved) {
    sync::StartSettingsSync(state.backend, state.session, *tasks, saved);
  };
  handle.start_auto_sync = [&state, tasks] { sync::StartAutoSync(SyncSourcesOf(state), *tasks); };
}

}  // namespace talvex::app
