/*
 * Copies the built-in 32 x 32 RGBA pixels into an owned icon record.
 */
#include "config/default_icon.h"

namespace talvex::config {

Icon DefaultWindowIcon() {
  const auto pixels = DefaultIconRgba();
  return Icon{.width = 32, .height = 32, .rgba = {pixels.begin(), pixels.end()}};
}

}  // namespace talvex::config
