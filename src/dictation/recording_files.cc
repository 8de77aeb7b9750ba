#include "dictation/recording_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "audio/recording_wav.h"
#include "base/log_bridge.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "database/history.h"
#include "dictation/errors.h"

namespace talvex::dictation {
namespace {

namespace fs = std::filesystem;

// Only a file that is really not there clears the row's path: a folder that cannot be read
// (permissions, a disk that is not mounted yet) says nothing about the recording.
bool IsMissing(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The row's recording path, with the answers both commands share.
Result<std::string> StoredPath(const database::Database& db, std::int64_t id) {
  ASSIGN_OR_RETURN(std::optional<std::string> path, database::GetAudioPath(db, id));
  if (!path) return Fail(std::string(kNoAudioFile));
  if (IsMissing(*path)) {
    (void)database::ClearAudioPath(db, id);
    return Fail(std::string(kAudioFileGone));
  }
  return *path;
}

}  // namespace

std::vector<PrunedRecording> ClearOldRecordingPaths(const database::Database& db,
                                                    EventSink& events) {
  std::vector<PrunedRecording> pruned;
  auto files = database::ListAudioFiles(db);
  if (!files) {
    Reportf(events, LogLevel::kError, kAudioCategory, "Failed to get transcriptions with audio: {}",
            files.error().text());
    return pruned;
  }
  for (std::size_t i = kKeptRecordings; i < files->size(); ++i) {
    auto& [id, path] = (*files)[i];
    // A row whose path stays keeps its file; the next prune tries again.
    if (database::ClearAudioPath(db, id)) pruned.push_back({id, std::move(path)});
  }
  return pruned;
}

void DeleteRecordingFiles(const std::vector<PrunedRecording>& pruned, EventSink& events) {
  for (const auto& [id, path] : pruned) {
    std::error_code ec;
    if (!fs::remove(path, ec) && !ec)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
      Reportf(events, LogLevel::kWarn, kAudioCategory, "Failed to delete audio file: {}",
              OsErrorText(ec));
    } else {
      Reportf(events, LogLevel::kDebug, kAudioCategory, "Deleted old audio file: {}", path);
    }
  }
}

void PruneAudioFiles(const database::Database& db, EventSink& events) {
  DeleteRecordingFiles(ClearOldRecordingPaths(db, events), events);
}

Result<std::string> GetAudioFilePath(Guarded<database::Database>& db, EventSink& events,
                                     std::int64_t id) {
  Reportf(events, LogLevel::kInfo, kAudioCategory, "Getting audio path for transcription #{}", id);
  ASSIGN_OR_RETURN(auto connection, db.LockOrError());
  return StoredPath(*connection, id);
}

Result<void> SaveAudioToPath(Guarded<database::Database>& db, EventSink& events, std::int64_t id,
                             const std::string& dest_path) {
  Reportf(events, LogLevel::kInfo, kAudioCategory, "Saving audio #{} to: {}", id, dest_path);
  ASSIGN_OR_RETURN(auto connection, db.LockOrError());
  ASSIGN_OR_RETURN(std::string source, StoredPath(*connection, id));
  std::error_code ec;
  // Copying a file onto itself would empty it first: the recording is already where it is asked
  // to be.
  if (!fs::equivalent(source, dest_path, ec)) {
    ec.clear();
    fs::copy_file(source, dest_path, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("Failed to save audio: {}", OsErrorText(ec));
  }
  Reportf(events, LogLevel::kInfo, kAudioCategory, "Audio saved to: {}", dest_path);
  return Ok();
}

Result<std::filesystem::path> RecordingsFolder() {
  auto data_dir = paths::DataDir();
  if (!data_dir) return Fail(std::string(kNoDataDirectory));
  return *data_dir / "audio";
}

Result<std::string> SaveRecordingWav(std::span<const float> samples, std::uint32_t rate,
                                     std::int64_t id) {
  // A rate of 0 would store an empty file that claims to be the recording.
  if (rate == 0) return Fail(std::string(kZeroSampleRate));
  ASSIGN_OR_RETURN(std::filesystem::path folder, RecordingsFolder());
  RETURN_IF_ERROR(paths::EnsurePrivateDirectory(folder));
  const std::filesystem::path path = folder / fmt::format("recording_{}.wav", id);
  const std::vector<float> at_16k = audio::ResampleTo16k(samples, rate);
  RETURN_IF_ERROR(audio::WriteRecordingWav(path, at_16k));
  return path.string();
}

}  // namespace talvex::dictation
