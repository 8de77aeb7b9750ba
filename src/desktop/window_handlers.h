// The program lives in the background: closing window "main" only hides it, and the tray and a
// second launch bring it back. These are the handlers the start-up installs for windows, the
// tray and the single-instance facility. They run on the main thread, take no AppState lock and
// write no log line; every window operation's failure is ignored.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace talvex::desktop {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayShowItem = "show";
inline constexpr std::string_view kTrayQuitItem = "quit";

// Shows window "main", restores it and gives it the focus, each step attempted whatever the one
// before did. Nothing when the window does not exist. Any thread.
void BringMainForward(shell::Shell& shell);

// A close request of window "main" is cancelled and the window hidden; every other event, and
// every event of another window, is left to the shell.
void HandleWindowEvent(shell::Shell& shell, shell::WindowEvent& event);

// "quit" ends the process at once with status 0; "show" brings window "main" forward.
void HandleTrayMenuEvent(shell::Shell& shell, std::string_view item_id);

// A left click, when the button comes up, shows window "main" and focuses it (not restored).
void HandleTrayIconEvent(shell::Shell& shell, const shell::TrayIconEvent& event);

// A later launch: its deep links go to the deep-link event, then window "main" comes forward.
void HandleSecondInstance(shell::Shell& shell, const shell::LaunchInfo& launch);

// The tray icon: id "main-tray", tooltip "Talvex", a copy of the program's window icon, items
// "Show Settings" and "Quit", menu on right click only, and the two handlers above.
shell::TrayConfig MakeTrayConfig(shell::Shell& shell);

}  // namespace talvex::desktop
