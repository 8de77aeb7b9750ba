// Downloads of the recogniser and of the speech models into the data directory, and deletion of
// a model file. Each routine blocks its calling thread (a task of the task pool) for the whole
// transfer; the body is streamed to disk and never held in memory.
//
// One download per target runs at a time: a second call for the same target waits for the first
// and then finds the file present. Transfers have a connect timeout and abort when no byte has
// arrived for a while, but have no time limit; each has a bound on its size. Redirects are followed
// (at most 10) and may not leave https; plain http is accepted only for a loopback base address
// (tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "whisper/catalogue.h"
#include "whisper/whisper_error.h"

namespace talvex::whisper {

// Where the downloads come from; the release values are build configuration.
struct DownloadSources {
  std::string release_url;     // the recogniser's release archive (a ZIP file)
  std::string archive_sha256;  // its SHA-256 in hex; the archive is refused when it differs
  std::string model_base_url;  // ends in "resolve/main/"; the model file name is appended

  static DownloadSources FromBuildConfig();
  // The build configuration with the test host's overrides: the keys "whisperReleaseUrl",
  // "whisperArchiveSha256" and "modelBaseUrl" of `config`, where present as texts.
  static DownloadSources WithOverrides(const Json& config);
};

// Received bytes so far and the announced total (0 when the server announced none).
using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

// 0 when total is 0, else received / total * 100 clamped to 0 .. 4294967295 and truncated.
std::uint32_t DownloadPercent(std::uint64_t received, std::uint64_t total);

// "404 Not Found"; a status without a standard phrase reads "599 <unknown status code>".
std::string StatusText(long status);

// Downloads and unpacks the recogniser into whisper/ unless it is already there. Answers the
// program's path.
WhisperResult<std::filesystem::path> InstallWhisperCli(const DownloadSources& sources,
                                                       const ProgressCallback& progress);

// Removes the release archive that a download or unpacking ended by a kill left in whisper/.
// For the start; waits for a recogniser download that runs.
void RemoveStaleArchive();

// The most a download of `model` may bring: half as much again as the catalogue's size, taken
// in MiB (the catalogue counts in MB, and the files are somewhat smaller than it says).
std::uint64_t ModelDownloadBound(WhisperModel model);

// Downloads `model` into models/ through models/<file>.tmp unless it is already there. Answers
// the model path. A download past ModelDownloadBound (or announcing more) fails DownloadFailed
// with the client's text and leaves no temporary file.
WhisperResult<std::filesystem::path> DownloadModelFile(WhisperModel model,
                                                       const DownloadSources& sources,
                                                       const ProgressCallback& progress);

// Removes the model file; ModelNotFound "Model file not found: {}" when it is missing.
WhisperResult<void> DeleteModelFile(WhisperModel model);

}  // namespace talvex::whisper
