/*
 * Runs the pushes in two styles: SyncNow gathers one text line per push for its caller, while the
 * background tasks turn a failed push into a console warning. SyncNow and AutoSyncTask go through
 * the same steps: copy the access token, build a client from it, read one kind of record under the
 * database lock, then send what was read with no lock held. In both, a failed push does not stop
 * the next one, but a failed read ends the run, so the order of the steps decides what has already
 * been sent by then.
 */
#include "sync/sync_triggers.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/log.h"
#include "database/history.h"
#include "database/settings_store.h"
#include "sync/sync_client.h"

namespace talvex::sync {
namespace {

// Every row, newest first.
constexpr std::uint32_t kAllRows = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kNotLoggedIn = "Not logged in \u2014 sync requires authentication";

// The pushes put their own prefix into the error, so prefixes nest: an answer with body "down"
// gives "Settings sync failed: Push settings failed: down".
std::string Line(const Result<void>& pushed, std::string success, std::string_view failure) {
  return pushed ? std::move(success) : std::string(failure) + pushed.error().message;
}

// One read under the database lock; the poisoned-lock text or the store's error on failure.
template <typename Read>
auto ReadLocked(Guarded<database::Database>& db, Read read)
    -> decltype(read(std::declval<database::Database&>())) {
  // The lock is held until this function returns, so `read` must hand back data that does not
  // point into the database.
  auto locked = db.LockOrError();
  if (!locked) return tl::unexpected(locked.error());
  return read(**locked);
}

Result<std::vector<database::Transcription>> ReadHistory(Guarded<database::Database>& db) {
  return ReadLocked(
      db, [](database::Database& d) { return database::ListTranscriptions(d, kAllRows, 0); });
}

Result<std::vector<database::DailyStats>> ReadDailyStats(Guarded<database::Database>& db) {
  return ReadLocked(db, [](database::Database& d) { return database::ListDailyStats(d); });
}

}  // namespace

std::optional<std::string> AccessToken(account::SessionLock& session) {
  auto locked = session.Lock();
  if (!locked->tokens) return std::nullopt;
  // The string is copied before `locked` is destroyed, so the caller owns it without holding the
  // session lock.
  return locked->tokens->access_token;
}

Result<std::string> SyncNow(const SyncSources& sources) {
  auto token = AccessToken(sources.session);
  if (!token) return Fail(std::string(kNotLoggedIn));
  const SyncClient client{sources.backend, std::move(*token)};
  std::vector<std::string> lines;

  ASSIGN_OR_RETURN(auto rows, ReadHistory(sources.db));
  lines.push_back(Line(PushTranscriptions(client, rows),
                       fmt::format("Pushed {} transcriptions", rows.size()),
                       "Transcription sync failed: "));

  // When this read fails, the history has already been sent, although the caller sees just the
  // error.
  ASSIGN_OR_RETURN(auto record, ReadLocked(sources.db, [&](database::Database& d) {
                     return database::LoadSettings(d, sources.cipher);
                   }));
  lines.push_back(Line(PushSettings(client, record), "Settings synced", "Settings sync failed: "));

  ASSIGN_OR_RETURN(auto days, ReadDailyStats(sources.db));
  lines.push_back(Line(PushDailyStats(client, days),
                       fmt::format("Pushed {} daily stat entries", days.size()),
                       "Daily stats sync failed: "));

  // For example "Pushed 0 transcriptions; Settings synced; Pushed 3 daily stat entries"; an empty
  // history counts as a success without a request.
  return fmt::format("{}", fmt::join(lines, "; "));
}

void SettingsSyncTask(account::BackendConfig backend, std::string access_token,
                      const settings::Settings& saved) {
  const SyncClient client{std::move(backend), std::move(access_token)};
  if (auto pushed = PushSettings(client, saved); !pushed) {
    log::Console(log::kMain).warn("Settings cloud sync failed: {}", pushed.error().message);
  }
}

void AutoSyncTask(const SyncSources& sources) {
  auto token = AccessToken(sources.session);
  if (!token) return;
  const SyncClient client{sources.backend, std::move(*token)};

  auto rows = ReadHistory(sources.db);
  if (!rows) return;
  if (auto pushed = PushTranscriptions(client, *rows); !pushed) {
    log::Console(log::kMain).warn("Auto-sync transcriptions failed: {}", pushed.error().message);
  }

  auto days = ReadDailyStats(sources.db);
  if (!days) return;
  if (auto pushed = PushDailyStats(client, *days); !pushed) {
    log::Console(log::kMain).warn("Auto-sync daily stats failed: {}", pushed.error().message);
  }
}

void StartSettingsSync(const account::BackendConfig& backend, account::SessionLock& session,
                       TaskPool& tasks, const settings::Settings& saved) {
  auto locked = session.Lock();
  if (!locked->tokens) return;
  // The task gets its own copies, so the caller's objects may go away before it runs; `mutable`
  // lets the token be moved out, which makes the closure good for one call.
  tasks.Post([backend, token = locked->tokens->access_token, saved]() mutable {
    SettingsSyncTask(backend, std::move(token), saved);
  });
}

void StartAutoSync(const SyncSources& sources, TaskPool& tasks) {
  // This copies four references, not the objects behind them; the token is read when the task
  // runs.
  tasks.Post([sources] { AutoSyncTask(sources); });
}

}  // namespace talvex::sync
