/*
 * Checks, decodes, repairs, trims and lowercases text held as UTF-8 bytes, using ICU for other
 * character sets and Unicode properties. ValidSequence decides what is well formed; NextCodePoint,
 * Utf8Lossy and IsValidUtf8 all step by it, so they agree on where a bad sequence ends.
 * DecodeCharset falls back to Utf8Lossy whenever ICU cannot do the job, so callers get text and
 * never an error.
 */
#include "base/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>

namespace talvex::text {
namespace {

// Independent of the locale. Bytes from 0x80 up pass unchanged, so multi-byte sequences stay
// whole.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the valid sequence starting at `i`, or 0 with `*bad` set to the length of the
// maximal invalid subpart to replace.
std::size_t ValidSequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the invalid
  // case with stray continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // After 0xE0 a lower byte would spell a value below U+0800, which has a shorter form. After
    // 0xED a byte above 0x9F would spell a surrogate.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    // The same for four bytes: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 stops at 0x8F,
    // which ends at U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // On a failure at byte k, the k bytes before it form the bad part. E2 82 41 fails at k = 2, so
  // E2 82 becomes one mark and 41 is read afresh as "A".
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

char32_t DecodeAt(std::string_view s, std::size_t i, std::size_t length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (length == 1) return b;
  // The shift leaves the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC, the euro sign.
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Goes by the lead byte alone and checks nothing after it, unlike ValidSequence.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Converter callback: every unassigned or malformed byte sequence becomes U+FFFD (character sets
// of their own would give U+001A for some).
void ReplaceUndecodable(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                        UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  // ICU calls in with the failure already set in the error argument; unless it is cleared, the
  // conversion stops there.
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

}  // namespace

// Needs i < bytes.size(). Moves i on by at least one byte, so a loop over the text ends. `valid`
// tells a replaced sequence from a real U+FFFD in the input.
char32_t NextCodePoint(std::string_view bytes, std::size_t& i, bool* valid) {
  std::size_t bad = 0;
  const std::size_t n = ValidSequence(bytes, i, &bad);
  if (valid != nullptr) *valid = n > 0;
  if (n == 0) {
    i += bad;
    return 0xFFFD;
  }
  const char32_t c = DecodeAt(bytes, i, n);
  i += n;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte carries the top bits and each later byte six more: U+00E9 gives C3 (0xC0 | 3)
    // and A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = ValidSequence(bytes, i, &bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8. It can be longer than what it replaces, so the reserved size is only a
      // first guess.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  // ICU wants a null-terminated name, which a string_view does not promise.
  const std::string name(charset);
  if (name.empty()) return Utf8Lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name.c_str(), &status),
                                                               &ucnv_close);
  if (U_FAILURE(status) || !converter) return Utf8Lossy(bytes);
  // ICU resolves aliases to this name. UTF-8 takes our own path so that bad input is marked the
  // same way everywhere.
  if (std::string_view(ucnv_getName(converter.get(), &status)) == "UTF-8") return Utf8Lossy(bytes);
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), &ReplaceUndecodable, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return Utf8Lossy(bytes);
  // Each byte gives at most two UTF-16 units; an unfinished sequence at the end gives one mark.
  std::u16string wide(bytes.size() * 2 + 1, u'\0');
  const auto length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()),
                                    static_cast<int32_t>(wide.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return Utf8Lossy(bytes);
  wide.resize(static_cast<std::size_t>(length));
  // Three bytes per UTF-16 unit are enough: one unit needs at most three, and a surrogate pair
  // needs four for its two.
  std::string out(wide.size() * 3, '\0');
  int32_t out_length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length,
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return Utf8Lossy(bytes);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Stops at the first bad sequence; empty text is valid.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = ValidSequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Follows the Unicode property, so the no-break space U+00A0 counts but the zero width space
// U+200B does not.
bool IsWhiteSpace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view TrimWhiteSpace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    // The minimum keeps a sequence cut off at the end from being read past the view.
    const std::size_t n =
        std::min(SequenceLength(static_cast<unsigned char>(utf8[begin])), utf8.size() - begin);
    if (!IsWhiteSpace(DecodeAt(utf8, begin, n))) break;
    begin += n;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Walks back over continuation bytes (10xxxxxx) to the lead byte. For "a" followed by C2 A0,
    // start moves from A0 to C2, the pair decodes to U+00A0, and end drops to 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    if (!IsWhiteSpace(DecodeAt(utf8, start, end - start))) break;
    end = start;
  }
  // The result points into the caller's bytes and lives no longer than they do.
  return utf8.substr(begin, end - begin);
}

std::string FullLowercase(std::string_view utf8) {
  // Repairs the text first, so even the fallback returns below give valid UTF-8.
  std::string valid = Utf8Lossy(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status) || !map) return valid;
  // Lowercasing can lengthen text: U+0130 can go from two bytes to three, so 17 of them may need
  // 51 bytes where this buffer has 50.
  std::string out(valid.size() + 16, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                        valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // the mapping grew the text: ask again with room
    status = U_ZERO_ERROR;
    // On overflow ICU still returns the full length needed, so the second call has room.
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                  valid.data(), static_cast<int32_t>(valid.size()), &status);
  }
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string AsciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Folding ASCII never changes a length, so unequal sizes settle it at once. Other letters must
// match byte for byte: "É" and "é" differ.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace talvex::text
