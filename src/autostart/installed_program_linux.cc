/*
 * Builds the list of data folders from the environment, then tries the entry in each until one
 * yields a program. An entry that is missing, unusable or a build's only moves the search on, so a
 * registration in the user's folder does not hide a system-wide install. Nothing is cached between
 * calls.
 */
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "autostart/installed_program.h"

namespace talvex::autostart {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "Desktop Entry";

std::optional<fs::path> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;  // unset, empty or relative
  return fs::path(value);
}

std::vector<fs::path> DataDirs() {
  std::vector<fs::path> dirs;
  if (auto data_home = AbsoluteEnv("XDG_DATA_HOME")) {
    dirs.push_back(*data_home);
  } else if (auto home = AbsoluteEnv("HOME")) {
    dirs.push_back(*home / ".local" / "share");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  std::string list = system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Empty pieces are skipped: "/a::/b" gives "/a" (start 0, end 2), nothing (3, 3), then "/b" (4,
  // 6), and start 7 ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    start = end + 1;
  }
  return dirs;
}

// The program an install's entry names; nothing for a build's registration or an unusable entry.
std::optional<fs::path> ProgramOfInstalledEntry(const fs::path& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  // An absent key reads as false, so an ordinary install passes without having it.
  if (g_key_file_get_boolean(file, kGroup, "X-Talvex-Build-Tree", nullptr)) return std::nullopt;
  g_autofree gchar* program = g_key_file_get_string(file, kGroup, "TryExec", nullptr);
  if (program == nullptr || *program != '/') return std::nullopt;
  std::error_code ec;
  // Folders can carry the execute bit too, so access() alone would accept one.
  if (!fs::is_regular_file(program, ec) || ::access(program, X_OK) != 0) return std::nullopt;
  return fs::path(program);
}

}  // namespace

std::optional<fs::path> InstalledProgram() {
  for (const fs::path& dir : DataDirs()) {
    const fs::path entry = dir / "applications" / kApplicationEntryName;
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec)) continue;
    if (auto program = ProgramOfInstalledEntry(entry)) return program;
  }
  return std::nullopt;
}

}  // namespace talvex::autostart
