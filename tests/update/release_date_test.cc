/*
 * Checks that RFC 3339 dates are read and printed in the updater's own text form, and that
 * malformed ones are refused with a message.
 */
#include "update/release_date.h"

#include <gtest/gtest.h>

namespace talvex::update {
namespace {

TEST(ReleaseDateTest, PrintsTheDateWithFractionAndOffset) {
  // The hour loses its leading zero (09 becomes 9) while minutes and seconds keep theirs. The
  // fraction drops trailing zeros but keeps at least one digit: .120 gives .12, none gives .0. The
  // offset gains seconds, and the time is not shifted to UTC.
  struct Case {
    std::string_view rfc3339;
    std::string_view text;
  } cases[] = {
      {"2025-02-15T10:30:00Z", "2025-02-15 10:30:00.0 +00:00:00"},
      {"2025-02-15T09:05:07Z", "2025-02-15 9:05:07.0 +00:00:00"},
      {"2025-02-15T00:00:00z", "2025-02-15 0:00:00.0 +00:00:00"},
      {"2025-02-15t23:59:59.5+02:00", "2025-02-15 23:59:59.5 +02:00:00"},
      {"2025-02-15T10:30:00.120-05:30", "2025-02-15 10:30:00.12 -05:30:00"},
      {"2025-02-15T10:30:00.000000001Z", "2025-02-15 10:30:00.000000001 +00:00:00"},
      {"2024-02-29 10:30:00+00:00", "2024-02-29 10:30:00.0 +00:00:00"},
      {"0999-01-01T01:00:00Z", "0999-01-01 1:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto date = ReleaseDate::Parse(c.rfc3339);
    ASSERT_TRUE(date.has_value()) << c.rfc3339 << ": " << date.error().text();
    EXPECT_EQ(date->Text(), c.text) << c.rfc3339;
  }
}

TEST(ReleaseDateTest, RefusesMalformedDates) {
  // Covers well-formed text with impossible values, such as month 13 or hour 24, as well as wrong
  // forms.
  for (std::string_view text :
       {"", "2025-02-15", "2025-02-15T10:30Z", "2025-02-15T10:30:00", "2025-13-01T00:00:00Z",
        "2025-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2025-02-15T24:00:00Z",
        "2025-02-15T10:30:00.Z", "2025-02-15T10:30:00+0200", "2025-02-15T10:30:00Z trailing",
        "15/02/2025 10:30"}) {
    auto date = ReleaseDate::Parse(text);
    EXPECT_FALSE(date.has_value()) << text;
    // EXPECT_FALSE does not stop the test, and error() may be read only when parsing failed.
    if (!date) {
      EXPECT_NE(date.error().text().find("Invalid release date"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace talvex::update
