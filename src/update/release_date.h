// ReleaseDate: the release date-time of an update manifest (RFC 3339), kept with the offset it
// was written with, and its display text "2025-02-15 10:30:00.0 +00:00:00".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::update {

struct ReleaseDate {
  std::int32_t year = 0;
  std::uint8_t month = 1, day = 1;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  // Parses "2025-02-15T10:30:00Z", "2025-02-15t10:30:00.25+02:00" and the like. Fails with a
  // description of what is wrong.
  static Result<ReleaseDate> Parse(std::string_view text);

  // Year (at least four digits), month and day; the hour without leading zero; minutes and
  // seconds of two digits; the fraction with as many digits as needed but at least one; the
  // offset as sign, hours, minutes and seconds: "2025-02-15 9:05:00.5 -03:30:00".
  std::string Text() const;
};

}  // namespace talvex::update
