#include "settings/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <tuple>

#include "records/settings_fields.h"

namespace talvex::settings {
namespace {

constexpr auto kFields = records::settings::SettingsFields<Settings>();

// The keys of the JSON forms, in record order.
constexpr auto kFieldNames = std::apply(
    [](const auto&... field) {
      return std::array<std::string_view, sizeof...(field)>{field.camel()...};
    },
    kFields);

std::string Describe(const Json& value) { return DescribeJsonValue(value, FloatText::kShortest); }

tl::unexpected<Error> InvalidType(const Json& value, std::string_view expected) {
  return Fail("invalid type: {}, expected {}", Describe(value), expected);
}

std::string OneOf(std::span<const std::string_view> texts) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

// One field's JSON value read into its member, by the member's type.
Result<void> ReadValue(const Json& value, std::string& out) {
  if (!value.is_string()) return InvalidType(value, "a string");
  out = value.get<std::string>();
  return Ok();
}

Result<void> ReadValue(const Json& value, bool& out) {
  if (!value.is_boolean()) return InvalidType(value, "a boolean");
  out = value.get<bool>();
  return Ok();
}

Result<void> ReadValue(const Json& value, std::uint32_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > kMax)
      return Fail("invalid value: {}, expected u32", Describe(value));
    out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    return Ok();
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > static_cast<std::int64_t>(kMax)) {
      return Fail("invalid value: {}, expected u32", Describe(value));
    }
    out = static_cast<std::uint32_t>(v);
    return Ok();
  }
  return InvalidType(value, "u32");
}

Result<std::size_t> VariantIndex(const std::string& text, std::span<const std::string_view> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return Fail("unknown variant `{}`, expected {}", text, OneOf(texts));
}

// An enum value: its text as a string, or an object with exactly one key, the text, holding null.
Result<std::size_t> ReadEnumIndex(const Json& value, std::span<const std::string_view> texts) {
  if (value.is_string()) return VariantIndex(value.get<std::string>(), texts);
  if (value.is_object()) {
    if (value.size() != 1) return Fail("invalid value: map, expected map with a single key");
    ASSIGN_OR_RETURN(auto index, VariantIndex(value.begin().key(), texts));
    if (!value.begin().value().is_null()) return InvalidType(value.begin().value(), "unit variant");
    return index;
  }
  return InvalidType(value, "string or map");
}

// An enum of the record; the members of other types have their own readers above.
template <typename E>
Result<void> ReadValue(const Json& value, E& out) {
  ASSIGN_OR_RETURN(auto index, ReadEnumIndex(value, EnumTexts<E>()));
  out = static_cast<E>(index);
  return Ok();
}

// One member's JSON value, by its type.
Json ValueJson(const std::string& value) { return value; }
Json ValueJson(bool value) { return value; }
Json ValueJson(std::uint32_t value) { return value; }
template <typename E>  // an enum of the record
Json ValueJson(E value) {
  return EnumText(value);
}

// Reads field `index` of the record from `value` into `out`.
Result<void> ReadField(std::size_t index, const Json& value, Settings& out) {
  Result<void> read = Ok();
  fields::Visit(kFields, index,
                [&](const auto& field) { read = ReadValue(value, out.*field.member); });
  return read;
}

}  // namespace

Json ToJson(const Settings& s) {
  Json out = Json::object();
  fields::ForEach(kFields,
                  [&](const auto& field) { out[field.camel()] = ValueJson(s.*field.member); });
  return out;
}

Result<Settings> FromJson(const Json& value) {
  Settings out;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < kFieldNames.size(); ++i) {
      RETURN_IF_ERROR(ReadField(i, value[i], out));
    }
    if (value.size() < kFieldNames.size()) {
      return Fail("invalid length {}, expected struct Settings with {} elements", value.size(),
                  kFieldNames.size());
    }
    if (value.size() > kFieldNames.size()) {
      return Fail("invalid length {}, expected fewer elements in array", value.size());
    }
    return out;
  }
  if (!value.is_object()) return InvalidType(value, "struct Settings");
  std::array<bool, kFieldNames.size()> seen{};
  // Keys are read in the order the object holds them; unknown keys are ignored. A parsed object
  // cannot hold a key twice, so the duplicate check only guards readers that keep duplicates.
  for (const auto& [key, field_value] : value.items()) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (kFieldNames[i] != key) continue;
      if (seen[i]) return Fail("duplicate field `{}`", key);
      seen[i] = true;
      RETURN_IF_ERROR(ReadField(i, field_value, out));
    }
  }
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (!seen[i]) return Fail("missing field `{}`", kFieldNames[i]);
  }
  return out;
}

std::optional<std::size_t> ParseStoredEnumIndex(std::string_view stored,
                                                std::span<const std::string_view> texts) {
  // The parser would skip a byte-order mark; a stored value never carries one.
  if (stored.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = ParseJson(stored);
  if (!value) return std::nullopt;
  auto index = ReadEnumIndex(*value, texts);
  if (!index) return std::nullopt;
  return *index;
}

bool ParseStoredBool(std::string_view stored) { return stored == "true"; }

std::string StoredBoolText(bool value) { return value ? "true" : "false"; }

std::optional<std::uint32_t> ParseStoredU32(std::string_view stored) {
  if (!stored.empty() && stored.front() == '+') stored.remove_prefix(1);
  if (stored.empty()) return std::nullopt;
  for (char c : stored) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  if (ec != std::errc() || end != stored.data() + stored.size()) return std::nullopt;
  return value;
}

}  // namespace talvex::settings
