// WriteFileAtomically: replaces a file so that a reader sees the old content or the whole new
// one, never a part, even after a crash. Any thread; two writers of one path end with one of
// their files whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex {

// Why a write failed: the step, the errno value and the temporary file that was used (and has
// been removed again). Callers build their own texts from it; `Text()` is the OS error text.
struct FileWriteError {
  enum class Step {
    kCreate,   // the temporary file could not be created beside the target
    kWrite,    // writing, setting the mode, syncing or closing it failed
    kReplace,  // renaming it over the target failed
  };
  Step step;
  int os_error;
  std::filesystem::path temp;

  std::string Text() const;
};

// Writes `content` to a new temporary file in `path`'s folder (mkstemp, so nobody else can open
// it meanwhile), gives it `mode`, syncs it to disk, then renames it over `path`. A `path`
// without a folder is taken in the working folder. On failure the target is left as it was and
// the temporary file is removed.
Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 std::filesystem::perms mode);

}  // namespace talvex
