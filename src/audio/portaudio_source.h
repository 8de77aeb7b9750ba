// PortAudioSource: the microphone and the feedback tones through PortAudio.
//
// The library is initialised once, by the first capture or tone or by Prepare, and kept between
// recordings, so that a recording's start pays no scan of the devices; it is scanned again when
// the default input is missing from the kept scan and after a device, stream or tone on it failed
// (portaudio_library.h), so that a microphone plugged in, or a sound server started or restarted,
// is found without a restart. Destroying the source ends the library once nothing uses it. One
// source per process: a second one shares the first one's scan. Every library call except the
// stream callbacks is serialised by one process-wide lock, because PortAudio's set-up calls are
// not thread-safe. Any thread.
#pragma once

#include <memory>

#include "audio/audio_source.h"

namespace talvex::audio {

// The process's real audio source.
std::shared_ptr<AudioSource> MakePortAudioSource();

// Sends the audio back end's own diagnostics (ALSA, PortAudio, JACK) to the audio log at debug
// level instead of standard error (platform hook). Once per process; any thread.
void QuietAudioBackendDiagnostics();

}  // namespace talvex::audio
