// Feedback beeps: "start" is a 50 ms tone at 1000 Hz, "stop" one at 800 Hz. Any other name plays
// nothing (names are compared exactly). Never waits for the tone and never fails. Any thread.
#pragma once

#include <string_view>

#include "audio/audio_source.h"

namespace talvex::dictation {

void PlayFeedbackSound(audio::AudioSource& audio, std::string_view name);

}  // namespace talvex::dictation
