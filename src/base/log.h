// The console log: records with a level, a target and a text, written to standard error.
//
// Targets: "talvex_lib" for the program's own records, and one each for the capture thread,
// the speech engine and the autostart value. The level filter comes from the SPDLOG_LEVEL
// environment variable ("info", or per target: "error,talvex_lib=debug,talvex_lib::audio=info");
// without it only errors are written. Logging never throws.
#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace talvex::log {

inline constexpr std::string_view kMain = "talvex_lib";
inline constexpr std::string_view kAudio = "talvex_lib::audio";
inline constexpr std::string_view kWhisper = "talvex_lib::whisper";
inline constexpr std::string_view kAutostart = "talvex_lib::autostart";

// Installs the loggers and reads the level filter from the environment. Fails (returns false)
// when called a second time.
bool InitFromEnvironment();

// The logger of a target; usable before InitFromEnvironment (then with the default filter).
spdlog::logger& Console(std::string_view target);

}  // namespace talvex::log
