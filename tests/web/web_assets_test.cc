// The embedded front end: six entries under the expected keys (brotli streams, the images as they
// are), each holding the file that the front-end build wrote, with the page naming the script and
// style sheet keys.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "config/assets.h"

namespace talvex::config {
namespace {

std::string Decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[65536];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

// The file an entry holds: its stream decompressed, or its bytes as they are stored.
std::string Contents(const EmbeddedAsset& asset) {
  if (asset.compressed) return Decompress(asset.bytes);
  return std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinAssetsTest, HoldsTheSixFilesOfThePage) {
  const EmbeddedAssetTable& table = BuiltinAssets();
  ASSERT_EQ(table.size(), 6u);
  for (const char* key : {"/index.html", "/dark-theme.css", "/icon.png", "/background.png"}) {
    EXPECT_TRUE(table.contains(key)) << key;
  }
  std::string page = Contents(table.at("/index.html"));
  std::smatch script, sheet;
  ASSERT_TRUE(std::regex_search(
      page, script,
      std::regex(R"(<script type="module" crossorigin src="(/assets/index-[\w-]+\.js)\")")));
  ASSERT_TRUE(std::regex_search(
      page, sheet,
      std::regex(R"(<link rel="stylesheet" crossorigin href="(/assets/index-[\w-]+\.css)\")")));
  EXPECT_TRUE(table.contains(script[1].str()));
  EXPECT_TRUE(table.contains(sheet[1].str()));
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Talvex</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(BuiltinAssetsTest, EveryEntryHoldsItsBuiltFile) {
  const char* dist = std::getenv("TALVEX_WEB_DIST_DIR");
  ASSERT_NE(dist, nullptr);
  for (const auto& [key, asset] : BuiltinAssets()) {
    EXPECT_EQ(Contents(asset), ReadFile(std::string(dist) + key)) << key;
    // The images do not compress and are kept as they are; the texts are brotli streams.
    EXPECT_EQ(asset.compressed, !key.ends_with(".png")) << key;
  }
}

TEST(BuiltinAssetsTest, ImagesHaveTheirSizesAndColourTypes) {
  struct Case {
    const char* key;
    std::uint32_t width, height;
    std::uint8_t colour_type;  // 6: RGBA, 2: RGB
  };
  for (const Case& c : {Case{"/icon.png", 512, 512, 6}, Case{"/background.png", 960, 540, 2}}) {
    std::string png = Contents(BuiltinAssets().at(c.key));
    ASSERT_GT(png.size(), 33u);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 |
             std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 |
             std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), c.width) << c.key;
    EXPECT_EQ(be32(20), c.height) << c.key;
    EXPECT_EQ(std::uint8_t(png[25]), c.colour_type) << c.key;
  }
}

}  // namespace
}  // namespace talvex::config
