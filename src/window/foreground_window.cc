#include "window/foreground_window.h"

#include <cstdint>

#include "base/unicode_text.h"

namespace talvex::window {
namespace {

constexpr std::size_t kMaxCaptionUnits = 511;
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string CaptionFromUtf8(std::string_view text) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text::NextCodePoint(text, i);
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > kMaxCaptionUnits) {
      // Only the high half of a pair still fits: it stands alone, so it reads as U+FFFD.
      if (units < kMaxCaptionUnits) text::AppendUtf8(out, kReplacement);
      break;
    }
    units += width;
    text::AppendUtf8(out, c);
  }
  return out;
}

std::string ProcessNameFromPath(std::string_view path, char separator) {
  const auto at = path.rfind(separator);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace talvex::window
