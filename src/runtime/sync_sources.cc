/*
 * Gathers what a sync run needs from the application state, settling which API key cipher applies.
 */
#include "runtime/sync_sources.h"

#include "database/api_key_cipher.h"

namespace talvex::runtime {

sync::SyncSources SyncSourcesOf(AppState& state) {
  const database::ApiKeyCipher& cipher =
      state.api_key_cipher != nullptr ? *state.api_key_cipher : database::DefaultApiKeyCipher();
  // No lock is taken here; session and db are passed on with their guards.
  return sync::SyncSources{state.backend, state.session, state.db, cipher};
}

}  // namespace talvex::runtime
