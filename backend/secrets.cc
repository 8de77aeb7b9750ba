/*
 * Wraps libsodium's encoding, random, hashing and password calls behind strings, and keeps
 * generated secrets on disk. Tokens are built in layers: the claims become JSON, then base64url,
 * then an HMAC over that text, and verification undoes the layers in reverse, checking the HMAC
 * before it parses anything. Random tokens share the same base64url encoder. The functions hold no
 * mutable state between calls, but libsodium has to be initialised first.
 */
#include "backend/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/os_error.h"
#include "base/scoped_fd.h"

namespace talvex::backend {

Result<void> InitCrypto() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and a repeated call does no harm.
  if (sodium_init() < 0) return Fail("Cannot initialise libsodium");
  return Ok();
}

std::string Base64Url(std::string_view bytes) {
  // The encoded length includes a terminating NUL, which the resize below drops: 32 bytes need 44
  // characters here and give 43 of text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> FromBase64Url(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character outside the alphabet and still
  // reports success. Comparing `end` with the end of the text is what rejects trailing junk, '='
  // padding included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// `bytes` sets the amount of randomness, not the length of the text: 32 bytes become 43
// characters.
std::string RandomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return Base64Url(raw);
}

std::string RandomUuid() {
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Fixes the bits that a version-4 UUID prescribes: the high half of byte 6 becomes 4 (0xF3 turns
  // into 0x43), and the top two bits of byte 8 become 10 (0xF3 turns into 0xB3).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex(33, '\0');
  sodium_bin2hex(hex.data(), hex.size(), b.data(), b.size());
  hex.resize(32);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  // sodium_bin2hex also writes a NUL, so the buffer has one character more than the 64 digits that
  // are kept.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.resize(digest.size() * 2);
  return hex;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Compare digests, so the time depends neither on the contents nor on the lengths.
  std::array<unsigned char, crypto_hash_sha256_BYTES> da{}, db{};
  crypto_hash_sha256(da.data(), reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db.data(), reinterpret_cast<const unsigned char*>(b.data()), b.size());
  return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

Result<std::string> LoadOrCreateSecretFile(const std::filesystem::path& path,
                                           const std::function<std::string()>& make) {
  // O_EXCL lets just one of several concurrent callers create the file; the others go on to read
  // it. The mode is given at creation, so the file is at no moment open to group or others.
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.is_valid()) {
    const std::string value = make();
    const std::string line = value + "\n";
    // The cause is taken before anything else can change errno; a short write ran out of room.
    int error = 0;
    const ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
      error = n < 0 ? errno : ENOSPC;
    } else if (::fsync(fd.get()) != 0) {
      error = errno;
    }
    fd.Reset();
    if (error != 0) {
      std::error_code ignored;
      // A partial file must not stay: the next call would find it existing and take a truncated
      // value for the secret.
      std::filesystem::remove(path, ignored);
      return Fail("Cannot write {}: {}", path.string(), OsErrorText(error));
    }
    return value;
  }
  if (errno != EEXIST) return Fail("Cannot create {}: {}", path.string(), OsErrorText(errno));
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link is refused as not regular instead of being
  // followed.
  if (::lstat(path.c_str(), &info) != 0)
    return Fail("Cannot read {}: {}", path.string(), OsErrorText(errno));
  if (!S_ISREG(info.st_mode)) return Fail("{} is not a regular file", path.string());
  // Any permission bit for group or others is refused: 0640 & 077 leaves 040, while 0600 and 0400
  // leave nothing.
  if ((info.st_mode & 077) != 0) {
    return Fail("{} must be readable by its owner only (chmod 600)", path.string());
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  // Drops the newline written at creation, and line endings or spaces left by an editor, so that
  // they do not become part of the secret.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.pop_back();
  if (!in || value.empty()) return Fail("{} is empty or unreadable", path.string());
  return value;
}

namespace {

// Returns the 32 raw bytes, not hex. The key may have any length, because the init call takes its
// size.
std::string HmacSha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

const std::string& Hs256Header() {
  static const std::string header = Base64Url(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

}  // namespace

std::string TokenSigner::Sign(const Json& claims) const {
  // The signature covers the encoded text with its dot, so checking it never depends on how JSON
  // is serialised again.
  const std::string signing_input = Hs256Header() + "." + Base64Url(DumpJson(claims));
  return signing_input + "." + Base64Url(HmacSha256(secret_, signing_input));
}

std::optional<Json> TokenSigner::Verify(std::string_view token) const {
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  // At least two dots are needed. With more than two, the extra ones fall into the payload part,
  // where decoding fails because a dot is not base64url.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view signing_input = token.substr(0, last);
  auto signature = FromBase64Url(token.substr(last + 1));
  // The length has to match before the comparison, which reads 32 bytes from both buffers.
  if (!signature || signature->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  const std::string expected = HmacSha256(secret_, signing_input);
  if (sodium_memcmp(expected.data(), signature->data(), expected.size()) != 0) return std::nullopt;
  // Signed by us; the header must still name the one algorithm we sign with.
  auto header = FromBase64Url(token.substr(0, first));
  auto payload = FromBase64Url(token.substr(first + 1, last - first - 1));
  if (!header || !payload) return std::nullopt;
  auto header_json = ParseJson(*header);
  if (!header_json || !header_json->is_object() || header_json->value("alg", "") != "HS256")
    return std::nullopt;
  auto claims = ParseJson(*payload);
  if (!claims || !claims->is_object()) return std::nullopt;
  return std::move(*claims);
}

PasswordCost PasswordCost::Interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordCost PasswordCost::Minimum() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// Each call draws a new salt, so hashing one password twice gives different strings; check a
// password with VerifyPassword, not by comparing hashes.
Result<std::string> HashPassword(std::string_view password, const PasswordCost& cost) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), cost.ops,
                            cost.memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Fail("Cannot hash the password: out of memory");
  }
  return std::string(out.data());
}

// The copy supplies the terminating NUL that libsodium expects and a string_view does not promise.
// Cost and salt are read from the hash itself, so hashes made at another cost still verify.
bool VerifyPassword(std::string_view hash, std::string_view password) {
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace talvex::backend
