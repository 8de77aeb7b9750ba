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
    Field{history_fields::kServerRowId, &SyncedTranscription::client_id},
    Field{history_fields::kText, &SyncedTranscription::text},
    Field{history_fields::kAudioDurationMs, &SyncedTranscription::audio_duration_ms},
    Field{history_fields::kProcessingTimeMs, &SyncedTranscription::processing_time_ms},
    Field{history_fields::kCreatedAt, &SyncedTranscription::created_at},
    Field{history_fields::kActiveWindowTitle, &SyncedTranscription::active_window_title},
    Field{history_fields::kActiveWindowProcess, &SyncedTranscription::active_window_process},
    Field{history_fields::kRecordingMode, &SyncedTranscription::recording_mode},
    Field{history_fields::kModelUsed, &SyncedTranscription::model_used},
    Field{history_fields::kLlmCleanupUsed, &SyncedTranscription::llm_cleanup_used},
    Field{history_fields::kLlmProvider, &SyncedTranscription::llm_provider},
};

inline constexpr std::tuple kDailyStatFields{
    Field{history_fields::kDate, &SyncedDailyStat::date},
    Field{history_fields::kTotalTranscriptions, &SyncedDailyStat::total_transcriptions},
    Field{history_fields::kTotalWords, &SyncedDailyStat::total_words},
    Field{history_fields::kTotalAudioDurationMs, &SyncedDailyStat::total_audio_duration_ms},
    Field{history_fields::kTotalProcessingTimeMs, &SyncedDailyStat::total_processing_time_ms},
};

}  // namespace talvex::backend
