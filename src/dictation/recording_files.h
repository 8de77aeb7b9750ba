// The stored recordings of history rows: every dictation that ends in a history row keeps its
// audio as audio/recording_<id>.wav in the data directory, in the WAV recording form
// (audio/recording_wav.h). Here are their saving, the retention rule that keeps the ten newest,
// and the two commands that hand a row's recording to the front end. Every log line goes out
// under the category "Audio". Command thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "database/database.h"

namespace talvex::dictation {

// The folder of stored recordings: <data directory>/audio. "Failed to get data directory" when
// there is no data directory.
Result<std::filesystem::path> RecordingsFolder();

// Stores the recording of history row `id` (resampled to 16 kHz when needed) and answers its path
// as text. Creates the folder when missing; replaces an older file of that name. A rate of 0 is
// refused with "Invalid sample rate: 0 Hz" before anything is written.
Result<std::string> SaveRecordingWav(std::span<const float> samples, std::uint32_t rate,
                                     std::int64_t id);

inline constexpr std::size_t kKeptRecordings = 10;

struct PrunedRecording {
  std::int64_t id;
  std::string path;
};

// Clears the recording paths of every row with a recording but the ten newest (the rows stay)
// and answers the recordings whose path was cleared. Their files are deleted only once that
// change is committed (DeleteRecordingFiles): a rolled-back transaction then leaves no row
// pointing at a file that is gone. `db` is held by the caller. Failures are logged.
std::vector<PrunedRecording> ClearOldRecordingPaths(const database::Database& db,
                                                    EventSink& events);

// Deletes the files of `pruned`, logging each deletion or its failure.
void DeleteRecordingFiles(const std::vector<PrunedRecording>& pruned, EventSink& events);

// Both steps at once, for a caller that runs no transaction of its own.
void PruneAudioFiles(const database::Database& db, EventSink& events);

// The work of the stored-recording commands. Both hold the database lock for their whole run.
Result<std::string> GetAudioFilePath(Guarded<database::Database>& db, EventSink& events,
                                     std::int64_t id);
Result<void> SaveAudioToPath(Guarded<database::Database>& db, EventSink& events, std::int64_t id,
                             const std::string& dest_path);

}  // namespace talvex::dictation
