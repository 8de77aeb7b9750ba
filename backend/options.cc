/*
 * Turns the command line into Options in one pass from left to right, starting from the defaults
 * of the struct. An option given twice keeps its last value, and the first bad one ends the parse
 * with an error.
 */
#include "backend/options.h"

#include <charconv>

namespace talvex::backend {
namespace {

// The whole text must be digits within the inclusive range: "80x" stops early at the x, while an
// empty text, "+5" and a number too big for int fail in from_chars.
Result<int> ParseNumber(const std::string& text, int low, int high, const char* what) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return Fail("{} must be a number from {} to {}", what, low, high);
  }
  return value;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves the loop's index past the value it returns, so it may be called once per option. The
    // argument is taken as it stands, even when it starts with dashes.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return Fail("{} needs a value", arg);
      return args[++i];
    };
    if (arg == "--data-dir") {
      ASSIGN_OR_RETURN(options.data_dir, value());
    } else if (arg == "--listen") {
      ASSIGN_OR_RETURN(std::string listen, value());
      // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and 8080.
      const auto colon = listen.rfind(':');
      if (colon == std::string::npos || colon == 0) return Fail("--listen must be HOST:PORT");
      options.host = listen.substr(0, colon);
      if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']') {
        options.host = options.host.substr(1, options.host.size() - 2);
      }
      ASSIGN_OR_RETURN(options.port, ParseNumber(listen.substr(colon + 1), 0, 65535, "The port"));
    } else if (arg == "--database") {
      ASSIGN_OR_RETURN(options.database, value());
    } else if (arg == "--releases") {
      ASSIGN_OR_RETURN(options.releases_dir, value());
    } else if (arg == "--anon-key") {
      ASSIGN_OR_RETURN(options.anon_key, value());
      // Serve uses the key whenever one is set, without looking at its length.
      if (options.anon_key->empty()) return Fail("--anon-key must not be empty");
    } else if (arg == "--token-lifetime-days") {
      ASSIGN_OR_RETURN(std::string days, value());
      ASSIGN_OR_RETURN(int count, ParseNumber(days, 1, 3650, "--token-lifetime-days"));
      options.token_lifetime = std::chrono::hours(24 * count);
    } else if (arg == "--body-deadline-seconds") {
      ASSIGN_OR_RETURN(std::string seconds, value());
      ASSIGN_OR_RETURN(int count, ParseNumber(seconds, 1, 3600, "--body-deadline-seconds"));
      options.body_deadline = std::chrono::seconds(count);
    } else if (arg == "--require-confirmation") {
      options.require_confirmation = true;
    } else if (arg == "--oauth-config") {
      ASSIGN_OR_RETURN(options.oauth_config, value());
    } else if (arg == "--confirm") {
      ASSIGN_OR_RETURN(options.confirm_email, value());
    } else {
      return Fail("unknown option {}", arg);
    }
  }
  // Checked after the loop, so the option may stand anywhere; an empty value is refused too.
  if (options.data_dir.empty()) return Fail("--data-dir is required");
  return options;
}

}  // namespace talvex::backend
