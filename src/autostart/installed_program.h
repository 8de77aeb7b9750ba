// Where Talvex is installed as a desktop application, if it is.
//
// An install (scripts/install.sh) leaves the desktop entry talvex.desktop in the applications
// folder of its prefix, with TryExec naming the installed program. A build's registration
// (scripts/register-build.sh) has the same name and the key X-Talvex-Build-Tree=true, and is
// not an install.
//
// Any thread; reads a few small files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace talvex::autostart {

inline constexpr std::string_view kApplicationEntryName = "talvex.desktop";

// The installed program: TryExec of the first talvex.desktop that is not a build's registration,
// searched in the applications folders of ${XDG_DATA_HOME:-~/.local/share}, then of
// ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}, in that order. Nothing when no such entry names
// an absolute path to an executable file.
std::optional<std::filesystem::path> InstalledProgram();

}  // namespace talvex::autostart
