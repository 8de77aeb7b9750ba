#include "app/run.h"
#include "app/setup.h"
#include "autostart/autostart.h"
#include "base/paths.h"
#include "commands/hotkey_commands.h"
#include "desktop/shortcut_handler.h"
#include "desktop/window_handlers.h"
#include "shell/gtk_platform.h"

namespace talvex::app {

PlatformParts SystemPlatformParts() {
  PlatformParts parts;
  parts.platform = shell::MakeGtkPlatform(shell::DefaultGtkPlatformOptions());
  // The key grabs' own display connection is made beside the windows' start, not before it.
  parts.open_shortcuts =
      [](shortcut::ShortcutHandler handler) -> std::unique_ptr<shortcut::GlobalShortcuts> {
    return shortcut::OpenInBackground(
        [handler = std::move(handler)]() mutable -> std::unique_ptr<shortcut::GlobalShortcuts> {
          auto opened = shortcut::OpenSystemShortcuts(std::move(handler));
          if (opened) return std::move(*opened);
          return shortcut::MakeUnavailableShortcuts(opened.error().text());
        });
  };
  parts.active_monitor = window::MakeSystemActiveMonitorProbe();
  return parts;
}

Program::Program(PlatformParts parts, shell::LaunchInfo launch)
    : shell_(std::make_unique<shell::Shell>(std::move(parts.platform), std::move(launch))),
      open_shortcuts_(std::move(parts.open_shortcuts)),
      active_monitor_(std::move(parts.active_monitor)),
      api_key_cipher_(std::move(parts.api_key_cipher)),
      downloads_(std::move(parts.downloads)),
      account_backend_(std::move(parts.account_backend)),
      registry_(commands::BuildCommandRegistry()),
      tasks_(std::make_unique<TaskPool>()),
      command_thread_(std::make_unique<SerialExecutor>("talvex-commands", /*start_held=*/true)),
      dispatcher_(std::make_unique<commands::Dispatcher>(registry_, *command_thread_, *tasks_)) {
  if (parts.data_dir) paths::SetDataDirOverride(*parts.data_dir);
  if (parts.autostart_dir) autostart::SetAutostartDirOverride(*parts.autostart_dir);

  handle_.events = shell_.get();
  handle_.tasks = tasks_.get();
  handle_.shell = shell_.get();
  handle_.active_monitor = active_monitor_.get();
  handle_.devices = parts.devices;
  if (downloads_) handle_.downloads = &*downloads_;
  handle_.updates = &updates_;

  // The update loop sleeps until the program goes away.
  updates_.wait =
      parts.update_wait ? std::move(parts.update_wait) : [this](std::chrono::seconds duration) {
        std::unique_lock lock(stop_mutex_);
        return !stop_changed_.wait_for(lock, duration, [this] { return stopping_; });
      };

  // Facilities of the shell: single instance (claimed in Build, first), opener, dialogs and deep
  // links are the shell's own; the global shortcuts are opened in Build after the claim.
  shell_->SetSecondInstanceHandler(&desktop::HandleSecondInstance);
  shell_->SetSetupHook([this](shell::Shell&) { return SetupApp(*this); });
  shell_->SetCommandHandler(
      [this](shell::CommandCall call) { return dispatcher_->Dispatch(std::move(call)); });
  shell_->SetWindowEventHandler(&desktop::HandleWindowEvent);
  // A page that goes away cannot end its shortcut recording: the chords come back with the new
  // document. Queued behind the commands the old page sent, before any of the new page's.
  shell_->SetPageLoadHandler([this](std::string_view label) {
    if (label != desktop::kMainLabel) return;
    command_thread_->Post([this] {
      if (runtime::AppState* app_state = registered_state_.load())
        (void)commands::SetHotkeysSuspended(*app_state, handle_, false);
    });
  });
}

Program::~Program() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  command_thread_->WaitIdle();
  tasks_->WaitIdle();
  dispatcher_.reset();
  command_thread_.reset();
  tasks_.reset();
  shortcuts_.reset();  // its thread calls into the state
}

Result<bool> Program::Build(config::AppContext context) {
  ASSIGN_OR_RETURN(bool first, shell_->Build(std::move(context)));
  if (!first) return false;
  handle_.context = &shell_->context();
  if (open_shortcuts_) {
    // Presses come on the facility's own thread; before the state exists they are dropped.
    shortcuts_ =
        open_shortcuts_([this](const shortcut::Shortcut& fired, shortcut::ShortcutState state) {
          if (runtime::AppState* app_state = registered_state_.load())
            desktop::HandleShortcutEvent(*shell_, *app_state, fired, state);
        });
  }
  if (!shortcuts_) shortcuts_ = shortcut::MakeUnavailableShortcuts("no global-shortcut facility");
  handle_.shortcuts = shortcuts_.get();
  return true;
}

}  // namespace talvex::app
