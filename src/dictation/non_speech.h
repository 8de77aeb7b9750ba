// The non-speech filter: recogniser results that are only an annotation (music, noise, silence,
// laughter...) become short messages for the user, and those messages, like the pipeline's own
// answers, are recognised as status messages that are shown but never pasted or stored.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvex::dictation {

// The message for a text that is only a non-speech annotation; any other text unchanged.
std::string FilterNonSpeech(std::string_view text);

// True for texts beginning with "Heard ", "Too much ", "Couldn't ", "No speech",
// "Recording too short" or "[" (byte for byte, case-sensitive).
bool IsStatusMessage(std::string_view text);

}  // namespace talvex::dictation
