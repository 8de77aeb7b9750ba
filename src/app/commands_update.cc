// Update check and installation.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/command_table.h"
#include "app/update_commands.h"
#include "base/events.h"
#include "base/log_bridge.h"
#include "base/paths.h"
#include "config/app_config.h"
#include "update/updater.h"

namespace talvex::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kUpdate = "Update";

// Held for the whole of an install, so a second one is refused rather than run beside it.
std::mutex install_mutex;

// Builds a new updater per call, so the commands and the background loop share none. The commands
// return a failure here to their caller; the loop logs it and tries again next round.
Result<update::Updater> BuildUpdater(const AppHandle& handle) {
  if (handle.context == nullptr) return Fail("The application configuration is not available");
  return update::Updater::Build(handle.context->config.updater, handle.context->package.version);
}

// Gives the message and its number, for example "No space left on device (os error 28)" on Linux.
std::string OsErrorText(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Copies `source` to `target` through a temporary file in the same folder.
Result<void> CopyThroughTemporary(const fs::path& source, const fs::path& target) {
  // mkstemp overwrites the six X's in this string with a unique suffix, so `temp` names the
  // created file afterwards. Staying in the target's folder keeps the rename within one file
  // system, where it replaces an older target in one step.
  std::string temp = target.string() + ".tmp-XXXXXX";
  // mkstemp is used for the name and the file; the descriptor is closed at once because copy_file
  // opens the path itself.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(OsErrorText(std::error_code(errno, std::generic_category())));
  ::close(fd);
  std::error_code ec;
  // overwrite_existing is required: mkstemp has already created the file, and copy_file would
  // otherwise refuse it.
  if (fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(temp, target, ec);
  } else if (!ec) {
    // copy_file can return false without setting an error. Setting one here sends that case
    // through the cleanup instead of reporting success.
    ec = std::make_error_code(std::errc::io_error);
  }
  if (ec) {
    // A separate code, so that the removal does not overwrite the error about to be reported.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Fail(OsErrorText(ec));
  }
  return Ok();
}

}  // namespace

Result<void> BackupDatabase(const UpdateServices* services) {
  const auto dir = paths::DataDir();
  if (!dir) return Fail("Failed to get data directory");
  const fs::path source = *dir / "talvex.db";
  const fs::path target = *dir / "talvex.db.backup";
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec) return Ok();  // no database file (or no readable file information): nothing to keep
  // Wrapped as a callable so that hold_db can run it. It refers to this function's locals, so it
  // must run before BackupDatabase returns.
  const auto copy = [&]() -> Result<void> {
    auto copied = CopyThroughTemporary(source, target);
    if (!copied) return Fail("Failed to backup database: {}", copied.error().message);
    return Ok();
  };
  // When hold_db is set it decides when the copy runs, and its result is the answer; otherwise the
  // copy runs directly.
  if (services != nullptr && services->hold_db) return services->hold_db(copy);
  return copy();
}

// A failed check and no update both answer null and differ only in the log; a failure to build the
// updater is returned as an error. An update found here is answered to the caller, without the
// kUpdateAvailable event that the loop sends.
Result<Json> CheckForUpdates(AppHandle& handle) {
  EventSink& events = *handle.events;
  Report(events, LogLevel::kInfo, kUpdate, "Checking for updates...");
  ASSIGN_OR_RETURN(const update::Updater updater, BuildUpdater(handle));
  auto found = updater.Check();
  if (!found) {
    Reportf(events, LogLevel::kWarn, kUpdate, "Update check failed: {}", found.error().message);
    return Json(nullptr);
  }
  if (!found->has_value()) {
    Report(events, LogLevel::kInfo, kUpdate, "No updates available");
    return Json(nullptr);
  }
  const update::UpdateRecord& record = **found;
  Reportf(events, LogLevel::kInfo, kUpdate, "Update available: v{}", record.version);
  return update::UpdateInfoJson(record);
}

Result<Json> InstallUpdate(AppHandle& handle) {
  // try_to_lock returns at once instead of queueing behind a running install. The lock is released
  // on each return path below.
  std::unique_lock running(install_mutex, std::try_to_lock);
  if (!running.owns_lock()) return Fail("An update is already being installed");
  EventSink& events = *handle.events;
  const UpdateServices* services = handle.updates;

  Report(events, LogLevel::kInfo, kUpdate, "Installing update...");
  // The backup precedes the check, so it is made even when no update turns up, and a failed backup
  // stops the install before anything is downloaded.
  RETURN_IF_ERROR(BackupDatabase(services));
  Report(events, LogLevel::kInfo, kUpdate, "Database backed up successfully");
  ASSIGN_OR_RETURN(const update::Updater updater, BuildUpdater(handle));
  // Checks afresh instead of relying on an earlier check_for_updates; null is answered if nothing
  // is offered now.
  ASSIGN_OR_RETURN(const std::optional<update::UpdateRecord> found, updater.Check());
  if (!found) return Json(nullptr);

  update::InstallTarget target;
  if (services != nullptr && services->target) {
    target = *services->target;
  } else {
    ASSIGN_OR_RETURN(target, update::InstallTarget::Running());
  }
  const update::InstallHooks hooks = services != nullptr ? services->hooks : update::InstallHooks{};
  std::uint64_t received = 0;
  const auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    // `length` is the size of one chunk, so the sum is kept here: with a total of 400, two chunks
    // of 100 report 100 and then 200 of 400.
    received += length;
    events.Emit(events::kUpdateProgress, Json{{"progress", update::ProgressPercent(received, total)}});
  };
  RETURN_IF_ERROR(updater.DownloadAndInstall(*found, on_chunk, target, hooks));
  return Json(nullptr);
}

void RunUpdateCheckLoop(AppHandle handle) {
  // A supplied wait can end the loop by returning false. The plain sleep returns true each time,
  // so without one the loop has no end.
  const auto wait = [&](std::chrono::seconds duration) {
    if (handle.updates != nullptr && handle.updates->wait) return handle.updates->wait(duration);
    std::this_thread::sleep_for(duration);
    return true;
  };
  EventSink& events = *handle.events;
  if (!wait(kFirstCheckDelay)) return;
  // Failures are logged and the loop goes on to the next wait, so one bad round does not stop
  // later checks.
  while (true) {
    auto updater = BuildUpdater(handle);
    if (!updater) {
      EmitBackendLog(events, LogLevel::kDebug, kUpdate,
                     fmt::format("Updater not configured: {}", updater.error().message));
    } else if (auto found = updater->Check(); !found) {
      EmitBackendLog(events, LogLevel::kDebug, kUpdate,
                     fmt::format("Update check skipped: {}", found.error().message));
    } else if (!found->has_value()) {
      EmitBackendLog(events, LogLevel::kInfo, kUpdate, "App is up to date");
    } else {
      const update::UpdateRecord& record = **found;
      EmitBackendLog(events, LogLevel::kInfo, kUpdate,
                     fmt::format("Update available: v{}", record.version));
      events.Emit(events::kUpdateAvailable, update::UpdateAvailableJson(record));
    }
    if (!wait(kCheckInterval)) return;
  }
}

void StartUpdateCheckLoop(const AppHandle& handle) {
  // The task gets its own copy of the handle, but the objects its pointers refer to must live as
  // long as the loop runs.
  handle.tasks->Post([handle] { RunUpdateCheckLoop(handle); });
}

void BindUpdateCommands(CommandRegistry& registry) {
  registry.Bind("check_for_updates", [](CommandContext& context) { return CheckForUpdates(*context.handle); });
  registry.Bind("install_update", [](CommandContext& context) { return InstallUpdate(*context.handle); });
}

}  // namespace talvex::app
