/*
 * Loads the OAuth settings file in one pass: its permissions are checked first, then it is parsed,
 * then the public address and the providers are read. Each provider starts from built-in endpoints
 * that the file's own keys overwrite, so an entry needs only its client id and secret. The first
 * problem ends the load with an error, and no partly filled settings are returned.
 */
#include "backend/oauth.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace talvex::backend {
namespace {

// Any name other than "google" gets GitHub's values, so the caller has to check the name first.
// The values follow the field order of OAuthProvider.
OAuthProvider Defaults(const std::string& name) {
  if (name == "google") {
    return {"",
            "",
            "https://accounts.google.com/o/oauth2/v2/auth",
            "https://oauth2.googleapis.com/token",
            "https://openidconnect.googleapis.com/v1/userinfo",
            "",
            "openid email profile"};
  }
  return {"",
          "",
          "https://github.com/login/oauth/authorize",
          "https://github.com/login/oauth/access_token",
          "https://api.github.com/user",
          "https://api.github.com/user/emails",
          "read:user user:email"};
}

}  // namespace

Result<OAuthSettings> LoadOAuthSettings(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return Fail("Cannot read {}", file.string());
  // The mask covers the rights of group and others: mode 0640 leaves 040 and is refused, 0600
  // leaves 0.
  if ((info.st_mode & 077) != 0)
    return Fail("{} holds client secrets: make it private (chmod 600)", file.string());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ParseJson(text.str());
  if (!parsed || !parsed->is_object()) return Fail("{} is not a JSON object", file.string());
  const Json& root = *parsed;
  OAuthSettings settings;
  // A missing key leaves the field as it was, which is how the defaults survive; a null or a
  // number is an error.
  auto text_of = [](const Json& object, const char* key, std::string& field) -> Result<void> {
    auto it = object.find(key);
    if (it == object.end()) return Ok();
    if (!it->is_string()) return Fail("OAuth settings: {} must be a text", key);
    field = it->get<std::string>();
    return Ok();
  };
  RETURN_IF_ERROR(text_of(root, "publicUrl", settings.public_url));
  // The callback path is appended with its own leading slash, so the address must not end in one.
  while (!settings.public_url.empty() && settings.public_url.back() == '/')
    settings.public_url.pop_back();
  auto providers = root.find("providers");
  if (providers == root.end()) return settings;
  if (!providers->is_object()) return Fail("OAuth settings: providers must be an object");
  for (const auto& [name, value] : providers->items()) {
    if (name != "google" && name != "github")
      return Fail("OAuth settings: unknown provider {}", name);
    if (!value.is_object()) return Fail("OAuth settings: {} must be an object", name);
    OAuthProvider provider = Defaults(name);
    RETURN_IF_ERROR(text_of(value, "clientId", provider.client_id));
    RETURN_IF_ERROR(text_of(value, "clientSecret", provider.client_secret));
    RETURN_IF_ERROR(text_of(value, "authorizeUrl", provider.authorize_url));
    RETURN_IF_ERROR(text_of(value, "tokenUrl", provider.token_url));
    RETURN_IF_ERROR(text_of(value, "userUrl", provider.user_url));
    RETURN_IF_ERROR(text_of(value, "emailsUrl", provider.emails_url));
    RETURN_IF_ERROR(text_of(value, "scope", provider.scope));
    // An empty text counts as missing here.
    if (provider.client_id.empty() || provider.client_secret.empty()) {
      return Fail("OAuth settings: {} needs clientId and clientSecret", name);
    }
    settings.providers[name] = std::move(provider);
  }
  if (!settings.providers.empty() && settings.public_url.empty()) {
    return Fail("OAuth settings: publicUrl is needed for the providers' return address");
  }
  return settings;
}

}  // namespace talvex::backend
