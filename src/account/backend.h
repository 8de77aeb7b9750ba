// The hosted backend: its addresses and key, the headers of its requests, and one call to an
// auth edge function.
//
// Any thread. No call logs anything: request bodies carry passwords and tokens.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_error.h"
#include "account/records.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"

namespace talvex::account {

// Time bounds of one request. Auth and profile requests are bounded as a whole because the
// session lock is held across them; sync pushes only abort when the connection stalls.
struct RequestLimits {
  std::chrono::seconds connect{15};
  std::chrono::seconds stall{30};
  std::optional<std::chrono::seconds> total;
};
inline constexpr RequestLimits kAuthLimits{std::chrono::seconds(15), std::chrono::seconds(30),
                                           std::chrono::seconds(60)};
inline constexpr RequestLimits kSyncLimits{std::chrono::seconds(15), std::chrono::seconds(60),
                                           std::nullopt};

// Where the backend lives. Built once at start-up (from the build configuration, or from the
// test host's --config) and only read afterwards.
struct BackendConfig {
  std::string backend_url;  // "https://host", no trailing slash
  std::string anon_key;
  std::string account_url;                  // the account web page
  RequestLimits auth_limits = kAuthLimits;  // auth, user record and profile requests
  RequestLimits sync_limits = kSyncLimits;  // sync pushes

  std::string FunctionsUrl() const { return backend_url + "/functions/v1"; }

  // The values the program was built with.
  static BackendConfig FromBuild();
  // `base` with the keys backendUrl, anonKey and accountUrl of `overrides` (an object) replaced;
  // other keys are ignored. Fails when a present key is not a string.
  static Result<BackendConfig> WithOverrides(BackendConfig base, const Json& overrides);
};

// One request to the backend: https only (plain http to loopback addresses, for tests), no
// redirects followed, header values with control characters refused. A transport failure (or a
// refused address or header) answers the error with its description.
Result<http::Response> SendToBackend(std::string method, std::string url, http::Headers headers,
                                     std::string body, const RequestLimits& limits);

// The headers of calls made with the anonymous key, and of calls made for the signed-in user.
http::Headers AnonHeaders(const BackendConfig& config);
http::Headers UserHeaders(const BackendConfig& config, std::string_view access_token);

// The standard reason phrase of an HTTP status ("Unauthorized" for 401); empty when unknown.
std::string_view ReasonPhrase(long status);
// "401 Unauthorized"; the number alone when the status has no standard phrase.
std::string StatusText(long status);

// The body of a response as text, decoded with the charset its Content-Type names (UTF-8 when
// none); bytes that do not decode become U+FFFD.
std::string BodyText(const http::Response& response);

// One POST to an auth edge function under FunctionsUrl(): `path` is "/auth-login",
// "/auth-signup" or "/auth-oauth-callback", `request` the request record's JSON. Answers the
// body of a 2xx answer, or Network (transport failure) / AuthenticationFailed ("HTTP {status}:
// {body}" for any other status).
AuthResult<std::string> PostAuthFunction(const BackendConfig& config, std::string_view path,
                                         const Json& request);

// PostAuthFunction, then the body read as the answer record T (InvalidResponse when it is not).
template <typename T>
AuthResult<T> CallAuthFunction(const BackendConfig& config, std::string_view path,
                               const Json& request) {
  auto body = PostAuthFunction(config, path, request);
  if (!body) return tl::unexpected(body.error());
  auto record = ReadRecord<T>(*body);
  if (!record)
    return AuthFail(
        AuthError::InvalidResponse("error decoding response body: " + record.error().message));
  return std::move(*record);
}

}  // namespace talvex::account
