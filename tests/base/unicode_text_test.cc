#include "base/unicode_text.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(UnicodeTextTest, LossyDecodingReplacesMaximalInvalidSubparts) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},                      // é stays
      {"a\xFF" "b", "a" + kBad + "b"},                        // a byte that never starts a character
      {"\xE2\x82", kBad},                                    // truncated three-byte sequence: one mark
      {"\xE2\x82" "x", kBad + "x"},                          // cut by an ASCII byte
      {"\xED\xA0\x80", kBad + kBad + kBad},                  // a surrogate is invalid byte by byte
      {"\xC0\xAF", kBad + kBad},                             // overlong form
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},       // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // an emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(text::Utf8Lossy(c.in), c.out) << c.in;
}

TEST(UnicodeTextTest, TrimsEveryWhiteSpaceCharacter) {
  EXPECT_EQ(text::TrimWhiteSpace(" \t\n hello world \r\n"), "hello world");
  // No-break space, ideographic space, line separator and next line count; a zero-width space
  // has no White_Space property and stays.
  EXPECT_EQ(text::TrimWhiteSpace("\xC2\xA0\xE3\x80\x80text\xE2\x80\xA8\xC2\x85"), "text");
  EXPECT_EQ(text::TrimWhiteSpace("\xE2\x80\x8Bzw"), "\xE2\x80\x8Bzw");
  EXPECT_EQ(text::TrimWhiteSpace("   "), "");
  EXPECT_EQ(text::TrimWhiteSpace(""), "");
}

TEST(UnicodeTextTest, FullLowercaseIsLocaleIndependent) {
  EXPECT_EQ(text::FullLowercase("BASE"), "base");
  EXPECT_EQ(text::FullLowercase("Medium"), "medium");
  EXPECT_EQ(text::FullLowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");          // ÉTÉ
  EXPECT_EQ(text::FullLowercase("\xC4\xB0"), "i\xCC\x87");                            // İ: full mapping
  EXPECT_EQ(text::FullLowercase("\xE2\x84\xAA" "EYBOARD"), "keyboard");              // Kelvin sign
  EXPECT_EQ(text::FullLowercase("\xC8\xBA\xC8\xBA\xC8\xBA"),                          // Ⱥ grows a byte
            "\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5");
}

TEST(UnicodeTextTest, AsciiCaseFoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"", ""},
      {"Bearer ", "bearer "},
      {"Content-Type: Text/HTML; Charset=UTF-8", "content-type: text/html; charset=utf-8"},
      {"AZaz09@[`{", "azaz09@[`{"},                      // the neighbours of A-Z stay
      {"ÃTÃ", "ÃtÃ"},        // ÉTÉ: only the ASCII letter changes
      {std::string("N\0UL", 4), std::string("n\0ul", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::AsciiLowercase(c.in), c.lower) << c.in;
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase(c.in, c.lower)) << c.in;
  }
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("content-length", "content-lengt"));
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("Ã", "Ã©"));  // É and é differ here
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("@", "`"));                // 0x40 and 0x60
}

}  // namespace
}  // namespace talvex
