// The start-up steps of the desktop pieces, one function per step, called by the setup hook in
// its order: parse the shortcuts, build the tray, register the shortcuts, bring autostart in line
// with the setting, hide window "main" for --minimized, pre-create the overlay. Every log line
// here is an event only. Main thread (the setup hook's).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "shell/shell.h"
#include "shortcut/global_shortcuts.h"

namespace talvex::app {

// The program's global shortcuts: the system's X11 grabs with HandleShortcutEvent as their
// handler, or, where there is no X11 display, a facility whose registrations fail with the
// reason (start-up logs them and goes on). `events` and `state` must outlive it.
std::unique_ptr<shortcut::GlobalShortcuts> OpenProgramShortcuts(EventSink& events,
                                                                runtime::AppState& state);

// The two stored shortcut texts (or their defaults when the settings had none).
struct HotkeyTexts {
  std::string toggle;
  std::string push_to_talk;
};

// Parses both texts; one that does not parse is logged as a warning and replaced by its
// default's chord (the stored text stays as it is).
shortcut::HotkeyState ParseStartupHotkeys(EventSink& events, const HotkeyTexts& texts);

// Builds the tray icon with its menu. Its error is fatal to the start-up.
[[nodiscard]] Result<void> BuildTray(shell::Shell& shell);

// Registers both chords; a failure is logged and start-up goes on (the chord stays in the state).
void RegisterStartupHotkeys(EventSink& events, shortcut::GlobalShortcuts& shortcuts,
                            const shortcut::HotkeyState& hotkeys, const HotkeyTexts& texts);

// True only for the setting's exact text "true".
bool AutoStartWished(const std::optional<std::string>& setting);

// Writes or deletes the autostart entry to match the wish; a failure is logged and start-up
// goes on.
void SyncAutostart(EventSink& events, bool wish);

// Hides window "main" when an argument is exactly "--minimized" (logged once).
void HideMainWhenMinimized(EventSink& events, shell::Shell& shell,
                           const std::vector<std::string>& args);

// Creates window "overlay" hidden; a failure is logged and start-up goes on.
void PrecreateOverlay(runtime::AppHandle& handle);

}  // namespace talvex::app
