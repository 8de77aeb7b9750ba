#include "whisper/archive_unpack.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/archive_library.h"
#include "base/file_write.h"
#include "base/log.h"
#include "base/scoped_fd.h"
#include "whisper/catalogue.h"

namespace talvex::whisper {
namespace {

namespace fs = std::filesystem;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The recogniser program and its shared libraries; every comparison is exact.
bool Wanted(std::string_view name) {
  return EndsWith(name, kCliProgramName) || EndsWith(name, ".so") ||
         name.find(".so.") != std::string_view::npos || EndsWith(name, ".dll") ||
         name.find("ggml") != std::string_view::npos;
}

struct ArchiveCloser {
  const ArchiveLibrary* la;
  void operator()(archive* a) const { la->read_free(a); }
};

WhisperResult<void> TooLarge(std::uint64_t limit) {
  return DownloadFail(fmt::format(
      "Failed to extract whisper CLI from archive: it unpacks to more than {} bytes", limit));
}

// Copies the current entry's content into `temp`, counting it against `budget` (the bytes the
// unpacking may still write). Directory entries give an empty file.
WhisperResult<void> WriteEntry(const ArchiveLibrary& la, archive* a, const fs::path& temp,
                               bool is_directory, mode_t mode, std::uint64_t& budget,
                               std::uint64_t limit) {
  std::error_code ec;
  fs::remove(temp, ec);
  ScopedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.is_valid()) return IoFail(OsErrorText(errno));
  if (!is_directory) {
    std::array<char, 65536> buffer;
    while (true) {
      const la_ssize_t n = la.read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) return IoFail(la.ErrorText(a));
      if (static_cast<std::uint64_t>(n) > budget) return TooLarge(limit);
      budget -= static_cast<std::uint64_t>(n);
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
      if (auto written = WriteAll(fd.get(), piece); !written)
        return IoFail(OsErrorText(written.error().os_error));
    }
  }
  if (!fd.Close()) return IoFail(OsErrorText(errno));
  return {};
}

// Writes every wanted entry of the open archive `a` to its temporary file in `folder`, within
// `max_bytes` for all of them, recording each in `staged` (target name -> temporary file) before
// it is written, so that the caller can remove whatever was staged when this fails.
WhisperResult<void> StageEntries(const ArchiveLibrary& la, archive* a, const fs::path& folder,
                                 std::uint64_t max_bytes, std::map<std::string, fs::path>& staged) {
  std::uint64_t budget = max_bytes;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = la.read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return DownloadFail("Failed to read zip entry: " + la.ErrorText(a));
    const char* raw_name = la.entry_pathname(entry);
    if (raw_name == nullptr) {
      log::Console(log::kWhisper).warn("Skipped an archive entry whose name cannot be read");
      continue;
    }
    const auto type = la.entry_filetype(entry);
    const bool is_directory = type == AE_IFDIR;
    if ((type != AE_IFREG && !is_directory) || la.entry_hardlink(entry) != nullptr) continue;
    const auto target = UnpackTarget(raw_name);
    if (!target) continue;
    const bool is_program = *target == kCliProgramName;
    const fs::path temp = folder / ("." + *target + ".part");
    staged[*target] = temp;  // a later entry of the same name replaces an earlier one
    RETURN_IF_ERROR(
        WriteEntry(la, a, temp, is_directory, is_program ? 0755 : 0644, budget, max_bytes));
  }
}

// Renames the staged files to their names in `folder`, the libraries first and the program last,
// so that a failed unpacking never leaves a program that counts as installed. When a rename
// fails, what was staged and what was already placed are removed.
WhisperResult<void> PlaceStaged(const fs::path& folder, std::map<std::string, fs::path>& staged) {
  std::vector<std::pair<std::string, fs::path>> order(staged.begin(), staged.end());
  std::stable_partition(order.begin(), order.end(),
                        [](const auto& row) { return row.first != kCliProgramName; });
  std::vector<fs::path> placed;
  for (const auto& [name, temp] : order) {
    const fs::path target = folder / name;
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
      const std::string cause = OsErrorText(ec);
      for (const auto& [left, left_temp] : staged) fs::remove(left_temp, ec);
      for (const fs::path& done : placed) fs::remove(done, ec);
      return IoFail(cause);
    }
    staged.erase(name);
    placed.push_back(target);
    log::Console(log::kWhisper).info("Extracted: {}", target.string());
  }
  return {};
}

// Puts the calling thread in a UTF-8 character locale while it lives. libarchive converts entry
// names from the archive's UTF-8 to the current locale's character set; in the C locale that
// conversion fails for any name beyond ASCII and the entry comes back without a name.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~ScopedUtf8Locale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

std::optional<std::string> UnpackTarget(std::string_view entry_name) {
  if (!Wanted(entry_name)) return std::nullopt;
  std::string_view name = entry_name;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

WhisperResult<void> UnpackRecogniser(const fs::path& archive_path, const fs::path& folder,
                                     std::uint64_t max_bytes) {
  const auto& loaded = LoadArchiveLibrary();
  if (!loaded) return DownloadFail("Failed to open zip: " + loaded.error().text());
  const ArchiveLibrary& la = **loaded;
  const ScopedUtf8Locale utf8_names;
  std::unique_ptr<archive, ArchiveCloser> a(la.read_new(), ArchiveCloser{&la});
  if (!a) return DownloadFail("Failed to open zip: out of memory");
  la.read_support_format_zip(a.get());
  if (la.read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return DownloadFail("Failed to open zip: " + la.ErrorText(a.get()));
  }

  // Every wanted entry is written under its temporary name first; only when the whole archive
  // has been read within the bound are they renamed. A refused or failed unpacking removes
  // everything it wrote.
  std::map<std::string, fs::path> staged;  // target name -> its temporary file
  auto written = StageEntries(la, a.get(), folder, max_bytes, staged);
  if (!written) {
    std::error_code ec;
    for (const auto& [name, temp] : staged) fs::remove(temp, ec);
    return written;
  }
  return PlaceStaged(folder, staged);
  return {};
}

}  // namespace talvex::whisper
