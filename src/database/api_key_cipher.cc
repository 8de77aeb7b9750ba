/*
 * Encrypts the API key for storage and decrypts it again. Protect and Unprotect both get the
 * secret key from Key, which reads the key file on first need and then keeps the key in memory
 * under a mutex. Only Protect may create that file. DefaultApiKeyCipher picks the cipher once per
 * process, falling back to one without encryption when no key file location is known.
 */
#include "database/api_key_cipher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/scoped_fd.h"

namespace talvex::database {
namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

// Initialisation runs once, on the first call from any thread; a failure is remembered for the
// life of the process.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string OsError(std::string_view step) {
  // Saved first, because the calls that build the message may change errno.
  const int error = errno;
  return fmt::format("{}: {}", step, OsErrorText(error));
}

// Reads exactly the key from an existing file. Missing file: none.
Result<std::optional<std::string>> ReadKeyFile(const std::filesystem::path& file) {
  // With O_NOFOLLOW a symbolic link in the file's place makes the open fail, and that is reported
  // as an error, not as a missing file.
  const ScopedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(OsError("Failed to open key file"));
  }
  // A read error, a short file and a long one are all a damaged key file.
  auto key = ReadToEnd(fd.get(), kKeySize);
  if (!key || key->size() != kKeySize) return Fail("Key file is damaged");
  return std::optional<std::string>(std::move(*key));
}

Result<void> WriteNewKeyFile(const std::filesystem::path& file, const std::string& key) {
  RETURN_IF_ERROR(paths::EnsurePrivateDirectory(file.parent_path()));
  // O_EXCL makes creation fail when the file exists. Overwriting a key would leave every value
  // encrypted under it unreadable.
  ScopedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_valid()) return Fail(OsError("Failed to create key file"));
  if (auto written = WriteAll(fd.get(), key); !written) {
    // A partly written file is removed; left in place, it would be read as a damaged key file from
    // then on.
    fd.Reset();
    ::unlink(file.c_str());
    return Fail("Failed to write key file: {}", OsErrorText(written.error().os_error));
  }
  if (::fsync(fd.get()) != 0 || !fd.Close()) {
    // The text is built before unlink, which may overwrite errno.
    auto error = OsError("Failed to write key file");
    ::unlink(file.c_str());
    return Fail(std::move(error));
  }
  return Ok();
}

// Stands in when there is no place for a key file: clear values still read back, protected ones
// give the empty text.
class NoKeyFileCipher final : public ApiKeyCipher {
 public:
  Result<std::string> Protect(std::string_view key) const override {
    if (key.empty()) return std::string();
    return Fail("Failed to protect the API key: no folder for the key file");
  }
  std::string Unprotect(std::string_view stored) const override {
    return stored.starts_with(kProtectedPrefix) ? std::string() : std::string(stored);
  }
};

}  // namespace

Result<std::string> SecretBoxCipher::Key(bool create) const {
  // Held through reading and creating the file, so two threads cannot each make a key.
  std::lock_guard lock(mutex_);
  // Once loaded, the key is not read again; later changes to the file go unseen by this object.
  // Failures are not kept, so the next call tries again.
  if (key_) return *key_;
  if (!SodiumReady()) return Fail("Failed to initialise the cipher");
  ASSIGN_OR_RETURN(auto existing, ReadKeyFile(key_file_));
  if (!existing) {
    // Decrypting must not create a key: a new one could not open any stored value.
    if (!create) return Fail("No key file");
    std::string fresh(kKeySize, '\0');
    randombytes_buf(fresh.data(), fresh.size());
    auto written = WriteNewKeyFile(key_file_, fresh);
    if (!written) {
      // Another process may have created it first; its key is the one to use.
      ASSIGN_OR_RETURN(existing, ReadKeyFile(key_file_));
      // Still no file, so creation failed for another reason, and the first error is the one to
      // report.
      if (!existing) return tl::unexpected(written.error());
    } else {
      existing = std::move(fresh);
    }
  }
  key_ = std::move(existing);
  return *key_;
}

Result<std::string> SecretBoxCipher::Protect(std::string_view clear) const {
  if (clear.empty()) return std::string();
  auto key = Key(/*create=*/true);
  if (!key) return Fail("Failed to protect the API key: {}", key.error().message);
  // Layout: nonce, authentication tag, encrypted text. A clear key of 10 bytes takes 24 + 16 + 10
  // = 50 bytes, which become 68 base64 characters.
  std::vector<unsigned char> sealed(kNonceSize + crypto_secretbox_MACBYTES + clear.size());
  // A fresh nonce for each call: secretbox loses its secrecy when one repeats under the same key.
  // The same API key therefore gives a different stored text each time.
  randombytes_buf(sealed.data(), kNonceSize);
  crypto_secretbox_easy(sealed.data() + kNonceSize,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                        sealed.data(), reinterpret_cast<const unsigned char*>(key->data()));
  std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), kBase64Variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), kBase64Variant);
  // The encoded length counts a closing NUL, which must not reach the stored text.
  encoded.resize(std::strlen(encoded.c_str()));
  return std::string(kProtectedPrefix) + encoded;
}

std::string SecretBoxCipher::Unprotect(std::string_view stored) const {
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  stored.remove_prefix(kProtectedPrefix.size());
  auto key = Key(/*create=*/false);
  if (!key) return std::string();
  // Decoded base64 is shorter than its text, so this size is enough.
  std::vector<unsigned char> sealed(stored.size());
  std::size_t sealed_size = 0;
  // The length check keeps the subtraction below from wrapping around; 50 decoded bytes leave 10
  // of clear text.
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &sealed_size, nullptr, kBase64Variant) != 0 ||
      sealed_size < kNonceSize + crypto_secretbox_MACBYTES) {
    return std::string();
  }
  std::string clear(sealed_size - kNonceSize - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified as part of opening, so altered data or a different key ends here with the
  // empty text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 sealed.data() + kNonceSize, sealed_size - kNonceSize,
                                 sealed.data(),
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return std::string();
  }
  return clear;
}

std::optional<std::filesystem::path> DefaultKeyFilePath() {
  auto from_env = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(name);
    // Unset, empty and relative values count as absent, so XDG_CONFIG_HOME=conf falls through to
    // HOME.
    if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  };
  if (auto config = from_env("XDG_CONFIG_HOME")) return *config / "Talvex" / "secret.key";
  if (auto home = from_env("HOME")) return *home / ".config" / "Talvex" / "secret.key";
  return std::nullopt;
}

const ApiKeyCipher& DefaultApiKeyCipher() {
  // Built on the first call and never deleted, so the reference stays valid until the process
  // ends; later changes to the environment have no effect.
  static const ApiKeyCipher* cipher = []() -> const ApiKeyCipher* {
    if (auto file = DefaultKeyFilePath()) return new SecretBoxCipher(*file);
    return new NoKeyFileCipher();
  }();
  return *cipher;
}

}  // namespace talvex::database
