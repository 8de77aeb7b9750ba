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

class Updater {
 public:
  // Fails when no endpoint is configured or the running platform cannot be determined.
  static Result<Updater> Build(const config::UpdaterConfig& config, config::SemVer current);

  // Fetches the manifest. Answers nothing when it offers no newer version than the running one.
  // The endpoints are tried in order; the first that answers a manifest decides.
  Result<std::optional<UpdateRecord>> Check() const;

  // Downloads the package of `record`, calling `on_chunk` for every piece received.
  Result<std::string> Download(const UpdateRecord& record, const ChunkFn& on_chunk) const;

  // Downloads, verifies the minisign signature over the exact bytes received with the configured
  // public key, then unpacks, replaces `target`'s files, restarts and ends the process. Nothing
  // is unpacked or run before the signature holds. Answers only when a step failed.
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
