// PortAudioSource: the microphone and the feedback tones through PortAudio.
//
// Each capture initialises the library for its own lifetime, so a device plugged in (or a sound
// server started) after an earlier recording is found by the next one. Every library call except
// the stream callbacks is serialised by one process-wide lock, because PortAudio's set-up calls
// are not thread-safe. Any thread.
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
