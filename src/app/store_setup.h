// The start-up step of the store: opening the database. Its log lines are events only. Main
// thread (the setup hook's), before the first command runs.
#pragma once

#include "base/event_sink.h"
#include "base/result.h"
#include "runtime/app_state.h"

namespace talvex::app {

// Opens talvex.db in the data directory (created 0700 when missing), runs its schema and
// migrations and puts the connection into `state.db`. A failure is fatal to the start-up; its
// text is "Failed to initialize database: " followed by the store's error.
[[nodiscard]] Result<void> OpenStore(EventSink& events, runtime::AppState& state);

}  // namespace talvex::app
