// The fields of a history row and of a daily total, their names and tables, shared by the program
// (its store, files and sync pushes) and the account server (its request readers and tables). The
// spellings and the order are fixed: stored files and the peer rely on them.
#pragma once

#include <tuple>

#include "base/field_table.h"

namespace talvex::records::history {

// A history row. Its identity is the program's row id ("id" in the program's own records,
// client_id on the server, clientId in sync bodies).
inline constexpr fields::Name kText{"text", "text"};
inline constexpr fields::Name kAudioDurationMs{"audio_duration_ms", "audioDurationMs"};
inline constexpr fields::Name kProcessingTimeMs{"processing_time_ms", "processingTimeMs"};
inline constexpr fields::Name kCreatedAt{"created_at", "createdAt"};
inline constexpr fields::Name kActiveWindowTitle{"active_window_title", "activeWindowTitle"};
inline constexpr fields::Name kActiveWindowProcess{"active_window_process", "activeWindowProcess"};
inline constexpr fields::Name kRecordingMode{"recording_mode", "recordingMode"};
inline constexpr fields::Name kModelUsed{"model_used", "modelUsed"};
inline constexpr fields::Name kLlmCleanupUsed{"llm_cleanup_used", "llmCleanupUsed"};
inline constexpr fields::Name kLlmProvider{"llm_provider", "llmProvider"};
inline constexpr fields::Name kProgramRowId{"id", "clientId"};
inline constexpr fields::Name kServerRowId{"client_id", "clientId"};

// A daily total, keyed by its date.
inline constexpr fields::Name kDate{"date", "date"};
inline constexpr fields::Name kTotalTranscriptions{"total_transcriptions", "totalTranscriptions"};
inline constexpr fields::Name kTotalWords{"total_words", "totalWords"};
inline constexpr fields::Name kTotalAudioDurationMs{"total_audio_duration_ms",
                                                    "totalAudioDurationMs"};
inline constexpr fields::Name kTotalProcessingTimeMs{"total_processing_time_ms",
                                                     "totalProcessingTimeMs"};

// The field tables over each side's own struct, whose members carry these names.
//
// A history row's content: every field but its identity, in the order of the store's columns and
// of every record of the row.
template <typename Record>
constexpr auto ContentFields() {
  return std::tuple{
      fields::Field{kText, &Record::text},
      fields::Field{kAudioDurationMs, &Record::audio_duration_ms},
      fields::Field{kProcessingTimeMs, &Record::processing_time_ms},
      fields::Field{kCreatedAt, &Record::created_at},
      fields::Field{kActiveWindowTitle, &Record::active_window_title},
      fields::Field{kActiveWindowProcess, &Record::active_window_process},
      fields::Field{kRecordingMode, &Record::recording_mode},
      fields::Field{kModelUsed, &Record::model_used},
      fields::Field{kLlmCleanupUsed, &Record::llm_cleanup_used},
      fields::Field{kLlmProvider, &Record::llm_provider},
  };
}

// A whole history row: its identity first, under the name of the side that holds it
// (kProgramRowId or kServerRowId), then its content.
template <typename Record, typename Id>
constexpr auto RowFields(fields::Name identity, Id Record::*member) {
  return std::tuple_cat(std::tuple{fields::Field{identity, member}}, ContentFields<Record>());
}

template <typename Record>
constexpr auto DailyTotalFields() {
  return std::tuple{
      fields::Field{kDate, &Record::date},
      fields::Field{kTotalTranscriptions, &Record::total_transcriptions},
      fields::Field{kTotalWords, &Record::total_words},
      fields::Field{kTotalAudioDurationMs, &Record::total_audio_duration_ms},
      fields::Field{kTotalProcessingTimeMs, &Record::total_processing_time_ms},
  };
}

}  // namespace talvex::records::history
