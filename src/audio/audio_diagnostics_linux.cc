// ALSA writes its configuration and plug-in diagnostics straight to standard error on every
// device scan, PortAudio's ALSA layer prints a line for every ALSA call that fails on the way
// ("Expression '...' failed in 'src/hostapi/alsa/pa_linux_alsa.c'", many of them harmless probes),
// and the JACK client library that PortAudio probes at every initialisation prints a dozen lines
// when no JACK server runs (the normal case on a desktop). All of them go to the audio log at
// debug level instead; the capture thread logs the failures that matter, as errors.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "audio/portaudio_source.h"
#include "base/log.h"

// PortAudio's hook for its diagnostic output (declared in its pa_debugprint.h, which is not among
// the installed headers); exported by the static library the program links.
extern "C" void PaUtil_SetDebugPrintFunction(void (*callback)(const char* text));

namespace talvex::audio {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void LogAlsaDiagnostic(const char* file, int line, const char* function, int error,
                       const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log::Console(log::kAudio)
      .debug("ALSA {}:{} {}: {}{}", file != nullptr ? file : "", line,
             function != nullptr ? function : "", Trimmed(text),
             error != 0 ? std::string(": ") + snd_strerror(error) : std::string());
}

void LogPortAudioDiagnostic(const char* text) {
  if (text != nullptr) log::Console(log::kAudio).debug("PortAudio: {}", Trimmed(text));
}

void LogJackMessage(const char* text) {
  if (text != nullptr) log::Console(log::kAudio).debug("JACK: {}", Trimmed(text));
}

// JACK comes in only as PortAudio's dependency, so its message hooks are looked up in the
// loaded libraries rather than called directly: without JACK there is nothing to quiet.
void QuietJack() {
  using SetFunction = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<SetFunction>(symbol)(&LogJackMessage);
    }
  }
}

}  // namespace

void QuietAudioBackendDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&LogAlsaDiagnostic);
    PaUtil_SetDebugPrintFunction(&LogPortAudioDiagnostic);
    QuietJack();
  });
}

}  // namespace talvex::audio
