// The release manifest served at the update endpoint:
//   {"version": "1.0.1", "notes": "...", "pub_date": "2025-02-15T10:30:00Z",
//    "platforms": {"linux-x86_64": {"signature": "<base64 of the .minisig file>",
//                                   "url": "https://.../talvex-1.0.1-linux-x86_64.tar.gz"}}}
// `notes` and `pub_date` may be missing or null; `version` may carry a leading "v".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/semver.h"
#include "update/release_date.h"

namespace talvex::update {

// The manifest as read, before a platform is chosen.
// (clang-tidy's exception-escape check reports the implicit constructors of any struct with a
// Json member, even one with nothing else; nothing here throws.)
struct Manifest {       // NOLINT(bugprone-exception-escape)
  std::string version;  // as offered, without a leading "v"
  config::SemVer semver;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  Json platforms;  // an object: target -> {"signature", "url"}
};

// What a check found for the running platform.
struct UpdateRecord {
  std::string version;  // as offered, without a leading "v"
  config::SemVer semver;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  std::string url;
  std::string signature;
};

// Parses the manifest text. Fails with a description of what is missing or malformed.
Result<Manifest> ParseManifest(std::string_view text);

// The offer for `target`; fails when the manifest has no usable entry for it.
Result<UpdateRecord> SelectTarget(const Manifest& manifest, std::string_view target);

// `UpdateInfo`: {"version", "body", "date"}, body and date null when the manifest has none.
Json UpdateInfoJson(const UpdateRecord& record);

// Payload of `update_available`: {"version", "body"}.
Json UpdateAvailableJson(const UpdateRecord& record);

}  // namespace talvex::update
