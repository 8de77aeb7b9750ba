// AppHandle: what a command body or handler uses of the running application besides AppState:
// event emission, the shell (windows, tray, shortcuts), the task pool and the built-in context.
#pragma once

#include <functional>

#include "base/event_sink.h"
#include "base/task_pool.h"

namespace talvex::dictation {
struct Devices;
}
namespace talvex::config {
struct AppContext;
}
namespace talvex::shell {
class Shell;
}
namespace talvex::whisper {
struct DownloadSources;
}
namespace talvex::shortcut {
class GlobalShortcuts;
}
namespace talvex::window {
class ActiveMonitorProbe;
}

namespace talvex::runtime {

struct UpdateServices;

struct AppHandle {
  EventSink* events = nullptr;                     // never null once the handle is in use
  TaskPool* tasks = nullptr;                       // never null once the handle is in use
  shell::Shell* shell = nullptr;                   // null in unit tests of command bodies
  const config::AppContext* context = nullptr;     // null in unit tests of command bodies
  shortcut::GlobalShortcuts* shortcuts = nullptr;  // the global-shortcut facility
  window::ActiveMonitorProbe* active_monitor =
      nullptr;  // where the overlay goes; null: nowhere known
  // Where the recogniser and the models are downloaded from; null: the build configuration.
  const whisper::DownloadSources* downloads = nullptr;
  const dictation::Devices* devices = nullptr;  // microphone, clipboard...; null = the system's
  UpdateServices* updates = nullptr;            // null: the defaults of update_commands.h
  // Starts the background push of the history after a dictation (the account area sets it at
  // setup); empty: no push.
  std::function<void()> start_auto_sync;
};

}  // namespace talvex::runtime
