// Update check and installation.
#include "commands/update_commands.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/events.h"
#include "base/log_bridge.h"
#include "base/paths.h"
#include "commands/command_table.h"
#include "config/app_config.h"
#include "database/backup.h"
#include "shell/shell.h"
#include "shortcut/global_shortcuts.h"
#include "update/updater.h"
#include "whisper/whisper_engine.h"

namespace talvex::commands {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kUpdate = "Update";

// Held for the whole of an install, so a second one is refused rather than run beside it.
std::mutex install_mutex;

// A build without an update key could verify nothing it downloads, so it has no update channel:
// no updater is built for it and nothing is fetched, by the manual or the periodic check.
Result<update::Updater> BuildUpdater(const runtime::AppHandle& handle) {
  // A handle without a context is answered with an error here, so the lines below can dereference
  // it and callers need no check of their own.
  if (handle.context == nullptr) return Fail("The application configuration is not available");
  const config::UpdaterConfig& config = handle.context->config.updater;
  // The updater is built before the key is looked at, so a configuration that Build rejects is
  // answered with Build's own error. kNoUpdateChannel is the answer when the configuration builds
  // but its key is empty.
  ASSIGN_OR_RETURN(update::Updater updater,
                   update::Updater::Build(config, handle.context->package.version));
  if (config.pubkey.empty()) return Fail(std::string(kNoUpdateChannel));
  return updater;
}

}  // namespace

Result<void> BackupDatabase(Guarded<database::Database>& db) {
  const auto dir = paths::DataDir();
  if (!dir) return Fail("Failed to get data directory");
  const fs::path source = *dir / "talvex.db";
  const fs::path target = *dir / "talvex.db.backup";
  // Asked before the lock is taken, so without a database file the result is success whatever
  // state the lock is in. The error_code overload reports a missing file through `ec` instead of
  // throwing.
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec) return Ok();  // no database file (or no readable file information): nothing to keep
  ASSIGN_OR_RETURN(auto store, db.LockOrError());
  // Held for the whole copy, so no write of this program lands in the middle of it.
  auto copied = store->is_open() ? database::BackupTo(*store, target)
                                 : database::BackupFileTo(source, target);
  if (!copied) return Fail("Failed to backup database: {}", copied.error().message);
  return Ok();
}

// InstallUpdate uses this as its release hook unless the update services bring their own.
// RestoreAfterFailedRestart is the counterpart for the shortcuts and the claim; the whisper temp
// folder is removed whichever parts the handle has, and is not among the things taken back.
void ReleaseForRestart(runtime::AppHandle& handle, runtime::AppState& state) {
  if (handle.shortcuts != nullptr) {
    // One lock covers both calls, so the two chords are read as a pair. It ends with this block,
    // before the instance claim is released.
    auto hotkeys = state.hotkeys.Lock();
    handle.shortcuts->Unregister(hotkeys->toggle);
    handle.shortcuts->Unregister(hotkeys->push_to_talk);
  }
  if (handle.shell != nullptr) handle.shell->platform().single_instance().Release();
  whisper::WhisperEngine::RemoveTempFolder();
}

// Needs `handle.events`, which is dereferenced at once. The steps are independent: a failed one is
// logged and the next still runs.
void RestoreAfterFailedRestart(runtime::AppHandle& handle, runtime::AppState& state) {
  EventSink& events = *handle.events;
  if (handle.shortcuts != nullptr) {
    auto hotkeys = state.hotkeys.Lock();
    // A chord that cannot be registered does not end the loop, so losing `toggle` does not cost
    // the user `push_to_talk` as well.
    for (const shortcut::Shortcut* chord : {&hotkeys->toggle, &hotkeys->push_to_talk}) {
      if (auto registered = handle.shortcuts->Register(*chord); !registered) {
        Reportf(events, LogLevel::kWarn, kUpdate, "Failed to register the shortcut again: {}",
                registered.error().text());
      }
    }
  }
  if (handle.shell != nullptr) {
    // Three outcomes: an error means the claim could not be attempted properly, false means
    // another instance holds it, and true needs no message.
    auto claimed = handle.shell->ClaimSingleInstance();
    if (!claimed.has_value()) {
      Reportf(events, LogLevel::kWarn, kUpdate, "Failed to claim the single instance again: {}",
              claimed.error().text());
    } else if (!*claimed) {
      Report(events, LogLevel::kWarn, kUpdate,
             "Another instance started while the update was installed");
    }
  }
}

Result<Json> CheckForUpdates(runtime::AppHandle& handle) {
  EventSink& events = *handle.events;
  Report(events, LogLevel::kInfo, kUpdate, "Checking for updates...");
  ASSIGN_OR_RETURN(const update::Updater updater, BuildUpdater(handle));
  // Two layers to unwrap: the outer result says whether the check got through, the inner optional
  // whether it found a newer version. Null is answered for an empty optional alone.
  auto found = updater.Check();
  if (!found) {
    // The user asked: a check that did not get through is a failure, never "no update".
    Reportf(events, LogLevel::kWarn, kUpdate, "Update check failed: {}", found.error().message);
    return Fail(found.error().message);
  }
  if (!found->has_value()) {
    Report(events, LogLevel::kInfo, kUpdate, "No updates available");
    return Json(nullptr);
  }
  // Refers into `found`, so it may be used just as long as `found` lives.
  const update::UpdateRecord& record = **found;
  Reportf(events, LogLevel::kInfo, kUpdate, "Update available: v{}", record.version);
  return update::UpdateInfoJson(record);
}

Result<Json> InstallUpdate(runtime::AppHandle& handle, runtime::AppState& state) {
  // try_to_lock does not wait: a second call gets its error at once instead of queueing behind a
  // long download. The lock is released on every return below, including those hidden in the
  // macros.
  std::unique_lock running(install_mutex, std::try_to_lock);
  if (!running.owns_lock()) return Fail("An update is already being installed");
  EventSink& events = *handle.events;
  const runtime::UpdateServices* services = handle.updates;

  Report(events, LogLevel::kInfo, kUpdate, "Installing update...");
  // The copy comes before anything is fetched, so a backup that fails ends the install with the
  // program untouched. It is made on each call that gets this far, also when the check then finds
  // nothing newer.
  RETURN_IF_ERROR(BackupDatabase(state.db));
  Report(events, LogLevel::kInfo, kUpdate, "Database backed up successfully");
  ASSIGN_OR_RETURN(const update::Updater updater, BuildUpdater(handle));
  ASSIGN_OR_RETURN(const std::optional<update::UpdateRecord> found, updater.Check());
  // Nothing newer is no error: the answer is the same null as after a finished install.
  if (!found) return Json(nullptr);

  update::InstallTarget target;
  // The update services may name another place to install to; without one the target is derived
  // from the running program.
  if (services != nullptr && services->target) {
    target = *services->target;
  } else {
    ASSIGN_OR_RETURN(target, update::InstallTarget::Running());
  }
  // A copy, so filling in the missing hooks below leaves the shared services unchanged. Each hook
  // is tested separately, and one that is supplied replaces its default completely.
  update::InstallHooks hooks = services != nullptr ? services->hooks : update::InstallHooks{};
  if (!hooks.release_for_restart)
    hooks.release_for_restart = [&] { ReleaseForRestart(handle, state); };
  if (!hooks.restore_after_failed_start) {
    // The default hooks capture `handle` and `state` by reference, so they must not be kept or
    // called after this function returns.
    hooks.restore_after_failed_start = [&] { RestoreAfterFailedRestart(handle, state); };
  }
  std::uint64_t received = 0;
  // Each call brings the length of one chunk, not the position, so the sum is kept here. Chunks of
  // 100 and 150 bytes out of 1000 report (100, 1000) and then (250, 1000). An unknown total is
  // passed on as an empty optional.
  const auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received += length;
    events.Emit(events::kUpdateProgress,
                Json{{"progress", update::ProgressPercent(received, total)}});
  };
  RETURN_IF_ERROR(updater.DownloadAndInstall(*found, on_chunk, target, hooks));
  return Json(nullptr);
}

// Takes the handle by value because the loop outlives the call that started it. The objects its
// pointers lead to are not copied and must live until the loop ends.
void RunUpdateCheckLoop(runtime::AppHandle handle) {
  // A wait supplied by the update services can answer false to end the loop. The plain sleep
  // answers true each time, so with it the loop does not end by itself.
  const auto wait = [&](std::chrono::seconds duration) {
    if (handle.updates != nullptr && handle.updates->wait) return handle.updates->wait(duration);
    std::this_thread::sleep_for(duration);
    return true;
  };
  EventSink& events = *handle.events;
  if (!wait(kFirstCheckDelay)) return;
  while (true) {
    // Built anew in each round, so a failure in one round is not carried into the next.
    auto updater = BuildUpdater(handle);
    // Nobody asked for this check, so failures are logged at debug level and the loop goes on to
    // its next wait, unlike CheckForUpdates, which warns and returns the error.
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
    // The interval counts from the end of a check: one that starts after 10 s and takes 5 s is
    // followed by the next at 14415 s.
    if (!wait(kCheckInterval)) return;
  }
}

void StartUpdateCheckLoop(const runtime::AppHandle& handle) {
  // Captures a copy of the handle, since the caller's reference may be gone by the time the task
  // runs.
  handle.tasks->Post([handle] { RunUpdateCheckLoop(handle); });
}

// Builds an updater and drops it without calling Check. Every reason for which BuildUpdater fails
// becomes a plain false, so the caller gets an answer and not an error.
Result<Json> HasUpdateChannel(const runtime::AppHandle& handle) {
  return Json(BuildUpdater(handle).has_value());
}

void BindUpdateCommands(CommandRegistry& registry) {
  registry.Bind("check_for_updates",
                [](CommandContext& context) { return CheckForUpdates(*context.handle); });
  registry.Bind("has_update_channel",
                [](CommandContext& context) { return HasUpdateChannel(*context.handle); });
  registry.Bind("install_update", [](CommandContext& context) {
    return InstallUpdate(*context.handle, *context.state);
  });
}

}  // namespace talvex::commands
