// The stored recordings of history rows: the retention rule that keeps the ten newest, and the
// two commands that hand a row's recording to the front end. Every log line goes out under the
// category "Audio". Command thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "database/database.h"

namespace talvex::dictation {

inline constexpr std::size_t kKeptRecordings = 10;

// Deletes the files of every row with a recording but the ten newest and clears those rows'
// paths (the rows stay). `db` is held by the caller. Failures are logged, never returned.
void PruneAudioFiles(const database::Database& db, EventSink& events);

// Command bodies. Both hold the database lock for their whole run.
Result<std::string> GetAudioFilePath(Guarded<database::Database>& db, EventSink& events,
                                     std::int64_t id);
Result<void> SaveAudioToPath(Guarded<database::Database>& db, EventSink& events, std::int64_t id,
                             const std::string& dest_path);

}  // namespace talvex::dictation
