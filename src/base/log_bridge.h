// The log bridge: every user-visible step shows up in the front end's log viewer as a
// `backend_log` event, and most also as a console record "[Category] message".
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.h"

namespace talvex {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

// "debug", "info", "warn", "error".
std::string_view LevelText(LogLevel level);

// Emits `backend_log` {level, category, message, data}. Writes no console record. Any thread.
void EmitBackendLog(EventSink& sink, LogLevel level, std::string_view category,
                    std::string_view message, std::optional<std::string> data = std::nullopt);

// Dual report: EmitBackendLog, then a console record "[category] message" under target
// talvex_lib at the same level (formatted only when the level is enabled).
void Report(EventSink& sink, LogLevel level, std::string_view category, std::string_view message);

template <typename... Args>
void Reportf(EventSink& sink, LogLevel level, std::string_view category,
             fmt::format_string<Args...> format, Args&&... args) {
  Report(sink, level, category, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace talvex
