// Update check and installation: the commands check_for_updates and install_update, the
// database backup taken before an install, and the periodic check started by the setup hook.
//
// Any thread; the commands and the loop run on the task pool. One install runs at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "runtime/update_services.h"
#include "update/installer.h"

namespace talvex::commands {

class CommandRegistry;

// The answer of check_for_updates (and install_update) in a build that carries no update key.
// The settings page recognises it by its start.
inline constexpr std::string_view kNoUpdateChannel =
    "This build has no update channel: it does not check for updates";

inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kCheckInterval{14400};

// Copies talvex.db to talvex.db.backup in the data directory with SQLite's online backup, while
// `db` is locked: from the open connection, or, when the store is not open, from the file
// through a connection of its own. The copy goes to a temporary file renamed into place.
// Success without copying when there is no database file. Fails with "Failed to get data
// directory", the poisoned-lock text, or "Failed to backup database: {}".
Result<void> BackupDatabase(Guarded<database::Database>& db);

// Lets go of what the new program must take itself: the global shortcuts held in
// `state.hotkeys` are unregistered and the shell's single-instance claim is released. Parts the
// handle does not have are skipped.
void ReleaseForRestart(runtime::AppHandle& handle, runtime::AppState& state);

// Takes back what ReleaseForRestart let go when the new program could not be started: the two
// shortcuts are registered again and the single-instance claim is made again. Failures are
// logged ("Update" category); the program goes on either way.
void RestoreAfterFailedRestart(runtime::AppHandle& handle, runtime::AppState& state);

// The bodies of the two commands. CheckForUpdates answers the UpdateInfo record or null (no
// newer version); a check that fails (endpoint unreachable, bad manifest) is logged as a warning
// and answered with its error text, as is an updater that cannot be built (kNoUpdateChannel in a
// build without an update key; nothing is fetched then).
Result<Json> CheckForUpdates(runtime::AppHandle& handle);
// has_update_channel: whether this build can update itself at all (it carries an update key and
// a usable address), so that the settings offer no check that could only fail. Fetches nothing.
Result<Json> HasUpdateChannel(const runtime::AppHandle& handle);
Result<Json> InstallUpdate(runtime::AppHandle& handle, runtime::AppState& state);

// The periodic check: waits 10 s, then checks every four hours and announces a newer version
// with update_available. Reports by events only. Returns only when a wait answers false.
void RunUpdateCheckLoop(runtime::AppHandle handle);

// Posts RunUpdateCheckLoop on the handle's task pool; nothing waits for it.
void StartUpdateCheckLoop(const runtime::AppHandle& handle);

void BindUpdateCommands(CommandRegistry& registry);

}  // namespace talvex::commands
