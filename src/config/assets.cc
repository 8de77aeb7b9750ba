#include "config/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace talvex::config {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits after it stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Replaces every maximal invalid subpart of a UTF-8 byte sequence with U+FFFD.
std::string ToValidUtf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + valid]);
      const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(s.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += valid;
  }
  return out;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

char Upper(std::uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The HTML rule of content sniffing: after leading white space, one of the tag openings
// (compared without case) followed by a space or ">".
bool LooksLikeHtml(std::span<const std::uint8_t> bytes) {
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
  while (start < bytes.size() &&
         (bytes[start] == 0x09 || bytes[start] == 0x0A || bytes[start] == 0x0C ||
          bytes[start] == 0x0D || bytes[start] == 0x20)) {
    ++start;
  }
  for (std::string_view opening : kOpenings) {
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
  if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }
  if (LooksLikeHtml(bytes)) return "text/html";
  return std::nullopt;
}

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
  if (requested_path.ends_with(".svg")) return "image/svg+xml";
  if (std::optional<std::string> sniffed = SniffContentType(bytes)) return *sniffed;
  return ContentTypeOfExtension(requested_path);
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

Result<std::vector<std::uint8_t>> Decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Fail("Failed to create the brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  while (true) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return Fail("trailing bytes after the brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Fail("truncated brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return Fail("{}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace

Result<ServedAsset> ServeAsset(const EmbeddedAssetTable& table, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  const std::string path = ToValidUtf8(PercentDecode(request_path));

  std::string name = path;
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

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
    if (!bytes) return Fail("Failed to decompress asset {}: {}", entry->first, bytes.error().text());
    served.decompressed = std::move(*bytes);
    served.bytes = served.decompressed;
  } else {
    served.bytes = entry->second.bytes;
  }
  served.content_type = ContentType(path, served.bytes);
  return served;
}

}  // namespace talvex::config
