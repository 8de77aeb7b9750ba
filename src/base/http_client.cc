#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include "base/shared_library.h"
#include "base/unicode_text.h"

namespace talvex::http {
namespace {

// libcurl, opened with the first request: the library and what it brings (TLS, LDAP, SSH, RTMP
// and their own dependencies) stay out of a program that sits idle without making one.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library, opened and initialised once for the process, or why it could not be. Any thread.
const Result<const Curl*>& LoadCurl() {
  return LoadOnce<Curl>("libcurl.so.4",
                        [](const SharedLibrary& library, Curl& curl) -> Result<void> {
                          RETURN_IF_ERROR(library.Bind(curl.global_init, "curl_global_init"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_init, "curl_easy_init"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_cleanup, "curl_easy_cleanup"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_setopt, "curl_easy_setopt"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_perform, "curl_easy_perform"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_getinfo, "curl_easy_getinfo"));
                          RETURN_IF_ERROR(library.Bind(curl.easy_strerror, "curl_easy_strerror"));
                          RETURN_IF_ERROR(library.Bind(curl.slist_append, "curl_slist_append"));
                          RETURN_IF_ERROR(library.Bind(curl.slist_free_all, "curl_slist_free_all"));
                          curl.global_init(CURL_GLOBAL_DEFAULT);
                          return Ok();
                        });
}

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  Response response;
  const BodySink* sink = nullptr;
  const ProgressFn* progress = nullptr;
  std::uint64_t received = 0;
  bool sink_aborted = false;
  // The bounds of the body (streamed, and collected in memory) and of the headers.
  std::uint64_t max_streamed = 0;
  std::uint64_t max_collected = 0;
  std::size_t header_bytes = 0;
  std::optional<std::uint64_t> too_large;  // the bound an answer went past
  bool error_page_cut = false;             // a non-2xx answer to Stream, cut at its bound
  bool headers_too_large = false;
  // The stall bound: the bytes moved either way so far, and when that last changed.
  std::chrono::steady_clock::duration stall_timeout{};
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  bool stalled = false;

  bool Streaming() const {
    return sink != nullptr && response.status >= 200 && response.status < 300;
  }
  std::uint64_t BodyBound() const { return Streaming() ? max_streamed : max_collected; }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;  // aborts the transfer
  }
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after a redirect or a 100 Continue): forget the earlier headers.
    t->response.headers.clear();
    t->response.content_length.reset();
    auto first_space = line.find(' ');
    auto second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (first_space != std::string_view::npos) {
      const auto code = line.substr(first_space + 1, 3);
      t->response.status = std::strtol(std::string(code).c_str(), nullptr, 10);
    }
    t->response.reason = second_space == std::string_view::npos
                             ? std::string()
                             : std::string(Trim(line.substr(second_space + 1)));
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (text::EqualsIgnoringAsciiCase(name, "content-length")) {
      char* end = nullptr;
      const auto length = std::strtoull(value.c_str(), &end, 10);
      if (end != value.c_str()) t->response.content_length = length;
    }
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Refused before a byte is kept: an answer that announces more than its bound, or that has
  // brought more. (Content-Length counts encoded bytes; the count here decoded ones.)
  const std::uint64_t bound = t->BodyBound();
  if ((t->response.content_length && *t->response.content_length > bound) ||
      n > bound - std::min(bound, t->received)) {
    // The error page of a download is only shown by its status: it is cut, not refused.
    if (t->sink != nullptr && !t->Streaming()) {
      t->error_page_cut = true;
    } else {
      t->too_large = bound;
    }
    return 0;  // aborts the transfer
  }
  t->received += n;
  if (t->Streaming()) {
    if (!(*t->sink)(std::span<const char>(data, n))) {
      t->sink_aborted = true;
      return 0;  // aborts the transfer
    }
    if (t->progress && *t->progress) (*t->progress)(t->received, t->response.content_length);
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

// Called by the library about once a second, and as bytes move: ends the transfer once no byte
// has moved either way for the stall bound. (The library's own low-speed check averages the
// speed over several seconds, so it noticed a stall only seconds after the bound.)
int OnTransferInfo(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down + up != t->moved) {
    t->moved = down + up;
    t->last_moved = now;
  } else if (now - t->last_moved >= t->stall_timeout) {
    t->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Result<Response> Run(const Request& request, const BodySink* sink, const ProgressFn* progress) {
  const auto& loaded = LoadCurl();
  if (!loaded) return tl::unexpected(loaded.error());
  const Curl* lib = *loaded;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || HasControlCharacters(name) || name.find(':') != std::string::npos ||
        HasControlCharacters(value)) {
      return Fail("Invalid header value for {}", HasControlCharacters(name) ? "header" : name);
    }
  }
  if (HasControlCharacters(request.url)) return Fail("Invalid URL");

  CurlPtr curl(lib->easy_init(), lib->easy_cleanup);
  if (!curl) return Fail("Failed to create HTTP client");
  CURL* h = curl.get();
  Transfer transfer;
  transfer.sink = sink;
  transfer.progress = progress;
  transfer.max_streamed = request.max_body_bytes;
  transfer.max_collected = sink != nullptr
                               ? std::min(request.max_body_bytes, kMaxCollectedBodyBytes)
                               : request.max_body_bytes;

  SlistPtr header_list(nullptr, lib->slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would drop the header.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    curl_slist* grown = lib->slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return Fail("Failed to build request headers");
    // The grown list begins with the old nodes: it takes them over.
    (void)header_list.release();
    header_list.reset(grown);
  }
  const char* protocols = request.allow_plain_http ? "http,https" : "https";
  char error_text[CURL_ERROR_SIZE] = {};

  lib->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  lib->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib->easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  lib->easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  transfer.stall_timeout = request.stall_timeout;
  lib->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  lib->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (request.total_timeout) {
    lib->easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout->count()));
  }
  if (request.receive_buffer_bytes > 0) {
    lib->easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
  }
  lib->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  lib->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  lib->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  lib->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  lib->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  lib->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  lib->easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "GET") {
    lib->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    lib->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = lib->easy_perform(h);
  if (transfer.too_large) return Fail(TooLargeText(*transfer.too_large));
  if (transfer.error_page_cut) return std::move(transfer.response);
  if (transfer.headers_too_large) {
    return Fail("The answer's headers are larger than {} bytes", kMaxHeaderBytes);
  }
  if (transfer.sink_aborted) return Fail("Download aborted");
  if (transfer.stalled)
    return Fail("No data transferred for {} seconds", request.stall_timeout.count());
  if (code != CURLE_OK) {
    return Fail(std::string(error_text[0] != '\0' ? error_text : lib->easy_strerror(code)));
  }
  long status = 0;
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

bool HostIsLoopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
}

// The host part of an absolute address, lower-cased; empty when there is none.
std::string HostOf(std::string_view url, std::string_view* scheme_out) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  if (scheme_out) *scheme_out = url.substr(0, scheme_end);
  auto rest = url.substr(scheme_end + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
  }
  return text::AsciiLowercase(host);
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string TooLargeText(std::uint64_t max_body_bytes) {
  return fmt::format("The answer is larger than {} bytes", max_body_bytes);
}

Result<Response> Perform(const Request& request) { return Run(request, nullptr, nullptr); }

Result<Response> Stream(const Request& request, const BodySink& sink, const ProgressFn& progress) {
  return Run(request, &sink, &progress);
}

bool IsLoopback(std::string_view url) {
  std::string_view scheme;
  const std::string host = HostOf(url, &scheme);
  return (scheme == "http" || scheme == "https") && HostIsLoopback(host);
}

bool IsSecureOrLoopback(std::string_view url) {
  std::string_view scheme;
  const std::string host = HostOf(url, &scheme);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && HostIsLoopback(host);
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace talvex::http
