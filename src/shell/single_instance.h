// The per-user single-instance facility: a Unix socket in the user's runtime folder.
//
// The first process holds a lock file and listens on the socket; a later launch finds the lock
// taken, sends its arguments and working directory over the socket, waits for the first process
// to confirm, and ends. Only processes of the same user are heard (SO_PEERCRED), one at a time,
// each for at most 200 ms and 64 KiB, so that idle or oversized clients cannot hold up or grow
// the first process; a launch tries for 10 s.
//
// Names, from the program's identifier: the folder "<runtime>/<identifier>-sim" (0700), the
// socket "<identifier>-sic" (0600) and the lock "<identifier>-siw.lock" inside it. The runtime
// folder is $XDG_RUNTIME_DIR, or a 0700 folder of the user's own in the temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/platform.h"

namespace talvex::shell {

// `runtime_dir` replaces $XDG_RUNTIME_DIR (tests).
std::unique_ptr<SingleInstance> MakeSocketSingleInstance(
    std::optional<std::filesystem::path> runtime_dir = std::nullopt);

}  // namespace talvex::shell
