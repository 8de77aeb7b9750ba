/*
 * Decodes minisign keys and signatures and checks them with libsodium. Both Parse functions undo
 * two layers of base64, first the whole file text and then single lines in it, and test the
 * lengths before copying bytes from fixed offsets. Verification starts with CheckKeyId, which also
 * initialises libsodium and so has to run before the hashing and signature calls. Fields of the
 * trusted comment should be read with TrustedCommentField only after VerifyTrustedComment or
 * VerifyMinisign has succeeded.
 */
#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvex::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, even with several threads, and a failure is remembered for the life of the process.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

Result<std::string> DecodeBase64(std::string_view text) {
  text = Trim(text);
  // Four characters give three bytes, and the extra three leave room for a cut-off group: 100
  // characters get 78 bytes, enough for the 74 of a signature line.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Line breaks inside the text are skipped. With a non-null end pointer, libsodium stops at the
  // first foreign character and can still report success, so end must also be compared with the
  // end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Fail("not valid base64");
  }
  out.resize(length);
  return out;
}

// The lines of a file text, without their line ends; a final line end adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b", while an
  // empty line in the middle is kept and counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// N comes from the array, and bytes must hold at least that many; callers check the length first.
template <std::size_t N>
void CopyBytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::Parse(std::string_view encoded) {
  auto invalid = [](std::string_view why) { return Fail("Invalid update public key: {}", why); };
  auto file = DecodeBase64(encoded);
  if (!file) return invalid("not valid base64");
  // Views into *file, so file has to stay alive until the last use of lines.
  const auto lines = Lines(*file);
  if (lines.size() != 2) return invalid("expected a comment line and a key line");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return invalid("the first line is not an untrusted comment");
  }
  auto bytes = DecodeBase64(lines[1]);
  if (!bytes) return invalid("the key line is not valid base64");
  // 42 bytes: the algorithm at 0, the key id at 2 and the key at 10. The exact length makes the
  // substr calls below valid.
  if (bytes->size() != 2 + 8 + 32) return invalid("the key line has the wrong length");
  if (bytes->substr(0, 2) != "Ed") return invalid("unsupported key algorithm");
  MinisignPublicKey key;
  CopyBytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  CopyBytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<MinisignSignature> MinisignSignature::Parse(std::string_view encoded) {
  auto invalid = [](std::string_view why) { return Fail("Invalid update signature: {}", why); };
  if (Trim(encoded).empty()) return invalid("the signature is empty");
  auto file = DecodeBase64(encoded);
  if (!file) return invalid("not valid base64");
  const auto lines = Lines(*file);
  if (lines.size() != 4) return invalid("expected four lines");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return invalid("the first line is not an untrusted comment");
  }
  auto bytes = DecodeBase64(lines[1]);
  if (!bytes) return invalid("the signature line is not valid base64");
  if (bytes->size() != 2 + 8 + 64) return invalid("the signature line has the wrong length");
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return invalid("unsupported signature algorithm");
  }
  CopyBytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  CopyBytes(signature.signature, std::string_view(*bytes).substr(10, 64));
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return invalid("the third line is not a trusted comment");
  }
  // Stored without the prefix, since the global signature covers just the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = DecodeBase64(lines[3]);
  if (!global) return invalid("the global signature is not valid base64");
  if (global->size() != 64) return invalid("the global signature has the wrong length");
  CopyBytes(signature.global_signature, *global);
  return signature;
}

std::string KeyIdText(const std::array<std::uint8_t, 8>& key_id) {
  // minisign stores the id little-endian and prints it as a hexadecimal number.
  std::uint64_t value = 0;
  // Starting from the last byte makes it the highest: bytes 01 02 followed by six zeros give
  // 0x201, printed as "201" without leading zeros.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) value = value << 8 | *it;
  return fmt::format("{:X}", value);
}

namespace {

Result<void> CheckKeyId(const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (!SodiumReady()) return Fail("Failed to initialise the signature library");
  // Comparing ids gives a clearer error for a wrong key; the signature checks that follow are what
  // decide.
  if (signature.key_id != key.key_id) {
    return Fail("The update package was signed with another key (key id {}, expected {})",
                KeyIdText(signature.key_id), KeyIdText(key.key_id));
  }
  return Ok();
}

Result<void> CheckGlobalSignature(const MinisignSignature& signature,
                                  const MinisignPublicKey& key) {
  // The 64 signature bytes come first, which binds the comment to this one signature.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return Fail("The trusted comment of the update signature is not valid");
  }
  return Ok();
}

}  // namespace

Result<void> VerifyTrustedComment(const MinisignSignature& signature,
                                  const MinisignPublicKey& key) {
  RETURN_IF_ERROR(CheckKeyId(signature, key));
  return CheckGlobalSignature(signature, key);
}

std::optional<std::string_view> TrustedCommentField(std::string_view comment,
                                                    std::string_view name) {
  while (!comment.empty()) {
    const std::size_t end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    // The colon must follow the name directly: for "file", "file:a" gives "a" but "filename:a"
    // does not match. "file:" gives an empty value rather than none, and the first match wins.
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == ':') {
      return field.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<void> VerifyMinisign(std::string_view data, const MinisignSignature& signature,
                            const MinisignPublicKey& key) {
  RETURN_IF_ERROR(CheckKeyId(signature, key));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_length = data.size();
  if (signature.prehashed) {
    // Unkeyed BLAKE2b over the data; the 64-byte digest then takes the place of the message.
    crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                  key.key.data()) != 0) {
    return Fail("The update package signature is not valid");
  }
  return CheckGlobalSignature(signature, key);
}

Result<void> VerifyMinisign(std::string_view data, std::string_view encoded_signature,
                            std::string_view encoded_public_key) {
  ASSIGN_OR_RETURN(const MinisignPublicKey key, MinisignPublicKey::Parse(encoded_public_key));
  ASSIGN_OR_RETURN(const MinisignSignature signature, MinisignSignature::Parse(encoded_signature));
  return VerifyMinisign(data, signature, key);
}

}  // namespace talvex::update
