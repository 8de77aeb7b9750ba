/*
 * Puts together the program's fixed configuration in memory and answers questions about it.
 * BuildAppContext combines the constants below with the two values of BuildValues, derives the
 * plugin settings from the finished updater and deep-link parts, and adds package data,
 * permissions, icon and assets. The results are plain values without shared mutable state, except
 * that the context points to the caller's asset table. The remaining functions read such a
 * configuration: one checks the updater's endpoints, the other matches a launch argument against
 * the listed schemes.
 */
#include "config/app_config.h"

#include <algorithm>

#include "build_config.h"
#include "config/default_icon.h"

namespace talvex::config {
namespace {

constexpr std::string_view kProductName = "Talvex";
constexpr std::string_view kVersion = "1.0.0-beta.4";
constexpr std::string_view kIdentifier = "com.norquen.talvex";
constexpr std::string_view kManifestPath = "/storage/v1/object/public/releases/latest/latest.json";

// Values equal to the defaults of WindowConfig are written out too, so a changed default does not
// alter this window. Position, maximum size and user agent stay unset.
WindowConfig MainWindow() {
  WindowConfig window;
  window.label = "main";
  window.create = true;
  window.url = "index.html";
  window.drag_drop_enabled = true;
  window.center = false;
  window.width = 1000;
  window.height = 700;
  window.min_width = 800;
  window.min_height = 600;
  window.resizable = true;
  window.maximizable = window.minimizable = window.closable = true;
  window.title = std::string(kProductName);
  window.fullscreen = false;
  window.focus = true;
  window.focusable = true;
  window.transparent = false;
  window.maximized = false;
  window.visible = true;
  window.decorations = false;  // the page draws its own title bar
  window.always_on_bottom = window.always_on_top = false;
  window.visible_on_all_workspaces = false;
  window.content_protected = false;
  window.skip_taskbar = false;
  window.shadow = true;
  window.incognito = false;  // local storage survives a restart
  window.zoom_hotkeys_enabled = false;
  window.browser_extensions_enabled = false;
  window.use_https_scheme = false;
  return window;
}

// Copies the values, so it has to run after both parts are filled; later changes to them do not
// reach the JSON. The install mode ends up at updater.windows.installMode and the schemes at
// deep-link.desktop.schemes.
Json PluginSettings(const UpdaterConfig& updater, const DeepLinkConfig& deep_link) {
  Json plugins = Json::object();
  plugins["updater"] = {{"endpoints", updater.endpoints},
                        {"pubkey", updater.pubkey},
                        {"windows", {{"installMode", updater.install_mode}}}};
  plugins["deep-link"] = {{"desktop", {{"schemes", deep_link.schemes}}}};
  return plugins;
}

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The scheme of an absolute address (letter, then letters, digits, "+", "-", "."; then ":"),
// lower-cased; empty when the text has none.
std::string SchemeOf(std::string_view address) {
  const std::size_t colon = address.find(':');
  // The tests for a missing or leading colon come first, so `address[0]` is read only when there
  // is a character. "Talvex:open" yields "talvex", while "my_app:open" yields nothing because of
  // the underscore.
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(address[0])) return {};
  std::string scheme;
  for (char c : address.substr(0, colon)) {
    const bool ok = IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return {};
    scheme.push_back(Lower(c));
  }
  return scheme;
}

}  // namespace

BuildValues ReleaseBuildValues() {
  return BuildValues{.backend_url = build_config::kBackendUrl,
                     .update_pubkey = build_config::kUpdatePubkey};
}

Result<AppContext> BuildAppContext(const EmbeddedAssetTable& assets, const BuildValues& values) {
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = {MainWindow()};
  // The manifest path begins with a slash, so `backend_url` is expected without one at its end.
  config.updater.endpoints = {values.backend_url + std::string(kManifestPath)};
  config.updater.pubkey = values.update_pubkey;
  config.updater.install_mode = "passive";
  config.deep_link.schemes = {"talvex"};
  // Must follow the updater and deep-link assignments above, which it copies.
  config.plugins = PluginSettings(config.updater, config.deep_link);

  // The same constant serves as text in the configuration and parsed in the package data, where
  // BuildUpdater takes it from. In semantic versioning 1.0.0-beta.4 ranks below 1.0.0.
  ASSIGN_OR_RETURN(SemVer version, SemVer::Parse(kVersion));
  context.package = PackageMetadata{.name = std::string(kProductName),
                                    .version = std::move(version),
                                    .authors = "norquen",
                                    .description = "Voice-to-text dictation for coding",
                                    .slug = "talvex"};
  context.permissions = BuildPermissionTable();
  // Stores the address, not a copy: the table must outlive the context.
  context.assets = &assets;
  context.default_window_icon = DefaultWindowIcon();
  return context;
}

// Looks at the number of endpoints; their text and the key are not examined here.
Result<void> ValidateUpdaterConfig(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return Fail("Updater endpoints are not configured");
  return Ok();
}

std::optional<std::vector<std::string>> DeepLinksOfLaunch(const DeepLinkConfig& config,
                                                          const std::vector<std::string>& args) {
  // The program path counts as one, so a launch with a second argument after the address is not
  // treated as a deep link.
  if (args.size() != 2) return std::nullopt;
  const std::string scheme = SchemeOf(args[1]);
  if (scheme.empty()) return std::nullopt;
  const bool listed =
      std::any_of(config.schemes.begin(), config.schemes.end(), [&](const std::string& s) {
        // The lengths are compared first because this form of std::equal would otherwise read past
        // a shorter `scheme`. SchemeOf has already lower-cased its result, so only the configured
        // side is lowered here.
        return s.size() == scheme.size() &&
               std::equal(s.begin(), s.end(), scheme.begin(),
                          [](char a, char b) { return Lower(a) == b; });
      });
  if (!listed) return std::nullopt;
  // Hands on the argument as it was given; the lower-cased scheme served for the comparison alone.
  return std::vector<std::string>{args[1]};
}

}  // namespace talvex::config
