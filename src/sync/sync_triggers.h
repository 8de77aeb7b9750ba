// When the pushes run: on request (sync_now), after a settings save (the settings task) and
// after a dictation (the auto-sync task). A run pushes only while the stored session holds
// tokens (a user is not required); it copies the access token and releases the session lock
// before it touches the database or the network, and takes the database lock once per read,
// never across a request. Nothing records what was pushed: every run sends everything again.
//
// The background tasks report failures only as console warnings under talvex_lib; nothing
// reaches the pages. Any thread except the main thread (the session lock may be held across
// sign-in requests).
#pragma once

#include <optional>
#include <string>

#include "account/backend.h"
#include "account/session.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "database/api_key_cipher.h"
#include "database/database.h"
#include "settings/settings.h"

namespace talvex::sync {

// What a run reads: the backend, the session lock, the database lock and the API key's cipher
// (the settings are read whole before the key is left out of the push). All must outlive every
// run started with them.
struct SyncSources {
  const account::BackendConfig& backend;
  account::SessionLock& session;
  Guarded<database::Database>& db;
  const database::ApiKeyCipher& cipher;
};

// The access token when the session holds tokens; waits for the session lock.
std::optional<std::string> AccessToken(account::SessionLock& session);

// Command sync_now: pushes the history, the settings and the daily totals, and answers their
// three result lines joined with "; ". A failed push only changes its line. Fails with
// "Not logged in — sync requires authentication", the poisoned-lock text or the database's
// error text (the lines gathered so far are dropped).
Result<std::string> SyncNow(const SyncSources& sources);

// Pushes `saved` with the token that save_settings copied; a failure is the console warning
// "Settings cloud sync failed: {}".
void SettingsSyncTask(account::BackendConfig backend, std::string access_token,
                      const settings::Settings& saved);

// Pushes the whole history, then all daily totals; ends at once without tokens, and silently
// at a poisoned lock or a failed read. A failed push is the console warning
// "Auto-sync transcriptions failed: {}" or "Auto-sync daily stats failed: {}".
void AutoSyncTask(const SyncSources& sources);

// The starts used by the program. StartSettingsSync waits for the session lock and, when it
// holds tokens, posts SettingsSyncTask with copies of the token and `saved` while still holding
// it; without tokens it starts nothing. StartAutoSync posts AutoSyncTask. Neither waits for its
// task.
void StartSettingsSync(const account::BackendConfig& backend, account::SessionLock& session,
                       TaskPool& tasks, const settings::Settings& saved);
void StartAutoSync(const SyncSources& sources, TaskPool& tasks);

}  // namespace talvex::sync
