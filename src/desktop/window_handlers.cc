/*
 * Keeps the program reachable while window "main" is hidden: a close request becomes a hide, and
 * the tray or a later launch shows the window again. Each handler looks the window up by label
 * through the shell, so none holds a window pointer between events. MakeTrayConfig ties the tray's
 * callbacks to the handlers here.
 */
#include "desktop/window_handlers.h"

#include "whisper/whisper_engine.h"

namespace talvex::desktop {

void BringMainForward(shell::Shell& shell) {
  shell.WithWindow(std::string(kMainLabel), [](shell::PlatformWindow& window) {
    window.Show();
    window.Unminimize();
    window.SetFocus();
  });
}

void HandleWindowEvent(shell::Shell& shell, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::kCloseRequested || event.label != kMainLabel) return;
  event.PreventClose();
  shell.WithWindow(std::string(kMainLabel), [](shell::PlatformWindow& window) { window.Hide(); });
}

void HandleTrayMenuEvent(shell::Shell& shell, std::string_view item_id) {
  if (item_id == kTrayQuitItem) {
    // The temp folder goes first because nothing after ExitProcess runs.
    whisper::WhisperEngine::RemoveTempFolder();
    shell.ExitProcess(0);
  } else if (item_id == kTrayShowItem) {
    BringMainForward(shell);
  }
}

void HandleTrayIconEvent(shell::Shell& shell, const shell::TrayIconEvent& event) {
  // Acting on the release alone makes one click, which has a down and an up, show the window once.
  if (event.kind != shell::TrayIconEventKind::kClick || event.button != shell::MouseButton::kLeft ||
      event.state != shell::ButtonState::kUp) {
    return;
  }
  shell.WithWindow(std::string(kMainLabel), [](shell::PlatformWindow& window) {
    window.Show();
    window.SetFocus();
  });
}

void HandleSecondInstance(shell::Shell& shell, const shell::LaunchInfo& launch) {
  shell.HandleDeepLinkArgs(launch.args);
  BringMainForward(shell);
}

shell::TrayConfig MakeTrayConfig(shell::Shell& shell) {
  shell::TrayConfig tray;
  tray.id = std::string(kTrayId);
  tray.tooltip = "Talvex";
  tray.icon = shell.context().default_window_icon;
  tray.items = {{std::string(kTrayShowItem), "Show Settings", true},
                {std::string(kTrayQuitItem), "Quit", true}};
  tray.menu_on_left_click = false;
  // Both callbacks capture the shell by reference, so it must outlive the tray that holds them.
  tray.on_menu = [&shell](const std::string& item_id) { HandleTrayMenuEvent(shell, item_id); };
  tray.on_icon = [&shell](const shell::TrayIconEvent& event) { HandleTrayIconEvent(shell, event); };
  return tray;
}

}  // namespace talvex::desktop
