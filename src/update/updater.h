// Updater: one check of the release manifest and the download, verification and install of the
// update it offers. Built afresh for every check from the built-in updater settings.
//
// Any thread. Network calls block the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_config.h"
#include "config/semver.h"
#include "update/installer.h"
#include "update/manifest.h"
#include "update/package_file.h"

namespace talvex::update {

// Called once per received piece of the package: its length in bytes, and the package's total
// length when the server announced one.
using ChunkFn = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

// The share received in percent: received / total * 100 in double precision, clamped to the
// range of an unsigned 32-bit integer and truncated; 0 when the total is unknown or 0.
std::uint32_t ProgressPercent(std::uint64_t received, std::optional<std::uint64_t> total);

// "404 Not Found": the status number followed by its reason phrase (the server's, or the
// standard one when the server sent none).
std::string StatusText(long status, std::string_view reason);

// The most a package may be when its server announces no length; with a Content-Length, that
// length is the bound.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;

// The last path component of a package address, its query and fragment dropped.
std::string PackageFileName(std::string_view url);

// The signature of `record`, checked with `key` before anything is downloaded: the global
// signature holds, and its trusted comment names the offered version ("version:1.0.1") and the
// package's file name ("file:talvex-1.0.1-linux-x86_64.tar.gz"), and that version is newer than
// `current`. A manifest cannot offer an older, validly signed package under a newer version.
Result<void> CheckSignedOffer(const UpdateRecord& record, std::string_view public_key,
                              const config::SemVer& current);

class Updater {
 public:
  // Fails when no endpoint is configured or the running platform cannot be determined.
  static Result<Updater> Build(const config::UpdaterConfig& config, config::SemVer current);

  // Fetches the manifest. Answers nothing when it offers no newer version than the running one;
  // an offer whose signature does not vouch for it (CheckSignedOffer) fails the check. The
  // endpoints are tried in order; the first that answers a manifest decides.
  Result<std::optional<UpdateRecord>> Check() const;

  // Downloads the package of `record` to a temporary file, calling `on_chunk` for every piece
  // received. A package past its announced length, or past kMaxPackageBytes without one, fails
  // "Failed to download the update: The answer is larger than {} bytes".
  Result<PackageFile> Download(const UpdateRecord& record, const ChunkFn& on_chunk) const;

  // Checks the offer's signature (CheckSignedOffer), downloads, verifies the minisign signature
  // over the exact bytes received with the configured public key, then unpacks, replaces `target`'s
  // files, restarts and ends the process. Nothing is unpacked or run before the signature holds.
  // Answers only when a step failed.
  Result<void> DownloadAndInstall(const UpdateRecord& record, const ChunkFn& on_chunk,
                                  const InstallTarget& target, const InstallHooks& hooks) const;

  const std::string& target_key() const { return target_key_; }

 private:
  Updater(config::UpdaterConfig config, config::SemVer current, std::string target_key)
      : config_(std::move(config)),
        current_(std::move(current)),
        target_key_(std::move(target_key)) {}

  Result<std::optional<UpdateRecord>> CheckEndpoint(const std::string& endpoint) const;

  config::UpdaterConfig config_;
  config::SemVer current_;
  std::string target_key_;
};

}  // namespace talvex::update
