#include "window/foreground_window.h"

#include <cstdint>
#include <vector>

namespace talvex::window {
namespace {

constexpr std::size_t kMaxCaptionUnits = 511;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < length && i + j < text.size(); ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) break;
      value = (value << 6) | (next & 0x3F);
    }
    if (j < length || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      out.push_back(kReplacement);
      i += j;
      continue;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string CaptionFromUtf8(std::string_view text) {
  std::string out;
  std::size_t units = 0;
  for (char32_t c : DecodeUtf8(text)) {
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > kMaxCaptionUnits) {
      // Only the high half of a pair still fits: it stands alone, so it reads as U+FFFD.
      if (units < kMaxCaptionUnits) AppendUtf8(out, kReplacement);
      break;
    }
    units += width;
    AppendUtf8(out, c);
  }
  return out;
}

std::string ProcessNameFromPath(std::string_view path, char separator) {
  const auto at = path.rfind(separator);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace talvex::window
