// Verification of minisign signatures with libsodium.
//
// Public key: base64 of the whole two-line .pub file; its key line decodes to "Ed", an 8-byte key
// id and the 32-byte Ed25519 key. Signature: base64 of the whole four-line .minisig file: an
// untrusted comment, the signature line ("Ed" over the data itself, or "ED" over its BLAKE2b-512
// hash, then the key id and 64 signature bytes), the trusted comment, and the global signature
// over the signature bytes followed by the trusted comment.
//
// Any thread. Pure functions over their inputs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // `encoded` is base64 of the .pub file text.
  static Result<MinisignPublicKey> Parse(std::string_view encoded);
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // `encoded` is base64 of the .minisig file text.
  static Result<MinisignSignature> Parse(std::string_view encoded);
};

// The key id as minisign prints it (upper-case hexadecimal).
std::string KeyIdText(const std::array<std::uint8_t, 8>& key_id);

// Checks, in this order, the key id, the signature over `data` and the global signature over the
// trusted comment. Fails with the first check that does not hold.
Result<void> VerifyMinisign(std::string_view data, const MinisignSignature& signature,
                            const MinisignPublicKey& key);

// Parses both texts and verifies.
Result<void> VerifyMinisign(std::string_view data, std::string_view encoded_signature,
                            std::string_view encoded_public_key);

}  // namespace talvex::update
