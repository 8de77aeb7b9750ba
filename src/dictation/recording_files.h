// The stored recordings of history rows: the retention rule that keeps the ten newest, and the
// two commands that hand a row's recording to the front end. Every log line goes out under the
// category "Audio". Command thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "database/database.h"

namespace talvex::dictation {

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
