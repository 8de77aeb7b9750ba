// ALSA writes its configuration and plug-in diagnostics straight to standard error on every
// device scan, and the JACK client library that PortAudio probes at every initialisation prints
// a dozen lines when no JACK server runs (the normal case on a desktop). The capture thread
// already logs the failures that matter.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>

#include "audio/portaudio_source.h"

namespace talvex::audio {
namespace {

void IgnoreAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

// JACK comes in only as PortAudio's dependency, so its message hooks are looked up in the
// loaded libraries rather than linked: without JACK there is nothing to quiet.
void QuietJack() {
  using SetFunction = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<SetFunction>(symbol)(&IgnoreJackMessage);
    }
  }
}

}  // namespace

void QuietAudioBackendDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&IgnoreAlsaDiagnostic);
    QuietJack();
  });
}

}  // namespace talvex::audio
