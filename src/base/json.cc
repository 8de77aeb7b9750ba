/*
 * Checks and parses JSON text, and words JSON values for error texts. ParseJson scans the raw
 * characters with NestingWithin first and hands the text to the parser only when that passes;
 * DescribeJsonValue works on values already built.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <cstdint>

namespace talvex {

namespace {

// True when no array or object in `text` is nested deeper than `max_depth`. Only brackets outside
// strings count; whether the text is JSON at all is left to the parser.
bool NestingWithin(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so in `"\"["` the inner quote doesn't end the
      // string and the bracket isn't counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      // An unmatched closer takes depth below zero; the scan lets it through and the parser
      // rejects the text.
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  if (!NestingWithin(text, kMaxJsonDepth))
    return Fail("JSON nested deeper than {} levels", kMaxJsonDepth);
  // With exceptions off, a syntax error comes back as a discarded value, hence the check below.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Fail("invalid JSON");
  return value;
}

std::string DescribeJsonValue(const Json& value, FloatText floats) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // The parser stores 5 as unsigned and -5 as signed; separate cases keep values above the int64
    // range intact.
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return floats == FloatText::kJson ? fmt::format("floating point `{}`", DumpJson(value))
                                        : fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return fmt::format("string {}", DumpJson(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::object:
    case Json::value_t::discarded: break;
  }
  return "map";
}

}  // namespace talvex
