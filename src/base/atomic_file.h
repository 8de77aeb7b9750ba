// WriteFileAtomically: replaces a file so that a reader sees the old content or the whole new
// one, never a part, even after a crash. Any thread; two writers of one path end with one of
// their files whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex {

// Why a write failed: the step, the errno value (or the filler's own text) and the temporary
// file that was used (and has been removed again). Callers build their own texts from it;
// `Text()` is the OS error text, or the filler's text for Step::kFill.
struct FileWriteError {
  enum class Step {
    kCreate,   // the temporary file could not be created beside the target
    kFill,     // the caller's filler failed (`cause` holds its text)
    kWrite,    // writing, setting the mode, syncing or closing it failed
    kReplace,  // renaming it over the target failed
  };
  Step step;
  int os_error = 0;
  std::filesystem::path temp;
  std::string cause;

  std::string Text() const;
};

struct AtomicWriteOptions {
  // The written file's mode.
  std::filesystem::perms mode = std::filesystem::perms(0600);
  // A regular file that is replaced keeps its own mode; `mode` is only that of a new file.
  bool keep_mode = false;
  // Called with the temporary file's path once it exists, before anything is written into it
  // (so that a caller can note the name for a clean-up after a kill).
  std::function<void(const std::filesystem::path&)> on_temporary;
};

// Writes `content` to a new temporary file in `path`'s folder (mkstemp, so nobody else can open
// it meanwhile), gives it its mode, syncs it to disk, then renames it over `path`. A `path`
// without a folder is taken in the working folder. On failure the target is left as it was and
// the temporary file is removed.
Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 const AtomicWriteOptions& options);
Result<void, FileWriteError> WriteFileAtomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 std::filesystem::perms mode);

// The same road for content that the caller writes itself: `fill` gets the temporary file's path
// and its open descriptor and writes the file through either; the file is then synced and
// renamed as above. A failed `fill` ends as Step::kFill with its text.
using FillTemporaryFile =
    std::function<Result<void>(const std::filesystem::path& temp, int descriptor)>;
Result<void, FileWriteError> ReplaceFileAtomically(const std::filesystem::path& path,
                                                   const AtomicWriteOptions& options,
                                                   const FillTemporaryFile& fill);

}  // namespace talvex
