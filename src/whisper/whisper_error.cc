#include "whisper/whisper_error.h"

#include <cstring>

#include <fmt/format.h>

namespace talvex::whisper {

std::string WhisperError::Text() const {
  switch (kind) {
    case WhisperErrorKind::kModelNotFound:
      return "Model not found: " + detail;
    case WhisperErrorKind::kCliNotFound:
      return "CLI not found: " + detail;
    case WhisperErrorKind::kTranscriptionFailed:
      return "Transcription failed: " + detail;
    case WhisperErrorKind::kDownloadFailed:
      return "Download failed: " + detail;
    case WhisperErrorKind::kIo:
      break;
  }
  return "IO error: " + detail;
}

std::string OsErrorText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return OsErrorText(error.value());
  }
  return error.message();
}

std::string OsErrorText(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

}  // namespace talvex::whisper
