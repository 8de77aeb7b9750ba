// The fixed texts that the dictation commands answer and log, kept in one place.
#pragma once

#include <string_view>

namespace talvex::dictation {

inline constexpr std::string_view kAlreadyRecording = "Already recording";
inline constexpr std::string_view kNotRecording = "Not recording";
inline constexpr std::string_view kNoAudioFile = "No audio file available for this transcription";
inline constexpr std::string_view kAudioFileGone = "Audio file no longer exists";
inline constexpr std::string_view kNoDataDirectory = "Failed to get data directory";
inline constexpr std::string_view kZeroSampleRate = "Invalid sample rate: 0 Hz";

// Log categories of this area.
inline constexpr std::string_view kRecordingCategory = "Recording";
inline constexpr std::string_view kAudioCategory = "Audio";
inline constexpr std::string_view kClipboardCategory = "Clipboard";

}  // namespace talvex::dictation
