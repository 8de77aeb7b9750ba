/*
 * Pins the text forms of the settings: the JSON record, the enum names and the single values kept
 * as stored text. Reading the JSON record is strict and answers with an exact message, whereas the
 * stored-text parsers for enums and numbers answer nullopt. FullRecord is the shared valid input,
 * which the tests reshape, extend or break in one place to tie each result to one cause.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "records/settings_fields.h"

namespace talvex::settings {
namespace {

// Turns each index into an enum value, so the enumerators must count up from 0 in the same order
// as EnumTexts. Reordering only one of the two makes this fail.
template <typename E>
void ExpectRoundTrip() {
  const auto texts = EnumTexts<E>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto value = static_cast<E>(i);
    EXPECT_EQ(EnumText(value), texts[i]);
    EXPECT_EQ(ParseEnum<E>(texts[i]), value);
    EXPECT_EQ(ParseStoredEnum<E>(StoredEnumText(value)), value) << texts[i];
  }
}

TEST(SettingsEnumTest, TextsRoundTripBothWays) {
  ExpectRoundTrip<WhisperModel>();
  ExpectRoundTrip<OverlayPosition>();
  ExpectRoundTrip<LLMProvider>();
  EXPECT_EQ(ParseEnum<OverlayPosition>("Bottom-Center"), std::nullopt);
  EXPECT_EQ(ParseEnum<OverlayPosition>("bottom_center"), std::nullopt);
  // The stored form is JSON text, so the quotes belong to the value.
  EXPECT_EQ(StoredEnumText(OverlayPosition::kBottomCenter), "\"bottom-center\"");
}

TEST(SettingsJsonTest, DefaultsInRecordOrder) {
  EXPECT_EQ(DumpJson(ToJson(Settings{})),
            R"({"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
            R"("whisperModel":"auto","llmCleanupEnabled":false,"llmProvider":"none",)"
            R"("groqApiKey":"","overlayPosition":"bottom-center","overlayDurationMs":3000,)"
            R"("autoStart":false})");
}

// Holds non-default values throughout; the duration 4294967295 is the largest a u32 can take.
Json FullRecord() {
  return Json::parse(R"({"hotkeyPushToTalk":"Ctrl+Q","hotkeyToggle":"Alt+T","whisperModel":"base",
    "llmCleanupEnabled":true,"llmProvider":"groq","groqApiKey":"gsk_1","overlayPosition":"center",
    "overlayDurationMs":4294967295,"autoStart":true})");
}

TEST(SettingsJsonTest, ReadsObjectAndArrayForms) {
  auto record = FromJson(FullRecord());
  ASSERT_TRUE(record) << record.error().message;
  // Every field differs from its default, so the round trips below show one written or read
  // wrongly.
  fields::ForEach(records::settings::SettingsFields<Settings>(), [&](const auto& field) {
    // A new field whose value in FullRecord equals its default fails here, since a reader that
    // skipped it would go unnoticed.
    EXPECT_NE((*record).*field.member, Settings{}.*field.member) << field.camel();
  });
  EXPECT_EQ(record->hotkey_push_to_talk, "Ctrl+Q");
  EXPECT_EQ(record->whisper_model, WhisperModel::kBase);
  EXPECT_EQ(record->llm_provider, LLMProvider::kGroq);
  EXPECT_EQ(record->overlay_position, OverlayPosition::kCenter);
  EXPECT_EQ(record->overlay_duration_ms, 4294967295u);
  EXPECT_TRUE(record->auto_start);
  EXPECT_EQ(FromJson(ToJson(*record)), record);

  const Json full = FullRecord();
  Json array = Json::array();
  // The array form has no names, so position decides. This relies on Json iterating in insertion
  // order; with sorted keys, autoStart would come first and the values would land in the wrong
  // fields.
  for (const auto& item : full) array.push_back(item);
  EXPECT_EQ(FromJson(array), record);

  Json extra = FullRecord();
  // Unknown keys are ignored, so a record with additional entries still loads.
  extra["theme"] = "dark";
  EXPECT_EQ(FromJson(extra), record);

  Json object_variant = FullRecord();
  // An enum may also be written as a map with its name as the single key and null as the value.
  object_variant["whisperModel"] = Json::parse(R"({"tiny":null})");
  ASSERT_TRUE(FromJson(object_variant));
  EXPECT_EQ(FromJson(object_variant)->whisper_model, WhisperModel::kTiny);
}

TEST(SettingsJsonTest, RefusalsNameTheProblem) {
  struct Case {
    std::string key;
    Json value;  // discarded = remove the key
    std::string reason;
  };
  // Each case spoils one key of a valid record. The number cases separate range from type: -1 and
  // 4294967296, one past the maximum, are integers with an invalid value, while 2.5 and "3000"
  // have an invalid type.
  const std::vector<Case> cases = {
      {"autoStart", Json(Json::value_t::discarded), "missing field `autoStart`"},
      {"hotkeyPushToTalk", Json(Json::value_t::discarded), "missing field `hotkeyPushToTalk`"},
      {"overlayPosition", "middle",
       "unknown variant `middle`, expected one of `top-right`, `top-left`, `top-center`, "
       "`bottom-right`, `bottom-left`, `bottom-center`, `center`"},
      {"whisperModel", "Base",
       "unknown variant `Base`, expected one of `auto`, `tiny`, `base`, `small`, `medium`, "
       "`turbo`, `large`"},
      {"llmProvider", 5, "invalid type: integer `5`, expected string or map"},
      {"llmProvider", Json::parse(R"({"none":null,"groq":null})"),
       "invalid value: map, expected map with a single key"},
      {"overlayDurationMs", -1, "invalid value: integer `-1`, expected u32"},
      {"overlayDurationMs", 4294967296, "invalid value: integer `4294967296`, expected u32"},
      {"overlayDurationMs", 2.5, "invalid type: floating point `2.5`, expected u32"},
      {"overlayDurationMs", "3000", "invalid type: string \"3000\", expected u32"},
      {"autoStart", nullptr, "invalid type: null, expected a boolean"},
      {"groqApiKey", 1, "invalid type: integer `1`, expected a string"},
  };
  // Starts from a fresh record each time, so one case cannot influence the next.
  for (const auto& c : cases) {
    Json input = FullRecord();
    if (c.value.is_discarded()) {
      input.erase(c.key);
    } else {
      input[c.key] = c.value;
    }
    auto record = FromJson(input);
    ASSERT_FALSE(record) << c.key;
    EXPECT_EQ(record.error().message, c.reason) << c.key;
  }
}

TEST(SettingsJsonTest, RefusesOtherShapes) {
  EXPECT_EQ(FromJson(Json("x")).error().message,
            "invalid type: string \"x\", expected struct Settings");
  EXPECT_EQ(FromJson(Json(nullptr)).error().message,
            "invalid type: null, expected struct Settings");
  Json short_array = Json::array({"Ctrl+Space", "Ctrl+Alt+Space"});
  EXPECT_EQ(FromJson(short_array).error().message,
            "invalid length 2, expected struct Settings with 9 elements");
  const Json full = FullRecord();
  Json long_array = Json::array();
  for (const auto& item : full) long_array.push_back(item);
  // Makes ten elements where nine are expected. Too many elements produce a different message from
  // too few.
  long_array.push_back(1);
  EXPECT_EQ(FromJson(long_array).error().message,
            "invalid length 10, expected fewer elements in array");
}

TEST(SettingsStoredTextTest, EnumsNeedTheirJsonText) {
  struct Case {
    std::string stored;
    std::optional<WhisperModel> expected;
  };
  // Whitespace around the JSON text is accepted, as is the map form. A bare word such as auto is
  // refused even though it names a variant, because without quotes it is not JSON. The result is
  // nullopt and not a default, so the caller must handle it.
  const std::vector<Case> cases = {
      {"\"base\"", WhisperModel::kBase},
      {" \t\"base\"\r\n", WhisperModel::kBase},
      {R"({"base":null})", WhisperModel::kBase},
      {"base", std::nullopt},
      {"auto", std::nullopt},
      {"\"Base\"", std::nullopt},
      {"\"base\" x", std::nullopt},
      {"\xEF\xBB\xBF\"base\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStoredEnum<WhisperModel>(c.stored), c.expected) << c.stored;
  }
}

TEST(SettingsStoredTextTest, DurationsAndFlags) {
  struct Case {
    std::string stored;
    std::optional<std::uint32_t> expected;
  };
  // One leading plus and leading zeros are allowed, so "007" gives 7, but surrounding spaces are
  // not, unlike with the enums above. The last value exceeds even 64 bits, so an overflow that
  // wrapped around would show up as a number.
  const std::vector<Case> cases = {
      {"+2500", 2500u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"0", 0u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"2500 ", std::nullopt},
      {" 2500", std::nullopt},
      {"25.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStoredU32(c.stored), c.expected) << c.stored;

  EXPECT_TRUE(ParseStoredBool("true"));
  // Only the exact lowercase word counts as true; other spellings read as false without an error.
  for (const char* stored : {"TRUE", "1", "True", " true", "yes", ""}) {
    EXPECT_FALSE(ParseStoredBool(stored)) << stored;
  }
}

}  // namespace
}  // namespace talvex::settings
