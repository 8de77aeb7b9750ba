// The server's secrets and what it makes with them: random values, the HS256 access tokens, the
// anonymous key, Argon2id password hashes, and the secret files in the data folder.
//
// Pure functions and a small class; any thread. Nothing here logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace talvex::backend {

// Must be called once before anything else here (libsodium's start).
Result<void> InitCrypto();

// `bytes` random bytes as unpadded base64url text.
std::string RandomToken(std::size_t bytes = 32);
// A random version-4 UUID in its usual 36-character form.
std::string RandomUuid();
// SHA-256 of `text` as lower-case hex: how single-use codes and states are stored.
std::string Sha256Hex(std::string_view text);
// Unpadded base64url.
std::string Base64Url(std::string_view bytes);
std::optional<std::string> FromBase64Url(std::string_view text);
// True when both texts are equal, in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Reads the secret file `path`, or makes it with `make()` (created 0600, never replaced) when
// it does not exist. A file that exists but is not private to its owner, or is empty, fails.
Result<std::string> LoadOrCreateSecretFile(const std::filesystem::path& path,
                                           const std::function<std::string()>& make);

// HS256 JSON Web Tokens over one secret.
class TokenSigner {
 public:
  explicit TokenSigner(std::string secret) : secret_(std::move(secret)) {}

  // header.payload.signature for the claims object `claims`.
  std::string Sign(const Json& claims) const;
  // The claims of a token that this signer made, with alg HS256; nothing for anything else
  // (malformed, another algorithm, another secret). Expiry is the caller's check.
  std::optional<Json> Verify(std::string_view token) const;

 private:
  std::string secret_;
};

// Argon2id cost: operations and memory of one hash.
struct PasswordCost {
  std::uint64_t ops;
  std::size_t memory_bytes;
  static PasswordCost Interactive();  // libsodium's interactive level: the server's default
  static PasswordCost Minimum();      // for tests only
};

// The Argon2id hash string of `password` (salt and parameters included).
Result<std::string> HashPassword(std::string_view password, const PasswordCost& cost);
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace talvex::backend
