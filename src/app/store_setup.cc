/*
 * Opens the default database and moves it into the state under its lock; if opening fails, the
 * state is left untouched and the caller gets the error.
 */
#include "app/store_setup.h"

#include "base/log_bridge.h"
#include "database/database.h"

namespace talvex::app {

Result<void> OpenStore(EventSink& events, runtime::AppState& state) {
  EmitBackendLog(events, LogLevel::kDebug, "App", "Initializing database...");
  auto db = database::Database::OpenDefault();
  if (!db) return Fail("Failed to initialize database: {}", db.error().message);
  *state.db.Lock() = std::move(*db);
  EmitBackendLog(events, LogLevel::kInfo, "App", "Database initialized successfully");
  return Ok();
}

}  // namespace talvex::app
