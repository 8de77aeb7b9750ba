// The fields of the store's history row and daily total as field tables (base/field_table.h),
// and of an export file's record, with the names the program and the account server share
// (records/history_fields.h). The store's readers, the command records, the sync bodies and the
// export file's writers and reader are built from them.
#pragma once

#include <tuple>

#include "base/field_table.h"
#include "database/history.h"
#include "database/import.h"
#include "records/history_fields.h"

namespace talvex::database {

inline constexpr std::tuple kTranscriptionFields{
    fields::Field{history_fields::kProgramRowId, &Transcription::id},
    fields::Field{history_fields::kText, &Transcription::text},
    fields::Field{history_fields::kAudioDurationMs, &Transcription::audio_duration_ms},
    fields::Field{history_fields::kProcessingTimeMs, &Transcription::processing_time_ms},
    fields::Field{history_fields::kCreatedAt, &Transcription::created_at},
    fields::Field{history_fields::kActiveWindowTitle, &Transcription::active_window_title},
    fields::Field{history_fields::kActiveWindowProcess, &Transcription::active_window_process},
    fields::Field{history_fields::kRecordingMode, &Transcription::recording_mode},
    fields::Field{history_fields::kModelUsed, &Transcription::model_used},
    fields::Field{history_fields::kLlmCleanupUsed, &Transcription::llm_cleanup_used},
    fields::Field{history_fields::kLlmProvider, &Transcription::llm_provider},
};

inline constexpr std::tuple kDailyStatsFields{
    fields::Field{history_fields::kDate, &DailyStats::date},
    fields::Field{history_fields::kTotalTranscriptions, &DailyStats::total_transcriptions},
    fields::Field{history_fields::kTotalWords, &DailyStats::total_words},
    fields::Field{history_fields::kTotalAudioDurationMs, &DailyStats::total_audio_duration_ms},
    fields::Field{history_fields::kTotalProcessingTimeMs, &DailyStats::total_processing_time_ms},
};

// A record of an export file, as the export writes it and the import reads it back.
inline constexpr fields::Name kWordCount{"word_count", "wordCount"};
inline constexpr std::tuple kExportRecordFields{
    fields::Field{history_fields::kText, &ExportRecord::text},
    fields::Field{history_fields::kCreatedAt, &ExportRecord::created_at},
    fields::Field{history_fields::kAudioDurationMs, &ExportRecord::audio_duration_ms},
    fields::Field{history_fields::kProcessingTimeMs, &ExportRecord::processing_time_ms},
    fields::Field{history_fields::kRecordingMode, &ExportRecord::recording_mode},
    fields::Field{history_fields::kModelUsed, &ExportRecord::model_used},
    fields::Field{kWordCount, &ExportRecord::word_count},
    fields::Field{history_fields::kActiveWindowTitle, &ExportRecord::active_window_title},
    fields::Field{history_fields::kActiveWindowProcess, &ExportRecord::active_window_process},
};

}  // namespace talvex::database
