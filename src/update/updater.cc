/*
 * Finds an update, checks that its signature belongs to it, downloads the package and installs it.
 * Check asks the endpoints in turn through CheckEndpoint, which returns a record only after
 * CheckSignedOffer has accepted it. DownloadAndInstall takes a record, repeats that check, and
 * passes the downloaded bytes to InstallAndRestart only once VerifyMinisign has accepted them.
 * Download by itself checks no signature, so its caller has to.
 */
#include "update/updater.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/http_client.h"
#include "update/minisign.h"
#include "update/platform.h"

namespace talvex::update {
namespace {

// Fills in when a response has no reason phrase, as with HTTP/2. An unlisted status gives "", and
// StatusText then prints the number alone.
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
  // Converting a double beyond the uint32 range is undefined, hence the clamp. It does not stop at
  // 100: 300 of 200 bytes gives 150.
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, kMax));
}

std::string StatusText(long status, std::string_view reason) {
  if (reason.empty()) reason = StandardReason(status);
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

std::string PackageFileName(std::string_view url) {
  // The query and fragment go first, because they may contain slashes: "/dl/a.tar.gz?x=/b" gives
  // "a.tar.gz". An address that ends in a slash gives an empty name.
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

Result<void> CheckSignedOffer(const UpdateRecord& record, std::string_view public_key,
                              const config::SemVer& current) {
  ASSIGN_OR_RETURN(const MinisignPublicKey key, MinisignPublicKey::Parse(public_key));
  ASSIGN_OR_RETURN(const MinisignSignature signature, MinisignSignature::Parse(record.signature));
  // Must come before any field is read, since until then the comment is unproven text.
  RETURN_IF_ERROR(VerifyTrustedComment(signature, key));
  const std::string_view comment = signature.trusted_comment;
  const auto version = TrustedCommentField(comment, "version");
  if (!version) return Fail("The update signature names no version");
  const auto signed_version = config::SemVer::Parse(*version);
  // Compares parsed versions, not their text; a signed version that does not parse fails as well.
  if (!signed_version || !(*signed_version == record.semver)) {
    return Fail("The update signature is for version {}, not {}", *version, record.version);
  }
  const std::string file = PackageFileName(record.url);
  // Ties the signature to the file name in the address; folder and host take no part.
  const auto signed_file = TrustedCommentField(comment, "file");
  if (!signed_file || *signed_file != file) {
    return Fail("The update signature is for {}, not {}", signed_file.value_or("no file"), file);
  }
  // An older release with its own valid signature passes the checks above and is stopped here. An
  // equal version is refused too.
  if (!(*signed_version > current)) {
    return Fail("The update {} is not newer than the running version {}", record.version,
                current.ToString());
  }
  return Ok();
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
  // Not newer is a success with an empty optional. It is decided before SelectTarget, so an
  // up-to-date program does not fail over a missing platform entry.
  if (!(manifest.semver > current_)) return std::optional<UpdateRecord>();
  ASSIGN_OR_RETURN(UpdateRecord record, SelectTarget(manifest, target_key_));
  if (!AllowedAddress(record.url, http::IsLoopback(endpoint))) {
    return Fail("The update package address must use https: {}", record.url);
  }
  RETURN_IF_ERROR(CheckSignedOffer(record, config_.pubkey, current_));
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::optional<UpdateRecord>> Updater::Check() const {
  // This error remains only when the endpoint list is empty.
  Result<std::optional<UpdateRecord>> result = Fail("Updater endpoints are not configured");
  for (const std::string& endpoint : config_.endpoints) {
    result = CheckEndpoint(endpoint);
    // An answer of "no update" also ends the search, so later endpoints are asked only after a
    // failure. When all fail, the last error is returned.
    if (result) break;
  }
  return result;
}

Result<PackageFile> Updater::Download(const UpdateRecord& record, const ChunkFn& on_chunk) const {
  http::Request request = GetRequest(record.url, !record.url.starts_with("https://"));
  request.headers = {{"Accept", "application/octet-stream"}};
  request.max_body_bytes = kMaxPackageBytes;
  auto created = PackageFile::Create();
  if (!created) return Fail("Failed to download the update: {}", created.error().message);
  PackageFile package = std::move(*created);
  std::optional<Error> write_error;
  // progress gets running totals and on_chunk gets the differences: 1000 then 1500 is passed on as
  // 1000 and 500. If the total falls, nothing is passed on and counting continues from the lower
  // value.
  std::uint64_t reported = 0;
  const http::BodySink sink = [&](std::span<const char> bytes) {
    auto appended = package.Append(bytes);
    if (!appended) write_error = appended.error();
    return appended.has_value();
  };
  const http::ProgressFn progress = [&](std::uint64_t received,
                                        std::optional<std::uint64_t> total) {
    if (on_chunk && received > reported) on_chunk(received - reported, total);
    reported = received;
  };
  auto response = http::Stream(request, sink, progress);
  // Tested first, so that a full disk is reported as such and not as a broken transfer.
  if (write_error) return Fail("Failed to download the update: {}", write_error->message);
  if (!response) return Fail("Failed to download the update: {}", response.error().message);
  // The body of an error response may already have been written; it disappears with package on
  // return.
  if (response->status < 200 || response->status >= 300) {
    return Fail("Download request failed with status: {}",
                StatusText(response->status, response->reason));
  }
  if (auto mapped = package.Map(); !mapped) {
    return Fail("Failed to download the update: {}", mapped.error().message);
  }
  return package;
}

Result<void> Updater::DownloadAndInstall(const UpdateRecord& record, const ChunkFn& on_chunk,
                                         const InstallTarget& target,
                                         const InstallHooks& hooks) const {
  // Repeated because the record comes from the caller; a mismatch fails before anything is
  // downloaded.
  RETURN_IF_ERROR(CheckSignedOffer(record, config_.pubkey, current_));
  ASSIGN_OR_RETURN(const PackageFile package, Download(record, on_chunk));
  // Checks the same mapped bytes that are installed next, and package keeps them mapped while
  // InstallAndRestart runs.
  RETURN_IF_ERROR(VerifyMinisign(package.bytes(), record.signature, config_.pubkey));
  return InstallAndRestart(package.bytes(), target, hooks);
}

}  // namespace talvex::update
