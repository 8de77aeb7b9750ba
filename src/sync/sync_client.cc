#include "sync/sync_client.h"

#include <map>
#include <string_view>

#include "database/record_fields.h"
#include "records/settings_fields.h"

namespace talvex::sync {
namespace {

// Sends `body` once and maps the outcome: "Network error: {}" when no answer came, otherwise
// success for 2xx and `failure_prefix` followed by the answer's body for any other status.
Result<void> Post(const SyncClient& client, std::string_view path, const Json& body,
                  std::string_view failure_prefix) {
  http::Headers headers = SyncHeaders(client);
  headers.emplace_back("Content-Type", "application/json");
  auto response =
      account::SendToBackend("POST", client.backend.FunctionsUrl() + std::string(path),
                             std::move(headers), DumpJson(body), client.backend.sync_limits);
  if (!response) return Fail("Network error: {}", response.error().message);
  if (response->status >= 200 && response->status <= 299) return Ok();
  return Fail("{}{}", failure_prefix, account::BodyText(*response));
}

}  // namespace

http::Headers SyncHeaders(const SyncClient& client) {
  return account::UserHeaders(client.backend, client.access_token);
}

Json SettingsBody(const settings::Settings& record) {
  // A sorted map gives the keys in ascending byte order; the API key is not synced.
  const Json whole = settings::ToJson(record);
  std::map<std::string, Json> sorted;
  for (const auto& [key, value] : whole.items()) {
    if (key != records::settings::kGroqApiKey.camel) sorted.emplace(key, value);
  }
  Json body = Json::object();
  for (auto& [key, value] : sorted) body[key] = std::move(value);
  return body;
}

// The row's identity goes last in the body, after its fields.
Json ToSyncJson(const database::Transcription& row) {
  Json out = Json::object();
  fields::AddJson(out, row, database::kTranscriptionFields, fields::Keys::kCamel,
                  /*first_last=*/true);
  return out;
}

Json ToSyncJson(const database::DailyStats& day) {
  return fields::ToJson(day, database::kDailyStatsFields, fields::Keys::kCamel);
}

Result<void> PushSettings(const SyncClient& client, const settings::Settings& record) {
  return Post(client, "/sync-settings", SettingsBody(record), "Push settings failed: ");
}

Result<void> PushTranscriptions(const SyncClient& client,
                                const std::vector<database::Transcription>& rows) {
  if (rows.empty()) return Ok();
  Json body = Json::array();
  for (const auto& row : rows) body.push_back(ToSyncJson(row));
  return Post(client, "/sync-transcriptions", body, "Push transcriptions failed: ");
}

Result<void> PushDailyStats(const SyncClient& client,
                            const std::vector<database::DailyStats>& days) {
  if (days.empty()) return Ok();
  Json body = Json::array();
  for (const auto& day : days) body.push_back(ToSyncJson(day));
  return Post(client, "/sync-daily-stats", body, "Push daily stats failed: ");
}

}  // namespace talvex::sync
