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
    fields::Field{records::history::kProgramRowId, &Transcription::id},
    fields::Field{records::history::kText, &Transcription::text},
    fields::Field{records::history::kAudioDurationMs, &Transcription::audio_duration_ms},
    fields::Field{records::history::kProcessingTimeMs, &Transcription::processing_time_ms},
    fields::Field{records::history::kCreatedAt, &Transcription::created_at},
    fields::Field{records::history::kActiveWindowTitle, &Transcription::active_window_title},
    fields::Field{records::history::kActiveWindowProcess, &Transcription::active_window_process},
    fields::Field{records::history::kRecordingMode, &Transcription::recording_mode},
    fields::Field{records::history::kModelUsed, &Transcription::model_used},
    fields::Field{records::history::kLlmCleanupUsed, &Transcription::llm_cleanup_used},
    fields::Field{records::history::kLlmProvider, &Transcription::llm_provider},
};

inline constexpr std::tuple kDailyStatsFields{
    fields::Field{records::history::kDate, &DailyStats::date},
    fields::Field{records::history::kTotalTranscriptions, &DailyStats::total_transcriptions},
    fields::Field{records::history::kTotalWords, &DailyStats::total_words},
    fields::Field{records::history::kTotalAudioDurationMs, &DailyStats::total_audio_duration_ms},
    fields::Field{records::history::kTotalProcessingTimeMs, &DailyStats::total_processing_time_ms},
};

// A record of an export file, as the export writes it and the import reads it back.
inline constexpr fields::Name kWordCount{"word_count", "wordCount"};
inline constexpr std::tuple kExportRecordFields{
    fields::Field{records::history::kText, &ExportRecord::text},
    fields::Field{records::history::kCreatedAt, &ExportRecord::created_at},
    fields::Field{records::history::kAudioDurationMs, &ExportRecord::audio_duration_ms},
    fields::Field{records::history::kProcessingTimeMs, &ExportRecord::processing_time_ms},
    fields::Field{records::history::kRecordingMode, &ExportRecord::recording_mode},
    fields::Field{records::history::kModelUsed, &ExportRecord::model_used},
    fields::Field{kWordCount, &ExportRecord::word_count},
    fields::Field{records::history::kActiveWindowTitle, &ExportRecord::active_window_title},
    fields::Field{records::history::kActiveWindowProcess, &ExportRecord::active_window_process},
};

}  // namespace talvex::database
