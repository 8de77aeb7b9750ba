// WhisperEngine: the whisper.cpp command-line recogniser paired with one model file. Turns a
// block of samples into text by writing them to a temporary WAV file and running the program on
// it as a child process. There is no inference inside this program.
//
// The engine is immutable and has no lock. Callers keep the `whisper` slot of the application
// state locked while they use it, which also keeps two transcriptions of one process from sharing
// the per-process temporary file at once. Transcribe blocks the calling thread for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/guarded.h"
#include "whisper/catalogue.h"
#include "whisper/whisper_error.h"

namespace talvex::whisper {

class WhisperEngine {
 public:
  WhisperEngine(std::filesystem::path cli_path, std::filesystem::path model_path)
      : cli_path_(std::move(cli_path)), model_path_(std::move(model_path)) {}

  // The engine for `model`: fails with the path errors of the catalogue, CliNotFound when the
  // program is missing, ModelNotFound when the model file is missing.
  static WhisperResult<WhisperEngine> Create(WhisperModel model);

  // The recognised text (trimmed, possibly empty), or TranscriptionFailed / Io.
  WhisperResult<std::string> Transcribe(std::span<const float> samples,
                                        std::uint32_t sample_rate) const;

  const std::filesystem::path& cli_path() const { return cli_path_; }
  const std::filesystem::path& model_path() const { return model_path_; }

  // The private folder (mode 0700, created once per process) that holds the temporary files.
  static WhisperResult<std::filesystem::path> TempFolder();
  // Removes that folder with whatever it holds; the next TempFolder creates a new one. Called
  // on the way out of the process, which ends without running destructors. Any thread.
  static void RemoveTempFolder();
  // Removes the private folders that processes of this user which have ended left in the system
  // temporary folder (a killed run leaves its dictation's audio and text there). For the start.
  static void RemoveStaleTempFolders();
  // talvex_audio_<pid>.wav in that folder.
  static WhisperResult<std::filesystem::path> TempWavPath();

 private:
  std::filesystem::path cli_path_;
  std::filesystem::path model_path_;
};

// The recogniser's command line for one run: the fifteen arguments after the program.
std::vector<std::string> RecogniserArguments(const std::filesystem::path& model_path,
                                             const std::filesystem::path& wav_path,
                                             unsigned threads);

// The cached engine: the recogniser and model pair of the last run, kept while they stay the ones
// to use. Emptied when the model it holds is deleted.
using EngineSlot = Guarded<std::optional<WhisperEngine>>;

}  // namespace talvex::whisper
