// The SQL of the database file: the schema batch run at every open, the speed indexes and the
// statements of the numbered migrations.
#pragma once

#include <array>
#include <string_view>

#include "base/field_table.h"
#include "database/record_fields.h"

namespace talvex::database::schema {

// Creates what is missing, then inserts the default settings rows that are missing. A user's
// value is never overwritten; a deleted row comes back with its default.
inline constexpr std::string_view kBatch = R"sql(
CREATE TABLE IF NOT EXISTS transcriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    text TEXT NOT NULL,
    audio_duration_ms INTEGER,
    processing_time_ms INTEGER,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    active_window_title TEXT,
    active_window_process TEXT,
    recording_mode TEXT CHECK(recording_mode IN ('push_to_talk', 'toggle')),
    model_used TEXT,
    llm_cleanup_used BOOLEAN DEFAULT FALSE,
    llm_provider TEXT,
    audio_path TEXT
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS daily_stats (
    date TEXT PRIMARY KEY,
    total_transcriptions INTEGER DEFAULT 0,
    total_words INTEGER DEFAULT 0,
    total_audio_duration_ms INTEGER DEFAULT 0,
    total_processing_time_ms INTEGER DEFAULT 0
);

INSERT OR IGNORE INTO settings (key, value) VALUES
    ('hotkey_push_to_talk', 'Ctrl+Space'),
    ('hotkey_toggle', 'Ctrl+Alt+Space'),
    ('whisper_model', 'auto'),
    ('llm_cleanup_enabled', 'false'),
    ('llm_provider', 'none'),
    ('groq_api_key', ''),
    ('overlay_position', '"bottom-center"'),
    ('overlay_duration_ms', '3000'),
    ('auto_start', 'false');
)sql";

// Indexes that only make queries faster. They carry no data, so they are created at every open
// rather than recorded as a schema version: a file stays readable by every release.
//   created_at, id      listings newest first, and the import's duplicate check
//   date(created_at)    the day streak, which looks up one calendar day per step
inline constexpr std::string_view kSpeedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS transcriptions_created_at ON transcriptions (created_at, id);
CREATE INDEX IF NOT EXISTS transcriptions_created_day ON transcriptions (date(created_at));
)sql";

// Speed indexes of earlier releases that no query needs any more: each costs every insert. The
// statistics sum the audio durations in the same scan that counts the words.
inline constexpr std::string_view kRetiredIndexes = R"sql(
DROP INDEX IF EXISTS transcriptions_audio_duration;
)sql";

// Connection settings. A write-ahead log with NORMAL syncing commits without waiting for the
// disk (a sync runs at each checkpoint instead); a crash of the program loses nothing, a power
// loss at most the latest commits, never the file's consistency. Statement journals (a
// statement that fails takes back only its own changes) stay in memory, and the page cache and
// memory map are large enough for a long history to be scanned without reading it from the file
// again.
inline constexpr std::string_view kJournalMode = "PRAGMA journal_mode = WAL";
inline constexpr std::string_view kSynchronous = "PRAGMA synchronous = NORMAL";
inline constexpr std::string_view kTempStore = "PRAGMA temp_store = MEMORY";
inline constexpr std::string_view kCacheSize = "PRAGMA cache_size = -16384";  // KiB
inline constexpr std::string_view kMmapSize = "PRAGMA mmap_size = 268435456";

inline constexpr std::string_view kMaxVersion = "SELECT MAX(version) FROM schema_version";
inline constexpr std::string_view kSetVersion =
    "INSERT OR REPLACE INTO schema_version (version) VALUES (?1)";

// Step 1: files from before recordings were kept lack the column.
inline constexpr std::string_view kAddAudioPath =
    "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT";

// A settings value that changes only where it is exactly the old text; updated_at stays.
inline constexpr std::string_view kReplaceSettingValue =
    "UPDATE settings SET value = ?1 WHERE key = ?2 AND value = ?3";

struct ValueChange {
  std::string_view key;
  std::string_view old_value;
  std::string_view new_value;
};

// Step 2: old default shortcuts, in this order.
inline constexpr std::array<ValueChange, 6> kShortcutChanges = {{
    {"hotkey_push_to_talk", "Ctrl+Alt+Z", "Ctrl+Space"},
    {"hotkey_toggle", "Ctrl+Alt+R", "Ctrl+Shift+R"},
    {"hotkey_push_to_talk", "Ctrl+`", "Ctrl+Space"},
    {"hotkey_toggle", "Ctrl+T", "Ctrl+Shift+R"},
    {"hotkey_push_to_talk", "Ctrl+Win", "Ctrl+Space"},
    {"hotkey_toggle", "Ctrl+Win+T", "Ctrl+Shift+R"},
}};

// Step 3: the old overlay default, as the plain word or as its JSON text.
inline constexpr std::array<ValueChange, 2> kOverlayChanges = {{
    {"overlay_position", "top-right", "\"bottom-center\""},
    {"overlay_position", "\"top-right\"", "\"bottom-center\""},
}};

// Step 4: the toggle shortcut moves off Ctrl+Shift+R.
inline constexpr std::array<ValueChange, 1> kToggleChanges = {{
    {"hotkey_toggle", "Ctrl+Shift+R", "Ctrl+Alt+Space"},
}};

// A new history row: the columns of kNewTranscriptionFields, bound in that order.
inline constexpr auto kInsertTranscriptionText = fields::BuildText([](fields::TextSink& out) {
  out.Append("INSERT INTO transcriptions (");
  fields::AppendColumns(out, kNewTranscriptionFields);
  out.Append(") VALUES (");
  fields::AppendParameters(out, 1, fields::Count(kNewTranscriptionFields));
  out.Append(")");
});
inline constexpr std::string_view kInsertTranscription = kInsertTranscriptionText.view();

// One more dictation in the total of the day ?1: words ?2, audio ?3 and processing time ?4 added.
inline constexpr std::string_view kAddToDay =
    "INSERT INTO daily_stats (date, total_transcriptions, total_words, total_audio_duration_ms, "
    "total_processing_time_ms) VALUES (?1, 1, ?2, ?3, ?4) "
    "ON CONFLICT(date) DO UPDATE SET total_transcriptions = total_transcriptions + 1, "
    "total_words = total_words + ?2, total_audio_duration_ms = total_audio_duration_ms + ?3, "
    "total_processing_time_ms = total_processing_time_ms + ?4";

}  // namespace talvex::database::schema
