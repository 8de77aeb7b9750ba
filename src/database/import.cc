#include "database/import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/file_read.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"
#include "base/unicode_text.h"
#include "database/export.h"
#include "database/record_fields.h"
#include "database/schema.h"

namespace talvex::database {
namespace {

// An import file is read whole; a larger one is refused before it fills the memory.
constexpr std::size_t kMaxImportFileBytes = std::size_t{1} << 30;

// The duplicate check, and how SQLite would store the record's created_at: the column has
// numeric affinity, so a text that reads as a number would become one.
constexpr std::string_view kExists =
    "SELECT COUNT(*), talvex_numeric_affinity_type(?2) FROM transcriptions "
    "WHERE text = ?1 AND created_at = ?2";

// The import's statements, prepared once for the whole run.
struct ImportStatements {
  Statement exists;
  Statement insert;
  Statement upsert;
};

Result<ImportStatements> PrepareAll(const Database& db) {
  ASSIGN_OR_RETURN(auto exists, Statement::Prepare(db, kExists));
  ASSIGN_OR_RETURN(auto insert, Statement::Prepare(db, schema::kInsertTranscription));
  ASSIGN_OR_RETURN(auto upsert, Statement::Prepare(db, schema::kAddToDay));
  // The records outlive the statements, which are finalized when the import ends; the insert
  // binds a row made for it, so it keeps copies.
  exists.BindTextsInPlace();
  upsert.BindTextsInPlace();
  return ImportStatements{std::move(exists), std::move(insert), std::move(upsert)};
}

struct Check {
  bool exists = false;
  bool stored_as_text = true;
};

Result<Check> Exists(Statement& s, const ExportRecord& record) {
  s.Reset();
  RETURN_IF_ERROR(s.Bind(record.text, record.created_at));
  ASSIGN_OR_RETURN(bool has_row, s.Step());
  if (!has_row) return Check{};
  ASSIGN_OR_RETURN(auto count, s.Int(0));
  const auto stored_type = s.Text(1);
  if (!stored_type) return tl::unexpected(stored_type.error());
  return Check{count > 0, *stored_type == "text"};
}

std::string StoredAsNumber(const ExportRecord& record) {
  return fmt::format("created_at {} would be stored as a number",
                     DumpJson(Json(record.created_at)));
}

// The history's recording mode of a record: the file may carry any text there.
std::string_view ModeOf(const ExportRecord& record) {
  return record.recording_mode == "push_to_talk" ? "push_to_talk" : "toggle";
}

// The fields of an export record that a new row takes as they are: all that the history stores
// but the recording mode, which is staged after them as ModeOf gives it.
constexpr auto kStagedFields = fields::Select<kExportRecordFields>([](std::string_view column) {
  return fields::HasColumn(kNewTranscriptionFields, column) &&
         column != records::history::kRecordingMode.column;
});
// The fields of a new row that no export record carries: a new row's defaults.
constexpr auto kDefaultedFields = fields::Select<kNewTranscriptionFields>(
    [](std::string_view column) { return !fields::HasColumn(kExportRecordFields, column); });

// The new history row of a record.
NewTranscription NewRowOf(const ExportRecord& record) {
  NewTranscription row;
  fields::CopyByColumn(row, kNewTranscriptionFields, record, kStagedFields);
  row.recording_mode = ModeOf(record);
  return row;
}

// Inserts the record as a new row. A created_at that would be stored as a number is refused
// before anything is written.
Result<void> InsertRecord(Statement& insert, const ExportRecord& record, bool stored_as_text) {
  if (!stored_as_text) return Fail("{}", StoredAsNumber(record));
  insert.Reset();
  RETURN_IF_ERROR(insert.BindAll(fields::Values(NewRowOf(record), kNewTranscriptionFields)));
  auto inserted = insert.Run();
  insert.Reset();
  return inserted;
}

// The import as a few statements over all records at once. The records that may be new are
// written to a temporary table (the first of each text and created_at pair, in file order); one
// statement drops those the history already holds and one adds the rest in file order; their
// daily totals are summed here and added with one statement per day. The outcome is the one of the
// record-by-record import whenever no statement fails and no trigger could act on a row; otherwise
// nothing of it is kept and the caller imports the records one by one.
constexpr std::string_view kCreateStaging =
    "CREATE TEMP TABLE talvex_import (seq INTEGER PRIMARY KEY, text TEXT NOT NULL, "
    "created_at TEXT NOT NULL, audio_duration_ms INTEGER, processing_time_ms INTEGER, "
    "active_window_title TEXT, active_window_process TEXT, recording_mode TEXT, model_used TEXT)";
constexpr std::string_view kDropStaging = "DROP TABLE IF EXISTS temp.talvex_import";
// Emptied first: a table emptied at once is dropped at once, where dropping its rows is slow.
constexpr std::string_view kEmptyAndDropStaging =
    "DELETE FROM temp.talvex_import; DROP TABLE temp.talvex_import";
// A staged record: its place in the file (seq), its staged fields, its recording mode.
constexpr auto kStageText = fields::BuildText([](fields::TextSink& out) {
  out.Append("INSERT INTO temp.talvex_import (seq, ");
  fields::AppendColumns(out, kStagedFields);
  out.Append(", ");
  out.Append(records::history::kRecordingMode.column);
  out.Append(") VALUES (");
  fields::AppendParameters(out, 1, fields::Count(kStagedFields) + 2);
  out.Append(")");
});
constexpr std::string_view kStage = kStageText.view();
// The duplicate check of every staged record. The comparison is the record-by-record one:
// created_at has numeric affinity, which applies to the staged text as it does to a parameter,
// and the created_at index serves both.
constexpr std::string_view kDropStored =
    "DELETE FROM temp.talvex_import AS s WHERE EXISTS (SELECT 1 FROM main.transcriptions AS t "
    "WHERE t.created_at = s.created_at AND t.text = s.text) RETURNING seq";
// Every column of a new row from the staged record, or from ?1.. (the defaulted fields, in order)
// where the file has no such field.
constexpr auto kInsertStagedText = fields::BuildText([](fields::TextSink& out) {
  out.Append("INSERT INTO main.transcriptions (");
  fields::AppendColumns(out, kNewTranscriptionFields);
  out.Append(") SELECT ");
  std::size_t parameter = 0;
  bool first = true;
  fields::ForEach(kNewTranscriptionFields, [&](const auto& field) {
    if (!std::exchange(first, false)) out.Append(", ");
    if (fields::HasColumn(kExportRecordFields, field.column())) {
      out.Append(field.column());
    } else {
      fields::AppendParameters(out, ++parameter, 1);
    }
  });
  out.Append(" FROM temp.talvex_import ORDER BY seq");
});
constexpr std::string_view kInsertStaged = kInsertStagedText.view();
// One day's totals at once; the day is added when it is new.
constexpr std::string_view kAddDay =
    "INSERT INTO main.daily_stats (date, total_transcriptions, total_words, "
    "total_audio_duration_ms, "
    "total_processing_time_ms) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(date) DO UPDATE SET total_transcriptions = total_transcriptions + ?2, "
    "total_words = total_words + ?3, total_audio_duration_ms = total_audio_duration_ms + ?4, "
    "total_processing_time_ms = total_processing_time_ms + ?5";
constexpr std::string_view kHasTriggers =
    "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'trigger' "
    "AND lower(tbl_name) IN ('transcriptions', 'daily_stats')) "
    "OR EXISTS (SELECT 1 FROM sqlite_temp_schema WHERE type = 'trigger' "
    "AND lower(tbl_name) IN ('transcriptions', 'daily_stats'))";

// True when the text is stored as a text in a column of numeric affinity without asking the
// engine: no number SQLite reads has a colon, which every time of day has.
bool PlainlyText(std::string_view created_at) {
  return created_at.find(':') != std::string_view::npos &&
         created_at.find('\0') == std::string_view::npos;
}

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    const std::size_t a = std::hash<std::string_view>{}(key.first);
    const std::size_t b = std::hash<std::string_view>{}(key.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct AtOnce {
  ImportResult result;
  std::vector<std::string> refused;  // the insert failures to report, in file order
};

Result<std::int64_t> ScalarOf(Statement& statement) {
  RETURN_IF_ERROR(statement.Bind());
  ASSIGN_OR_RETURN(bool has_row, statement.Step());
  if (!has_row) return 0;
  return statement.Int(0);
}

// Inside the caller's transaction. Nothing when the records must go one by one; an error when a
// statement failed. Either way nothing of it is kept.
Result<std::optional<AtOnce>> ImportAtOnce(const Database& db,
                                           const std::vector<ExportRecord>& records) {
  {
    ASSIGN_OR_RETURN(auto triggers, Statement::Prepare(db, kHasTriggers));
    ASSIGN_OR_RETURN(auto any, ScalarOf(triggers));
    if (any != 0) return std::nullopt;
  }
  AtOnce out;
  out.result.total = records.size();
  ASSIGN_OR_RETURN(auto savepoint, Savepoint::Begin(db));
  RETURN_IF_ERROR(Execute(db, kDropStaging));
  RETURN_IF_ERROR(Execute(db, kCreateStaging));
  ASSIGN_OR_RETURN(auto stage, Statement::Prepare(db, kStage));
  ASSIGN_OR_RETURN(auto exists, Statement::Prepare(db, kExists));
  stage.BindTextsInPlace();
  exists.BindTextsInPlace();

  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> seen;
  seen.reserve(records.size());
  std::vector<std::size_t> staged;  // the staged records, by their place in the file
  staged.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ExportRecord& record = records[i];
    if (!PlainlyText(record.created_at)) {
      ASSIGN_OR_RETURN(auto check, Exists(exists, record));
      if (!check.stored_as_text) {
        // Never inserted, so each such record is checked against the history alone.
        if (!check.exists) {
          out.refused.push_back(StoredAsNumber(record));
        }
        continue;
      }
    }
    // A record equal to an earlier one of the file is its duplicate: the earlier one is either
    // imported or already held.
    if (!seen.emplace(record.text, record.created_at).second) continue;
    stage.Reset();
    RETURN_IF_ERROR(stage.BindAll(std::tuple_cat(std::tuple{static_cast<std::int64_t>(i)},
                                                 fields::Values(record, kStagedFields),
                                                 std::tuple{ModeOf(record)})));
    RETURN_IF_ERROR(stage.Run());
    staged.push_back(i);
  }

  // The records the history holds already, by their place in the file.
  std::vector<std::int64_t> stored;
  {
    ASSIGN_OR_RETURN(auto drop, Statement::Prepare(db, kDropStored));
    RETURN_IF_ERROR(drop.Bind());
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, drop.Step());
      if (!has_row) break;
      ASSIGN_OR_RETURN(auto seq, drop.Int(0));
      stored.push_back(seq);
    }
  }
  std::sort(stored.begin(), stored.end());
  const auto fresh = static_cast<std::int64_t>(staged.size() - stored.size());
  {
    ASSIGN_OR_RETURN(auto insert, Statement::Prepare(db, kInsertStaged));
    RETURN_IF_ERROR(insert.BindAll(fields::Values(NewTranscription{}, kDefaultedFields)));
    RETURN_IF_ERROR(insert.Run());
  }
  if (sqlite3_changes64(db.connection()) != fresh) return std::nullopt;

  // The daily totals of the new rows, each day in the order of its first record. A sum beyond
  // 64 bits is left to one upsert per record, which turns the total into a real number.
  struct Day {
    std::string_view date;
    std::int64_t count = 0, words = 0, audio = 0, processing = 0;
  };
  std::vector<Day> days;
  std::unordered_map<std::string_view, std::size_t> day_index;
  auto next_stored = stored.begin();
  for (const std::size_t i : staged) {
    if (next_stored != stored.end() && *next_stored == static_cast<std::int64_t>(i)) {
      ++next_stored;
      continue;
    }
    const ExportRecord& record = records[i];
    const std::string_view date = DayOf(record.created_at);
    auto [at, added] = day_index.try_emplace(date, days.size());
    if (added) days.push_back(Day{date});
    Day& day = days[at->second];
    const auto words = static_cast<std::int64_t>(CountWords(record.text));
    if (__builtin_add_overflow(day.words, words, &day.words) ||
        __builtin_add_overflow(day.audio, record.audio_duration_ms, &day.audio) ||
        __builtin_add_overflow(day.processing, record.processing_time_ms, &day.processing)) {
      return std::nullopt;
    }
    ++day.count;
  }
  ASSIGN_OR_RETURN(auto add_day, Statement::Prepare(db, kAddDay));
  add_day.BindTextsInPlace();
  for (const Day& day : days) {
    add_day.Reset();
    RETURN_IF_ERROR(add_day.Bind(day.date, day.count, day.words, day.audio, day.processing));
    RETURN_IF_ERROR(add_day.Run());
  }
  RETURN_IF_ERROR(Execute(db, kEmptyAndDropStaging));
  RETURN_IF_ERROR(savepoint.Release());
  out.result.imported = static_cast<std::uint64_t>(fresh);
  out.result.skipped = out.result.total - out.result.imported;
  return out;
}

}  // namespace

Result<std::string> ReadUtf8File(const std::filesystem::path& file) {
  const ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_valid()) return Fail(OsErrorText(errno));
  auto content = ReadToEnd(fd.get(), kMaxImportFileBytes);
  if (!content) return Fail(OsErrorText(content.error()));
  if (!text::IsValidUtf8(*content)) return Fail("stream did not contain valid UTF-8");
  return std::move(*content);
}

Json ToJson(const ImportResult& result) {
  Json out = Json::object();
  out["imported"] = result.imported;
  out["skipped"] = result.skipped;
  out["total"] = result.total;
  return out;
}

std::string_view DayOf(std::string_view created_at) {
  if (auto t = created_at.find('T'); t != std::string_view::npos) return created_at.substr(0, t);
  if (auto blank = created_at.find(' '); blank != std::string_view::npos) {
    return created_at.substr(0, blank);
  }
  return created_at;
}

Result<ImportResult> ImportRecords(
    const Database& db, const std::vector<ExportRecord>& records,
    const std::function<void(const std::string&)>& on_insert_failed) {
  // One transaction for the whole run, so that a large file does not pay one commit per row.
  // What is kept on failure is as if every statement had committed by itself: the rows added
  // before a failing duplicate check are committed before its error is answered.
  ASSIGN_OR_RETURN(auto transaction, Transaction::Begin(db));
  auto transaction_lost = [&] { return sqlite3_get_autocommit(db.connection()) != 0; };
  auto at_once = ImportAtOnce(db, records);
  if (transaction_lost()) {
    return tl::unexpected(!at_once ? at_once.error()
                                   : Error("SQLite error: the import was rolled back"));
  }
  if (at_once && *at_once) {
    for (const auto& refused : (*at_once)->refused) on_insert_failed(refused);
    RETURN_IF_ERROR(transaction.Commit());
    return (*at_once)->result;
  }
  // The records go in one by one, each with its own outcome.
  ImportResult result;
  result.total = records.size();
  ASSIGN_OR_RETURN(auto s, PrepareAll(db));
  for (const auto& record : records) {
    auto check = Exists(s.exists, record);
    if (!check) {
      if (!transaction_lost()) (void)transaction.Commit();
      return tl::unexpected(check.error());
    }
    if (check->exists) {
      ++result.skipped;
      continue;
    }
    auto inserted = InsertRecord(s.insert, record, check->stored_as_text);
    if (transaction_lost()) {
      // The engine rolled the whole transaction back (disk full, I/O error): the rows counted so
      // far are gone, so no count can be answered.
      return tl::unexpected(inserted ? Error("SQLite error: the import was rolled back")
                                     : inserted.error());
    }
    if (!inserted) {
      on_insert_failed(inserted.error().message);
      ++result.skipped;
      continue;
    }
    ++result.imported;
    s.upsert.Reset();
    const auto words = static_cast<std::int64_t>(CountWords(record.text));
    Result<void> counted = s.upsert.Bind(DayOf(record.created_at), words, record.audio_duration_ms,
                                         record.processing_time_ms);
    if (counted) counted = s.upsert.Run();
    if (!counted && transaction_lost()) return tl::unexpected(counted.error());
    // Otherwise a failed day total is left out; the row stays imported.
  }
  RETURN_IF_ERROR(transaction.Commit());
  return result;
}

}  // namespace talvex::database
