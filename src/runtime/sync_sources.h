// What a sync run reads of the application state.
#pragma once

#include "runtime/app_state.h"
#include "sync/sync_triggers.h"

namespace talvex::runtime {

// The sources of a sync run: the state's backend, session, database and API key cipher.
sync::SyncSources SyncSourcesOf(AppState& state);

}  // namespace talvex::runtime
