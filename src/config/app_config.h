// The built-in application configuration: everything the shell needs to know about the program,
// fixed at build time. Nothing here is read from the user's disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "config/semver.h"

namespace talvex::config {

// The shell's window record. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url = "index.html";  // a path inside the embedded assets
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // release manifest addresses
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string install_mode = "passive";
};

struct DeepLinkConfig {
  std::vector<std::string> schemes;  // {"talvex"}
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  DeepLinkConfig deep_link;
  Json plugins;  // {"updater": {...}, "deep-link": {...}}, as the facilities read them
};

struct PackageMetadata {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string slug;
};

// A 32 x 32 image, four bytes a pixel (red, green, blue, alpha), rows from the top.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Values that a release fixes at build time and that tests replace with loopback values.
struct BuildValues {
  std::string backend_url;
  std::string update_pubkey;
};

struct AppContext {
  AppConfig config;
  PackageMetadata package;
  Icon default_window_icon;
  const EmbeddedAssetTable* assets = nullptr;
  PermissionTable permissions;
};

// The record of the release build (values from the build configuration).
BuildValues ReleaseBuildValues();

// Assembles the context. Fails only if a constant does not parse (the version text).
Result<AppContext> BuildAppContext(const EmbeddedAssetTable& assets,
                                   const BuildValues& values = ReleaseBuildValues());

// The check the updater makes each time one is built: fails when `endpoints` is empty.
Result<void> ValidateUpdaterConfig(const UpdaterConfig& config);

// Deep-link detection of a launch: `args` includes the program path. A launch is a deep link
// when it has exactly one argument after the program path and that argument's scheme is listed.
std::optional<std::vector<std::string>> DeepLinksOfLaunch(const DeepLinkConfig& config,
                                                          const std::vector<std::string>& args);

}  // namespace talvex::config
