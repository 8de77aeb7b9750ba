// FakeBackend: a loopback HTTP server that plays the hosted backend's contract for tests, and
// records every request it receives.
//
// Routes (keys are "METHOD /path", the path without the query):
//   POST /functions/v1/auth-login           {email,password} -> {user,tokens} or 400
//   POST /functions/v1/auth-signup          {email,password[,name]} -> {user,tokens,...} or 400
//   POST /functions/v1/auth-oauth-callback  {code} -> {user,tokens} or 400
//   GET  /auth/v1/user                      bearer token -> {id,email,user_metadata:{name}} or 401
//   PUT  /auth/v1/user                      bearer token, {data:{name}} -> the user record
//   PATCH /rest/v1/profiles?id=eq.<id>      bearer token, {name} -> 204
//   POST /functions/v1/sync-settings | sync-transcriptions | sync-daily-stats
//                                           bearer token of an account -> 200 {"success":true}
//   GET  /storage/v1/object/public/...      files set with SetFile, and the release set with
//                                           SetRelease: its manifest at kManifestPath and its
//                                           package (see SetRelease)
// Any route can be scripted to answer something else: a status and body, a delay (a stall), or a
// dropped connection. Scripts are kept per route; a "once" script answers one request only and
// goes before the permanent one.
//
// The same is reachable over HTTP under /__control/ for tests in other processes (the
// standalone program in main.cc): POST /__control/script, POST /__control/account,
// POST /__control/file ({path, body | body_base64, content_type}), POST /__control/release
// ({version, notes, pub_date, target, package_base64, signature}), GET /__control/requests,
// POST /__control/reset.
//
// Binds 127.0.0.1 only. Any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace talvex::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query, as sent (not decoded)
  std::string target;  // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Route() const { return method + " " + path; }
  // The value of the first header of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The body parsed as JSON, keys in the order sent; null when it is not JSON.
  nlohmann::ordered_json JsonBody() const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;   // waited before answering (interrupted by Stop)
  bool drop = false;  // send the status line and headers, then close without the body
};

struct FakeAccount {
  std::string id;
  std::string email;
  std::string password;
  std::optional<std::string> name;
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 1900000000;
  std::string oauth_code;  // the authorization code the code exchange accepts; empty: none
};

// Where the program looks for the release manifest, below the backend's address.
inline constexpr std::string_view kManifestPath =
    "/storage/v1/object/public/releases/latest/latest.json";

// One release offered by the manifest.
struct FakeRelease {
  std::string version;
  std::optional<std::string> notes;     // absent from the manifest when empty
  std::optional<std::string> pub_date;  // absent from the manifest when empty
  std::string target = "linux-x86_64";
  std::string package;    // the package bytes
  std::string signature;  // base64 of the package's .minisig file, as the manifest carries it
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // Binds 127.0.0.1 on `port` (0: a free one) and serves on a thread. Answers the port, 0 on
  // failure.
  int Start(int port = 0);
  void Stop();
  // Serves on the calling thread until Stop (from another thread or a signal handler's flag).
  int StartBlocking(int port, const std::function<void(int)>& on_bound);

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void AddAccount(FakeAccount account);
  std::optional<FakeAccount> FindAccountByEmail(const std::string& email) const;
  void Script(const std::string& route, ScriptedAnswer answer);
  void ScriptOnce(const std::string& route, ScriptedAnswer answer);
  void SetFile(const std::string& path, std::string bytes, std::string content_type);
  // Serves the manifest of `release` at kManifestPath and its package at PackagePath(release),
  // the manifest's address for it. Answers that path.
  std::string SetRelease(const FakeRelease& release);
  static std::string PackagePath(const FakeRelease& release);
  // Forgets scripts, accounts, files and recorded requests.
  void Reset();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view route) const;
  void ClearRequests();
  // Waits until at least `count` requests have been received (they are recorded as they arrive,
  // before they are answered); false if fewer have come within `bound`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void HandleControl(const httplib::Request& req, httplib::Response& res);
  void Contract(const RecordedRequest& request, httplib::Response& res);
  std::optional<ScriptedAnswer> TakeScript(const std::string& route);
  std::optional<FakeAccount> AccountByToken(const RecordedRequest& request) const;
  void Answer(const ScriptedAnswer& answer, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  mutable std::condition_variable recorded_;  // a request was added to requests_
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<FakeAccount> accounts_;
  std::map<std::string, ScriptedAnswer> scripts_;
  std::map<std::string, std::deque<ScriptedAnswer>> once_scripts_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  int next_id_ = 1;
};

}  // namespace talvex::testing
