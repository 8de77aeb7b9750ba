/*
 * Parses version text, writes it back and orders versions. Parse cuts the text from the right,
 * build part first and then pre-release, and requires exactly three numbers in what remains. Its
 * failures quote the whole input. The ordering relies on a rule that Parse enforces: numeric
 * pre-release identifiers have no leading zeros.
 */
#include "config/semver.h"

#include <algorithm>
#include <charconv>

namespace talvex::config {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The empty text must be excluded by hand, because all_of is true for an empty range.
bool IsNumeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// A numeric part: digits only, no leading zero (but "0" itself), fits 64 bits.
Result<std::uint64_t> ParseNumber(std::string_view part, std::string_view text) {
  // Checked before the conversion, so signs, blanks and the empty middle part of "1..2" are
  // reported as not a number.
  if (!IsNumeric(part)) return Fail("Invalid version \"{}\": \"{}\" is not a number", text, part);
  if (part.size() > 1 && part.front() == '0') {
    return Fail("Invalid version \"{}\": \"{}\" has a leading zero", text, part);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Only digits get this far, so a failure means overflow: 18446744073709551615 is accepted,
  // 18446744073709551616 is not.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return Fail("Invalid version \"{}\": \"{}\" is too large", text, part);
  }
  return value;
}

// Keeps empty parts, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part. The parts are views into `s` and must not outlive its characters.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Dot-separated identifiers of [0-9A-Za-z-]; none empty. Pre-release numbers have no leading zero.
Result<std::vector<std::string>> ParseIdentifiers(std::string_view list, bool pre_release,
                                                  std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view id : Split(list, '.')) {
    if (id.empty()) return Fail("Invalid version \"{}\": empty identifier", text);
    if (!std::all_of(id.begin(), id.end(), IsIdentifierChar)) {
      return Fail("Invalid version \"{}\": invalid character in \"{}\"", text, id);
    }
    // "1.0.0-01" is refused, while "1.0.0-0a" (not numeric) and "1.0.0+01" (build part) are
    // accepted.
    if (pre_release && IsNumeric(id) && id.size() > 1 && id.front() == '0') {
      return Fail("Invalid version \"{}\": \"{}\" has a leading zero", text, id);
    }
    out.emplace_back(id);
  }
  return out;
}

// Numeric identifiers compare as numbers (no leading zeros, so by length first, then by text)
// and rank below alphanumeric ones, which compare as ASCII text.
std::strong_ordering CompareIdentifier(const std::string& a, const std::string& b) {
  const bool a_num = IsNumeric(a), b_num = IsNumeric(b);
  if (a_num && b_num) {
    // Working on the text avoids a conversion, so numbers too long for 64 bits are ordered as
    // well. "4" is below "10" because it is shorter.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::Parse(std::string_view text) {
  std::string_view rest = text;
  SemVer version;
  // The build part goes first because it may contain "-": cutting at the dash first would take
  // "1.0.0+a-b" for a pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    ASSIGN_OR_RETURN(std::vector<std::string> build,
                     ParseIdentifiers(rest.substr(plus + 1), false, text));
    for (std::size_t i = 0; i < build.size(); ++i) version.build += (i ? "." : "") + build[i];
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    ASSIGN_OR_RETURN(version.pre_release, ParseIdentifiers(rest.substr(dash + 1), true, text));
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = Split(rest, '.');
  if (core.size() != 3) {
    return Fail("Invalid version \"{}\": expected major.minor.patch", text);
  }
  ASSIGN_OR_RETURN(version.major, ParseNumber(core[0], text));
  ASSIGN_OR_RETURN(version.minor, ParseNumber(core[1], text));
  ASSIGN_OR_RETURN(version.patch, ParseNumber(core[2], text));
  return version;
}

// For a version made by Parse this gives back the parsed text exactly, since leading zeros were
// refused and the build part was kept.
std::string SemVer::ToString() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i ? "." : "-") + pre_release[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

// The build part is not looked at, so "1.0.0+a" and "1.0.0+b" are equal, also under ==, which is
// defined through this operator.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same core version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = CompareIdentifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list ranks higher: 1.0.0-beta is below
  // 1.0.0-beta.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace talvex::config
