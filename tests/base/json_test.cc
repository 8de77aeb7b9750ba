/*
 * Checks which texts ParseJson accepts, above all its limit on nesting, and that DumpJson writes
 * keys in the order they were read. Refusals are told apart by their text: too deep, or not JSON.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace talvex {
namespace {

// Gives depth levels around inner, so Nested(2, '[', ']', "{}") is "[[{}]]", three levels deep.
std::string Nested(int depth, char open, char close, const std::string& inner = "") {
  return std::string(depth, open) + inner + std::string(depth, close);
}

TEST(ParseJsonTest, AcceptsNestingUpToTheBound) {
  struct Case {
    std::string text;
  } cases[] = {
      {Nested(kMaxJsonDepth, '[', ']')},
      {Nested(kMaxJsonDepth - 1, '[', ']', "{}")},
      // Brackets inside strings are text, escaped quotes included.
      {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}"},
      {R"({"version":"1.0","notes":["a","b"],"platforms":{"linux":{"url":"x"}}})"},
  };
  for (const auto& c : cases) {
    auto value = ParseJson(c.text);
    EXPECT_TRUE(value.has_value()) << c.text.substr(0, 80);
  }
}

TEST(ParseJsonTest, RefusesDeeperNestingBeforeBuildingAValue) {
  // The second text has one outer object and 64 inner ones, 65 levels in all. The last is never
  // closed, yet the answer is the depth error, so the depth is judged before the syntax as a
  // whole.
  for (const std::string& text : {
           Nested(kMaxJsonDepth + 1, '[', ']'), "{\"x\":" + Nested(kMaxJsonDepth, '{', '}') + "}",
           R"({"autoStart":true,"x":)" + Nested(100000, '[', ']') + "}",
           Nested(1000000, '[', ' '),  // never closed
       }) {
    auto value = ParseJson(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "JSON nested deeper than 64 levels");
  }
}

TEST(ParseJsonTest, RefusesTextThatIsNotJson) {
  for (const std::string text : {"", "{", "{\"a\":}", "[1,]", "nul", "\"unterminated"}) {
    auto value = ParseJson(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error().text(), "invalid JSON");
  }
}

TEST(ParseJsonTest, KeepsTheKeyOrder) {
  auto value = ParseJson(R"({"b":1,"a":2})");
  ASSERT_TRUE(value.has_value());
  // Keys sorted by name would put "a" first.
  EXPECT_EQ(DumpJson(*value), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace talvex
