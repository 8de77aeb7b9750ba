/*
 * Turns start-at-login on or off by writing or deleting one desktop entry, and reports whether
 * that entry can be opened. Enabling passes the program's path through escaping and the entry
 * template before the folder is made and the file replaced, so a failure on the way leaves an
 * existing entry as it was. The folder is worked out afresh on each call and the setting is not
 * cached: the file is its only record.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "autostart/autostart.h"
#include "autostart/installed_program.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/unicode_text.h"

namespace talvex::autostart {
namespace {

std::mutex override_mutex;
// Guarded by override_mutex. Once set, even an empty path counts as an override; only nullopt
// gives the choice back to the environment.
std::optional<std::filesystem::path> dir_override;

std::optional<std::filesystem::path> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // relative XDG values are ignored
  return path;
}

tl::unexpected<Error> WriteFailed(std::string cause) {
  return Fail("{}{}", kWriteFailedPrefix, cause);
}

// Writes `text` to `target` through a temporary file in the same folder and a rename.
Result<void> WriteAtomically(const std::filesystem::path& target, const std::string& text) {
  auto written = WriteFileAtomically(target, text, std::filesystem::perms(0644));
  if (!written) return WriteFailed(written.error().Text());
  return Ok();
}

}  // namespace

std::optional<std::filesystem::path> AutostartDir() {
  {
    std::lock_guard lock(override_mutex);
    if (dir_override) return dir_override;
  }
  // An unset, empty or relative XDG_CONFIG_HOME falls through to HOME: /home/u gives
  // /home/u/.config/autostart.
  if (auto config = AbsoluteEnv("XDG_CONFIG_HOME")) return *config / "autostart";
  if (auto home = AbsoluteEnv("HOME")) return *home / ".config" / "autostart";
  return std::nullopt;
}

void SetAutostartDirOverride(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(override_mutex);
  dir_override = std::move(dir);
}

std::optional<std::string> ExecValue(const std::filesystem::path& exe) {
  const std::string& path = exe.native();
  if (!text::IsValidUtf8(path)) return std::nullopt;
  // The argument, quoted: inside double quotes ", `, $ and \ take a backslash; % is doubled so
  // that it is never read as a field code.
  std::string quoted = "\"";
  for (char c : path) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or above; where char is signed they would
    // compare as negative and be refused as control characters without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') return std::nullopt;
    if (byte == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" --minimized";
  // Then the escapes of a string value, which a reader undoes first.
  std::string value;
  // The order of the two passes matters, since the reader undoes them in reverse. The path /a$b%
  // is quoted as "/a\$b%%" and stored as "/a\\$b%%"; one backslash in the path becomes two, then
  // four.
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::optional<std::string> DesktopEntryText(const std::filesystem::path& exe) {
  auto exec = ExecValue(exe);
  if (!exec) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Talvex\n"
      "Comment=Push-to-talk dictation\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *exec);
}

Result<void> SetAutoStartFor(bool enabled, const std::filesystem::path& exe) {
  auto dir = AutostartDir();
  if (!enabled) {
    std::error_code ec;
    // Without a folder there is no entry to delete, so this succeeds and logs nothing.
    if (!dir || !std::filesystem::is_directory(*dir, ec)) return Ok();
    std::filesystem::remove(*dir / kEntryFileName, ec);  // a missing entry is no error
    log::Console(log::kAutostart).info("Auto-start disabled");
    return Ok();
  }
  if (!dir) return WriteFailed("no home folder to keep the autostart entry in");
  // Built before the folder is created, so a path that cannot be written leaves no new folder
  // behind.
  auto text = DesktopEntryText(exe);
  if (!text) return WriteFailed("the program's path cannot be written in an autostart entry");
  auto created = paths::EnsurePrivateDirectory(*dir);
  if (!created) return WriteFailed(created.error().text());
  RETURN_IF_ERROR(WriteAtomically(*dir / kEntryFileName, *text));
  log::Console(log::kAutostart).info("Auto-start enabled: \"{}\" --minimized", exe.string());
  return Ok();
}

Result<void> SetAutoStart(bool enabled) {
  // The empty path is never read, because disabling needs only the folder.
  if (!enabled) return SetAutoStartFor(false, {});
  // An installed Talvex is the one to start at login, even while a build's program runs.
  if (auto installed = InstalledProgram()) return SetAutoStartFor(true, *installed);
  auto exe = paths::CurrentExecutable();
  if (!exe) return Fail(std::string(kNoExecutablePath));
  return SetAutoStartFor(true, *exe);
}

bool IsAutoStartEnabled() {
  auto dir = AutostartDir();
  if (!dir) return false;
  std::error_code ec;
  auto entry = *dir / kEntryFileName;
  // Checked before opening, because opening a directory for reading can succeed on Linux. With the
  // error code, a failed lookup gives false instead of throwing.
  if (!std::filesystem::is_regular_file(entry, ec)) return false;
  std::ifstream in(entry);
  return in.good();
}

}  // namespace talvex::autostart
