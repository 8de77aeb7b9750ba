// TempDir: a fresh private folder (0700) in the system's temporary folder for one test or
// benchmark, removed with all it holds when the owner goes, also what a test made unreadable,
// unless the owner asked to keep it. One thread at a time.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace talvex::testing {

class TempDir {
 public:
  // The folder's name starts with `prefix`, in `parent` (a short one for a folder that holds
  // Unix sockets); its path has no links on the way. Throws when no folder can be made, which
  // fails the test that asked for it.
  explicit TempDir(std::string_view prefix = "talvex-test",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder " + pattern);
    }
    path_ = std::filesystem::canonical(pattern);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (keep_) return;
    std::error_code ignored;
    MakeRemovable(path_);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Leaves the folder and all it holds in place when the owner goes, for a person to look at.
  void Keep() { keep_ = true; }

 private:
  // Gives the owner back every folder's rights below `dir`, so that all of it can be removed.
  static void MakeRemovable(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      MakeRemovable(entry.path());
    }
  }

  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace talvex::testing
