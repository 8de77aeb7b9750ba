/*
 * Parses an absolute URL from left to right and writes it back in normalised form, together with
 * its lower-case scheme and its fragment. ParseAbsoluteUrl cleans the text, takes off the scheme,
 * cuts the rest at the first '?' or '#', and passes the front part through the authority, host and
 * path helpers. Whether the scheme is special is settled before that, because it changes the
 * separators, the host rules and the escape set of the query. The helpers share no state, and a
 * host or port that fails makes the whole parse answer nothing.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/unicode_text.h"

namespace talvex::url {
namespace {

using uc = unsigned char;

// Takes 0x7F and every byte from 0x80 up as well as the controls, so text encoded with this set or
// the ones built on it comes out as ASCII. None of these sets holds '%', so an escape already in
// the URL is kept: "%20" does not become "%2520".
bool InC0Set(uc c) { return c < 0x20 || c > 0x7E; }
bool InFragmentSet(uc c) {
  return InC0Set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool InQuerySet(uc c) {
  return InC0Set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool InSpecialQuerySet(uc c) { return InQuerySet(c) || c == '\''; }
bool InPathSet(uc c) {
  return InQuerySet(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range from '[' to '^' also covers '\' and ']'. With '/', ':' and '@' escaped, a user name or
// password cannot be mistaken for a delimiter when the href is parsed again.
bool InUserinfoSet(uc c) {
  return InPathSet(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

bool IsForbiddenHost(uc c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// Applied after percent-decoding, so a '%' still present is refused: "a%25b" decodes to "a%b" and
// fails. IsForbiddenHost lets '%' through because hosts of non-special schemes keep their escapes.
bool IsForbiddenDomain(uc c) { return IsForbiddenHost(c) || c <= 0x1F || c == '%' || c == 0x7F; }

template <typename Pred>
std::string Encode(std::string_view text, Pred in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each char as unsigned keeps the shift from giving a negative index: byte 0xC3 gives 12
  // and 3, written "%C3".
  for (uc c : text) {
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexValue(uc c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The default port of a special scheme; -1 for file; nothing for other schemes.
std::optional<int> SpecialDefaultPort(std::string_view scheme) {
  // The -1 keeps the answer non-empty for file, since ParseAbsoluteUrl takes any value here as the
  // mark of a special scheme. The comparison is exact, so the scheme must already be in lower
  // case.
  static constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial = {
      {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return port;
  }
  return std::nullopt;
}

// One IPv4 part: decimal, 0x-hexadecimal or 0-octal. Nothing when it is not a number.
std::optional<std::uint64_t> ParseIpv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" is empty by now, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (uc c : part) {
    const int digit = HexValue(c);
    // The radix test refuses '8' in an octal part and 'a' in a decimal one, both of which HexValue
    // accepts.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull * 256) return value;  // already too large; stop growing
  }
  return value;
}

// Keeps empty parts and returns at least one part even for empty text, which the callers' use of
// back() relies on: "1.2." gives "1", "2" and "". The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool EndsInANumber(std::string_view host) {
  auto parts = Split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](uc c) { return std::isdigit(c); }))
    return true;
  return ParseIpv4Number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> ParseIpv4(std::string_view host) {
  auto parts = Split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ParseIpv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> ParseHost(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 3 || input.back() != ']') return std::nullopt;
    auto inner = input.substr(1, input.size() - 2);
    if (!std::all_of(inner.begin(), inner.end(),
                     [](uc c) { return std::isxdigit(c) || c == ':' || c == '.'; }) ||
        inner.find(':') == std::string_view::npos) {
      return std::nullopt;
    }
    return "[" + text::AsciiLowercase(inner) + "]";
  }
  if (!special) {
    if (std::any_of(input.begin(), input.end(), [](uc c) { return IsForbiddenHost(c); }))
      return std::nullopt;
    return Encode(input, InC0Set);
  }
  // Decoding comes before the checks so that an escaped delimiter is caught: "a%2Fb" becomes "a/b"
  // and is refused.
  const std::string decoded = PercentDecode(input);
  if (std::any_of(decoded.begin(), decoded.end(), [](uc c) { return c >= 0x80; }))
    return std::nullopt;
  std::string domain = text::AsciiLowercase(decoded);
  if (domain.empty()) return std::nullopt;
  if (std::any_of(domain.begin(), domain.end(), [](uc c) { return IsForbiddenDomain(c); }))
    return std::nullopt;
  if (EndsInANumber(domain)) return ParseIpv4(domain);
  return domain;
}

// ParsePath tests the raw segment, so the escaped spellings of a dot have to be matched here;
// Encode would otherwise leave them in the path as ordinary text.
bool IsSingleDot(std::string_view s) { return s == "." || text::AsciiLowercase(s) == "%2e"; }
bool IsDoubleDot(std::string_view s) {
  const std::string l = text::AsciiLowercase(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments of `input` (which starts at the path, before any '?' or '#').
std::vector<std::string> ParsePath(std::string_view input, bool special) {
  auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> path;
  if (input.empty()) return path;
  // The leading separator opens the path and is not a segment: "/" gives one empty segment, while
  // empty input gives none.
  if (is_separator(input.front())) input.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_separator(input[end])) ++end;
    const bool last = end >= input.size();
    const std::string_view raw = input.substr(start, end - start);
    // A ".." drops the segment before it, if there is one. When a dot segment ends the path, an
    // empty segment is added to keep the final slash: "/a/.." is written "/" and "/a/." is written
    // "/a/".
    if (IsDoubleDot(raw)) {
      if (!path.empty()) path.pop_back();
      if (last) path.emplace_back();
    } else if (IsSingleDot(raw)) {
      if (last) path.emplace_back();
    } else {
      path.push_back(Encode(raw, InPathSet));
    }
    if (last) break;
    start = end + 1;
  }
  return path;
}

// Pieces ready to be joined into the href, with the credentials already escaped. The port stays
// empty when the URL names none or names the scheme's default.
struct Authority {
  std::string username, password, host;
  std::optional<int> port;
};

std::optional<Authority> ParseAuthority(std::string_view text, bool special,
                                        std::optional<int> default_port) {
  Authority out;
  std::string_view hostport = text;
  bool has_credentials = false;
  // The last '@' ends the credentials and the first ':' inside them splits name from password:
  // "a@b@h" gives the user name "a%40b" and the host "h".
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    has_credentials = true;
    std::string_view userinfo = text.substr(0, at);
    hostport = text.substr(at + 1);
    auto colon = userinfo.find(':');
    out.username = Encode(userinfo.substr(0, colon), InUserinfoSet);
    if (colon != std::string_view::npos)
      out.password = Encode(userinfo.substr(colon + 1), InUserinfoSet);
  }
  // A ':' inside brackets belongs to the address, so in "[::1]:80" the port follows the colon at
  // index 5. The scan stops at the first colon outside brackets; "h:1:2" therefore has the port
  // text "1:2", which the digit check refuses.
  std::size_t port_at = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[') in_brackets = true;
    if (hostport[i] == ']') in_brackets = false;
    if (hostport[i] == ':' && !in_brackets) {
      port_at = i;
      break;
    }
  }
  std::string_view host_text = hostport.substr(0, port_at);
  std::optional<std::string_view> port_text;
  if (port_at != std::string_view::npos) port_text = hostport.substr(port_at + 1);
  if (host_text.empty()) {
    if (special || has_credentials || (port_text && !port_text->empty())) return std::nullopt;
    out.host = "";
  } else {
    auto host = ParseHost(host_text, special);
    if (!host) return std::nullopt;
    out.host = std::move(*host);
  }
  if (port_text && !port_text->empty()) {
    if (!std::all_of(port_text->begin(), port_text->end(), [](uc c) { return std::isdigit(c); }))
      return std::nullopt;
    long value = 0;
    for (uc c : *port_text) {
      value = value * 10 + (c - '0');
      // Testing at each digit keeps a long run of digits from overflowing `value`.
      if (value > 65535) return std::nullopt;
    }
    if (!default_port || value != *default_port) out.port = static_cast<int>(value);
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoded bytes are not scanned again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<ParsedUrl> ParseAbsoluteUrl(std::string_view raw) {
  while (!raw.empty() && static_cast<uc>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<uc>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  // Tabs and line breaks are dropped inside the text too, before any delimiter is looked for. The
  // views below point into `input`, so it must not change after this loop.
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  if (rest.empty() || !std::isalpha(static_cast<uc>(rest.front()))) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() && (std::isalnum(static_cast<uc>(rest[colon])) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  ParsedUrl url;
  url.scheme = text::AsciiLowercase(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const std::optional<int> default_port = SpecialDefaultPort(url.scheme);
  const bool special = default_port.has_value();
  auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::optional<Authority> authority;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;

  // Everything before '?' or '#' is the hierarchical part.
  const std::size_t tail_at = rest.find_first_of("?#");
  std::string_view hier = rest.substr(0, tail_at);
  std::string_view tail =
      tail_at == std::string_view::npos ? std::string_view() : rest.substr(tail_at);

  const bool has_slashes = hier.size() >= 2 && is_separator(hier[0]) && is_separator(hier[1]);
  if (special || has_slashes) {
    std::size_t skip = 0;
    if (special) {
      while (skip < hier.size() && is_separator(hier[skip])) ++skip;
    } else {
      skip = 2;
    }
    if (special && url.scheme == "file") skip = std::min<std::size_t>(skip, 2);
    hier.remove_prefix(skip);
    std::size_t end = 0;
    while (end < hier.size() && !is_separator(hier[end])) ++end;
    std::string_view authority_text = hier.substr(0, end);
    if (url.scheme == "file") {
      Authority file;
      if (!authority_text.empty()) {
        auto host = ParseHost(authority_text, true);
        if (!host) return std::nullopt;
        file.host = *host == "localhost" ? "" : *host;
      }
      authority = file;
    } else {
      authority = ParseAuthority(authority_text, special, default_port);
      if (!authority) return std::nullopt;
    }
    hier.remove_prefix(end);
    path = ParsePath(hier, special);
    if (special && path.empty()) path.emplace_back();
  } else if (!hier.empty() && hier.front() == '/') {
    path = ParsePath(hier, special);
  } else {
    // Without a leading slash the text is not split into segments, so dots and slashes in it stay
    // as they are.
    opaque_path = Encode(hier, InC0Set);
  }

  std::optional<std::string> query;
  if (!tail.empty() && tail.front() == '?') {
    const auto hash = tail.find('#');
    // The length leaves out both the '?' and the '#': in "?a=1#x" the hash is at 4, so three
    // characters are taken. A lone '?' gives an empty query, which the href still shows.
    query = special ? Encode(tail.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                             InSpecialQuerySet)
                    : Encode(tail.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                             InQuerySet);
    tail = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
  }
  if (!tail.empty() && tail.front() == '#') url.fragment = Encode(tail.substr(1), InFragmentSet);

  std::string& href = url.href;
  href = url.scheme + ":";
  if (authority) {
    href += "//";
    if (!authority->username.empty() || !authority->password.empty()) {
      href += authority->username;
      if (!authority->password.empty()) href += ":" + authority->password;
      href += "@";
    }
    href += authority->host;
    if (authority->port) href += ":" + std::to_string(*authority->port);
  }
  if (opaque_path) {
    href += *opaque_path;
  } else {
    if (!authority && path.size() > 1 && path.front().empty()) href += "/.";
    for (const auto& segment : path) href += "/" + segment;
  }
  if (query) href += "?" + *query;
  if (url.fragment) href += "#" + *url.fragment;
  return url;
}

}  // namespace talvex::url
