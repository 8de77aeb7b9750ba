// HTTP client over libcurl (opened with the first request). TLS verification is always on.
//
// Any thread; each call uses its own connection handle. Failures to reach the server answer an
// error with curl's description; any HTTP status, 4xx and 5xx included, is a response.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace talvex::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The default bound of an answer held in memory: a manifest, an account answer, an error page.
inline constexpr std::uint64_t kMaxCollectedBodyBytes = std::uint64_t{1} << 20;
// The most header bytes one answer may bring, all its headers together.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;

// "The answer is larger than 1048576 bytes": the error of an answer past its bound.
std::string TooLargeText(std::uint64_t max_body_bytes);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Redirects are not followed unless asked for; followed ones may not leave https (plain http
  // only when the request itself allows it, for loopback test servers).
  bool follow_redirects = false;
  long max_redirects = 10;
  bool allow_plain_http = false;
  std::chrono::seconds connect_timeout{15};
  // Abort when no byte has arrived for this long.
  std::chrono::seconds stall_timeout{60};
  // Bound on the whole exchange; none for downloads.
  std::optional<std::chrono::seconds> total_timeout;
  // The largest piece of body handed over at once; 0 leaves the library's default (16 KiB).
  std::size_t receive_buffer_bytes = 0;
  // The most body bytes the answer may bring, counted after any content decoding. An answer
  // that announces more (Content-Length) or brings more fails with TooLargeText(), the transfer
  // ended at once. For Stream this bounds the streamed body; a body collected in memory (Perform,
  // or a non-2xx answer to Stream) is never allowed past kMaxCollectedBodyBytes either (the
  // non-2xx answer to Stream is then answered with its status and the body cut there).
  std::uint64_t max_body_bytes = kMaxCollectedBodyBytes;
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase; empty over HTTP/2
  Headers headers;     // of the final response, names as sent
  std::string body;    // empty for streamed downloads
  std::optional<std::uint64_t> content_length;

  // The first header of that name (compared case-insensitively).
  std::optional<std::string> Header(std::string_view name) const;
};

// Receives body bytes as they arrive; answer false to abort the transfer.
using BodySink = std::function<bool(std::span<const char> bytes)>;
// Called as bytes arrive: received so far, and the expected length when the server sent one.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Sends the request and collects the whole body.
Result<Response> Perform(const Request& request);

// Sends the request and streams the body to `sink` (only for 2xx responses; other statuses are
// collected into Response::body so callers can show them).
Result<Response> Stream(const Request& request, const BodySink& sink,
                        const ProgressFn& progress = nullptr);

// True for https addresses, and for http on a loopback host (127.0.0.0/8, localhost, [::1]).
bool IsSecureOrLoopback(std::string_view url);
bool IsLoopback(std::string_view url);

// Percent-encodes everything but unreserved characters (RFC 3986), for query values.
std::string PercentEncode(std::string_view text);

}  // namespace talvex::http
