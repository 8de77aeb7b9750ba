// The GTK3 + WebKitGTK 4.1 platform of the shell: real windows with web views on one shared,
// persistent WebKitWebContext, the talvex-app:// scheme over the embedded assets, the injected
// bridge script, native dialogs, the tray and the per-user single-instance socket.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace talvex::shell {

struct GtkPlatformOptions {
  // Where the web view keeps its storage (local storage survives restarts) and its cache.
  std::filesystem::path storage_dir;
  std::filesystem::path cache_dir;
  // The single-instance facility; the per-user socket one when null.
  std::unique_ptr<SingleInstance> single_instance;
  // Hands a checked address to the system; xdg-open (the address as its one argument) when null.
  std::function<Result<void>(const std::string&)> opener;
  // Where files that a page hands to the web view's download handling are saved; the user's
  // download folder when empty.
  std::filesystem::path downloads_dir;
  // The longest time the page of a later window waits for the page of the window whose web
  // process it shares to finish loading.
  std::chrono::milliseconds peer_load_wait{2000};
};

// The storage folders of the program: <data dir>/webview and ${XDG_CACHE_HOME:-~/.cache}/Talvex.
GtkPlatformOptions DefaultGtkPlatformOptions();

// The value of GLIBC_TUNABLES that the web processes are started with: `current` (this
// process's own value, when it has one) with a fixed heap trim threshold of 128 KiB added, unless
// it names one already. With glibc's default the threshold grows with the largest block freed,
// and a page's load frees large blocks (decoded files, parsed sheets), so megabytes of free heap
// would stay with an idle web process for good.
std::string WebProcessTunables(std::optional<std::string_view> current);

// Main thread. The display is opened by Platform::Start; creating the platform needs none. The
// first platform made also sets GLIBC_TUNABLES to WebProcessTunables in this process's
// environment, which the web processes inherit (this process read its own at its start).
std::unique_ptr<Platform> MakeGtkPlatform(GtkPlatformOptions options);

}  // namespace talvex::shell
