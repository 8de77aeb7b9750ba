// The names of the fields of a history row and of a daily total, shared by the program (its
// store, files and sync pushes) and the account server (its request readers and tables). The
// spellings are fixed: stored files and the peer rely on them.
#pragma once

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

}  // namespace talvex::records::history
