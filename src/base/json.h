// The JSON value type of the whole program. Objects keep their keys in insertion order, because
// every record on the wire and in files has a fixed key order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced with U+FFFD instead of failing.
inline std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The deepest nesting of arrays and objects accepted in text from outside the program. Every
// record the program reads is a few levels deep; the bound keeps the recursive copy, comparison
// and dump of a parsed value far from the end of the stack, whoever wrote the text.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text from outside the program: a file, a server's answer, a page's message.
// Fails with "JSON nested deeper than 64 levels" before any value is built when the text nests
// beyond kMaxJsonDepth, and with "invalid JSON" when it is not JSON.
Result<Json> ParseJson(std::string_view text);

// The value, or null when there is none.
template <typename T>
Json OptionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// How the JSON readers name a value that did not fit, in their error texts: `null`,
// `boolean `true``, `integer `5``, `floating point `1.5``, `string "x"`, `sequence`, `map`.
// Floats are written either as the JSON text (`1.0`) or as the shortest number (`1`): the
// command arguments and the settings record each keep their own, long-standing form.
enum class FloatText { kJson, kShortest };
std::string DescribeJsonValue(const Json& value, FloatText floats);

}  // namespace talvex
