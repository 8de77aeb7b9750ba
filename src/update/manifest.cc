/*
 * Turns the text of a release manifest into an offer for one platform, and an offer into JSON.
 * ParseManifest checks the fields that hold for the whole release and keeps the platforms object
 * without looking inside it; SelectTarget then reads just the entry for the given target and joins
 * it with the release fields. A malformed entry for another platform therefore does not make the
 * manifest fail. The two small readers decide how a missing, null or mistyped field is treated.
 */
#include "update/manifest.h"

namespace talvex::update {
namespace {

// Missing and null both give an empty optional, while an empty string is kept as a value; another
// JSON type is an error.
Result<std::optional<std::string>> OptionalText(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Fail("Invalid update manifest: \"{}\" is not a string", key);
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> RequiredText(const Json& object, std::string_view key, std::string_view where) {
  ASSIGN_OR_RETURN(auto value, OptionalText(object, key));
  // An empty string counts as missing here, which is why ParseManifest can call front() on the
  // version.
  if (!value || value->empty()) {
    return Fail("Invalid update manifest: {} has no \"{}\"", where, key);
  }
  return std::move(*value);
}

}  // namespace

Result<Manifest> ParseManifest(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return Fail("Invalid update manifest: {}", parsed.error().message);
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return Fail("Invalid update manifest: not a JSON object");

  Manifest record;
  ASSIGN_OR_RETURN(record.version, RequiredText(manifest, "version", "the manifest"));
  // Drops a single "v" before parsing: "v1.0.1" is stored as "1.0.1", the text that later goes
  // into messages and JSON.
  if (record.version.front() == 'v') record.version.erase(0, 1);
  auto semver = config::SemVer::Parse(record.version);
  if (!semver) return Fail("Invalid update manifest: {}", semver.error().message);
  record.semver = std::move(*semver);
  ASSIGN_OR_RETURN(record.notes, OptionalText(manifest, "notes"));
  ASSIGN_OR_RETURN(auto pub_date, OptionalText(manifest, "pub_date"));
  if (pub_date) {
    auto date = ReleaseDate::Parse(*pub_date);
    if (!date) return Fail("Invalid update manifest: {}", date.error().message);
    record.date = *date;
  }

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return Fail("Invalid update manifest: no \"platforms\" object");
  }
  // Copied, because the parsed document ends with this function.
  record.platforms = *platforms;
  return record;
}

Result<UpdateRecord> SelectTarget(const Manifest& manifest, std::string_view target) {
  const auto entry = manifest.platforms.find(target);
  if (entry == manifest.platforms.end() || !entry->is_object()) {
    return Fail("The update manifest has no entry for platform {}", target);
  }
  UpdateRecord record{.version = manifest.version,
                      .semver = manifest.semver,
                      .notes = manifest.notes,
                      .date = manifest.date};
  const std::string where = "platform " + std::string(target);
  ASSIGN_OR_RETURN(record.signature, RequiredText(*entry, "signature", where));
  ASSIGN_OR_RETURN(record.url, RequiredText(*entry, "url", where));
  return record;
}

Json UpdateInfoJson(const UpdateRecord& record) {
  Json info = Json::object();
  info["version"] = record.version;
  info["body"] = OptionalJson(record.notes);
  info["date"] = record.date ? Json(record.date->Text()) : Json(nullptr);
  return info;
}

Json UpdateAvailableJson(const UpdateRecord& record) {
  Json payload = Json::object();
  payload["version"] = record.version;
  payload["body"] = OptionalJson(record.notes);
  return payload;
}

}  // namespace talvex::update
