/*
 * Checks which commands a page may call and which addresses it may open. The built-in permission
 * table is first counted, then used for decisions by AuthorizeCommand, and a hand-made table
 * covers the rules that the built-in one does not use. A decision holds either an Authorized
 * value, with the matching grants and a flag for shell commands, or a refusal text, and Check
 * compares it with one case. Names beginning with plugin: need a grant that fits the window and
 * the page, while other names pass unless app_command_check is set.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace talvex::config {
namespace {

// A default origin counts as a local page, while a remote one sets local to false and brings its
// address.
const PageOrigin kLocal{};
const PageOrigin kRemote{.local = false, .url = "https://example.invalid/index.html"};

TEST(PermissionTableTest, HoldsTheGrantedKeysWithTheirRepeatedGrants) {
  const PermissionTable table = BuildPermissionTable();
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.app_command_check);
  ASSERT_EQ(table.allowed.size(), 113u);  // with plugin:app|set_app_theme

  std::size_t grants = 0;
  std::map<std::size_t, std::set<std::string>> keys_by_count;
  std::map<std::string, std::size_t> keys_by_facility;
  for (const auto& [key, list] : table.allowed) {
    grants += list.size();
    keys_by_count[list.size()].insert(key);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Counts a key under its text up to and including the bar, so plugin:app|set_app_theme goes
    // under plugin:app|. For a key without a bar npos + 1 wraps to 0, which would count it under
    // an empty name and fail the comparison below.
    keys_by_facility[key.substr(0, key.find('|') + 1)]++;
    for (const CommandGrant& grant : list) {
      EXPECT_TRUE(grant.local) << key;
      EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "overlay"})) << key;
      // No grant names a web view, so in this table the window label has to match.
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_FALSE(grant.scope_id.has_value()) << key;
    }
  }
  EXPECT_EQ(grants, 148u);
  // 81 keys with one grant, 29 with two and 3 with three make 113 keys and 81 + 58 + 9 = 148
  // grants.
  EXPECT_EQ(keys_by_count[1].size(), 81u);
  EXPECT_EQ(keys_by_count[2].size(), 29u);
  EXPECT_EQ(keys_by_count[3], (std::set<std::string>{"plugin:event|emit", "plugin:event|listen",
                                                     "plugin:window|is_maximized"}));
  // These counts add up to the same 113 keys. Comparing whole maps also catches a facility that is
  // not listed here.
  EXPECT_EQ(keys_by_facility, (std::map<std::string, std::size_t>{
                                  {"plugin:app|", 8},
                                  {"plugin:deep-link|", 1},
                                  {"plugin:dialog|", 5},
                                  {"plugin:event|", 4},
                                  {"plugin:global-shortcut|", 3},
                                  {"plugin:image|", 5},
                                  {"plugin:menu|", 22},
                                  {"plugin:path|", 8},
                                  {"plugin:resources|", 1},
                                  {"plugin:shell|", 2},
                                  {"plugin:tray|", 11},
                                  {"plugin:updater|", 4},
                                  {"plugin:webview|", 5},
                                  {"plugin:window|", 34},
                              }));
  for (const char* key :
       {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|emit_to", "plugin:event|unlisten",
        "plugin:window|title", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(keys_by_count[2].contains(key)) << key;
  }
}

// kShell is a plugin: command that was granted, kProgram a command let through without grants, and
// kRefused a refusal text.
enum class Expect { kShell, kProgram, kRefused };

struct AuthCase {
  std::string name;
  std::string window;
  PageOrigin origin;
  Expect expect;
  std::size_t grants = 0;  // for kShell
  // Empty means that the web view has the same label as the window, which Check fills in.
  std::string webview = "";
};

// A failed ASSERT in here ends only this function, so the caller goes on with its next case.
void Check(const PermissionTable& table, const AuthCase& c) {
  SCOPED_TRACE(c.name + " from " + c.window);
  auto decision =
      AuthorizeCommand(table, c.name, c.window, c.webview.empty() ? c.window : c.webview, c.origin);
  switch (c.expect) {
    case Expect::kShell: {
      // The refusal text is read only when the assertion fails, so std::get is not asked for it
      // while decision holds Authorized.
      ASSERT_TRUE(std::holds_alternative<Authorized>(decision)) << std::get<std::string>(decision);
      const auto& authorized = std::get<Authorized>(decision);
      EXPECT_TRUE(authorized.shell_command);
      EXPECT_EQ(authorized.grants.size(), c.grants);
      break;
    }
    case Expect::kProgram: {
      ASSERT_TRUE(std::holds_alternative<Authorized>(decision)) << std::get<std::string>(decision);
      EXPECT_FALSE(std::get<Authorized>(decision).shell_command);
      EXPECT_TRUE(std::get<Authorized>(decision).grants.empty());
      break;
    }
    case Expect::kRefused:
      ASSERT_TRUE(std::holds_alternative<std::string>(decision));
      EXPECT_EQ(std::get<std::string>(decision), "Command " + c.name + " not allowed by ACL");
      break;
  }
}

TEST(AuthorizeCommandTest, DecidesCallsOfBothWindowsAndOthers) {
  const PermissionTable table = BuildPermissionTable();
  // The prefix is matched exactly as well: Plugin:window|minimize, with a capital, is taken for a
  // program command and passes the table by.
  std::vector<AuthCase> cases = {
      {"plugin:window|minimize", "main", kLocal, Expect::kShell, 1},
      {"plugin:window|minimize", "overlay", kLocal, Expect::kShell, 1},
      {"plugin:dialog|open", "overlay", kLocal, Expect::kShell, 2},
      {"plugin:dialog|open", "main", kLocal, Expect::kShell, 2},
      {"plugin:event|listen", "main", kLocal, Expect::kShell, 3},
      {"plugin:window|is_maximized", "overlay", kLocal, Expect::kShell, 3},
      {"plugin:window|internal_toggle_maximize", "main", kLocal, Expect::kShell, 2},
      {"plugin:window|start_dragging", "main", kLocal, Expect::kShell, 1},
      {"plugin:shell|open", "main", kLocal, Expect::kShell, 1},
      {"plugin:shell|execute", "main", kLocal, Expect::kShell, 1},
      {"plugin:app|shell_version", "main", kLocal, Expect::kShell, 1},
      // The window facility knows toggle_maximize, but it is not granted.
      {"plugin:window|toggle_maximize", "main", kLocal, Expect::kRefused},
      // Remote pages get no shell command in either window.
      {"plugin:window|minimize", "main", kRemote, Expect::kRefused},
      {"plugin:event|listen", "overlay", kRemote, Expect::kRefused},
      {"plugin:window|minimize", "main", PageOrigin{.local = false, .url = ""}, Expect::kRefused},
      // Labels match exactly.
      {"plugin:window|minimize", "settings", kLocal, Expect::kRefused},
      {"plugin:window|minimize", "", kLocal, Expect::kRefused},
      {"plugin:window|minimize", "Main", kLocal, Expect::kRefused},
      {"plugin:window|minimize", "main2", kLocal, Expect::kRefused},
      {"plugin:window|minimize", "overla", kLocal, Expect::kRefused},
      // The web-view label cannot stand in for the window label: no grant has web-view patterns.
      {"plugin:window|minimize", "other", kLocal, Expect::kRefused, 0, "main"},
      // Malformed shell names.
      {"plugin:window", "main", kLocal, Expect::kRefused},
      {"plugin:", "main", kLocal, Expect::kRefused},
      {"plugin:window|minimize ", "main", kLocal, Expect::kRefused},
      // Program commands bypass the table, from any window and any page.
      {"close_overlay", "overlay", kLocal, Expect::kProgram},
      {"start_recording", "main", kLocal, Expect::kProgram},
      {"start_recording", "settings", kLocal, Expect::kProgram},
      {"start_recording", "main", kRemote, Expect::kProgram},
      {"start_recordnig", "main", kLocal, Expect::kProgram},  // answered by the command table
      {"Plugin:window|minimize", "main", kLocal, Expect::kProgram},
  };
  // Catalogue commands that the table does not grant are refused in both windows.
  for (const char* name :
       {"plugin:window|set_title", "plugin:window|toggle_maximize", "plugin:window|unminimize",
        "plugin:window|set_size", "plugin:shell|spawn", "plugin:shell|kill",
        "plugin:shell|stdin_write", "plugin:global-shortcut|register_all",
        "plugin:global-shortcut|unregister_all", "plugin:app|app_hide", "plugin:app|app_show",
        "plugin:webview|create_webview", "plugin:webview|create_webview_window",
        "plugin:deep-link|register", "plugin:nosuch|thing"}) {
    for (const char* window : {"main", "overlay"}) {
      // The 15 names in two windows add 30 refusals, among them one for a facility that the table
      // does not know.
      cases.push_back({name, window, kLocal, Expect::kRefused});
    }
  }
  for (const AuthCase& c : cases) Check(table, c);
}

TEST(AuthorizeCommandTest, RefusalTextNamesTheFullKey) {
  // The table is a temporary that ends with this statement, and the checks below need only the
  // refusal text, a string of its own.
  auto decision =
      AuthorizeCommand(BuildPermissionTable(), "plugin:window|set_title", "main", "main", kLocal);
  ASSERT_TRUE(std::holds_alternative<std::string>(decision));
  EXPECT_EQ(std::get<std::string>(decision), "Command plugin:window|set_title not allowed by ACL");
}

TEST(AuthorizeCommandTest, AppliesRemoteGrantsDenialsPatternsAndTheProgramCheck) {
  // Filled by hand to reach what the built-in table leaves unused: remote addresses, label
  // patterns, web views, denials and the check on program commands.
  PermissionTable table;
  table.allowed["plugin:a|remote"] = {CommandGrant{
      .local = false, .remote_url_pattern = "https://*.example.invalid/*", .windows = {"main"}}};
  // A fitting window or a fitting web view is enough: main with view-1 and x with nope both pass
  // by the second grant. The star may take nothing, so over fits over*, while the question mark
  // takes exactly one character, so win fits w?n and wiin does not.
  table.allowed["plugin:a|globbed"] = {CommandGrant{.windows = {"over*", "w?n"}},
                                       CommandGrant{.windows = {"x"}, .webviews = {"view-*"}}};
  table.allowed["plugin:a|denied"] = {CommandGrant{.windows = {"main"}}};
  // The same grant stands in both lists and the call is refused, so a denial outweighs a grant.
  table.denied["plugin:a|denied"] = {CommandGrant{.windows = {"main"}}};
  // stop_recording gets no entry, so with the check on it is refused while start_recording passes.
  table.allowed["start_recording"] = {CommandGrant{.windows = {"main"}}};
  table.app_command_check = true;

  const PageOrigin matching{.local = false, .url = "https://app.example.invalid/page"};
  const std::vector<AuthCase> cases = {
      {"plugin:a|remote", "main", matching, Expect::kShell, 1},
      {"plugin:a|remote", "main", kLocal, Expect::kRefused},
      {"plugin:a|remote", "main", PageOrigin{.local = false, .url = "https://evil.invalid/"},
       Expect::kRefused},
      {"plugin:a|globbed", "overlay", kLocal, Expect::kShell, 1},
      {"plugin:a|globbed", "over", kLocal, Expect::kShell, 1},
      {"plugin:a|globbed", "win", kLocal, Expect::kShell, 1},
      {"plugin:a|globbed", "wiin", kLocal, Expect::kRefused},
      {"plugin:a|globbed", "main", kLocal, Expect::kShell, 1, "view-1"},
      {"plugin:a|globbed", "x", kLocal, Expect::kShell, 1, "nope"},
      {"plugin:a|denied", "main", kLocal, Expect::kRefused},
  };
  for (const AuthCase& c : cases) Check(table, c);

  // With the program-command check on, program commands need a grant too.
  auto granted = AuthorizeCommand(table, "start_recording", "main", "main", kLocal);
  ASSERT_TRUE(std::holds_alternative<Authorized>(granted));
  // Needing a grant does not make it a shell command: the flag stays false although the table was
  // consulted.
  EXPECT_FALSE(std::get<Authorized>(granted).shell_command);
  EXPECT_EQ(std::get<Authorized>(granted).grants.size(), 1u);
  Check(table, {"stop_recording", "main", kLocal, Expect::kRefused});
}

constexpr std::string_view kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

TEST(CheckOpenTargetTest, AcceptsOnlyTargetsMatchingThePattern) {
  struct OpenCase {
    std::string target;
    bool allowed;
  };
  const std::vector<OpenCase> cases = {
      {"mailto:ab", true},
      {"tel:12", true},
      {"https://ab", true},
      {"http://ab", true},
      {"https://a.", true},
      {"https://a/", true},
      {"https://example.invalid/path?q=1#f", true},
      {"mailto:hello@example.invalid", true},
      {"https://_x", true},
      {"https://a\xC3\xA9", true},
      {"https://a\n", false},
      {"https://a\r", false},
      {"https://ab\n", true},  // the word run may end before the line break
      {"https://a", false},
      {"mailto:a", false},
      {"tel:1", false},
      {"https://", false},
      {"https:///ab", false},
      {"https://.ab", false},
      {"https://-ab", false},
      {"https://\xC3\xA9t\xC3\xA9", false},  // word characters are ASCII only
      {"HTTPS://example.invalid", false},
      {"Mailto:ab", false},
      {"file:///etc/passwd", false},
      {"/home/user/file.txt", false},
      {"ftp://example.invalid", false},
      {" https://example.invalid", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"mailto:", false},
      {"tel:+4912345", false},
      {"httpss://ab", false},
  };
  // The refusal quotes the pattern in full, so both change together.
  const std::string refusal =
      "Scoped command argument at position 0 was found, but failed regex validation " +
      std::string(kOpenPattern);
  const std::regex pattern{std::string(kOpenPattern)};
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.target);
    // The decision agrees with the pattern itself.
    EXPECT_EQ(std::regex_search(c.target, pattern), c.allowed);
    // The function returns the refusal text, so no value means that the target may be opened.
    const auto refused = CheckOpenTarget(c.target);
    if (c.allowed) {
      EXPECT_FALSE(refused.has_value()) << *refused;
    } else {
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(*refused, refusal);
    }
  }
}

TEST(CheckOpenTargetTest, HandlesLongTargets) {
  // The comparison with std::regex is left out here, since a backtracking matcher may recurse for
  // each character and run out of stack on 1,048,576 letters.
  EXPECT_FALSE(CheckOpenTarget("https://" + std::string(1 << 20, 'a')).has_value());
  // The single word character before the line break leaves nothing for the final .+, and the
  // letters after the break cannot make up for it.
  EXPECT_TRUE(CheckOpenTarget("mailto:a\n" + std::string(1 << 20, 'a')).has_value());
}

}  // namespace
}  // namespace talvex::config
