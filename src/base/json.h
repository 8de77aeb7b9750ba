// The JSON value type of the whole program. Objects keep their keys in insertion order, because
// every record on the wire and in files has a fixed key order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace talvex {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced with U+FFFD instead of failing.
inline std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace talvex
