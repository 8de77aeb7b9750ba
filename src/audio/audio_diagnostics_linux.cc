// ALSA writes its configuration and plug-in diagnostics straight to standard error on every
// device scan; the capture thread already logs the failures that matter.
#include <alsa/asoundlib.h>

#include <mutex>

#include "audio/portaudio_source.h"

namespace talvex::audio {
namespace {

void IgnoreAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietAudioBackendDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&IgnoreAlsaDiagnostic); });
}

}  // namespace talvex::audio
