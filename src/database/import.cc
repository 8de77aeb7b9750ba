#include "database/import.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/unicode_text.h"
#include "database/export.h"
#include "database/schema.h"

namespace talvex::database {
namespace {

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
  // The records outlive the statements, which are finalized when the import ends.
  exists.BindTextsInPlace();
  insert.BindTextsInPlace();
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

// Inserts the record as a new row. A created_at that would be stored as a number is refused
// before anything is written.
Result<void> InsertRecord(Statement& insert, const ExportRecord& record, bool stored_as_text) {
  if (!stored_as_text) {
    return Fail("created_at {} would be stored as a number", DumpJson(Json(record.created_at)));
  }
  insert.Reset();
  const std::string_view mode = record.recording_mode == "push_to_talk" ? "push_to_talk" : "toggle";
  RETURN_IF_ERROR(insert.Bind(record.text, record.audio_duration_ms, record.processing_time_ms,
                              record.active_window_title, record.active_window_process, mode,
                              record.model_used, false, nullptr, nullptr, record.created_at));
  auto inserted = insert.Run();
  insert.Reset();
  return inserted;
}

}  // namespace

Result<std::string> ReadUtf8File(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsErrorText(errno));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return Fail(OsErrorText(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::IsValidUtf8(content)) return Fail("stream did not contain valid UTF-8");
  return content;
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

Result<ImportResult> ImportRecords(const Database& db, const std::vector<ExportRecord>& records,
                                   const std::function<void(const std::string&)>& on_insert_failed) {
  ImportResult result;
  result.total = records.size();
  ASSIGN_OR_RETURN(auto s, PrepareAll(db));
  // One transaction for the whole run, so that a large file does not pay one commit per row.
  // What is kept on failure is as if every statement had committed by itself: the rows added
  // before a failing duplicate check are committed before its error is answered.
  ASSIGN_OR_RETURN(auto transaction, Transaction::Begin(db));
  auto transaction_lost = [&] { return sqlite3_get_autocommit(db.connection()) != 0; };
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
    Result<void> counted = s.upsert.Bind(DayOf(record.created_at), words,
                                         record.audio_duration_ms, record.processing_time_ms);
    if (counted) counted = s.upsert.Run();
    if (!counted && transaction_lost()) return tl::unexpected(counted.error());
    // Otherwise a failed day total is left out; the row stays imported.
  }
  RETURN_IF_ERROR(transaction.Commit());
  return result;
}

}  // namespace talvex::database
