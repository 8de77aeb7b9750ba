/*
 * Checks how results chain, recover and hand errors on, using small fallible functions as links:
 * Half feeds the combinators, and Describe relays the failures of Found through the two macros.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace talvex {
namespace {

Result<int> Half(int value) {
  if (value % 2 != 0) return Fail("{} is odd", value);
  return value / 2;
}

TEST(ResultTest, ChainsAnswerResultsAndCarryTheFirstError) {
  EXPECT_EQ(Half(8).and_then(Half), Result<int>(2));
  // 6 halves to 3, so the second Half fails and its text comes out of the chain.
  EXPECT_EQ(Half(6).and_then(Half).error().text(), "3 is odd");
  EXPECT_EQ(Half(4).map([](int value) { return std::to_string(value); }), Result<std::string>("2"));
  EXPECT_EQ(Half(3).map_error([](const Error& e) { return "step: " + e.text(); }).error(),
            "step: 3 is odd");
  EXPECT_EQ(Half(3).or_else([](const Error&) -> Result<int> { return 0; }), Result<int>(0));

  const Result<void> ok = Ok();
  EXPECT_EQ(ok.and_then([] { return Half(10); }), Result<int>(5));
  const Result<void> failed = Fail("no");
  // Half(10) would succeed, so the text "no" shows that the first error was not replaced.
  EXPECT_EQ(failed.and_then([] { return Half(10); }).error().text(), "no");
}

Result<bool> Found(bool ok, bool found) {
  if (!ok) return Fail("lookup failed");
  return found;
}

Result<std::string> Describe(bool ok, bool found) {
  // A value of false is still a success: Found(true, false) must go on to "absent" instead of
  // returning early.
  ASSIGN_OR_RETURN(const bool present, Found(ok, found));
  RETURN_IF_ERROR(Found(ok, found));
  return present ? "present" : "absent";
}

TEST(ResultTest, BoolResultsPassThroughTheMacros) {
  EXPECT_EQ(Describe(true, false), Result<std::string>("absent"));
  EXPECT_EQ(Describe(true, true), Result<std::string>("present"));
  EXPECT_EQ(Describe(false, true).error().text(), "lookup failed");
}

}  // namespace
}  // namespace talvex
