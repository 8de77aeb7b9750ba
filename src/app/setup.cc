// The setup hook, one function per step, in the order the start-up takes them. Every log line
// here is an event only (no console record). Steps of subsystems that this build does not carry
// yet (the database, the stored session, the update check, the deep-link listener, the
// autostart sync that reads its setting from the database) take their places between these when
// those subsystems are built.
#include "app/setup.h"

#include <fmt/format.h>

#include "app/desktop_setup.h"
#include "app/hotkeys.h"
#include "base/log_bridge.h"

namespace talvex::app {
namespace {

void Log(Program& program, LogLevel level, std::string_view category, std::string_view message) {
  EmitBackendLog(program.shell(), level, category, message);
}

// The two shortcut texts. Without stored settings they are the defaults.
HotkeyTexts LoadHotkeyTexts(Program& program) {
  HotkeyTexts texts{std::string(kDefaultToggleHotkey), std::string(kDefaultPushToTalkHotkey)};
  Log(program, LogLevel::kInfo, "App",
      fmt::format("Loaded hotkeys: toggle={}, push_to_talk={}", texts.toggle, texts.push_to_talk));
  return texts;
}

}  // namespace

Result<void> SetupApp(Program& program) {
  Log(program, LogLevel::kInfo, "App", "Starting Talvex initialization...");

  HotkeyTexts texts = LoadHotkeyTexts(program);
  shortcut::HotkeyState hotkeys = ParseStartupHotkeys(program.shell(), texts);

  // The one application state; from here on every command body and handler reaches it.
  program.state_ = std::make_unique<AppState>();
  *program.state_->hotkeys.Lock() = hotkeys;
  program.registered_state_ = program.state_.get();
  program.dispatcher().SetState(program.state_.get());
  program.dispatcher().SetHandle(&program.handle());
  Log(program, LogLevel::kDebug, "App", "App state configured");

  RETURN_IF_ERROR(BuildTray(program.shell()));
  RegisterStartupHotkeys(program.shell(), *program.shortcuts(), hotkeys, texts);
  Log(program, LogLevel::kInfo, "App", "Talvex initialized successfully");

  HideMainWhenMinimized(program.shell(), program.shell(), program.shell().launch().args);
  PrecreateOverlay(program.handle());

  // Calls that arrived while the hook ran have waited for the state; they run now, in order.
  program.command_thread().Release();
  return Ok();
}

}  // namespace talvex::app
