/*
 * Builds an error's display text from a fixed prefix chosen by its kind, followed by the unchanged
 * detail; a kind without its own return leaves the switch and reads as an IO error.
 */
#include "whisper/whisper_error.h"

#include <fmt/format.h>

#include <cstring>

namespace talvex::whisper {

std::string WhisperError::Text() const {
  switch (kind) {
    case WhisperErrorKind::kModelNotFound: return "Model not found: " + detail;
    case WhisperErrorKind::kCliNotFound: return "CLI not found: " + detail;
    case WhisperErrorKind::kTranscriptionFailed: return "Transcription failed: " + detail;
    case WhisperErrorKind::kDownloadFailed: return "Download failed: " + detail;
    case WhisperErrorKind::kIo: break;
  }
  return "IO error: " + detail;
}

}  // namespace talvex::whisper
