// Command bodies of the store area, bound to their rows of the command table: the settings
// record, the history listings and statistics, deletion, export and import.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/log.h"
#include "base/log_bridge.h"
#include "base/paths.h"
#include "commands/command_table.h"
#include "config/app_config.h"
#include "database/export.h"
#include "database/history.h"
#include "database/import.h"
#include "database/settings_store.h"
#include "database/stats.h"

namespace talvex::commands {
namespace {

// The largest 32-bit limit, 4294967295, with which the export asks for the whole history in one
// listing.
constexpr std::uint32_t kAllRows = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kExport = "Export";
constexpr std::string_view kImport = "Import";

// Loading and storing both choose the cipher here, so keys written with one cipher are read back
// with the same one.
const database::ApiKeyCipher& Cipher(const runtime::AppState& state) {
  return state.api_key_cipher != nullptr ? *state.api_key_cipher : database::DefaultApiKeyCipher();
}

// Falls back to a shared sink that belongs to no one, so bodies can report without checking the
// handle first.
EventSink& Events(const CommandContext& ctx) {
  static NullEventSink nobody;
  return ctx.handle != nullptr && ctx.handle->events != nullptr ? *ctx.handle->events : nobody;
}

Result<Json> GetSettings(CommandContext& ctx) {
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  ASSIGN_OR_RETURN(auto record, database::LoadSettings(*db, Cipher(*ctx.state)));
  return settings::ToJson(record);
}

Result<Json> SaveSettings(CommandContext& ctx) {
  // The argument arrives as raw JSON and is turned into a record here, before any lock is taken. A
  // bad record is answered in the wording used for invalid arguments.
  auto record = settings::FromJson(ctx.args.Value("newSettings"));
  if (!record) {
    return Fail(InvalidArgsText("newSettings", ctx.command, record.error().message));
  }
  runtime::AppState& state = *ctx.state;
  {
    // Saves run on the task pool and can overlap. This lock covers both the store and the
    // autostart hook: if one save turns autostart on and another turns it off, the one stored last
    // is also the one applied last.
    std::lock_guard save(state.settings_save);
    {
      // The inner block releases the database before the autostart hook runs, so other commands
      // need not wait for that hook.
      ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
      RETURN_IF_ERROR(database::StoreSettings(*db, *record, Cipher(state)));
    }
    if (state.settings_hooks.set_auto_start) {
      auto applied = state.settings_hooks.set_auto_start(record->auto_start);
      // The record is already stored, so a failed autostart change is logged and the save still
      // succeeds.
      if (!applied) {
        log::Console(log::kMain)
            .warn("Failed to update autostart registry: {}", applied.error().message);
      }
    }
  }
  // Started after the save lock is released, so the next save does not wait for it.
  if (state.settings_hooks.start_settings_push) state.settings_hooks.start_settings_push(*record);
  return Json(nullptr);
}

Result<Json> GetTranscriptions(CommandContext& ctx) {
  // With no arguments this lists 50 rows from offset 0. The cast would wrap a larger number,
  // 4294967296 to 0, so the range rests on the row's kOptionalU32.
  const auto limit = static_cast<std::uint32_t>(ctx.args.OptionalInteger("limit").value_or(50));
  const auto offset = static_cast<std::uint32_t>(ctx.args.OptionalInteger("offset").value_or(0));
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  ASSIGN_OR_RETURN(auto rows, database::ListTranscriptions(*db, limit, offset));
  // Starting from an array makes an empty history answer [] rather than null.
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(database::ToJson(row));
  return out;
}

Result<Json> GetRecentTranscriptions(CommandContext& ctx) {
  // Here the limit is required and has no default; both numbers are signed, unlike in
  // GetTranscriptions.
  const auto limit = static_cast<std::int32_t>(ctx.args.Integer("limit"));
  const auto offset = static_cast<std::int32_t>(ctx.args.OptionalInteger("offset").value_or(0));
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  ASSIGN_OR_RETURN(auto rows, database::ListRecentTranscriptions(*db, limit, offset));
  Json out = Json::array();
  for (const auto& row : rows) {
    Json item = Json::object();
    item["id"] = row.id;
    item["text"] = row.text;
    item["created_at"] = row.created_at;
    // A missing duration or word count is sent as 0, so the page cannot tell it from a real zero.
    item["duration_ms"] = row.audio_duration_ms.value_or(0);
    item["word_count"] = row.word_count.value_or(0);
    // Says that a path is stored in the row, not that the file still exists.
    item["has_audio"] = row.audio_path.has_value();
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> GetTranscriptionStats(CommandContext& ctx) {
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  // The local date is passed in, so "today" follows the computer's time zone.
  return database::ToJson(database::GetStats(*db, database::LocalDateToday()));
}

// Deletes the row, then that row's own recording file; no other path is touched.
Result<Json> DeleteTranscription(CommandContext& ctx) {
  const std::int64_t id = ctx.args.Integer("id");
  {
    ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
    // A failed delete returns here, before the recording is touched. The lock ends with this block
    // and is not held while the file is removed.
    RETURN_IF_ERROR(database::DeleteTranscription(*db, id));
  }
  if (auto dir = paths::DataDir()) {
    std::error_code ignored;  // a row without a recording has no file
    // The name is built from the id, not read from the row: id 7 gives recording_7.wav in the
    // audio folder. The error_code form reports a failure there instead of throwing.
    std::filesystem::remove(*dir / "audio" / fmt::format("recording_{}.wav", id), ignored);
  }
  return Json(nullptr);
}

// The configured version wins when it is not empty; otherwise the built-in constant is used.
std::string AppVersion(const CommandContext& ctx) {
  if (ctx.handle != nullptr && ctx.handle->context != nullptr &&
      !ctx.handle->context->config.version.empty()) {
    return ctx.handle->context->config.version;
  }
  return std::string(database::kAppVersion);
}

Result<Json> ExportTranscriptions(CommandContext& ctx) {
  const std::string& format = ctx.args.Text("format");
  const std::string& dest = ctx.args.Text("destPath");
  EventSink& events = Events(ctx);
  Reportf(events, LogLevel::kInfo, kExport, "Exporting transcriptions as {} to {}", format, dest);
  // The lock is held to the end of the body, so other users of the database wait while the file is
  // written.
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  ASSIGN_OR_RETURN(auto rows, database::ListTranscriptions(*db, kAllRows, 0));
  std::string content;
  // The match is exact, so "CSV" is refused. An unknown format returns before anything is written.
  if (format == "csv") {
    content = database::BuildCsv(rows);
  } else if (format == "json") {
    content = database::BuildExportJson(rows, AppVersion(ctx),
                                        database::Rfc3339Local(std::chrono::system_clock::now()));
  } else {
    return Fail("Unsupported format: {}. Use 'json' or 'csv'.", format);
  }
  std::optional<std::filesystem::path> record;
  // Without a data folder the record path stays empty and the export goes on.
  if (auto dir = paths::DataDir()) record = *dir / database::kExportRecordName;
  // A failed write returns here, so the success text is neither logged nor answered.
  RETURN_IF_ERROR(database::WriteFileReplacing(dest, content, record));
  const std::string done = fmt::format("Exported {} transcriptions", rows.size());
  Report(events, LogLevel::kInfo, kExport, done);
  return Json(done);
}

Result<Json> ImportTranscriptions(CommandContext& ctx) {
  const std::string& file = ctx.args.Text("filePath");
  EventSink& events = Events(ctx);
  Reportf(events, LogLevel::kInfo, kImport, "Importing from {}", file);
  // The file is read and parsed before the database is locked, so a bad file never takes the lock.
  auto text = database::ReadUtf8File(file);
  if (!text) return Fail("Failed to read file: {}", text.error().message);
  auto parsed = database::ParseExportFile(*text);
  if (!parsed) return Fail("Invalid export file format: {}", parsed.error().message);
  ASSIGN_OR_RETURN(auto db, ctx.state->db.LockOrError());
  // Errors handed to the callback are logged as warnings; only a failure returned by ImportRecords
  // itself ends the command.
  ASSIGN_OR_RETURN(
      auto result,
      database::ImportRecords(*db, parsed->transcriptions, [&](const std::string& error) {
        Reportf(events, LogLevel::kWarn, kImport, "Failed to import transcription: {}", error);
      }));
  Reportf(events, LogLevel::kInfo, kImport, "Import complete: {} imported, {} skipped, {} total",
          result.imported, result.skipped, result.total);
  return database::ToJson(result);
}

}  // namespace

// Each row bound here receives the state, so the bodies use ctx.state unchecked. Only export and
// import also receive the handle.
void BindStoreCommands(CommandRegistry& registry) {
  registry.Bind("get_settings", GetSettings);
  registry.Bind("save_settings", SaveSettings);
  registry.Bind("get_transcriptions", GetTranscriptions);
  registry.Bind("get_recent_transcriptions", GetRecentTranscriptions);
  registry.Bind("get_transcription_stats", GetTranscriptionStats);
  registry.Bind("delete_transcription", DeleteTranscription);
  registry.Bind("export_transcriptions", ExportTranscriptions);
  registry.Bind("import_transcriptions", ImportTranscriptions);
}

}  // namespace talvex::commands
