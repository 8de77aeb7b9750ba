/*
 * Answers a request path with the bytes and content type of an embedded front-end file. ServeAsset
 * normalises the path, tries a fixed series of table keys, unpacks the entry if it is a brotli
 * stream, and then determines the type from the resulting bytes, so decompression has to come
 * first. Bytes are trusted over the extension, except for SVG. No state is kept between requests;
 * an answer either owns its unpacked bytes or views those of the table.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "base/unicode_text.h"
#include "base/url.h"

namespace talvex::config {
namespace {

// The size test guards memcmp against reading past a short file. A prefix must not contain a zero
// byte, since a string_view made from a literal ends there.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Changes ASCII letters only: 'd' (100) becomes 'D' (68), other bytes stay as they are.
char Upper(std::uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The HTML rule of content sniffing: after leading white space, one of the tag openings
// (compared without case) followed by a space or ">".
bool LooksLikeHtml(std::span<const std::uint8_t> bytes) {
  // Written in upper case because only the file's bytes are raised before comparing. Order does
  // not matter: for "<br>" the entry "<B" fails on the following "r", and "<BR" then matches with
  // ">" after it.
  static constexpr std::array<std::string_view, 17> kOpenings = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  std::size_t start = 0;
  // May run to the end of a blank or empty file; `start` then equals the size and the subtraction
  // below gives 0.
  while (start < bytes.size() &&
         (bytes[start] == 0x09 || bytes[start] == 0x0A || bytes[start] == 0x0C ||
          bytes[start] == 0x0D || bytes[start] == 0x20)) {
    ++start;
  }
  for (std::string_view opening : kOpenings) {
    // The extra byte is the space or ">" that must follow, so reading `next` stays in range. "<p>"
    // has three bytes, just enough for "<P".
    if (bytes.size() - start < opening.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < opening.size() && same; ++k)
      same = Upper(bytes[start + k]) == opening[k];
    const std::uint8_t next = bytes[start + opening.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

// Content types recognised from the bytes themselves; empty when nothing is recognised.
std::optional<std::string> SniffContentType(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return "image/gif";
  // RIFF is a container used by other formats too, so the form name at offset 8, after the four
  // length bytes, has to match as well. Twelve bytes cover both.
  if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }
  if (LooksLikeHtml(bytes)) return "text/html";
  return std::nullopt;
}

// Compares case-sensitively and is reached when the bytes gave no answer, which is why PNG, JPEG,
// GIF and WebP are not listed. A path without a dot, such as "/settings", counts as a page.
std::string ContentTypeOfExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "rtf") return "application/rtf";
  if (ext == "mp4") return "video/mp4";
  if (ext == "bin") return "application/octet-stream";
  return "text/html";
}

std::string ContentType(std::string_view requested_path, std::span<const std::uint8_t> bytes) {
  // Comes before sniffing because an SVG may open with "<!-- ", which LooksLikeHtml would report
  // as HTML.
  if (requested_path.ends_with(".svg")) return "image/svg+xml";
  if (std::optional<std::string> sniffed = SniffContentType(bytes)) return *sniffed;
  return ContentTypeOfExtension(requested_path);
}

// Lets unique_ptr free the decoder on every way out of Decompress, errors included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

Result<std::vector<std::uint8_t>> Decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Fail("Failed to create the brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, std::size_t{64} * 1024> chunk;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  while (true) {
    // The output window starts afresh in each pass, while `available_in` and `next_in` are
    // advanced by the decoder and must keep their values. Output of 150000 bytes needs at least
    // three passes through the 65536-byte chunk.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Done before the result is looked at, because the pass that reports success can also deliver
    // the last bytes.
    out.insert(out.end(), chunk.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return Fail("trailing bytes after the brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      // The whole stream was handed over at the start, so a request for more input means that it
      // ends too early. An empty stream ends here as well.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return Fail("truncated brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return Fail("{}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace

Result<ServedAsset> ServeAsset(const EmbeddedAssetTable& table, std::string_view request_path) {
  // Removes one slash, before decoding, so an encoded slash at the end stays. "/" becomes empty
  // and is answered with the index page.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  const std::string path = text::Utf8Lossy(url::PercentDecode(request_path));

  std::string name = path;
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

  // Each key gets its leading slash back here. "/settings" tries "/settings", "/settings.html",
  // "/settings/index.html" and finally "/index.html", so an unknown path receives the start page
  // instead of an error.
  const std::array<std::string, 4> candidates = {"/" + name, "/" + name + ".html",
                                                 "/" + name + "/index.html", "/index.html"};
  auto entry = table.end();
  for (const std::string& key : candidates) {
    entry = table.find(key);
    if (entry != table.end()) break;
  }
  if (entry == table.end()) return Fail("Asset not found: {}", path);

  ServedAsset served;
  if (entry->second.compressed) {
    auto bytes = Decompress(entry->second.bytes);
    if (!bytes)
      return Fail("Failed to decompress asset {}: {}", entry->first, bytes.error().text());
    // Moved into the answer first and viewed afterwards, so the span refers to storage the answer
    // owns. Moving the answer hands over the vector's buffer and keeps the view valid.
    served.decompressed = std::move(*bytes);
    served.bytes = served.decompressed;
  } else {
    // Views the table's data directly, which must therefore outlive the answer.
    served.bytes = entry->second.bytes;
  }
  // Uses the requested path, not the key that matched. When "/app.js" falls back to an index page
  // that starts with "<!DOCTYPE html>", sniffing still yields text/html.
  served.content_type = ContentType(path, served.bytes);
  return served;
}

}  // namespace talvex::config
