// The start-up steps of the account area, called by the setup hook in its order: load the stored
// session after the database step, and listen for deep links once AppState is registered. Main
// thread (the setup hook's).
#pragma once

#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "shell/shell.h"

namespace talvex::app {

// Reads session.json into state.session. Fails only when the data directory cannot be
// determined ("Could not find data directory"); the failure is fatal to the start-up.
[[nodiscard]] Result<void> LoadStoredSession(runtime::AppState& state);

// Registers the OAuth deep-link handler as the listener of "deep-link://new-url" for the whole
// run, and starts the watch that ends a browser sign-in's wait when its time is up (ten
// minutes). `state` and `handle` must outlive the shell's listeners.
void ListenForDeepLinks(shell::Shell& shell, runtime::AppState& state, runtime::AppHandle& handle);

// The completion's "bring the main window to the front": show, un-minimise and focus window
// main, each ignored when it fails. Posts and returns.
void BringMainToFront(shell::Shell& shell);

}  // namespace talvex::app
