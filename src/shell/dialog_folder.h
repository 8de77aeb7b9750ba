// Where a file dialog opens. Pure functions, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvex::shell {

// The folder a file dialog shows first: the folder of `default_path` when that is an absolute
// path whose folder exists; otherwise the first of `candidates` that is an existing folder (the
// user's documents folder, then the home folder). Never the program's working folder: a
// relative `default_path` (a bare suggested name such as "talvex-export.json") names a file, not
// a place. Empty when no candidate exists.
std::filesystem::path DialogStartFolder(const std::optional<std::string>& default_path,
                                        const std::vector<std::filesystem::path>& candidates);

}  // namespace talvex::shell
