/*
 * Looks a beep up by name in a small constant table and hands its pitch and length to the audio
 * source; a new beep needs only a new table row.
 */
#include "dictation/feedback_sound.h"

#include <array>
#include <cstdint>

namespace talvex::dictation {
namespace {

struct Sound {
  std::string_view name;
  std::uint32_t frequency_hz;
  std::uint32_t duration_ms;
};

constexpr std::array kSounds = {Sound{"start", 1000, 50}, Sound{"stop", 800, 50}};

}  // namespace

void PlayFeedbackSound(audio::AudioSource& audio, std::string_view name) {
  for (const Sound& sound : kSounds) {
    if (sound.name == name) {
      audio.PlayTone(sound.frequency_hz, sound.duration_ms);
      return;
    }
  }
}

}  // namespace talvex::dictation
