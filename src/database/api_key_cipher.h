// ApiKeyCipher: how the user's API key is kept in the settings table: encrypted at rest, never in
// clear text.
//
// SecretBoxCipher encrypts with libsodium's secretbox (XSalsa20-Poly1305) under a 32-byte key
// kept in a key file of its own, mode 0600 in a 0700 folder, outside the data directory (so a
// copy of the data folder or its backup does not carry the key). The stored form is
// "enc:v1:" followed by the base64 of nonce and box. Any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::database {

class ApiKeyCipher {
 public:
  virtual ~ApiKeyCipher() = default;

  // The stored form of `key`; the empty text stays empty. Fails instead of storing clear text.
  virtual Result<std::string> Protect(std::string_view key) const = 0;

  // The key behind a stored value. A value not in the protected form is a key stored in clear by
  // an older release and is answered as it is (the next save protects it). A protected value that
  // cannot be decrypted here (another machine's or a lost key) gives the empty text.
  virtual std::string Unprotect(std::string_view stored) const = 0;
};

inline constexpr std::string_view kProtectedPrefix = "enc:v1:";

class SecretBoxCipher final : public ApiKeyCipher {
 public:
  explicit SecretBoxCipher(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  Result<std::string> Protect(std::string_view key) const override;
  std::string Unprotect(std::string_view stored) const override;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  // The key, read from the key file; created there first when `create` and the file is missing.
  Result<std::string> Key(bool create) const;

  std::filesystem::path key_file_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> key_;
};

// ${XDG_CONFIG_HOME:-~/.config}/Talvex/secret.key; none when no home folder is known.
std::optional<std::filesystem::path> DefaultKeyFilePath();

// The process-wide cipher over DefaultKeyFilePath(). A cipher without a key file location fails
// every Protect of a non-empty key.
const ApiKeyCipher& DefaultApiKeyCipher();

}  // namespace talvex::database
