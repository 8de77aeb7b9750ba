/*
 * Sends log entries to the front end through an EventSink and, with Report, to the console as
 * well. Exceptions from building or emitting the event, or from the console write, are swallowed,
 * so a failed event doesn't keep Report from its console record.
 */
#include "base/log_bridge.h"

#include "base/events.h"
#include "base/log.h"

namespace talvex {
namespace {

spdlog::level::level_enum ConsoleLevel(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return spdlog::level::debug;
    case LogLevel::kInfo: return spdlog::level::info;
    case LogLevel::kWarn: return spdlog::level::warn;
    // Leaves the switch for the shared return, so a value outside the enum also counts as an
    // error.
    case LogLevel::kError: break;
  }
  return spdlog::level::err;
}

}  // namespace

std::string_view LevelText(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: break;
  }
  return "error";
}

void EmitBackendLog(EventSink& sink, LogLevel level, std::string_view category,
                    std::string_view message, std::optional<std::string> data) {
  try {
    Json entry = Json::object();
    entry["level"] = LevelText(level);
    entry["category"] = category;
    entry["message"] = message;
    // The key is present even without data, holding null.
    entry["data"] = data ? Json(*data) : Json(nullptr);
    sink.Emit(events::kBackendLog, entry);
  } catch (...) {
    // A log line that cannot be emitted is dropped.
  }
}

void Report(EventSink& sink, LogLevel level, std::string_view category, std::string_view message) {
  EmitBackendLog(sink, level, category, message);
  auto& console = log::Console(log::kMain);
  const auto console_level = ConsoleLevel(level);
  // Only the console record is filtered: at the error level an info report stops here, its event
  // already emitted.
  if (!console.should_log(console_level)) return;
  try {
    console.log(console_level, "[{}] {}", category, message);
  } catch (...) {
  }
}

}  // namespace talvex
