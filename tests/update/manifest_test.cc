/*
 * Checks how manifest text becomes the update record of one platform, and how that record is
 * written out again as JSON. The tests start from one valid manifest, change a field where the
 * case asks for it, and send it through Select, which prints, parses and picks in one go. An error
 * from either step comes back as the same kind of result.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace talvex::update {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";

Json FullManifest() {
  // Two platforms are listed with different addresses and signatures, so a wrong pick would show
  // in both fields.
  return Json::parse(R"({
    "version": "1.0.1",
    "notes": "Faster start",
    "pub_date": "2025-02-15T10:30:00Z",
    "platforms": {
      "windows-x86_64": {"signature": "d2lu", "url": "https://example.test/win.exe"},
      "linux-x86_64": {"signature": "bGludXg=", "url": "https://example.test/linux.tar.gz"}
    }
  })");
}

Result<UpdateRecord> Select(const Json& manifest) {
  // Returns early with the parser's error, so SelectTarget sees only a manifest that parsed.
  ASSIGN_OR_RETURN(const Manifest parsed, ParseManifest(manifest.dump()));
  return SelectTarget(parsed, kTarget);
}

TEST(ManifestTest, ReadsTheEntryOfThePlatformAndWritesUpdateInfo) {
  auto record = Select(FullManifest());
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(record->version, "1.0.1");
  EXPECT_EQ(record->url, "https://example.test/linux.tar.gz");
  EXPECT_EQ(record->signature, "bGludXg=");
  // Comparing the whole text fixes the order of the keys as well as the values. The date is
  // reprinted: "Z" becomes "+00:00:00" and the seconds gain ".0".
  EXPECT_EQ(
      UpdateInfoJson(*record).dump(),
      R"({"version":"1.0.1","body":"Faster start","date":"2025-02-15 10:30:00.0 +00:00:00"})");
  EXPECT_EQ(UpdateAvailableJson(*record).dump(), R"({"version":"1.0.1","body":"Faster start"})");
}

TEST(ManifestTest, MissingOrNullNotesAndDateAreNull) {
  // A field that is absent and one that is null must give the same output, an explicit null and
  // not a left-out key.
  for (const bool use_null : {false, true}) {
    Json manifest = FullManifest();
    if (use_null) {
      manifest["notes"] = nullptr;
      manifest["pub_date"] = nullptr;
    } else {
      manifest.erase("notes");
      manifest.erase("pub_date");
    }
    auto record = Select(manifest);
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(UpdateInfoJson(*record).dump(), R"({"version":"1.0.1","body":null,"date":null})");
    EXPECT_EQ(UpdateAvailableJson(*record).dump(), R"({"version":"1.0.1","body":null})");
  }
}

TEST(ManifestTest, LeadingVIsDropped) {
  Json manifest = FullManifest();
  manifest["version"] = "v2.0.0-rc.1";
  auto record = Select(manifest);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version, "2.0.0-rc.1");
  // The pre-release is split at its dots, so "rc.1" becomes "rc" and "1", without the "v" or the
  // core version.
  EXPECT_EQ(record->semver.pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(ManifestTest, RefusesBrokenManifests) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string error_part;
  } cases[] = {
      {"no version", [](Json& m) { m.erase("version"); }, "has no \"version\""},
      {"version not text", [](Json& m) { m["version"] = 101; }, "\"version\" is not a string"},
      {"version not semver", [](Json& m) { m["version"] = "1.0"; }, "Invalid version"},
      {"notes not text", [](Json& m) { m["notes"] = Json::array(); }, "\"notes\" is not a string"},
      {"bad date", [](Json& m) { m["pub_date"] = "yesterday"; }, "Invalid release date"},
      {"no platforms", [](Json& m) { m.erase("platforms"); }, "no \"platforms\" object"},
      {"no entry", [](Json& m) { m["platforms"].erase("linux-x86_64"); },
       "no entry for platform linux-x86_64"},
      {"no signature", [](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); },
       "platform linux-x86_64 has no \"signature\""},
      {"empty signature", [](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; },
       "platform linux-x86_64 has no \"signature\""},
      {"no url", [](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); },
       "platform linux-x86_64 has no \"url\""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so every case has exactly one fault and the order of the table
    // does not matter.
    Json manifest = FullManifest();
    c.change(manifest);
    auto record = Select(manifest);
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_NE(record.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << record.error().text();
  }
  // Given as raw text, because Select prints a Json value and could not produce text that is not
  // JSON. The second text is valid JSON but an array, not an object.
  EXPECT_FALSE(ParseManifest("{not json").has_value());
  EXPECT_FALSE(ParseManifest("[1,2]").has_value());
}

}  // namespace
}  // namespace talvex::update
