// Ending the program from outside: a terminal's Ctrl+C (SIGINT), a plain `kill` (SIGTERM) or a
// closed terminal (SIGHUP) quits the way the tray's "Quit" does, so the exit clean-up still runs.
#pragma once

#include <functional>

namespace talvex::app {

// Main thread, once, before the main loop runs. `quit` runs on the main thread, from the main
// loop, when one of the signals arrives.
void QuitOnTerminationSignals(std::function<void()> quit);

}  // namespace talvex::app
