// The fields of the store's history row and daily total as field tables (base/field_table.h),
// and of an export file's record, with the names the program and the account server share
// (records/history_fields.h). The store's readers and inserts, the command records, the sync
// bodies and the export file's writers and reader are built from them.
#pragma once

#include <tuple>

#include "base/field_table.h"
#include "database/history.h"
#include "database/import.h"
#include "records/history_fields.h"

namespace talvex::database {

inline constexpr auto kTranscriptionFields =
    records::history::RowFields(records::history::kProgramRowId, &Transcription::id);

// The columns of a history row that only the store has: no record of the row carries them.
inline constexpr fields::Name kAudioPath{"audio_path", ""};

// What a new history row stores: the row's content (the store gives its id), then the store-only
// columns. The statements that add rows take their column lists and bind their values from it.
inline constexpr auto kNewTranscriptionFields =
    std::tuple_cat(records::history::ContentFields<NewTranscription>(),
                   std::tuple{fields::Field{kAudioPath, &NewTranscription::audio_path}});

inline constexpr auto kDailyStatsFields = records::history::DailyTotalFields<DailyStats>();

// A record of an export file, as the export writes it and the import reads it back. Its own set
// and order of the row's fields: no identity and no cleanup fields, and a word count.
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
