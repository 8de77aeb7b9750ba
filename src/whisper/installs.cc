/*
 * Wraps the blocking download and deletion routines with reporting, so that a listener can follow
 * an install while it runs. A download emits "started", passes a ProgressReporter callback down
 * for the "progress" events, and ends with either "completed" or "error"; the returned Result
 * agrees with that last event. An unknown model name is refused before "started", so it shows only
 * in the log and in the result. Deletion sends no status events and must empty the engine slot
 * before it touches the file.
 */
#include "whisper/installs.h"

#include <fmt/format.h>

#include "base/events.h"
#include "base/log_bridge.h"

namespace talvex::whisper {
namespace {

constexpr std::string_view kDownload = "Download";
constexpr std::string_view kModel = "Model";

// Divides by 1024 * 1024, so 1572864 bytes are logged as 1.5 MB.
double Megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Without a model the "model" key is left out, not set to null; that is how the recogniser's
// payloads look. Callers add "progress" or "error" themselves.
Json Status(std::string_view status, const std::optional<std::string_view>& model) {
  Json payload = Json::object();
  payload["status"] = status;
  if (model) payload["model"] = *model;
  return payload;
}

// The per-chunk progress of one download: a debug line on every 10th percent (every chunk when
// no total was announced) and a "progress" event for every chunk.
ProgressCallback ProgressReporter(EventSink& events, std::string_view event,
                                  std::optional<std::string_view> model) {
  // The callback holds a reference to the sink and views of the two names, not copies, so all
  // three must outlive the transfer. They do here because the download calls block until it ends.
  return [&events, event, model](std::uint64_t received, std::uint64_t total) {
    const std::uint32_t percent = DownloadPercent(received, total);
    // The percent is already truncated: at 105 of 1000 bytes it is 10 and a line is logged, at 110
    // it is 11 and none is. Several small chunks within one such percent each log a line, and a
    // large chunk can jump over it.
    if (total == 0 || percent % 10 == 0) {
      const std::string label = model ? std::string(*model) : "Whisper CLI";
      EmitBackendLog(events, LogLevel::kDebug, kDownload,
                     fmt::format("{}: {:.1f}/{:.1f} MB ({}%)", label, Megabytes(received),
                                 Megabytes(total), percent));
    }
    Json payload = Status("progress", model);
    payload["progress"] = percent;
    payload["downloaded"] = received;
    payload["total"] = total;
    events.Emit(event, payload);
  };
}

}  // namespace

Result<void> DownloadWhisperCli(EventSink& events, const DownloadSources& sources) {
  Report(events, LogLevel::kInfo, kDownload, "Starting Whisper CLI download...");
  Json started = Status("started", std::nullopt);
  started["progress"] = 0;
  events.Emit(events::kWhisperCliDownload, started);

  // Also succeeds when the program is already present, so "completed" does not prove that a
  // transfer took place.
  auto installed = InstallWhisperCli(
      sources, ProgressReporter(events, events::kWhisperCliDownload, std::nullopt));
  if (!installed) {
    const std::string text = installed.error().Text();
    Reportf(events, LogLevel::kError, kDownload, "Failed to download Whisper CLI: {}", text);
    Json failed = Status("error", std::nullopt);
    failed["error"] = text;
    events.Emit(events::kWhisperCliDownload, failed);
    return Fail(text);
  }
  Report(events, LogLevel::kInfo, kDownload, "Whisper CLI downloaded successfully");
  Json completed = Status("completed", std::nullopt);
  completed["progress"] = 100;
  events.Emit(events::kWhisperCliDownload, completed);
  return Ok();
}

Result<void> DownloadWhisperModel(EventSink& events, const DownloadSources& sources,
                                  const std::string& model_name) {
  const auto model = ParseModelName(model_name);
  if (!model) {
    Reportf(events, LogLevel::kError, kDownload, "Unknown model requested: {}", model_name);
    return Fail("Unknown model: {}", model_name);
  }
  const auto& entry = Entry(*model);
  const std::string_view name = entry.display_name;
  Reportf(events, LogLevel::kInfo, kDownload, "Starting download of Whisper model: {} ({} MB)",
          name, entry.size_mb);
  Json started = Status("started", name);
  started["progress"] = 0;
  events.Emit(events::kWhisperDownload, started);

  auto downloaded =
      DownloadModelFile(*model, sources, ProgressReporter(events, events::kWhisperDownload, name));
  if (!downloaded) {
    const std::string text = downloaded.error().Text();
    Reportf(events, LogLevel::kError, kDownload, "Failed to download Whisper model {}: {}", name,
            text);
    Json failed = Status("error", name);
    failed["error"] = text;
    events.Emit(events::kWhisperDownload, failed);
    return Fail(text);
  }
  Reportf(events, LogLevel::kInfo, kDownload, "Whisper model {} downloaded successfully", name);
  Json completed = Status("completed", name);
  // Set outright, because without an announced total the progress events stay at 0 percent to the
  // end.
  completed["progress"] = 100;
  events.Emit(events::kWhisperDownload, completed);
  return Ok();
}

Result<void> DeleteWhisperModel(EventSink& events, EngineSlot& engine,
                                const std::string& model_name) {
  const auto model = ParseModelName(model_name);
  if (!model) {
    Reportf(events, LogLevel::kError, kModel, "Unknown model to delete: {}", model_name);
    return Fail("Unknown model: {}", model_name);
  }
  const std::string_view name = Entry(*model).display_name;
  Reportf(events, LogLevel::kInfo, kModel, "Deleting Whisper model: {}", name);
  {
    auto slot = engine.Lock();
    // Returns before the file is touched, so a poisoned slot leaves the model in place.
    if (slot.poisoned()) return PoisonedLockError();
    slot->reset();  // whatever model the cached engine uses
  }
  // A missing file counts as a failure too. The slot stays empty on failure, and the next use has
  // to create an engine again.
  if (auto deleted = DeleteModelFile(*model); !deleted) {
    const std::string text = deleted.error().Text();
    Reportf(events, LogLevel::kError, kModel, "Failed to delete Whisper model {}: {}", name, text);
    return Fail(text);
  }
  Reportf(events, LogLevel::kInfo, kModel, "Whisper model {} deleted successfully", name);
  return Ok();
}

}  // namespace talvex::whisper
