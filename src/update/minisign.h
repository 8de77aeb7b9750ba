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
#include <optional>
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

// Checks the key id and the global signature over the trusted comment, which needs no data:
// once it holds, the trusted comment is the signer's word. Fails with the first check that does
// not hold.
Result<void> VerifyTrustedComment(const MinisignSignature& signature, const MinisignPublicKey& key);

// The value of the field `name` in a trusted comment of tab-separated "name:value" fields, as
// minisign writes them ("timestamp:1739615400\tfile:talvex-1.0.1.tar.gz\tversion:1.0.1"); none
// when the comment has no such field.
std::optional<std::string_view> TrustedCommentField(std::string_view comment,
                                                    std::string_view name);

// Parses both texts and verifies.
Result<void> VerifyMinisign(std::string_view data, std::string_view encoded_signature,
                            std::string_view encoded_public_key);

}  // namespace talvex::update
