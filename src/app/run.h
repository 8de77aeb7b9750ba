// The program's start: Run assembles the shell with its facilities and handlers, builds the
// built-in context on a thread of its own, builds the application and runs the main loop.
//
// Program holds everything Run assembles, so the test host builds the very same program over
// fake platform parts (PlatformParts with a HeadlessPlatform and ManualShortcuts):
//
//   app::Program program(std::move(parts), launch);
//   ASSIGN_OR_RETURN(bool first, program.Build(std::move(context)));  // false: handed over
//   RETURN_IF_ERROR(program.shell().Launch());  // window "main", then the setup hook
//   program.shell().Run();
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "account/backend.h"
#include "base/result.h"
#include "base/serial_executor.h"
#include "base/task_pool.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/update_commands.h"
#include "config/app_config.h"
#include "database/api_key_cipher.h"
#include "dictation/devices.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "shell/platform.h"
#include "shell/shell.h"
#include "shortcut/global_shortcuts.h"
#include "whisper/downloads.h"
#include "window/active_monitor.h"

namespace talvex::app {

// The platform's parts of the program.
struct PlatformParts {
  std::unique_ptr<shell::Platform> platform;
  // Opens the global-shortcut facility with the program's handler.
  std::function<std::unique_ptr<shortcut::GlobalShortcuts>(shortcut::ShortcutHandler)>
      open_shortcuts;
  std::unique_ptr<window::ActiveMonitorProbe> active_monitor;

  // Stand-ins for the system's places, devices and addresses (the test host's and the tests');
  // each one left empty means the system's own or the build configuration's.
  std::optional<std::filesystem::path> data_dir;       // process-wide, set by Program's constructor
  std::optional<std::filesystem::path> autostart_dir;  // process-wide, set by Program's constructor
  std::unique_ptr<database::ApiKeyCipher> api_key_cipher;  // null: database::DefaultApiKeyCipher()
  const dictation::Devices* devices = nullptr;             // must outlive the program
  std::optional<whisper::DownloadSources> downloads;
  std::optional<account::BackendConfig> account_backend;
  // The update loop's waits (answering false ends the loop). Empty: waits that end when the
  // program is destroyed.
  std::function<bool(std::chrono::seconds)> update_wait;
};

// The parts of this desktop: GTK + WebKit, X11 key grabs (or none without a display), the X11
// monitor probe.
PlatformParts SystemPlatformParts();

// The process's own launch: its arguments (program path first) and working directory.
shell::LaunchInfo CurrentLaunch();

class Program {
 public:
  // The shell with its facilities, the dispatcher as its command handler (the command thread
  // starts held until the setup hook has finished), the setup hook and the window, tray and
  // second-launch handlers. Main thread.
  Program(PlatformParts parts, shell::LaunchInfo launch);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Takes the context and builds the application: claims the single instance (false: this
  // launch was handed to the running process; end with status 0), then opens the global
  // shortcuts. Main thread.
  [[nodiscard]] Result<bool> Build(config::AppContext context);

  // Ends the update loop's waits, then lets the command thread and the tasks finish before the
  // state and the shell go away (a task still running holds the destruction up until it ends).
  ~Program();

  shell::Shell& shell() { return *shell_; }
  runtime::AppHandle& handle() { return handle_; }
  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  SerialExecutor& command_thread() { return *command_thread_; }
  TaskPool& tasks() { return *tasks_; }
  shortcut::GlobalShortcuts* shortcuts() { return shortcuts_.get(); }
  // Null until the setup hook has registered it.
  runtime::AppState* state() { return state_.get(); }
  // The file or folder that a failed setup hook could not use, when one was at fault.
  const std::optional<std::filesystem::path>& fatal_path() const { return fatal_path_; }

 private:
  friend Result<void> SetupApp(Program& program);

  // Declared in the order they may be destroyed in reverse: the threads that run commands and
  // tasks go first, the state and the shell they use last.
  std::unique_ptr<shell::Shell> shell_;
  std::unique_ptr<runtime::AppState> state_;
  std::atomic<runtime::AppState*> registered_state_{nullptr};
  std::function<std::unique_ptr<shortcut::GlobalShortcuts>(shortcut::ShortcutHandler)>
      open_shortcuts_;
  std::unique_ptr<window::ActiveMonitorProbe> active_monitor_;
  std::unique_ptr<shortcut::GlobalShortcuts> shortcuts_;
  std::unique_ptr<database::ApiKeyCipher> api_key_cipher_;
  std::optional<whisper::DownloadSources> downloads_;
  std::optional<account::BackendConfig> account_backend_;
  std::optional<std::filesystem::path> fatal_path_;
  commands::CommandRegistry registry_;
  runtime::AppHandle handle_;
  runtime::UpdateServices updates_;
  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<SerialExecutor> command_thread_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal ("unable to create thread with 8MiB stack"); a context that
// fails ends the process with status 101.
config::AppContext BuildContextOnLargeStack(const config::EmbeddedAssetTable& assets);

// The process entry's routine: starts the console logger, assembles and builds the program and
// runs its main loop. Answers the process's exit status.
int Run();

}  // namespace talvex::app
