// History import: the strict reader of the JSON export file and the import of its records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "database/database.h"

namespace talvex::database {

// One record of an export file, as read.
struct ExportRecord {
  std::string text;
  std::string created_at;
  std::int64_t audio_duration_ms = 0;
  std::int64_t processing_time_ms = 0;
  std::string recording_mode;
  std::string model_used;
  std::int64_t word_count = 0;  // read and not used
  std::optional<std::string> active_window_title;
  std::optional<std::string> active_window_process;
};

struct ExportFile {
  std::string app_version;
  std::string export_date;
  std::vector<ExportRecord> transcriptions;
};

// Reads the whole text as one export file. Refuses what the format does not allow: a missing
// required member ("missing field `text`"), a member given twice ("duplicate field `text`"),
// integers with a fraction, an exponent or beyond 64 bits, a byte-order mark, anything after the
// value. The error ends with " at line {line} column {column}", where reading stopped.
Result<ExportFile> ParseExportFile(std::string_view text);

// Reads a file whole as UTF-8 text. Errors: the system's message and " (os error {n})", or
// "stream did not contain valid UTF-8".
Result<std::string> ReadUtf8File(const std::filesystem::path& file);

struct ImportResult {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;  // already present, or the insert failed
  std::uint64_t total = 0;

  bool operator==(const ImportResult&) const = default;
};

Json ToJson(const ImportResult& result);

// The daily-totals key of a record: the text before the first "T", else before the first blank,
// else the whole text.
std::string_view DayOf(std::string_view created_at);

// Adds every record that the history does not hold yet (same text and same created_at), with its
// daily totals, in file order. A record whose insert fails is counted as skipped and
// `on_insert_failed` is called with the error text; this includes a created_at that SQLite
// would store as a number, which the history could not list. A failing duplicate check ends the
// import with its error; the rows added before it stay. The records are checked and added all at
// once where that gives the same outcome, so a failure that the engine answers by taking the
// transaction back (an interruption, I/O) leaves nothing of the import. The caller holds the db
// lock.
Result<ImportResult> ImportRecords(const Database& db, const std::vector<ExportRecord>& records,
                                   const std::function<void(const std::string&)>& on_insert_failed);

}  // namespace talvex::database
