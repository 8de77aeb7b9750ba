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
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},  // é stays
      {"a\xFF"
       "b",
       "a" + kBad + "b"},  // a byte that never starts a character
      {"\xE2\x82", kBad},  // truncated three-byte sequence: one mark
      {"\xE2\x82"
       "x",
       kBad + "x"},                                     // cut by an ASCII byte
      {"\xED\xA0\x80", kBad + kBad + kBad},             // a surrogate is invalid byte by byte
      {"\xC0\xAF", kBad + kBad},                        // overlong form
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // an emoji stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Utf8Lossy(c.in), c.out) << c.in;
    // Step by step the decoder gives the same characters.
    std::string stepped;
    for (std::size_t i = 0; i < c.in.size();)
      text::AppendUtf8(stepped, text::NextCodePoint(c.in, i));
    EXPECT_EQ(stepped, c.out) << c.in;
  }
}

TEST(UnicodeTextTest, DecodesNamedCharacterSets) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string charset, in, out;
  } cases[] = {
      {"",
       "a\xFF"
       "b",
       "a" + kBad + "b"},  // no name: UTF-8
      {"utf-8", "h\xC3\xA9", "h\xC3\xA9"},
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"latin1", "\xFF", "\xC3\xBF"},
      {"us-ascii", "a\x80", "a" + kBad},
      {"windows-1252", "\x80 \x93q\x94", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"utf-16le", std::string("h\0i\0", 4), "hi"},
      {"shift_jis", "\x83\x65\x83\x58\x83\x67", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      {"shift_jis", "a\x80", "a" + kBad},                          // its own substitute is not used
      {"x-unknown-set", "caf\xC3\xA9\xFF", "caf\xC3\xA9" + kBad},  // unknown: UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::DecodeCharset(c.in, c.charset), c.out) << c.charset << ": " << c.in;
  }
}

TEST(UnicodeTextTest, RecognisesWellFormedUtf8) {
  for (const char* good : {"", "plain", "h\xC3\xA9llo", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}) {
    EXPECT_TRUE(text::IsValidUtf8(good)) << good;
  }
  for (const char* bad : {"a\xFF", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(text::IsValidUtf8(bad)) << bad;
  }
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
  EXPECT_EQ(text::FullLowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(text::FullLowercase("\xC4\xB0"), "i\xCC\x87");                   // İ: full mapping
  EXPECT_EQ(text::FullLowercase("\xE2\x84\xAA"
                                "EYBOARD"),
            "keyboard");                                      // Kelvin sign
  EXPECT_EQ(text::FullLowercase("\xC8\xBA\xC8\xBA\xC8\xBA"),  // Ⱥ grows a byte
            "\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5");
}

TEST(UnicodeTextTest, AsciiCaseFoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"", ""},
      {"Bearer ", "bearer "},
      {"Content-Type: Text/HTML; Charset=UTF-8", "content-type: text/html; charset=utf-8"},
      {"AZaz09@[`{", "azaz09@[`{"},  // the neighbours of A-Z stay
      {"ÃTÃ", "ÃtÃ"},    // ÉTÉ: only the ASCII letter changes
      {std::string("N\0UL", 4), std::string("n\0ul", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::AsciiLowercase(c.in), c.lower) << c.in;
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase(c.in, c.lower)) << c.in;
  }
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("content-length", "content-lengt"));
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("Ã", "Ã©"));  // É and é differ here
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("@", "`"));      // 0x40 and 0x60
}

}  // namespace
}  // namespace talvex
