// Unicode text helpers for outside bytes: lossy UTF-8 decoding, White_Space trimming and the
// full, locale-independent lower-case mapping; and the ASCII case of protocol words. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace talvex::text {

// The bytes as UTF-8, each maximal invalid subsequence replaced with U+FFFD: the one rule by
// which this program repairs outside text (a surrogate "ED A0 80" gives three marks, a value
// beyond U+10FFFF "F4 90 80 80" four).
std::string Utf8Lossy(std::string_view bytes);

// One step of the same decoding: the character at byte `i` of `bytes` (i < size), with `i` moved
// past it. A maximal invalid subsequence is taken whole and answered as U+FFFD, with `*valid`
// (when given) false.
char32_t NextCodePoint(std::string_view bytes, std::size_t& i, bool* valid = nullptr);

// Appends `c` (a Unicode scalar value) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The bytes decoded from the named character set (an IANA name or alias such as "ISO-8859-1",
// "windows-1252", "UTF-16LE", "Shift_JIS"), as UTF-8; bytes that do not decode become U+FFFD.
// An empty or unknown name decodes as UTF-8 (lossily).
std::string DecodeCharset(std::string_view bytes, std::string_view charset);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool IsWhiteSpace(char32_t c);

// `utf8` (valid UTF-8) without its leading and trailing White_Space characters.
std::string_view TrimWhiteSpace(std::string_view utf8);

// The full lower-case mapping of every character (root locale, so the same on every machine:
// "İ" becomes "i̇", the Kelvin sign becomes "k"). Invalid input is decoded lossily first.
std::string FullLowercase(std::string_view utf8);

// `text` with the ASCII letters A-Z in lower case and every other byte as it is, in any locale:
// for the words of protocols that ignore letter case (schemes, host names, header values, hex).
std::string AsciiLowercase(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace talvex::text
