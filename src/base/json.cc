#include "base/json.h"

#include <cstdint>

#include <fmt/format.h>

namespace talvex {

std::string DescribeJsonValue(const Json& value, FloatText floats) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return floats == FloatText::kJson ? fmt::format("floating point `{}`", DumpJson(value))
                                        : fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", DumpJson(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::object:
    case Json::value_t::discarded:
      break;
  }
  return "map";
}

}  // namespace talvex
