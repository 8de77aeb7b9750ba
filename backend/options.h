// The command line of talvex-backend.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace talvex::backend {

// ParseOptions overwrites only the fields whose options are given. An unset optional means that
// the option was absent: without anon_key, for example, Serve loads or creates a key file.
struct Options {
  std::string data_dir;
  // Loopback, so other machines cannot connect until --listen names another address. An IPv6 host
  // is held without brackets.
  std::string host = "127.0.0.1";
  int port = 54321;
  std::string database;  // empty: SQLite in the data folder
  std::optional<std::string> releases_dir;
  std::optional<std::string> anon_key;
  std::chrono::seconds token_lifetime = std::chrono::hours(24 * 30);
  bool require_confirmation = false;
  std::chrono::seconds body_deadline = std::chrono::seconds(120);
  std::optional<std::string> oauth_config;
  std::optional<std::string> confirm_email;  // confirm this account and end
};

inline constexpr const char* kUsage =
    "usage: talvex-backend --data-dir DIR [--listen HOST:PORT] [--database URL] [--releases DIR]\n"
    "                      [--anon-key KEY] [--token-lifetime-days N] [--require-confirmation]\n"
    "                      [--oauth-config FILE] [--body-deadline-seconds N]\n"
    "       talvex-backend --data-dir DIR [--database URL] --confirm EMAIL\n";

// Expects the arguments without the program's name, as main passes them.
Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace talvex::backend
