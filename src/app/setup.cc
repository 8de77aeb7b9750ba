// The setup hook, one function per step, in the order the start-up takes them. Every log line
// here is an event only (no console record).
#include "app/setup.h"

#include <fmt/format.h>

#include "account/session.h"
#include "app/account_setup.h"
#include "app/desktop_setup.h"
#include "app/store_setup.h"
#include "app/sync_setup.h"
#include "autostart/autostart.h"
#include "base/log_bridge.h"
#include "base/paths.h"
#include "commands/update_commands.h"
#include "database/export.h"
#include "database/history.h"
#include "desktop/shortcut_handler.h"
#include "records/settings_fields.h"
#include "settings/settings.h"
#include "whisper/downloads.h"
#include "whisper/whisper_engine.h"

namespace talvex::app {
namespace {

constexpr std::string_view kAutoStartKey = records::settings::kAutoStart.column;

void Log(EventSink& events, LogLevel level, std::string_view category, std::string_view message) {
  EmitBackendLog(events, level, category, message);
}

// The state before it is registered: the program's replacements of the backend's addresses and
// of the API key's cipher, and the save_settings step that keeps autostart in line.
std::unique_ptr<runtime::AppState> NewState(
    const std::optional<account::BackendConfig>& account_backend,
    const database::ApiKeyCipher* api_key_cipher) {
  auto state = std::make_unique<runtime::AppState>();
  if (account_backend) state->backend = *account_backend;
  state->api_key_cipher = api_key_cipher;
  state->settings_hooks.set_auto_start = [](bool enabled) {
    return autostart::SetAutoStart(enabled);
  };
  return state;
}

// A stored setting, or `fallback` for a missing row or a failed read.
std::string StoredOr(const database::Database& db, std::string_view key,
                     std::string_view fallback) {
  auto stored = database::GetSetting(db, key);
  if (stored && *stored) return **stored;
  return std::string(fallback);
}

// The two stored shortcut texts, each its default when the settings have none.
HotkeyTexts LoadHotkeyTexts(EventSink& events, runtime::AppState& state) {
  Log(events, LogLevel::kDebug, "App", "Loading hotkeys from database...");
  HotkeyTexts texts;
  {
    auto db = state.db.Lock();
    texts.toggle = StoredOr(*db, desktop::kToggleHotkeyKey, settings::kDefaultToggleHotkey);
    texts.push_to_talk =
        StoredOr(*db, desktop::kPushToTalkHotkeyKey, settings::kDefaultPushToTalkHotkey);
  }
  Log(events, LogLevel::kInfo, "App",
      fmt::format("Loaded hotkeys: toggle={}, push_to_talk={}", texts.toggle, texts.push_to_talk));
  return texts;
}

// The stored autostart wish, read under the database lock, which is released before the entry
// is touched. A poisoned lock is fatal; a missing row or a failed read means off.
Result<bool> ReadAutoStartWish(runtime::AppState& state) {
  ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
  auto stored = database::GetSetting(*db, kAutoStartKey);
  return AutoStartWished(stored.value_or(std::nullopt));
}

// What a run ended by a kill left behind: its private temporary folder with a dictation's audio
// and text, an export's temporary file, the recogniser's archive. No command runs yet.
void RemoveLeftovers(const std::optional<std::filesystem::path>& data_dir) {
  whisper::WhisperEngine::RemoveStaleTempFolders();
  whisper::RemoveStaleArchive();
  if (data_dir) database::RemoveStaleExportTemporary(*data_dir / database::kExportRecordName);
}

}  // namespace

Result<void> SetupApp(Program& program) {
  shell::Shell& shell = program.shell();
  Log(shell, LogLevel::kInfo, "App", "Starting Talvex initialization...");

  std::unique_ptr<runtime::AppState> state =
      NewState(program.account_backend_, program.api_key_cipher_.get());
  // A start that ends here names the file or folder at fault as well as the error.
  const std::optional<std::filesystem::path> data_dir = paths::DataDir();
  if (auto opened = OpenStore(shell, *state); !opened) {
    if (data_dir) program.fatal_path_ = *data_dir / database::kDatabaseFileName;
    return opened;
  }
  if (auto loaded = LoadStoredSession(*state); !loaded) {
    if (data_dir) program.fatal_path_ = *data_dir / account::kSessionFileName;
    return loaded;
  }
  RemoveLeftovers(data_dir);
  const HotkeyTexts texts = LoadHotkeyTexts(shell, *state);
  const shortcut::HotkeyState hotkeys = ParseStartupHotkeys(shell, texts);
  *state->hotkeys.Lock() = hotkeys;
  // The one application state; from here on every command body and handler reaches it.
  program.state_ = std::move(state);
  runtime::AppState& registered = *program.state_;
  program.registered_state_ = &registered;
  WireSyncTriggers(registered, program.handle());
  program.dispatcher().SetState(&registered);
  program.dispatcher().SetHandle(&program.handle());
  Log(shell, LogLevel::kDebug, "App", "App state configured");

  RETURN_IF_ERROR(BuildTray(shell));
  RegisterStartupHotkeys(shell, *program.shortcuts(), hotkeys, texts);
  Log(shell, LogLevel::kInfo, "App", "Talvex initialized successfully");

  commands::StartUpdateCheckLoop(program.handle());
  ListenForDeepLinks(shell, registered, program.handle());
  // A program started for a link (talvex:// opened while none ran) hears it like a handed-over one.
  shell.HandleDeepLinkArgs(shell.launch().args);
  ASSIGN_OR_RETURN(const bool autostart_wish, ReadAutoStartWish(registered));
  SyncAutostart(shell, autostart_wish);
  HideMainWhenMinimized(shell, shell, shell.launch().args);
  PrecreateOverlay(program.handle());

  // Calls that arrived while the hook ran have waited for the state; they run now, in order.
  program.command_thread().Release();
  return Ok();
}

}  // namespace talvex::app
