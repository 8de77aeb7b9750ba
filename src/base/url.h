// URLs: an absolute-URL parser following the WHATWG URL standard's basic parser (without a base
// URL), for the deep links the shell hands over and the paths of asset requests; and percent
// decoding.
//
// Complete for non-special schemes such as talvex: (opaque hosts, paths, opaque paths, queries,
// fragments, with the standard's percent-encode sets). For the special schemes (http, https, ws,
// wss, ftp, file) hosts are handled for ASCII domains, IPv4 in its dotted-decimal form and
// bracketed IPv6 as written; a non-ASCII domain, which needs IDNA, is refused. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvex::url {

struct ParsedUrl {
  std::string href;                     // the URL as the parser writes it back (ASCII)
  std::string scheme;                   // lower-case, without ':'
  std::optional<std::string> fragment;  // after '#', as serialised; none without '#'
};

// Nothing when `input` is not a valid absolute URL.
std::optional<ParsedUrl> ParseAbsoluteUrl(std::string_view input);

// Every "%XX" (two hex digits, either case) as its byte; a "%" without two hex digits after it
// stays as it is. The result may be any bytes, not only UTF-8.
std::string PercentDecode(std::string_view text);

}  // namespace talvex::url
