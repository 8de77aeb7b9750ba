/*
 * Feeds version texts to SemVer::Parse and checks the parts it yields, the text ToString gives
 * back and the order of two parsed versions. Texts that must parse go through V in the ordering
 * tests, so these read as plain comparisons; texts that must be refused go to SemVer::Parse
 * directly, since V would report them as failures.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::config {
namespace {

// A text that does not parse is recorded as a failure with its error, and the default SemVer
// stands in for it so that the calling test can go on.
SemVer V(const std::string& text) {
  auto parsed = SemVer::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().text());
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, ParsesTheProgramVersion) {
  SemVer v = V("1.0.0-beta.4");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"beta", "4"}));
  EXPECT_EQ(v.build, "");
  EXPECT_EQ(v.ToString(), "1.0.0-beta.4");
}

// The last text holds 2^64 - 1, the largest number a 64-bit field can store; the number one above
// it is among the rejected texts below.
TEST(SemVerTest, RoundTripsBuildMetadataAndHyphens) {
  for (const char* text : {"0.0.0", "10.20.30", "1.0.0-alpha-1.x-y", "1.2.3+build.007",
                           "1.2.3-rc.1+sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_EQ(V(text).ToString(), text);
  }
}

TEST(SemVerTest, RejectsMalformedTexts) {
  for (const char* text : {"",
                           "1",
                           "1.0",
                           "1.0.0.0",
                           "01.0.0",
                           "1.00.0",
                           "1.0.01",
                           "1.0.0-",
                           "1.0.0-beta..4",
                           "1.0.0-beta.04",
                           "1.0.0-beta.",
                           "1.0.0+",
                           "1.0.0+a..b",
                           "1.0.0-be_ta",
                           "v1.0.0",
                           " 1.0.0",
                           "1.0.0 ",
                           "1.-1.0",
                           "+1.0.0",
                           "1.0.x",
                           "18446744073709551616.0.0",
                           "1..0"}) {
    EXPECT_FALSE(SemVer::Parse(text).has_value()) << text;
  }
}

// A leading zero is refused only where a pre-release identifier is all digits: "04" fails above,
// while "00x" has a letter and "0" is a single digit.
TEST(SemVerTest, LeadingZerosAreAllowedInBuildAndAlphanumericIdentifiers) {
  EXPECT_TRUE(SemVer::Parse("1.0.0-0a.00x").has_value());
  EXPECT_TRUE(SemVer::Parse("1.0.0+001").has_value());
  EXPECT_TRUE(SemVer::Parse("1.0.0-0").has_value());
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const std::vector<std::string> ascending = {"0.9.99",           "1.0.0-0",       "1.0.0-2",
                                              "1.0.0-10",         "1.0.0-alpha",   "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta", "1.0.0-beta",    "1.0.0-beta.2",
                                              "1.0.0-beta.4",     "1.0.0-beta.10", "1.0.0-beta.11",
                                              "1.0.0-beta.x",     "1.0.0-rc.1",    "1.0.0",
                                              "1.0.1-alpha",      "1.0.1",         "1.2.0",
                                              "1.10.0",           "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    // Both directions and the equal pair are covered, with the indexes giving the expected order:
    // "1.0.0-2" at 2 is less than "1.0.0-10" at 3, which a comparison as text would turn round.
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto order = V(ascending[i]) <=> V(ascending[j]);
      EXPECT_EQ(order, i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemVerTest, BuildMetadataIsIgnoredInComparisons) {
  EXPECT_EQ(V("1.0.0-beta.4+a"), V("1.0.0-beta.4+b"));
  EXPECT_EQ(V("1.0.0+x") <=> V("1.0.0"), std::strong_ordering::equal);
  EXPECT_LT(V("1.0.0-beta.4+zzz"), V("1.0.0-beta.10"));
}

TEST(SemVerTest, UppercaseSortsBeforeLowercaseAsAsciiText) {
  EXPECT_LT(V("1.0.0-Beta"), V("1.0.0-alpha"));
  EXPECT_LT(V("1.0.0-a-b"), V("1.0.0-a0"));  // '-' is below '0' in ASCII
}

}  // namespace
}  // namespace talvex::config
