/*
 * Builds requests to the account backend, sends them, and turns the answers into text or errors.
 * An auth call takes its address and key from a BackendConfig, passes the address check and time
 * limits in SendToBackend, and comes back as a raw body or an AuthError. Error texts join the
 * status phrase with the body decoded by its declared charset. Nothing is kept between calls; the
 * configuration is passed in each time.
 */
#include "account/backend.h"

#include "base/unicode_text.h"
#include "build_config.h"

namespace talvex::account {
namespace {

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string CharsetOf(std::string_view content_type) {
  // Lower-casing the whole value makes both the parameter name and the charset case-insensitive:
  // `text/html; Charset="UTF-8"; x=1` yields `utf-8`.
  const std::string lowered = text::AsciiLowercase(content_type);
  auto at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lowered.substr(at + 8);
  // Cut before trimming: in `"utf-8"; x=1` the closing quote is at the end only after the cut.
  if (auto end = value.find(';'); end != std::string::npos) value.resize(end);
  while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.erase(0, 1);
  return value;
}

}  // namespace

BackendConfig BackendConfig::FromBuild() {
  // Filled by position, so the order must match the fields; the two limits keep their defaults.
  return BackendConfig{build_config::kBackendUrl, build_config::kAnonKey,
                       build_config::kAccountUrl};
}

// Works on its own copy of base, so a failure halfway never hands out a partly changed
// configuration.
Result<BackendConfig> BackendConfig::WithOverrides(BackendConfig base, const Json& overrides) {
  if (!overrides.is_object()) return Fail("configuration overrides must be an object");
  auto take = [&](const char* key, std::string& field) -> Result<void> {
    auto it = overrides.find(key);
    // An absent key keeps the base value, while a present null is not a string and fails.
    if (it == overrides.end()) return Ok();
    if (!it->is_string()) return Fail("configuration key {} must be a string", key);
    field = it->get<std::string>();
    return Ok();
  };
  RETURN_IF_ERROR(take("backendUrl", base.backend_url));
  RETURN_IF_ERROR(take("anonKey", base.anon_key));
  RETURN_IF_ERROR(take("accountUrl", base.account_url));
  while (!base.backend_url.empty() && base.backend_url.back() == '/') base.backend_url.pop_back();
  return base;
}

Result<http::Response> SendToBackend(std::string method, std::string url, http::Headers headers,
                                     std::string body, const RequestLimits& limits) {
  // Checked before the request is built, since the headers carry keys and tokens.
  if (!http::IsSecureOrLoopback(url)) {
    // The message stops at the first ? or #, which keeps query values out of error texts.
    return Fail("refusing to send to an address that is not https: {}",
                url.substr(0, url.find_first_of("?#")));
  }
  http::Request request;
  request.method = std::move(method);
  // Must come before the next line, which moves url away.
  request.allow_plain_http = http::IsLoopback(url);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  // A redirect target would not pass through the address check above, so a 3xx answer is returned
  // as it is.
  request.follow_redirects = false;
  request.connect_timeout = limits.connect;
  request.stall_timeout = limits.stall;
  request.total_timeout = limits.total;
  return http::Perform(request);
}

http::Headers AnonHeaders(const BackendConfig& config) {
  // The anonymous key serves both as apikey and as bearer token.
  return {{"apikey", config.anon_key},
          {"Authorization", "Bearer " + config.anon_key},
          {"Content-Type", "application/json"}};
}

http::Headers UserHeaders(const BackendConfig& config, std::string_view access_token) {
  // Sets no Content-Type; a caller that sends JSON has to add it.
  return {{"apikey", config.anon_key}, {"Authorization", "Bearer " + std::string(access_token)}};
}

// The views point at string literals, so they stay valid without an owner.
std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // The empty view is the signal StatusText tests for.
    default: return {};
  }
}

std::string StatusText(long status) {
  const std::string_view phrase = ReasonPhrase(status);
  // Avoids a trailing space: 299 gives "299", while 404 gives "404 Not Found".
  if (phrase.empty()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(phrase);
}

std::string BodyText(const http::Response& response) {
  return text::DecodeCharset(response.body,
                             CharsetOf(response.Header("Content-Type").value_or("")));
}

AuthResult<std::string> PostAuthFunction(const BackendConfig& config, std::string_view path,
                                         const Json& request) {
  // The path is appended unchanged and needs its leading slash: "/auth-login" ends up as
  // backend_url + "/functions/v1/auth-login".
  auto response = SendToBackend("POST", config.FunctionsUrl() + std::string(path),
                                AnonHeaders(config), DumpJson(request), config.auth_limits);
  if (!response) return AuthFail(AuthError::Network(response.error().message));
  // Redirects land here too: a 302 becomes AuthenticationFailed with "HTTP 302 Found: " and the
  // body.
  if (response->status < 200 || response->status > 299) {
    return AuthFail(AuthError::AuthenticationFailed("HTTP " + StatusText(response->status) + ": " +
                                                    BodyText(*response)));
  }
  // The success body is passed on undecoded, unlike the error body, which goes through BodyText.
  return std::move(response->body);
}

}  // namespace talvex::account
