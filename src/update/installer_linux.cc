/*
 * Unpacks the package with libarchive into a staging folder, swaps its top-level entries into the
 * install folder by renaming, and starts the new program. The staging and trash folders both lie
 * inside the install folder, which keeps the moves short and lets later steps find the install
 * folder as the parent of `staged`. InstallAndRestart fixes the order: installed entries are not
 * touched until unpacking has succeeded, a failed move triggers a rollback from the trash folder,
 * and the hooks run once the new files are in place.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "base/archive_library.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/process.h"
#include "update/installer.h"

namespace talvex::update {
namespace fs = std::filesystem;
namespace {

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// An archive name made relative and clean: "." and empty components dropped. Fails for absolute
// names and ".." components. Empty when the entry is the archive's root itself.
Result<std::string> CleanName(const char* raw) {
  if (raw == nullptr || *raw == '\0') return Fail("an entry has no name");
  std::string_view name(raw);
  if (name.front() == '/') return Fail("absolute name {}", name);
  std::string clean;
  // Works through one component at a time: "./bin//tool" becomes "bin/tool", "./" becomes empty,
  // and "a/../b" fails even though it would stay inside.
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return Fail("name {} leaves the package", raw);
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return clean;
}

// Makes a new private folder `<dir>/<prefix>XXXXXX`.
Result<fs::path> MakeTempDir(const fs::path& dir, std::string_view prefix) {
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so `pattern` then holds the real name; the
  // folder is accessible to its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(OsErrorText(errno));
  return fs::path(pattern);
}

// Hands each block on with its offset, so gaps in sparse files are kept. `block` points into the
// reader's memory and must be written before the next read. A libarchive warning counts as a
// failure, too.
Result<void> CopyData(const ArchiveLibrary& la, archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int rc = la.read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return Ok();
    if (rc != ARCHIVE_OK) return Fail(la.ErrorText(reader));
    if (la.write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return Fail(la.ErrorText(writer));
    }
  }
}

// Extracts every entry under `dest` (a canonical folder). Names are checked here, because they
// are rooted at `dest` before libarchive sees them (which is why its own check for absolute
// names cannot be used); libarchive refuses ".." and writing through symbolic links.
Result<void> Extract(std::string_view package, const fs::path& dest) {
  const auto& loaded = LoadArchiveLibrary();
  if (!loaded) return tl::unexpected(loaded.error());
  const ArchiveLibrary& la = **loaded;
  ReaderPtr reader(la.read_new(), la.read_free);
  WriterPtr writer(la.write_disk_new(), la.write_free);
  if (!reader || !writer) return Fail("out of memory");
  la.read_support_filter_gzip(reader.get());
  la.read_support_format_tar(reader.get());
  // ARCHIVE_EXTRACT_PERM is not among the flags, so the process's umask applies to the modes
  // stored in the package.
  la.write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (la.read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return Fail(la.ErrorText(reader.get()));
  }
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = la.read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return Fail(la.ErrorText(reader.get()));
    const auto type = la.entry_filetype(entry);
    // Device nodes, FIFOs and sockets end the extraction.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Fail("unsupported entry type in {}", la.entry_pathname(entry));
    }
    ASSIGN_OR_RETURN(const std::string name, CleanName(la.entry_pathname(entry)));
    if (name.empty()) continue;  // the root folder itself
    // A hard link names another entry of the archive, so its target needs the same cleaning and
    // rooting at `dest`; left relative, it would be looked up from the working directory.
    if (const char* link = la.entry_hardlink(entry); link != nullptr) {
      ASSIGN_OR_RETURN(const std::string link_name, CleanName(link));
      if (link_name.empty()) return Fail("hard link {} to the package root", name);
      la.entry_set_hardlink(entry, (dest / link_name).c_str());
    }
    // `name` is a copy, so it stays valid while the entry's own path is replaced.
    la.entry_set_pathname(entry, (dest / name).c_str());
    if (la.write_header(writer.get(), entry) != ARCHIVE_OK) {
      return Fail(la.ErrorText(writer.get()));
    }
    if (la.entry_size(entry) > 0) RETURN_IF_ERROR(CopyData(la, reader.get(), writer.get()));
    if (la.write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return Fail(la.ErrorText(writer.get()));
    }
    any = true;
  }
  // Closing applies work that libarchive put off, such as folder times, and can still fail;
  // leaving it to the deleter would lose that error.
  if (la.write_close(writer.get()) != ARCHIVE_OK) return Fail(la.ErrorText(writer.get()));
  // A package that holds only its root folder counts as empty, because root entries are skipped
  // before `any` is set.
  if (!any) return Fail("the package is empty");
  return Ok();
}

// A replacement function must return 0 on success and set errno otherwise, since the error text is
// made from it.
Result<void> Rename(const RenameFn& rename, const fs::path& from, const fs::path& to) {
  const int rc = rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
  if (rc != 0) {
    return Fail("Failed to move {} to {}: {}", from.string(), to.string(), OsErrorText(errno));
  }
  return Ok();
}

}  // namespace

Result<InstallTarget> InstallTarget::Running() {
  const auto exe = paths::CurrentExecutable();
  if (!exe) return Fail("Could not determine the installed program");
  return InstallTarget{.dir = exe->parent_path(), .program = exe->filename().string()};
}

Result<fs::path> UnpackPackage(std::string_view package, const InstallTarget& target) {
  std::error_code ec;
  // Symbolic links in the install path are resolved first, because ARCHIVE_EXTRACT_SECURE_SYMLINKS
  // would otherwise refuse to write through them.
  const fs::path dir = fs::canonical(target.dir, ec);
  if (ec)
    return Fail("Failed to find the install folder {}: {}", target.dir.string(), ec.message());
  auto staged = MakeTempDir(dir, ".talvex-update-");
  if (!staged) return Fail("Failed to prepare the update: {}", staged.error().message);
  auto extracted = Extract(package, *staged);
  if (!extracted) {
    fs::remove_all(*staged, ec);
    return Fail("Failed to unpack the update package: {}", extracted.error().message);
  }
  const fs::path program = *staged / target.program;
  // Checked while the installed files are still untouched, so a package without a usable program
  // cannot displace the current one.
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
    fs::remove_all(*staged, ec);
    return Fail("The update package does not contain the program {}", target.program);
  }
  return *staged;
}

Result<void> ReplaceInstalledFiles(const fs::path& staged, const RenameFn& rename) {
  std::error_code ec;
  const fs::path dir = staged.parent_path();
  // Old entries are moved here instead of being deleted, so they can be brought back while later
  // moves may still fail.
  auto trash = MakeTempDir(dir, ".talvex-old-");
  if (!trash) {
    fs::remove_all(staged, ec);
    return Fail("Failed to prepare the update: {}", trash.error().message);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(staged, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // One completed move. `had_old` is false for an entry that the install folder did not have
  // before, for which a rollback has nothing to bring back.
  struct Moved {
    std::string name;
    bool had_old;
  };
  std::vector<Moved> moved;
  Result<void> result = Ok();
  if (ec) result = Fail("Failed to read the unpacked update: {}", ec.message());
  for (const std::string& name : names) {
    if (!result) break;
    const fs::path installed = dir / name;
    // symlink_status looks at the link itself, so a dangling link also counts as an old entry and
    // is moved aside.
    const bool had_old = fs::exists(fs::symlink_status(installed, ec));
    if (had_old) {
      // The old entry must leave first, because rename cannot replace a folder that has contents.
      result = Rename(rename, installed, *trash / name);
      if (!result) break;
    }
    result = Rename(rename, staged / name, installed);
    if (!result) {
      // This entry is not in `moved` yet, so the rollback below would miss its old version.
      if (had_old) (void)Rename(rename, *trash / name, installed);
      break;
    }
    moved.push_back({name, had_old});
  }
  if (!result) {
    // Undoes the moves in reverse; each new entry goes back to `staged` first to free the name for
    // the old one. If c fails after a and b, c is restored above, then b and a here.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      (void)Rename(rename, dir / it->name, staged / it->name);
      if (it->had_old) (void)Rename(rename, *trash / it->name, dir / it->name);
    }
  }
  // After a success this deletes the replaced entries. Removal errors land in `ec` and do not
  // change the result.
  fs::remove_all(*trash, ec);
  fs::remove_all(staged, ec);
  return result;
}

Result<void> InstallAndRestart(std::string_view package, const InstallTarget& target,
                               const InstallHooks& hooks) {
  ASSIGN_OR_RETURN(const fs::path staged, UnpackPackage(package, target));
  RETURN_IF_ERROR(ReplaceInstalledFiles(staged));
  if (hooks.release_for_restart) hooks.release_for_restart();
  // `staged` no longer exists by now; only its path is used, to get the resolved install folder.
  const fs::path program = staged.parent_path() / target.program;
  auto started = process::Spawn({program.string()});
  // The new files stay installed when the start fails; only what the release hook let go is taken
  // back.
  if (!started) {
    if (hooks.restore_after_failed_start) hooks.restore_after_failed_start();
    return Fail("Failed to start the updated program: {}", started.error().message);
  }
  if (hooks.exit_process) {
    hooks.exit_process();
  } else {
    // Ends the process without running static destructors or atexit handlers.
    std::_Exit(0);
  }
  // Reached only when an exit_process hook returns.
  return Ok();
}

}  // namespace talvex::update
