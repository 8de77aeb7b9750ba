/*
 * Answers HTTP requests on loopback from state that a test sets up, and keeps a record of what was
 * asked. Handle receives each request: control paths change or list the state, and the others are
 * recorded, then answered by a script if one is set for the route, else by the built-in contract.
 * Handlers run on the server's threads while a test calls the public methods from its own, so the
 * shared containers are guarded by mutex_. That mutex is not recursive: a method that locks it
 * must not be called with it held.
 */
#include "fake_backend.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "records/account_fields.h"

namespace talvex::testing {
namespace {

using OJson = nlohmann::ordered_json;

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter b. The casts matter because tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An account's user and its tokens, as the backend answers them.
constexpr auto kUserFields = records::account::UserFields<FakeAccount>();
constexpr auto kTokenFields = records::account::TokenFields<FakeAccount>();

OJson UserObject(const FakeAccount& account) {
  return fields::ToJson(account, kUserFields, fields::Keys::kCamel);
}

OJson TokensObject(const FakeAccount& account) {
  return fields::ToJson(account, kTokenFields, fields::Keys::kCamel);
}

// The auth service's own user record, with more keys than the program reads.
OJson AuthUserRecord(const FakeAccount& account) {
  OJson user = records::account::AuthUserJson(account);
  user["app_metadata"] = {{"provider", "email"}};
  return user;
}

void Json(httplib::Response& res, int status, const OJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// For the function routes, control calls and the final 404. The /auth/v1 and /rest/v1 routes name
// their error key "msg" or "message" and call Json directly.
void ErrorAnswer(httplib::Response& res, int status, const std::string& message) {
  Json(res, status, OJson{{"error", message}});
}

// Standard base64 with padding; nothing for text that is not base64.
std::optional<std::string> DecodeBase64(std::string_view text) {
  // Gives 0 to 63 for a base64 digit and -1 for the rest, '=' included, so padding in a wrong
  // place fails like any other stray character.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Empty text passes this check and decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the last two places of the final group. Once one '=' is seen,
      // another character fails, so "TQ=a" is rejected.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    // Four 6-bit digits make 24 bits, or three bytes, less one for each '='. "TWE=" gives 19, 22,
    // 4 and 0, so bits is 5071104: the top byte is 77 (M), the next 97 (a), and the third is left
    // out because pad is 1.
    const std::uint32_t bits =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace

// An absent header and one sent with an empty value both give an empty string; HasHeader tells
// them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

// With exceptions off, malformed or empty text gives a discarded value, for which is_object is
// false and is_discarded is true. Contract relies on both.
nlohmann::ordered_json RecordedRequest::JsonBody() const {
  return OJson::parse(body, nullptr, /*allow_exceptions=*/false);
}

// One handler takes every path for these five methods, so requests to unknown routes are recorded
// too before they get their 404.
FakeBackend::FakeBackend() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_.Get(R"(/.*)", handler);
  server_.Post(R"(/.*)", handler);
  server_.Put(R"(/.*)", handler);
  server_.Patch(R"(/.*)", handler);
  server_.Delete(R"(/.*)", handler);
}

// The thread must be joined before the members it uses go away, and destroying a joinable
// std::thread would end the process.
FakeBackend::~FakeBackend() { Stop(); }

int FakeBackend::Start(int port) {
  {
    // A flag left set by an earlier Stop would make Answer skip its scripted delays.
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : 0;
  }
  // Folds a negative result of a failed bind into the 0 that callers test for.
  if (port_ <= 0) return port_ = 0;
  // Binding is done by now, so the port is known and a failure never starts a thread. The wait
  // below lets a Stop straight after Start find a running server.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

int FakeBackend::StartBlocking(int port, const std::function<void(int)>& on_bound) {
  port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                    : (server_.bind_to_port("127.0.0.1", port) ? port : 0);
  if (port_ <= 0) return port_ = 0;
  // Runs on the calling thread between binding and serving, so no request is answered until the
  // callback returns. It is not called when binding fails.
  on_bound(port_);
  server_.listen_after_bind();
  return port_;
}

void FakeBackend::Stop() {
  {
    // Setting the flag under the mutex keeps a handler in Answer from missing the wake-up between
    // testing the flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Delayed answers must be woken before the join, which would otherwise last as long as their
  // remaining delay.
  stopping_cv_.notify_all();
  server_.stop();
  // A second Stop, such as the destructor's after an explicit one, finds nothing left to join.
  if (thread_.joinable()) thread_.join();
}

void FakeBackend::AddAccount(FakeAccount account) {
  std::lock_guard lock(mutex_);
  accounts_.push_back(std::move(account));
}

// Returns a copy, so the result stays valid after the lock is released. The first account added
// with an email wins.
std::optional<FakeAccount> FakeBackend::FindAccountByEmail(const std::string& email) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    if (account.email == email) return account;
  }
  return std::nullopt;
}

// Replaces an earlier permanent script for the route, while ScriptOnce queues its answers and they
// are used in the order added.
void FakeBackend::Script(const std::string& route, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_[route] = std::move(answer);
}

void FakeBackend::ScriptOnce(const std::string& route, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  once_scripts_[route].push_back(std::move(answer));
}

// The path is compared with the undecoded request path, so it must be written with the same
// percent-escapes the client sends.
void FakeBackend::SetFile(const std::string& path, std::string bytes, std::string content_type) {
  std::lock_guard lock(mutex_);
  files_[path] = {std::move(bytes), std::move(content_type)};
}

// Version 1.2.0 for linux-x86_64 gives a name ending in
// /releases/1.2.0/talvex-1.2.0-linux-x86_64.tar.gz.
std::string FakeBackend::PackagePath(const FakeRelease& release) {
  return "/storage/v1/object/public/releases/" + release.version + "/talvex-" + release.version +
         "-" + release.target + ".tar.gz";
}

// Call it after Start, since the manifest's address is built from the bound port. A new release
// replaces the manifest, which lists one platform, but packages at other paths stay until Reset.
std::string FakeBackend::SetRelease(const FakeRelease& release) {
  std::string package_path = PackagePath(release);
  OJson manifest = OJson::object();
  manifest["version"] = release.version;
  if (release.notes) manifest["notes"] = *release.notes;
  if (release.pub_date) manifest["pub_date"] = *release.pub_date;
  manifest["platforms"][release.target] = {{"signature", release.signature},
                                           {"url", Url() + package_path}};
  // The package goes in before the manifest, so a client that reads the new manifest can already
  // fetch what it points to.
  SetFile(package_path, release.package, "application/gzip");
  SetFile(std::string(kManifestPath), manifest.dump(), "application/json");
  return package_path;
}

// next_id_ keeps counting, so tokens from earlier sign-ups are not issued again: after user-1 and
// a reset, the next sign-up is user-2.
void FakeBackend::Reset() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  once_scripts_.clear();
  accounts_.clear();
  files_.clear();
  requests_.clear();
}

std::vector<RecordedRequest> FakeBackend::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBackend::RequestsTo(std::string_view route) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    // Route leaves out the query, so requests that differ only there all match.
    if (request.Route() == route) matching.push_back(request);
  }
  return matching;
}

bool FakeBackend::WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // Requests already recorded count as well, so a request that arrived before this call is not
  // missed.
  return recorded_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

void FakeBackend::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Taking a one-time answer removes it under the lock, so two requests at once cannot both get it.
// With nothing scripted, nullopt sends the request on to Contract.
std::optional<ScriptedAnswer> FakeBackend::TakeScript(const std::string& route) {
  std::lock_guard lock(mutex_);
  if (auto once = once_scripts_.find(route); once != once_scripts_.end() && !once->second.empty()) {
    ScriptedAnswer answer = std::move(once->second.front());
    once->second.pop_front();
    return answer;
  }
  if (auto it = scripts_.find(route); it != scripts_.end()) return it->second;
  return std::nullopt;
}

void FakeBackend::Answer(const ScriptedAnswer& answer, httplib::Response& res) {
  if (answer.delay_ms > 0) {
    // The wait releases the mutex, so other requests can still be recorded and answered during the
    // stall.
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, std::chrono::milliseconds(answer.delay_ms),
                          [this] { return stopping_; });
  }
  res.status = answer.status;
  // A dropped answer uses the scripted status and content type but ignores its body.
  if (answer.drop) {
    // Announces a body and closes the connection before sending any of it.
    res.set_content_provider(1024, answer.content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(answer.body, answer.content_type);
}

void FakeBackend::Handle(const httplib::Request& req, httplib::Response& res) {
  // Control calls are neither recorded nor open to scripting, so they do not disturb the counts a
  // test waits for.
  if (req.path.rfind("/__control/", 0) == 0) return HandleControl(req, res);
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  // Without a query, find gives npos and substr keeps the whole target.
  // "/rest/v1/profiles?id=eq.7" becomes "/rest/v1/profiles".
  request.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [name, value] : req.headers) {
    // The HTTP library adds these entries to the headers itself; leaving them out keeps the record
    // to what the client sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    request.headers.emplace_back(name, value);
  }
  request.body = req.body;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    recorded_.notify_all();
  }
  // The lock above is released by now, as TakeScript and Contract take it themselves.
  if (auto scripted = TakeScript(request.Route())) return Answer(*scripted, res);
  Contract(request, res);
}

std::optional<FakeAccount> FakeBackend::AccountByToken(const RecordedRequest& request) const {
  const std::string auth = request.Header("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = auth.substr(7);
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    // An account added without a token must not match an empty bearer value. The expiry time plays
    // no part in the match.
    if (!account.access_token.empty() && account.access_token == token) return account;
  }
  return std::nullopt;
}

void FakeBackend::Contract(const RecordedRequest& request, httplib::Response& res) {
  const std::string route = request.Route();
  const OJson body = request.JsonBody();
  // Gives an empty string for a missing key, a value that is not a string, or a body that is not
  // an object. The contains test must come first, as body is const and [] cannot add a missing
  // key.
  auto text = [&](const char* key) -> std::string {
    return body.is_object() && body.contains(key) && body[key].is_string()
               ? body[key].get<std::string>()
               : "";
  };

  if (route == "POST /functions/v1/auth-login") {
    auto account = FindAccountByEmail(text("email"));
    if (!account || account->password != text("password"))
      return ErrorAnswer(res, 400, "Invalid login credentials");
    return Json(res, 200,
                OJson{{"user", UserObject(*account)}, {"tokens", TokensObject(*account)}});
  }
  if (route == "POST /functions/v1/auth-signup") {
    if (FindAccountByEmail(text("email"))) return ErrorAnswer(res, 400, "User already registered");
    FakeAccount account;
    {
      // Covers the counter only, since AddAccount below locks the mutex again. The tokens follow
      // from the id: user-1 gets access-user-1 and refresh-user-1.
      std::lock_guard lock(mutex_);
      account.id = "user-" + std::to_string(next_id_++);
    }
    account.email = text("email");
    account.password = text("password");
    if (body.is_object() && body.contains("name") && body["name"].is_string())
      account.name = body["name"].get<std::string>();
    account.access_token = "access-" + account.id;
    account.refresh_token = "refresh-" + account.id;
    // Stored before the answer goes out, so the client can use its new token at once.
    AddAccount(account);
    return Json(res, 200,
                OJson{{"user", UserObject(account)},
                      {"tokens", TokensObject(account)},
                      {"message", nullptr},
                      {"requiresConfirmation", false}});
  }
  if (route == "POST /functions/v1/auth-oauth-callback") {
    const std::string code = text("code");
    std::optional<FakeAccount> found;
    {
      std::lock_guard lock(mutex_);
      for (const auto& account : accounts_) {
        // An empty oauth_code means the account has none, so an empty code must not match. The
        // loop runs on, so the last match wins, unlike the lookups by email and token.
        if (!code.empty() && account.oauth_code == code) found = account;
      }
    }
    if (!found) return ErrorAnswer(res, 400, "Invalid authorization code");
    return Json(res, 200, OJson{{"user", UserObject(*found)}, {"tokens", TokensObject(*found)}});
  }
  if (route == "GET /auth/v1/user") {
    auto account = AccountByToken(request);
    if (!account) return Json(res, 401, OJson{{"msg", "Invalid JWT"}});
    return Json(res, 200, AuthUserRecord(*account));
  }
  if (route == "PUT /auth/v1/user") {
    auto account = AccountByToken(request);
    if (!account) return Json(res, 401, OJson{{"msg", "Invalid JWT"}});
    // Without a string name the record comes back unchanged, still with 200.
    if (body.is_object() && body.contains("data") && body["data"].is_object() &&
        body["data"].contains("name") && body["data"]["name"].is_string()) {
      std::lock_guard lock(mutex_);
      // account is a copy, so the stored entry is found by id and changed, and the copy is changed
      // below for the answer.
      for (auto& stored : accounts_) {
        if (stored.id == account->id) stored.name = body["data"]["name"].get<std::string>();
      }
      account->name = body["data"]["name"].get<std::string>();
    }
    return Json(res, 200, AuthUserRecord(*account));
  }
  if (route == "PATCH /rest/v1/profiles") {
    // Only the token is checked; the stored account keeps its name, which the PUT above changes.
    if (!AccountByToken(request)) return Json(res, 401, OJson{{"message", "JWT expired"}});
    res.status = 204;
    return;
  }
  if (route == "POST /functions/v1/sync-settings" ||
      route == "POST /functions/v1/sync-transcriptions" ||
      route == "POST /functions/v1/sync-daily-stats") {
    if (!AccountByToken(request)) return ErrorAnswer(res, 401, "Unauthorized");
    // Any body that parses is accepted, and its content can be checked through the recorded
    // requests. An empty body does not parse and gets the 400.
    if (body.is_discarded()) return ErrorAnswer(res, 400, "Invalid JSON");
    return Json(res, 200, OJson{{"success", true}});
  }
  // Files come last, so one stored at /auth/v1/user cannot hide the route above.
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(request.path); it != files_.end()) {
      res.status = 200;
      res.set_content(it->second.first, it->second.second);
      return;
    }
  }
  ErrorAnswer(res, 404, "Not found");
}

void FakeBackend::HandleControl(const httplib::Request& req, httplib::Response& res) {
  const OJson body = OJson::parse(req.body, nullptr, false);
  auto field = [&](const char* key, const std::string& fallback) {
    return body.is_object() && body.contains(key) && body[key].is_string()
               ? body[key].get<std::string>()
               : fallback;
  };
  // Handled before the object check below, because a GET normally carries no body.
  if (req.path == "/__control/requests" && req.method == "GET") {
    OJson list = OJson::array();
    for (const auto& request : Requests()) {
      OJson headers = OJson::array();
      // Name and value pairs in an array keep the order and any repeated headers, which an object
      // would lose.
      for (const auto& [name, value] : request.headers) headers.push_back({name, value});
      list.push_back({{"method", request.method},
                      {"path", request.path},
                      {"target", request.target},
                      {"headers", headers},
                      {"body", request.body}});
    }
    return Json(res, 200, list);
  }
  // Applies to reset as well, which needs at least {} as its body.
  if (!body.is_object()) return ErrorAnswer(res, 400, "control body must be a JSON object");
  if (req.path == "/__control/reset") {
    Reset();
    return Json(res, 200, OJson{{"ok", true}});
  }
  if (req.path == "/__control/script") {
    ScriptedAnswer answer;
    answer.status = body.value("status", 200);
    answer.body = field("body", "");
    answer.content_type = field("content_type", "application/json");
    answer.delay_ms = body.value("delay_ms", 0);
    answer.drop = body.value("drop", false);
    if (body.value("once", false))
      ScriptOnce(field("route", ""), answer);
    else
      Script(field("route", ""), answer);
    return Json(res, 200, OJson{{"ok", true}});
  }
  if (req.path == "/__control/account") {
    FakeAccount account;
    // The keys come from the shared account field names, so they cannot drift from those
    // definitions. The password and oauthCode keys are spelled out here.
    account.id = field(records::account::kUserId.camel, "");
    account.email = field(records::account::kUserEmail.camel, "");
    account.password = field("password", "");
    if (const char* name = records::account::kUserName.camel;
        body.contains(name) && body[name].is_string())
      account.name = body[name].get<std::string>();
    account.access_token = field(records::account::kAccessToken.camel, "");
    account.refresh_token = field(records::account::kRefreshToken.camel, "");
    account.expires_at = body.value(records::account::kExpiresAt.camel, account.expires_at);
    account.oauth_code = field("oauthCode", "");
    AddAccount(account);
    return Json(res, 200, OJson{{"ok", true}});
  }
  if (req.path == "/__control/file") {
    std::string bytes = field("body", "");
    // body_base64 wins over body when both are given, and carries bytes that a JSON string cannot
    // hold.
    if (body.contains("body_base64")) {
      auto decoded = DecodeBase64(field("body_base64", ""));
      if (!decoded) return ErrorAnswer(res, 400, "body_base64 is not base64");
      bytes = std::move(*decoded);
    }
    SetFile(field("path", ""), std::move(bytes), field("content_type", "application/octet-stream"));
    return Json(res, 200, OJson{{"ok", true}});
  }
  if (req.path == "/__control/release") {
    // Decoding comes first, so a bad package leaves the current release in place. A missing
    // package_base64 decodes to an empty package.
    auto package = DecodeBase64(field("package_base64", ""));
    if (!package) return ErrorAnswer(res, 400, "package_base64 is not base64");
    FakeRelease release;
    release.version = field("version", "");
    if (body.contains("notes") && body["notes"].is_string())
      release.notes = body["notes"].get<std::string>();
    if (body.contains("pub_date") && body["pub_date"].is_string())
      release.pub_date = body["pub_date"].get<std::string>();
    release.target = field("target", release.target);
    release.package = std::move(*package);
    // Goes into the manifest as given, without being decoded or checked against the package.
    release.signature = field("signature", "");
    return Json(res, 200, OJson{{"ok", true}, {"package", SetRelease(release)}});
  }
  ErrorAnswer(res, 404, "unknown control");
}

}  // namespace talvex::testing
