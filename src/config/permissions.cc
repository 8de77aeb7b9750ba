/*
 * Decides which commands a page may call and which targets it may open. BuildPermissionTable
 * expands the constant lists below into full command keys, each with its grants. AuthorizeCommand
 * looks a command name up in such a table and keeps the grants that fit the calling page's origin
 * and labels; with none left the call is refused. CheckOpenTarget stands apart: it uses no table
 * and judges the target text alone. Nothing here changes shared state.
 */
#include "config/permissions.h"

#include <fmt/format.h>

#include <initializer_list>
#include <vector>

namespace talvex::config {
namespace {

// Names that start with this always go through the table; other names do so only when
// app_command_check is set.
constexpr std::string_view kShellPrefix = "plugin:";

// One group of commands under a shared key prefix. The prefix carries its closing "|", so a key is
// plain concatenation: "plugin:tray|" and "new" give "plugin:tray|new".
struct Facility {
  std::string_view prefix;
  std::vector<std::string_view> commands;
};

// The shell commands the two windows may call, by facility.
const Facility kGranted[] = {
    {"plugin:app|",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "set_app_theme",
      "version", "shell_version"}},
    {"plugin:deep-link|", {"get_current"}},
    {"plugin:dialog|", {"ask", "confirm", "message", "open", "save"}},
    {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}},
    {"plugin:global-shortcut|", {"is_registered", "register", "unregister"}},
    {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"plugin:menu|",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"plugin:path|",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"plugin:resources|", {"close"}},
    {"plugin:shell|", {"execute", "open"}},
    {"plugin:tray|",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"plugin:updater|", {"check", "download", "download_and_install", "install"}},
    {"plugin:webview|",
     {"get_all_webviews", "internal_toggle_devtools", "set_webview_background_color",
      "webview_position", "webview_size"}},
    {"plugin:window|", {"available_monitors", "close",           "current_monitor",
                        "cursor_position",    "get_all_windows", "hide",
                        "inner_position",     "inner_size",      "internal_toggle_maximize",
                        "is_always_on_top",   "is_closable",     "is_decorated",
                        "is_enabled",         "is_focused",      "is_fullscreen",
                        "is_maximizable",     "is_maximized",    "is_minimizable",
                        "is_minimized",       "is_resizable",    "is_visible",
                        "maximize",           "minimize",        "monitor_from_point",
                        "outer_position",     "outer_size",      "primary_monitor",
                        "scale_factor",       "set_focus",       "show",
                        "start_dragging",     "theme",           "title",
                        "unmaximize"}},
};

// Keys granted by more than one of the permission sets the table is resolved from. The repeated
// grants are identical and change no decision; they are kept so the table is the resolved one.
const std::initializer_list<std::string_view> kThreeGrants = {
    "plugin:event|emit", "plugin:event|listen", "plugin:window|is_maximized"};
// Entries are compared with whole keys, so each needs prefix and command; one that equals no key
// of kGranted has no effect.
const std::initializer_list<std::string_view> kTwoGrants = {
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit_to",
    "plugin:event|unlisten",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

bool Contains(std::initializer_list<std::string_view> list, std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

// Glob match with "*" (any run, also empty) and "?" (one character); everything else literal.
bool GlobMatch(std::string_view pattern, std::string_view text) {
  // `star` is the place of the last "*" seen and `resume` the text position where its run
  // currently ends. Only the last "*" is retried, so there is no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching restarts just behind it.
      // With "ma*n" and "main", "n" fails against "i", the run grows to "i", and "n" then meets
      // the final "n".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here still needs a character the text does not have: "main?" does not match
  // "main".
  return p == pattern.size();
}

// An empty list matches no label, so a grant without webview patterns is decided by the window
// label alone.
bool AnyMatches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (GlobMatch(pattern, label)) return true;
  }
  return false;
}

bool Fits(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
          const PageOrigin& origin) {
  // Local and remote grants are kept apart: a local grant does not fit a remote page, whatever its
  // labels, nor a remote grant a local page.
  if (grant.local != origin.local) return false;
  if (!grant.local && !GlobMatch(grant.remote_url_pattern, origin.url)) return false;
  // One matching label is enough, so a grant naming a window covers the webviews in it whatever
  // they are called.
  return AnyMatches(grant.windows, window_label) || AnyMatches(grant.webviews, webview_label);
}

std::string NotAllowed(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

// ASCII only and independent of the locale; a byte of a multi-byte UTF-8 character is not a word
// character.
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

PermissionTable BuildPermissionTable() {
  PermissionTable table;
  // No URL pattern and no webview patterns are set: the grant is local, and Fits reads the pattern
  // for remote grants only.
  const CommandGrant grant{.local = true, .windows = {"main", "overlay"}};
  for (const Facility& facility : kGranted) {
    for (std::string_view command : facility.commands) {
      std::string key = std::string(facility.prefix) + std::string(command);
      // The count is how many equal copies of the grant the key gets: "plugin:event|emit" three,
      // "plugin:event|emit_to" two, "plugin:menu|new" one.
      const std::size_t count = Contains(kThreeGrants, key) ? 3 : Contains(kTwoGrants, key) ? 2 : 1;
      table.allowed.emplace(std::move(key), std::vector<CommandGrant>(count, grant));
    }
  }
  return table;
}

std::variant<Authorized, std::string> AuthorizeCommand(const PermissionTable& table,
                                                       std::string_view name,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const PageOrigin& origin) {
  // With the check off, a program command passes here with no grants and without a look at either
  // map. With it on, the command needs a fitting entry just as a shell command does.
  if (!name.starts_with(kShellPrefix)) {
    if (!table.app_command_check) return Authorized{.shell_command = false};
  }
  // Denial comes before the allowed lookup, so a name present in both maps is refused.
  if (table.denied.contains(name)) return NotAllowed(name);
  auto entry = table.allowed.find(name);
  if (entry == table.allowed.end()) return NotAllowed(name);
  Authorized authorized{.shell_command = name.starts_with(kShellPrefix)};
  for (const CommandGrant& grant : entry->second) {
    if (Fits(grant, window_label, webview_label, origin)) authorized.grants.push_back(grant);
  }
  // A known command called from the wrong window or origin gets the same text as an unknown one.
  if (authorized.grants.empty()) return NotAllowed(name);
  return authorized;
}

std::optional<std::string> CheckOpenTarget(std::string_view target) {
  // Equivalent to a search anchored at the start for
  // ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with ASCII word characters and "." not
  // matching a line break: after the scheme, one word character and then one more character
  // that is not a line break (a longer run of word characters never helps).
  static constexpr std::string_view kPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  bool matches = false;
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(scheme)) continue;
    const std::size_t at = scheme.size();
    // The size test comes first and guards both reads. "tel:5" has 5 characters and needs more
    // than 4 + 1, so it is refused; "tel:55" passes.
    if (target.size() > at + 1 && IsWordChar(target[at]) && target[at + 1] != '\n' &&
        target[at + 1] != '\r') {
      matches = true;
    }
  }
  if (matches) return std::nullopt;
  // The pattern is only quoted in the message and takes no part in the matching, so a change to
  // the checks above has to be made in kPattern too.
  return fmt::format(
      "Scoped command argument at position 0 was found, but failed regex validation {}", kPattern);
}

}  // namespace talvex::config
