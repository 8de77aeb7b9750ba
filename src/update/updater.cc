#include "update/updater.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/http_client.h"
#include "update/minisign.h"
#include "update/platform.h"

namespace talvex::update {
namespace {

std::string_view StandardReason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Plain http only for a loopback address reached from a loopback endpoint (a test setup); a
// manifest fetched over https can only send us to https.
bool AllowedAddress(std::string_view url, bool endpoint_is_loopback) {
  if (url.substr(0, 8) == "https://") return true;
  return endpoint_is_loopback && http::IsLoopback(url) && url.substr(0, 7) == "http://";
}

http::Request GetRequest(const std::string& url, bool plain_http) {
  http::Request request;
  request.url = url;
  request.follow_redirects = true;
  request.allow_plain_http = plain_http;
  return request;
}

}  // namespace

std::uint32_t ProgressPercent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  const double percent = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, kMax));
}

std::string StatusText(long status, std::string_view reason) {
  if (reason.empty()) reason = StandardReason(status);
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

Result<Updater> Updater::Build(const config::UpdaterConfig& config, config::SemVer current) {
  RETURN_IF_ERROR(config::ValidateUpdaterConfig(config));
  ASSIGN_OR_RETURN(std::string target, RunningTarget());
  return Updater(config, std::move(current), std::move(target));
}

Result<std::optional<UpdateRecord>> Updater::CheckEndpoint(const std::string& endpoint) const {
  if (!AllowedAddress(endpoint, http::IsLoopback(endpoint))) {
    return Fail("The update endpoint must use https: {}", endpoint);
  }
  http::Request request = GetRequest(endpoint, !endpoint.starts_with("https://"));
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = std::chrono::seconds(15);
  request.stall_timeout = std::chrono::seconds(30);
  request.total_timeout = std::chrono::seconds(60);
  auto response = http::Perform(request);
  if (!response) return Fail("Failed to fetch the update manifest: {}", response.error().message);
  if (response->status < 200 || response->status >= 300) {
    return Fail("Update manifest request failed with status: {}",
                StatusText(response->status, response->reason));
  }
  ASSIGN_OR_RETURN(const Manifest manifest, ParseManifest(response->body));
  if (!(manifest.semver > current_)) return std::optional<UpdateRecord>();
  ASSIGN_OR_RETURN(UpdateRecord record, SelectTarget(manifest, target_key_));
  if (!AllowedAddress(record.url, http::IsLoopback(endpoint))) {
    return Fail("The update package address must use https: {}", record.url);
  }
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::optional<UpdateRecord>> Updater::Check() const {
  Result<std::optional<UpdateRecord>> result = Fail("Updater endpoints are not configured");
  for (const std::string& endpoint : config_.endpoints) {
    result = CheckEndpoint(endpoint);
    if (result) break;
  }
  return result;
}

Result<std::string> Updater::Download(const UpdateRecord& record, const ChunkFn& on_chunk) const {
  http::Request request = GetRequest(record.url, !record.url.starts_with("https://"));
  request.headers = {{"Accept", "application/octet-stream"}};
  std::string package;
  std::uint64_t reported = 0;
  const http::BodySink sink = [&](std::span<const char> bytes) {
    package.append(bytes.data(), bytes.size());
    return true;
  };
  const http::ProgressFn progress = [&](std::uint64_t received,
                                        std::optional<std::uint64_t> total) {
    if (on_chunk && received > reported) on_chunk(received - reported, total);
    reported = received;
  };
  auto response = http::Stream(request, sink, progress);
  if (!response) return Fail("Failed to download the update: {}", response.error().message);
  if (response->status < 200 || response->status >= 300) {
    return Fail("Download request failed with status: {}",
                StatusText(response->status, response->reason));
  }
  return package;
}

Result<void> Updater::DownloadAndInstall(const UpdateRecord& record, const ChunkFn& on_chunk,
                                         const InstallTarget& target,
                                         const InstallHooks& hooks) const {
  ASSIGN_OR_RETURN(const std::string package, Download(record, on_chunk));
  RETURN_IF_ERROR(VerifyMinisign(package, record.signature, config_.pubkey));
  return InstallAndRestart(package, target, hooks);
}

}  // namespace talvex::update
