/*
 * Checks parsing and verification of minisign keys and signatures, both handled as base64 of the
 * whole text file. Two key pairs are made once for the suite. The refusal cases take a valid file,
 * decode it, change one line or one byte through EditLine and EditBytes, and encode it again, so
 * that each case reaches the one check it is meant for.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/update_fixtures.h"

namespace talvex::update {
namespace {

using testing::Base64;
using testing::MinisignSigner;

std::string Unbase64(std::string_view text) {
  // Decoded data is shorter than its base64 text, so a buffer of the text's size is always large
  // enough; it is cut to the real length below.
  std::string out(text.size(), '\0');
  size_t length = 0;
  // The null end pointer makes libsodium report text it could not use up as an error, so only
  // fully valid base64 gives 0.
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(length);
  return out;
}

// Replaces line `index` of the base64-encoded file `encoded` by `change(line)`.
std::string EditLine(const std::string& encoded, std::size_t index,
                     const std::function<std::string(std::string)>& change) {
  std::string file = Unbase64(encoded);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop ends once start reaches the end of the file, so a final newline adds no empty line:
  // "a\nb\n" gives "a" and "b". A last line without a newline is kept too.
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  // at() throws when the file has no such line, so a wrong index in a test fails at once.
  lines.at(index) = change(lines.at(index));
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return Base64(joined);
}

// Applies `change` to the decoded bytes of a base64 line.
std::function<std::string(std::string)> EditBytes(const std::function<void(std::string&)>& change) {
  // Captures `change` by value, because the returned function is used after the reference
  // parameter may have gone.
  return [change](const std::string& line) {
    std::string bytes = Unbase64(line);
    change(bytes);
    return Base64(bytes);
  };
}

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for the suite, not once per test. The tests only read the two signers, so sharing
  // them does not tie the tests together.
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
  // The explicit length, 14 + 3 + 4 = 21, keeps the zero byte and what follows; without it the
  // string would end after 14 characters.
  const std::string data_ = std::string("package bytes \x00\x01\x02 end", 21);
};

MinisignSigner* MinisignTest::signer_ = nullptr;
MinisignSigner* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, PublicKeyHasTheConfiguredForm) {
  // 152 base64 characters are 38 groups of four, so the key file inside has 112 to 114 bytes.
  EXPECT_EQ(signer_->public_key().size(), 152u);
  auto key = MinisignPublicKey::Parse(signer_->public_key());
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // The key id as minisign prints it at the end of the key file's comment line.
  const std::string file = Unbase64(signer_->public_key());
  const std::string comment = file.substr(0, file.find('\n'));
  EXPECT_EQ(comment.substr(comment.rfind(' ') + 1), KeyIdText(key->key_id));
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  for (const bool legacy : {false, true}) {
    const std::string signature = signer_->Sign(data_, legacy);
    auto parsed = MinisignSignature::Parse(signature);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:0\tfile:package");
    // Verification is not told which kind it gets; it has to read that from the signature itself.
    auto verified = VerifyMinisign(data_, signature, signer_->public_key());
    EXPECT_TRUE(verified.has_value())
        << (legacy ? "legacy: " : "prehashed: ") << verified.error().text();
  }
}

TEST_F(MinisignTest, RefusesWhatDoesNotHold) {
  const std::string prehashed = signer_->Sign(data_);
  const std::string legacy = signer_->Sign(data_, /*legacy=*/true);
  std::string tampered = data_;
  tampered[3] ^= 0x01;
  // A key with the right id but other key bytes.
  const std::string same_id_other_key =
      EditLine(signer_->public_key(), 1, EditBytes([](std::string& b) { b[20] ^= 0x55; }));
  struct Case {
    std::string name;
    // A key with another id is reported as another key. With the same id, only the signature check
    // can notice the difference, hence the two messages for the two key cases.
    std::string data, signature, key;
    // In the case without a trusted comment line, substr(8) cuts off "trusted " and leaves
    // "comment: ...", so the line is there but has the wrong start.
    std::string error_part;
  } cases[] = {
      {"tampered byte", tampered, prehashed, signer_->public_key(), "signature is not valid"},
      {"tampered byte, legacy", tampered, legacy, signer_->public_key(), "signature is not valid"},
      {"one byte more", data_ + "x", prehashed, signer_->public_key(), "signature is not valid"},
      {"wrong key", data_, prehashed, other_->public_key(), "signed with another key"},
      {"same key id, other key", data_, prehashed, same_id_other_key, "signature is not valid"},
      {"bad trusted comment", data_,
       EditLine(prehashed, 2,
                [](const std::string&) { return "trusted comment: timestamp:9\tfile:other"; }),
       signer_->public_key(), "trusted comment of the update signature is not valid"},
      {"prehashed marked legacy", data_,
       EditLine(prehashed, 1, EditBytes([](std::string& b) { b[1] = 'd'; })), signer_->public_key(),
       "signature is not valid"},
      {"unknown algorithm", data_,
       EditLine(prehashed, 1, EditBytes([](std::string& b) { b[1] = 'X'; })), signer_->public_key(),
       "unsupported signature algorithm"},
      {"global signature changed", data_,
       EditLine(prehashed, 3, EditBytes([](std::string& b) { b[0] ^= 0x01; })),
       signer_->public_key(), "trusted comment of the update signature is not valid"},
      {"missing signature", data_, "", signer_->public_key(), "signature is empty"},
      {"not base64", data_, "%%%%", signer_->public_key(), "Invalid update signature"},
      {"three lines", data_, Base64("untrusted comment: x\nRWQ=\ntrusted comment: y\n"),
       signer_->public_key(), "expected four lines"},
      {"no trusted comment line", data_,
       EditLine(prehashed, 2, [](const std::string& line) { return line.substr(8); }),
       signer_->public_key(), "not a trusted comment"},
      {"empty key", data_, prehashed, "", "Invalid update public key"},
      {"key of wrong length", data_, prehashed,
       EditLine(signer_->public_key(), 1, EditBytes([](std::string& b) { b.pop_back(); })),
       "Invalid update public key"},
  };
  for (const auto& c : cases) {
    auto verified = VerifyMinisign(c.data, c.signature, c.key);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_NE(verified.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << verified.error().text();
  }
}

TEST_F(MinisignTest, AcceptsWindowsLineEnds) {
  const std::string signature = signer_->Sign(data_);
  std::string file = Unbase64(signature);
  std::string crlf;
  // Each "\n" becomes "\r\n" and other characters are copied. A carriage return kept at the end of
  // the comment line would change the bytes that the last line signs, and the check would fail.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string key = Unbase64(signer_->public_key());
  std::string key_crlf;
  for (char c : key) key_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(VerifyMinisign(data_, Base64(crlf), Base64(key_crlf)).has_value());
}

}  // namespace
}  // namespace talvex::update
