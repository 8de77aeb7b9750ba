/*
 * Carries out start-up steps for the desktop side: global shortcuts, tray, autostart, the
 * minimised start and the overlay window. Hotkey texts pass through ParseStartupHotkeys, and the
 * resulting chords go to RegisterStartupHotkeys together with the object from
 * OpenProgramShortcuts. Apart from the tray, whose result is returned, a failed step is logged or
 * replaced by a fallback, so start-up can go on.
 */
#include "app/desktop_setup.h"

#include <fmt/format.h>

#include "autostart/autostart.h"
#include "base/log_bridge.h"
#include "desktop/overlay.h"
#include "desktop/shortcut_handler.h"
#include "desktop/window_handlers.h"
#include "settings/settings.h"

namespace talvex::app {
namespace {

// Turns a configured text into a chord, falling back with a warning when it does not parse.
shortcut::Shortcut ParseOr(EventSink& events, const std::string& text, std::string_view fallback,
                           std::string_view what) {
  auto parsed = shortcut::ParseShortcut(text);
  if (parsed) return *parsed;
  EmitBackendLog(events, LogLevel::kWarn, "App",
                 fmt::format("Failed to parse {} hotkey '{}': {}, using default", what, text,
                             parsed.error().text()));
  // The result is dereferenced without a test, so `fallback` must be a text that ParseShortcut
  // accepts.
  return *shortcut::ParseShortcut(fallback);
}

// Registers `chord`; `what` and `text` serve the log alone. A failure is logged and not returned,
// so the second hotkey is still tried after the first one fails.
void RegisterOne(EventSink& events, shortcut::GlobalShortcuts& shortcuts,
                 const shortcut::Shortcut& chord, std::string_view what, const std::string& text) {
  auto registered = shortcuts.Register(chord);
  if (registered) {
    EmitBackendLog(events, LogLevel::kInfo, "Hotkey",
                   fmt::format("Registered {} hotkey: {}", what, text));
  } else {
    EmitBackendLog(events, LogLevel::kError, "Hotkey",
                   fmt::format("Failed to register {} hotkey '{}': {}", what, text,
                               registered.error().text()));
  }
}

}  // namespace

std::unique_ptr<shortcut::GlobalShortcuts> OpenProgramShortcuts(EventSink& events,
                                                                runtime::AppState& state) {
  // The callback keeps references to `events` and `state`, so both must outlive the returned
  // object.
  auto opened = shortcut::OpenSystemShortcuts(
      [&events, &state](const shortcut::Shortcut& fired, shortcut::ShortcutState fired_state) {
        desktop::HandleShortcutEvent(events, state, fired, fired_state);
      });
  if (opened) return std::move(*opened);
  // The caller receives an object in this case too, made from the error text, and needs no
  // separate path for a system without shortcuts.
  return shortcut::MakeUnavailableShortcuts(opened.error().text());
}

shortcut::HotkeyState ParseStartupHotkeys(EventSink& events, const HotkeyTexts& texts) {
  shortcut::HotkeyState state;
  state.toggle = ParseOr(events, texts.toggle, settings::kDefaultToggleHotkey, "toggle");
  state.push_to_talk =
      ParseOr(events, texts.push_to_talk, settings::kDefaultPushToTalkHotkey, "push-to-talk");
  return state;
}

Result<void> BuildTray(shell::Shell& shell) {
  return shell.CreateTray(desktop::MakeTrayConfig(shell));
}

void RegisterStartupHotkeys(EventSink& events, shortcut::GlobalShortcuts& shortcuts,
                            const shortcut::HotkeyState& hotkeys, const HotkeyTexts& texts) {
  EmitBackendLog(events, LogLevel::kInfo, "Hotkey", "Registering global shortcuts...");
  RegisterOne(events, shortcuts, hotkeys.toggle, "toggle", texts.toggle);
  RegisterOne(events, shortcuts, hotkeys.push_to_talk, "push-to-talk", texts.push_to_talk);
}

// Only the exact text "true" counts: "True", "1" and a missing setting all mean no.
bool AutoStartWished(const std::optional<std::string>& setting) {
  return setting && *setting == "true";
}

// Applies the wish in both directions: false is passed on as well, not skipped.
void SyncAutostart(EventSink& events, bool wish) {
  auto synced = autostart::SetAutoStart(wish);
  if (synced) {
    EmitBackendLog(events, LogLevel::kInfo, "App",
                   fmt::format("Autostart registry synced: enabled={}", wish ? "true" : "false"));
  } else {
    EmitBackendLog(events, LogLevel::kWarn, "App",
                   fmt::format("Failed to sync autostart registry: {}", synced.error().text()));
  }
}

void HideMainWhenMinimized(EventSink& events, shell::Shell& shell,
                           const std::vector<std::string>& args) {
  // Looks for an exact match at any position and stops at the first, so a repeated flag hides the
  // window once.
  for (const auto& arg : args) {
    if (arg != "--minimized") continue;
    EmitBackendLog(events, LogLevel::kInfo, "App",
                   "Started with --minimized flag, hiding main window");
    shell.WithWindow(std::string(desktop::kMainLabel),
                     [](shell::PlatformWindow& window) { window.Hide(); });
    return;
  }
}

// Builds the overlay ahead of its first use; a failure is a warning and does not stop the
// start-up.
void PrecreateOverlay(runtime::AppHandle& handle) {
  auto built = desktop::BuildOverlayWindow(handle);
  if (built) {
    EmitBackendLog(*handle.events, LogLevel::kInfo, "Overlay",
                   "Overlay window pre-created (hidden)");
  } else {
    EmitBackendLog(*handle.events, LogLevel::kWarn, "Overlay",
                   fmt::format("Failed to pre-create overlay: {}", built.error().text()));
  }
}

}  // namespace talvex::app
