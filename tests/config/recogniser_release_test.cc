#include "config/recogniser_release.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>

namespace talvex::config {
namespace {

#ifdef RECOGNISER_ARCHIVE
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

// The pinned hash is the archive's as it stands in the build folder now, however often the
// program was rebuilt, and the address names that archive in the local release storage.
TEST(RecogniserReleaseTest, PinsThisBuildsOwnArchive) {
  std::ifstream in(RECOGNISER_ARCHIVE, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << RECOGNISER_ARCHIVE;
  const RecogniserRelease release = BuiltInRecogniserRelease();
  EXPECT_EQ(release.sha256, Sha256Hex(bytes));
  EXPECT_EQ(release.url,
            "http://127.0.0.1:54321/storage/v1/object/public/releases/" RECOGNISER_RELEASE_PATH);
}
#else
TEST(RecogniserReleaseTest, TheBuildsSettingsOrNothing) {
  const RecogniserRelease release = BuiltInRecogniserRelease();
  EXPECT_EQ(release.url, TALVEX_WHISPER_RELEASE_URL);
  EXPECT_EQ(release.sha256.empty(), release.url.empty());
}
#endif

}  // namespace
}  // namespace talvex::config
