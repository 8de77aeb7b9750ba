// Autostart: whether the program starts when the user logs in. Kept as an XDG autostart entry,
// ${XDG_CONFIG_HOME:-~/.config}/autostart/talvex.desktop, that runs the program with
// --minimized so it starts in the background with its main window hidden.
//
// Any thread; the calls are blocking and short. Records go to the console under target
// talvex_lib::autostart, with no event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::autostart {

inline constexpr std::string_view kEntryFileName = "talvex.desktop";

// The failures of SetAutoStart.
inline constexpr std::string_view kNoExecutablePath = "Failed to get executable path";
// Followed by the system's error text.
inline constexpr std::string_view kWriteFailedPrefix = "Registry operation failed: ";

// The folder of the autostart entries, or the override. Nothing without a home folder.
std::optional<std::filesystem::path> AutostartDir();

// Replaces the folder for this process (the test host's autostartDir, tests).
void SetAutostartDirOverride(std::optional<std::filesystem::path> dir);

// The Exec value that runs `exe` with --minimized, escaped so that the launcher gets exactly the
// path as one argument: no character of the path can end the value, add a key or a field code.
// Nothing when the path cannot be written in an entry (not UTF-8, or control characters other
// than tab, newline and carriage return).
std::optional<std::string> ExecValue(const std::filesystem::path& exe);

// The whole text of the entry for `exe`.
std::optional<std::string> DesktopEntryText(const std::filesystem::path& exe);

// Writes the entry for the installed program (InstalledProgram), else for the running
// executable (enabled), or deletes it. Enabling fails with
// kNoExecutablePath, or kWriteFailedPrefix and the cause; the entry is written through a
// temporary file and a rename, so it is never half written. Disabling never fails.
[[nodiscard]] Result<void> SetAutoStart(bool enabled);

// The same for a given executable path.
[[nodiscard]] Result<void> SetAutoStartFor(bool enabled, const std::filesystem::path& exe);

// True when the entry exists and can be read. The path in it is not compared with this program.
bool IsAutoStartEnabled();

}  // namespace talvex::autostart
