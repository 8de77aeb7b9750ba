/*
 * Checks how a request path becomes bytes and a content type, given a table of embedded files. The
 * fixture compresses each text with Brotli, owns the streams and gives the table views of them,
 * while a second map keeps the plain text. The tests send paths through ServeAsset and compare the
 * answers with that text, covering fallbacks to the index page, percent-decoding, type detection,
 * entries stored uncompressed and streams that cannot be decoded.
 */
#include "config/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace talvex::config {
namespace {

constexpr std::string_view kIndex =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Talvex</title></head>"
    "<body><div id=\"root\"></div></body></html>\n";
// The length is given because the text holds zero bytes: 8 bytes of signature, 4 of chunk length
// and the letters IHDR make 16.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "rest of image";

std::vector<std::uint8_t> Compress(std::string_view data) {
  // size goes in as the capacity of out and comes back as the number of bytes written, so the
  // buffer starts at the encoder's upper bound and is cut afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<std::uint8_t> out(size);
  const bool ok =
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A table over streams this fixture owns; the keys hold the uncompressed text for comparisons.
class AssetTableFixture : public ::testing::Test {
 protected:
  void Add(const std::string& key, std::string_view content) {
    files_[key] = std::string(content);
    AddRaw(key, Compress(content));
  }
  // Records no plain text, which lets a test put a broken stream into the table.
  void AddRaw(const std::string& key, std::vector<std::uint8_t> stream) {
    streams_.push_back(std::move(stream));
    // The span has to view the stored vector, so it is taken after the move, not from the
    // parameter.
    table_[key] = std::span<const std::uint8_t>(streams_.back());
  }
  // An entry kept as it is, not compressed.
  void AddStored(const std::string& key, std::string_view content) {
    files_[key] = std::string(content);
    streams_.emplace_back(content.begin(), content.end());
    // The false marks the entry as not compressed.
    table_[key] = EmbeddedAsset(std::span<const std::uint8_t>(streams_.back()), false);
  }
  std::string Text(const ServedAsset& asset) {
    return std::string(asset.bytes.begin(), asset.bytes.end());
  }

  EmbeddedAssetTable table_;
  std::map<std::string, std::string> files_;

 private:
  // The spans in table_ point into these streams, which therefore live as long as the fixture. A
  // list does not move its elements when it grows.
  std::list<std::vector<std::uint8_t>> streams_;
};

class ServeAssetTest : public AssetTableFixture {
 protected:
  void SetUp() override {
    Add("/index.html", kIndex);
    Add("/assets/index-B-nORWq3.js", "import{a as b}from\"./x\";console.log(b);");
    Add("/assets/index-G2lUM30M.css", ":root{--bg:#fff}body{margin:0}");
    Add("/dark-theme.css", ".dark{--bg:#000}");
    Add("/icon.png", kPng);
    // Larger than the decoder's output chunk, so the answer is assembled from several.
    std::string background = kPng;
    // Appends changing numbers until the size reaches 300 KiB. i stays well below 100000 on the
    // way, so the product fits an int.
    for (int i = 0; background.size() < std::size_t{300} * 1024; ++i)
      background += std::to_string(i * 7919);
    Add("/background.png", background);
    Add("/docs.html", "plain words");
    Add("/guide/index.html", "guide words");
    // A request for /plain.json reaches this entry by the .html fallback and still gets the JSON
    // type of the requested name.
    Add("/plain.json.html", "{\"a\":1}");
    Add("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    Add("/data.json", "{\"a\":1}");
    for (const char* ext : {"mjs", "less", "sass", "styl", "ico", "rtf", "mp4", "bin", "txt"}) {
      Add(std::string("/file.") + ext, "plain text");
    }
    Add("/noext", "plain text");
    Add("/photo.bin", "\xFF\xD8\xFF\xE0 jpeg");
    Add("/anim.css", "GIF89a....");
    // The length again keeps the zero bytes: RIFF, a four-byte size and the eight characters of
    // "WEBPVP8 " make 16.
    Add("/pic.json", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    Add("/spaced.css", " \t\r\n<!doctype HTML><p>hi</p>");
    Add("/comment.js", "<!-- x -->");
    Add("/abbr.css", "<abbr>not a page</abbr>");
    Add("/\xC3\xA9t\xC3\xA9.css", "accents");
    Add("/\xEF\xBF\xBD.css", "replaced");
    // The literal is split because a hex escape takes in the hex digits that follow it, and the b
    // would be one of them.
    Add("/\xEF\xBF\xBD\xEF\xBF\xBD"
        "b.css",
        "two replaced");
    Add("/100%.css", "percent");
    Add("/100%2.css", "percent two");
  }
};

struct ServeCase {
  std::string request;
  std::string served_key;  // the entry whose content is answered
  std::string content_type;
};

TEST_F(ServeAssetTest, AnswersRequestsWithFallbacksAndContentTypes) {
  // /guide/ loses its slash and finds /guide/index.html. /docs// still ends in a slash after
  // losing one, so it falls through to the index page, although /docs alone finds /docs.html.
  const std::vector<ServeCase> cases = {
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/assets/index-B-nORWq3.js", "/assets/index-B-nORWq3.js", "text/javascript"},
      {"/assets/index-G2lUM30M.css", "/assets/index-G2lUM30M.css", "text/css"},
      {"/dark-theme.css", "/dark-theme.css", "text/css"},
      {"/icon.png", "/icon.png", "image/png"},
      {"/background.png", "/background.png", "image/png"},
      // Fallbacks: name.html, name/index.html, then the page itself.
      {"/settings", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},  // keys are compared exactly
      // The type follows the requested path, not the key that answered.
      {"/icon.svg", "/index.html", "image/svg+xml"},
      {"/plain.json", "/plain.json.html", "application/json"},
      // ...unless the bytes carry a signature: the page answered for a script name stays HTML.
      {"/missing.js", "/index.html", "text/html"},
      {"/missing.json", "/index.html", "text/html"},
      // Only one trailing "/" is dropped.
      {"/icon.png/", "/icon.png", "image/png"},
      {"/docs//", "/index.html", "text/html"},
      // Percent-decoding, with replacement characters for invalid UTF-8.
      {"/dark%2Dtheme.css", "/dark-theme.css", "text/css"},
      {"/%69con.png", "/icon.png", "image/png"},
      {"/assets%2Findex-G2lUM30M.css", "/assets/index-G2lUM30M.css", "text/css"},
      {"/%C3%A9t%C3%A9.css", "/\xC3\xA9t\xC3\xA9.css", "text/css"},
      {"/%FF.css", "/\xEF\xBF\xBD.css", "text/css"},
      {"/%C3.css", "/\xEF\xBF\xBD.css", "text/css"},
      {"/%E2%82.css", "/\xEF\xBF\xBD.css", "text/css"},  // truncated sequence: one U+FFFD
      {"/%F0%80b.css",
       "/\xEF\xBF\xBD\xEF\xBF\xBD"
       "b.css",
       "text/css"},
      {"/100%.css", "/100%.css", "text/css"},  // a lone "%" stays
      {"/100%2.css", "/100%2.css", "text/css"},
      {"/100%25.css", "/100%.css", "text/css"},
      // Types by extension for bytes without a signature.
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/data.json", "/data.json", "application/json"},
      {"/file.mjs", "/file.mjs", "text/javascript"},
      {"/file.less", "/file.less", "text/css"},
      {"/file.sass", "/file.sass", "text/css"},
      {"/file.styl", "/file.styl", "text/css"},
      {"/file.ico", "/file.ico", "image/vnd.microsoft.icon"},
      {"/file.rtf", "/file.rtf", "application/rtf"},
      {"/file.mp4", "/file.mp4", "video/mp4"},
      {"/file.bin", "/file.bin", "application/octet-stream"},
      {"/file.txt", "/file.txt", "text/html"},
      {"/noext", "/noext", "text/html"},
      // Signatures win over the extension.
      {"/photo.bin", "/photo.bin", "image/jpeg"},
      {"/anim.css", "/anim.css", "image/gif"},
      {"/pic.json", "/pic.json", "image/webp"},
      {"/spaced.css", "/spaced.css", "text/html"},
      {"/comment.js", "/comment.js", "text/html"},
      {"/abbr.css", "/abbr.css", "text/css"},  // "<a" must end the tag name to count as HTML
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = ServeAsset(table_, c.request);
    ASSERT_TRUE(served.has_value()) << served.error().text();
    // The text is looked up under the serving key, not the request, so a match shows which entry
    // answered. A key that was not added makes at() throw.
    EXPECT_EQ(Text(*served), files_.at(c.served_key));
    EXPECT_EQ(served->content_type, c.content_type);
  }
}

TEST_F(ServeAssetTest, ThreeReplacementsForAnEncodedSurrogate) {
  // ED A0 80 would encode a surrogate: each byte is its own invalid subpart.
  Add("/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.css", "surrogate");
  auto served = ServeAsset(table_, "/%ED%A0%80.css");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(Text(*served), "surrogate");
  EXPECT_EQ(served->content_type, "text/css");
}

// Uses the plain fixture, so the table holds only what is added here.
TEST_F(AssetTableFixture, EntriesStoredAsTheyAreAreAnsweredWithoutACopy) {
  Add("/index.html", kIndex);
  AddStored("/photo.png", kPng);
  AddStored("/data.js", "let a = 1;");
  for (const auto& [request, type] : std::vector<std::pair<std::string, std::string>>{
           {"/photo.png", "image/png"}, {"/data.js", "text/javascript"}}) {
    auto served = ServeAsset(table_, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(Text(*served), files_.at(request));
    EXPECT_EQ(served->content_type, type);
    // The address is the same, not just the content: the answer points into the table's own bytes,
    // so these must outlive it.
    EXPECT_EQ(served->bytes.data(), table_.at(request).bytes.data()) << request;
  }
  // Compression is a property of the single entry, so the page beside the stored files is still
  // decompressed.
  auto page = ServeAsset(table_, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(Text(*page), kIndex);
}

TEST_F(AssetTableFixture, FailsOnlyWhenEvenTheIndexPageIsMissing) {
  Add("/app.js", "x");
  EXPECT_TRUE(ServeAsset(table_, "/app.js").has_value());
  // /app fails although /app.js exists, because no fallback adds a script ending and the last
  // resort, the index page, is absent.
  for (const char* request : {"/", "", "/index.html", "/missing", "/app"}) {
    auto served = ServeAsset(table_, request);
    ASSERT_FALSE(served.has_value()) << request;
    EXPECT_NE(served.error().text().find("not found"), std::string::npos);
  }
}

TEST_F(AssetTableFixture, StreamsThatDoNotDecompressFail) {
  Add("/index.html", kIndex);
  std::vector<std::uint8_t> truncated = Compress(std::string(5000, 'x') + "tail");
  // Half of a valid stream begins well and ends too early, which has to be an error and not a
  // shortened answer.
  truncated.resize(truncated.size() / 2);
  AddRaw("/truncated.js", truncated);
  AddRaw("/garbage.js", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01});
  // A stream of no bytes is an error too, not an empty file.
  AddRaw("/empty.js", {});
  std::vector<std::uint8_t> trailing = Compress("abc");
  // The stream for "abc" is complete, but one byte is left over after it, and that counts as a
  // failure.
  trailing.push_back(0x42);
  AddRaw("/trailing.js", trailing);
  for (const char* request : {"/truncated.js", "/garbage.js", "/empty.js", "/trailing.js"}) {
    auto served = ServeAsset(table_, request);
    // The index page is in the table, yet a broken entry gives an error instead of falling back to
    // it.
    ASSERT_FALSE(served.has_value()) << request;
    EXPECT_NE(served.error().text().find("Failed to decompress asset"), std::string::npos);
  }
  // The other entries are not affected.
  EXPECT_TRUE(ServeAsset(table_, "/").has_value());
}

}  // namespace
}  // namespace talvex::config
