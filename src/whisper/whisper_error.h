// WhisperError: the error of the speech engine's operations. Commands and the dictation pipeline
// show its text form.
#pragma once

#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>

#include "base/os_error.h"
#include "base/result.h"

namespace talvex::whisper {

enum class WhisperErrorKind {
  kModelNotFound,
  kCliNotFound,
  kTranscriptionFailed,
  kDownloadFailed,
  kIo
};

struct WhisperError {
  WhisperErrorKind kind;
  std::string detail;

  // "Model not found: {}", "CLI not found: {}", "Transcription failed: {}",
  // "Download failed: {}" or "IO error: {}".
  std::string Text() const;
};

template <typename T>
using WhisperResult = Result<T, WhisperError>;

inline tl::unexpected<WhisperError> WhisperFail(WhisperErrorKind kind, std::string detail) {
  return tl::unexpected<WhisperError>(WhisperError{kind, std::move(detail)});
}
inline tl::unexpected<WhisperError> IoFail(std::string detail) {
  return WhisperFail(WhisperErrorKind::kIo, std::move(detail));
}
inline tl::unexpected<WhisperError> DownloadFail(std::string detail) {
  return WhisperFail(WhisperErrorKind::kDownloadFailed, std::move(detail));
}

}  // namespace talvex::whisper
