/*
 * Reads a date-time from left to right and writes it back in a fixed layout. Parse moves one
 * position through the text with ReadDigits and Expect, which advance it only on success, and
 * rejects anything left over at the end. The ranges of date and time are checked once the whole
 * text has been read. The fields stay in the written offset and are not converted to UTC.
 */
#include "update/release_date.h"

#include <fmt/format.h>

#include <cstdlib>

namespace talvex::update {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<ReleaseDate> ReleaseDate::Parse(std::string_view text) {
  auto invalid = [&](std::string_view what) {
    return Fail("Invalid release date \"{}\": {}", text, what);
  };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day)) {
    return invalid("expected YYYY-MM-DD");
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return invalid("expected a time after the date");
  }
  ++pos;
  if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, second)) {
    return invalid("expected HH:MM:SS");
  }
  std::uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Weight of the first digit in nanoseconds: ".25" gives 2 * 100000000 + 5 * 10000000 =
    // 250000000. After the ninth digit the weight is 0, so a longer fraction cannot overflow the
    // sum.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && IsDigit(text[pos])) {
      nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;  // digits past 9 dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return invalid("expected digits after the decimal point");
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours = 0, offset_minutes = 0;
    if (!ReadDigits(text, pos, 2, offset_hours) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return invalid("expected an offset +HH:MM");
    }
    // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600; the sign covers the minutes too.
    offset = sign * (offset_hours * 3600 + offset_minutes * 60);
  } else {
    return invalid("expected Z or an offset");
  }
  if (pos != text.size()) return invalid("unexpected text after the offset");
  // The month is tested before DaysInMonth uses it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return invalid("no such day");
  }
  // Second 60 is let through, as RFC 3339 has it for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return invalid("no such time");

  ReleaseDate date;
  date.year = year;
  date.month = static_cast<std::uint8_t>(month);
  date.day = static_cast<std::uint8_t>(day);
  date.hour = static_cast<std::uint8_t>(hour);
  date.minute = static_cast<std::uint8_t>(minute);
  date.second = static_cast<std::uint8_t>(second);
  date.nanosecond = nanosecond;
  date.offset_seconds = offset;
  return date;
}

std::string ReleaseDate::Text() const {
  // Padding to nine digits keeps leading zeros: 50000000 becomes "050000000" and then "05". Zero
  // shrinks to "0", as the last remaining digit is not removed.
  std::string fraction = fmt::format("{:09}", nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const char sign = offset_seconds < 0 ? '-' : '+';
  // Split without the sign, which is printed once: 12600 gives 3 hours, 210 % 60 = 30 minutes and
  // 0 seconds.
  const int offset = std::abs(offset_seconds);
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, month, day,
                     hour, minute, second, fraction, sign, offset / 3600, offset / 60 % 60,
                     offset % 60);
}

}  // namespace talvex::update
