// The fields of each record the server stores, as field tables (base/field_table.h): the
// storages build their column lists, row readers and upserts from them, and the request readers
// take their keys from them. The first field of each table is the record's key beside its owner.
#pragma once

#include <tuple>

#include "backend/storage.h"
#include "base/field_table.h"
#include "records/history_fields.h"

namespace talvex::backend {

using fields::Field;

inline constexpr std::tuple kUserFields{
    Field{{"id", ""}, &UserRecord::id},
    Field{{"email", ""}, &UserRecord::email},
    Field{{"name", ""}, &UserRecord::name},
    Field{{"password_hash", ""}, &UserRecord::password_hash},
    Field{{"confirmed", ""}, &UserRecord::confirmed},
};

inline constexpr std::tuple kTranscriptionFields{
    Field{records::history::kServerRowId, &SyncedTranscription::client_id},
    Field{records::history::kText, &SyncedTranscription::text},
    Field{records::history::kAudioDurationMs, &SyncedTranscription::audio_duration_ms},
    Field{records::history::kProcessingTimeMs, &SyncedTranscription::processing_time_ms},
    Field{records::history::kCreatedAt, &SyncedTranscription::created_at},
    Field{records::history::kActiveWindowTitle, &SyncedTranscription::active_window_title},
    Field{records::history::kActiveWindowProcess, &SyncedTranscription::active_window_process},
    Field{records::history::kRecordingMode, &SyncedTranscription::recording_mode},
    Field{records::history::kModelUsed, &SyncedTranscription::model_used},
    Field{records::history::kLlmCleanupUsed, &SyncedTranscription::llm_cleanup_used},
    Field{records::history::kLlmProvider, &SyncedTranscription::llm_provider},
};

inline constexpr std::tuple kDailyStatFields{
    Field{records::history::kDate, &SyncedDailyStat::date},
    Field{records::history::kTotalTranscriptions, &SyncedDailyStat::total_transcriptions},
    Field{records::history::kTotalWords, &SyncedDailyStat::total_words},
    Field{records::history::kTotalAudioDurationMs, &SyncedDailyStat::total_audio_duration_ms},
    Field{records::history::kTotalProcessingTimeMs, &SyncedDailyStat::total_processing_time_ms},
};

}  // namespace talvex::backend
