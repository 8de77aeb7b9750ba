// The sync pushes: copies of the settings, the whole history and the daily totals, each sent in
// one POST to the backend's sync functions with the signed-in user's access token.
//
// A push holds no lock, reads and changes no local state, logs nothing and emits no event; it
// answers success or its error text. The access token travels only in the Authorization header,
// and the settings' API key never leaves the machine. Any thread.
#pragma once

#include <string>
#include <vector>

#include "account/backend.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "database/history.h"
#include "settings/settings.h"

namespace talvex::sync {

// The connection of one trigger run: where the backend is and the access token copied out of
// the session before the run's first push. Owns copies of both, so a run in flight never reads
// state that might go away under it. One per run; never shared between runs.
struct SyncClient {
  account::BackendConfig backend;
  std::string access_token;
};

// apikey (the anonymous key) and Authorization ("Bearer " + token), in this order. The pushes
// add Content-Type with their body.
http::Headers SyncHeaders(const SyncClient& client);

// The bodies: the settings object without groqApiKey, its eight keys in ascending byte order;
// one record per history row and one per day, keys in their fixed order, every optional value
// written (null when absent).
Json SettingsBody(const settings::Settings& record);
Json ToSyncJson(const database::Transcription& row);
Json ToSyncJson(const database::DailyStats& day);

// POST /sync-settings; always sent. Fails with "Network error: {}" (no answer) or
// "Push settings failed: {}" with the body of a non-2xx answer.
Result<void> PushSettings(const SyncClient& client, const settings::Settings& record);
// POST /sync-transcriptions, the rows in the order given; nothing is sent for an empty list.
// Fails with "Network error: {}" or "Push transcriptions failed: {}".
Result<void> PushTranscriptions(const SyncClient& client,
                                const std::vector<database::Transcription>& rows);
// POST /sync-daily-stats, the days in the order given; nothing is sent for an empty list.
// Fails with "Network error: {}" or "Push daily stats failed: {}".
Result<void> PushDailyStats(const SyncClient& client,
                            const std::vector<database::DailyStats>& days);

}  // namespace talvex::sync
