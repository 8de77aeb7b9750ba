// Which of the shell's own commands ("plugin:<facility>|<command>") a page may call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvex::config {

struct CommandGrant {
  bool local = true;                      // fits pages served from the embedded assets only
  std::string remote_url_pattern;         // for remote grants
  std::vector<std::string> windows;       // exact labels: {"main", "overlay"}
  std::vector<std::string> webviews;      // empty
  std::optional<std::uint64_t> scope_id;  // absent
};

struct PageOrigin {
  bool local = true;  // served from the embedded assets
  std::string url;    // the page's address when remote
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool app_command_check = false;
};

// The table of this program: 112 keys, 147 grants, all for the two windows' local pages.
PermissionTable BuildPermissionTable();

struct Authorized {
  bool shell_command = false;        // false: a program command, not subject to the table
  std::vector<CommandGrant> grants;  // the fitting grants of a shell command
};

// The access decision for one call. Refusal: "Command {} not allowed by ACL".
std::variant<Authorized, std::string> AuthorizeCommand(const PermissionTable& table,
                                                       std::string_view name,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const PageOrigin& origin);

// The shell-open target check. Empty when the target may be opened; otherwise the refusal text
// "Scoped command argument at position 0 was found, but failed regex validation <pattern>".
std::optional<std::string> CheckOpenTarget(std::string_view target);

}  // namespace talvex::config
