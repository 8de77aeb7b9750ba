/*
 * Picks a dialog's first folder by testing the parent of the suggested path and then the
 * candidates in order, asking the disk only about absolute paths.
 */
#include "shell/dialog_folder.h"

#include <system_error>

namespace talvex::shell {
namespace {

bool IsFolder(const std::filesystem::path& path) {
  // With an error_code, a lookup that fails counts as no folder instead of throwing.
  std::error_code error;
  return !path.empty() && path.is_absolute() && std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path DialogStartFolder(const std::optional<std::string>& default_path,
                                        const std::vector<std::filesystem::path>& candidates) {
  if (default_path) {
    std::filesystem::path folder = std::filesystem::path(*default_path).parent_path();
    if (IsFolder(folder)) return folder;
  }
  for (const std::filesystem::path& candidate : candidates) {
    if (IsFolder(candidate)) return candidate;
  }
  return {};
}

}  // namespace talvex::shell
