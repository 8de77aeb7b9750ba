// Where the program keeps its files.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace talvex::paths {

// The data directory: ${XDG_DATA_HOME:-~/.local/share}/Talvex, or the override set for tests and
// the test host. Answers nothing when no home folder can be determined. Creates nothing.
std::optional<std::filesystem::path> DataDir();

// Replaces the data directory for this process (the test host's --data-dir, tests).
void SetDataDirOverride(std::optional<std::filesystem::path> dir);

// Creates `dir` and its missing parents; folders this call creates get mode 0700.
Result<void> EnsurePrivateDirectory(const std::filesystem::path& dir);

// The running program's own executable.
std::optional<std::filesystem::path> CurrentExecutable();

}  // namespace talvex::paths
