/*
 * Resolves the per-user data folder and the running program's path, and creates folders that only
 * their owner can enter. The data folder comes from the first source that answers: the override,
 * then XDG_DATA_HOME, then HOME. The mutex guards the override alone, so a change made while the
 * program runs reaches later calls but not paths already handed out.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"

namespace talvex::paths {
namespace {

std::mutex override_mutex;
std::optional<std::filesystem::path> data_dir_override;

std::optional<std::filesystem::path> EnvPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return path;
}

}  // namespace

std::optional<std::filesystem::path> DataDir() {
  {
    std::lock_guard lock(override_mutex);
    if (data_dir_override) return data_dir_override;
  }
  if (auto xdg = EnvPath("XDG_DATA_HOME")) return *xdg / "Talvex";
  if (auto home = EnvPath("HOME")) return *home / ".local" / "share" / "Talvex";
  return std::nullopt;
}

void SetDataDirOverride(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(override_mutex);
  data_dir_override = std::move(dir);
}

Result<void> EnsurePrivateDirectory(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> to_create;
  std::error_code ec;
  // Collects the missing folders from the deepest up. With only /a present, /a/b/c gives [/a/b/c,
  // /a/b], and the reverse walk below makes b before c.
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    to_create.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = to_create.rbegin(); it != to_create.rend(); ++it) {
    // Another process may make the folder first, so EEXIST is no failure. Folders that already
    // exist keep their mode.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(OsErrorText(errno));
    }
  }
  // EEXIST also comes back for a plain file, hence this last test.
  if (!std::filesystem::is_directory(dir, ec)) return Fail("Not a directory: {}", dir.string());
  return Ok();
}

std::optional<std::filesystem::path> CurrentExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace talvex::paths
