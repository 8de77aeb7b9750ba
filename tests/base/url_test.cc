/*
 * Runs tables of addresses through the URL parser and of escaped strings through the percent
 * decoder. A parsed address is compared in its written-back form, so one string covers trimming,
 * case, dot segments, ports and escaping at once. Fragments get checks of their own, because an
 * empty one differs from none.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace talvex::url {
namespace {

TEST(UrlTest, ParsesAndWritesBackLikeTheStandard) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: not a valid absolute URL
  };
  // An https address gets a lower-case host, loses its default port and gains a root path, while a
  // talvex address keeps the case of its host and may have an empty path.
  const Case cases[] = {
      {"talvex://auth/callback", "talvex://auth/callback"},
      {"talvex://auth/callback#access_token=a b&x=<>",
       "talvex://auth/callback#access_token=a%20b&x=%3C%3E"},
      {"talvex://auth/callback#a=%41+b", "talvex://auth/callback#a=%41+b"},
      {"  talvex://auth/call\tback\n  ", "talvex://auth/callback"},
      {"TALVEX://auth/callback", "talvex://auth/callback"},
      {"talvex://AUTH/callback", "talvex://AUTH/callback"},
      {"talvex://auth", "talvex://auth"},
      {"talvex://auth/", "talvex://auth/"},
      {"talvex://auth/a/../b/./c", "talvex://auth/b/c"},
      {"talvex://auth/callback/more#x=1", "talvex://auth/callback/more#x=1"},
      {"talvex://auth/callback?next=a b#f", "talvex://auth/callback?next=a%20b#f"},
      {"talvex:opaque path", "talvex:opaque path"},
      {"talvex:/x", "talvex:/x"},
      {"talvex:///path", "talvex:///path"},
      {"talvex://h\xC3\xA9st/p", "talvex://h%C3%A9st/p"},
      {"talvex://ho st/", nullptr},
      {"talvex://a<b/", nullptr},
      {"https://Example.COM:443/a\\b?q='#f", "https://example.com/a/b?q=%27#f"},
      {"https://example.com", "https://example.com/"},
      {"http://127.1:8080", "http://127.0.0.1:8080/"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"https://", nullptr},
      {"https://h:99999/", nullptr},
      {"no-scheme", nullptr},
      {"1abc:x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = ParseAbsoluteUrl(c.input);
    if (c.href == nullptr) {
      // The message is evaluated only when the expectation fails, and then url does hold a value.
      EXPECT_FALSE(url.has_value()) << url->href;
    } else {
      // A failure here leaves the whole test, so the cases after it are not run.
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href, c.href);
    }
  }
  EXPECT_EQ(ParseAbsoluteUrl("talvex://auth/callback#")->fragment, "");
  EXPECT_FALSE(ParseAbsoluteUrl("talvex://auth/callback")->fragment.has_value());
}

TEST(UrlTest, PercentDecodingTakesOnlyWholeEscapes) {
  struct Case {
    // These are std::string so that the zero byte decoded from %00 counts as content instead of
    // ending the text.
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%41%62%2f", "Ab/"},
      {"a%20b", "a b"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%00", std::string(1, '\0')},
      {"%FF", "\xFF"},       // any byte, not only UTF-8
      {"100%", "100%"},      // nothing after the sign
      {"%4", "%4"},          // one digit only
      {"%G1%1G", "%G1%1G"},  // not hex digits
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace talvex::url
