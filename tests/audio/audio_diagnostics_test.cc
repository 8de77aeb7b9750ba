#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "audio/portaudio_source.h"
#include "support/console_capture.h"

// PortAudio's diagnostic printer, as its ALSA layer calls it for every failed ALSA call.
extern "C" void PaUtil_DebugPrint(const char* format, ...);

namespace talvex::audio {
namespace {

TEST(AudioDiagnosticsTest, BackEndChatterGoesToTheDebugLogNotToStandardError) {
  testing::ConsoleCapture audio(log::kAudio);
  QuietAudioBackendDiagnostics();
  ::testing::internal::CaptureStderr();
  PaUtil_DebugPrint("Expression '%s' failed in '%s', line: %d\n", "ret",
                    "src/hostapi/alsa/pa_linux_alsa.c", 1736);
  snd_lib_error("pcm.c", 2666, "snd_pcm_open_noupdate", -ENOENT, "Unknown PCM %s",
                "cards.pcm.rear");
  // Standard error shows them only as this program's own debug records (the capture raises the
  // level to debug), never in the libraries' raw form.
  std::istringstream written(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(written, line);) {
    EXPECT_NE(line.find("[talvex_lib::audio] [debug] "), std::string::npos) << line;
  }
  EXPECT_TRUE(
      audio.Has("debug PortAudio: Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c', "
                "line: 1736"));
  EXPECT_TRUE(
      audio.Has("debug ALSA pcm.c:2666 snd_pcm_open_noupdate: Unknown PCM cards.pcm.rear: No such "
                "file or directory"));
}

}  // namespace
}  // namespace talvex::audio
