/*
 * Turns the test host's argument vector into an Options and checks the JSON file of configuration
 * overrides. The two steps are separate: ParseOptions only records the path given to --config, and
 * ReadConfigOverrides opens and checks a file when called with its path. Both stop at the first
 * problem and return it as a failure, so a caller gets either a complete result or a message.
 */
#include "options.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <fstream>
#include <string_view>

namespace talvex::test_host {
namespace {

constexpr std::array<std::string_view, 10> kConfigKeys = {
    "backendUrl",   "anonKey",           "accountUrl",           "updateEndpoint",
    "updatePubkey", "whisperReleaseUrl", "whisperArchiveSha256", "modelBaseUrl",
    "autostartDir", "updateInstallDir"};

Result<std::uint16_t> ParseListen(std::string_view value) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!value.starts_with(kHost)) {
    return Fail(fmt::format("--listen takes 127.0.0.1:PORT, not {}", value));
  }
  std::string_view port_text = value.substr(kHost.size());
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Parsing stops at the first non-digit, so the end check refuses "80x"; an empty port sets ec,
  // and 65536 parses but fails the range check that keeps the cast below lossless. Port 0 passes.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return Fail(fmt::format("--listen: bad port {}", port_text));
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& argv) {
  Options options;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. The next argument is
    // taken whatever it looks like, even if it starts with dashes.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argv.size()) return Fail(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--data-dir") {
      ASSIGN_OR_RETURN(std::string dir, value());
      options.data_dir = dir;
    } else if (arg == "--config") {
      ASSIGN_OR_RETURN(std::string file, value());
      options.config_file = file;
    } else if (arg == "--audio-wav") {
      ASSIGN_OR_RETURN(std::string file, value());
      options.audio_wav = file;
    } else if (arg == "--no-microphone") {
      options.no_microphone = true;
    } else if (arg == "--fake-whisper") {
      ASSIGN_OR_RETURN(std::string text, value());
      // With exceptions off, malformed text gives a discarded value, which is not an object, so
      // one check covers both bad syntax and the wrong type.
      Json answer = Json::parse(text, nullptr, false);
      if (!answer.is_object()) return Fail("--fake-whisper takes a JSON object, not {}", text);
      options.fake_whisper = std::move(answer);
    } else if (arg == "--stdio") {
      options.stdio = true;
    } else if (arg == "--listen") {
      ASSIGN_OR_RETURN(std::string address, value());
      ASSIGN_OR_RETURN(options.listen_port, ParseListen(address));
    } else if (arg == "--") {
      options.launch_args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    } else {
      return Fail(fmt::format("unknown option {}", arg));
    }
  }
  if (options.data_dir.empty()) return Fail("--data-dir is required");
  if (!options.listen_port) options.stdio = true;
  return options;
}

Result<Json> ReadConfigOverrides(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return Fail(fmt::format("cannot read {}", file.string()));
  Json config = Json::parse(in, nullptr, false);
  if (!config.is_object()) return Fail(fmt::format("{} is not a JSON object", file.string()));
  for (const auto& [key, item] : config.items()) {
    if (std::find(kConfigKeys.begin(), kConfigKeys.end(), key) == kConfigKeys.end()) {
      return Fail(fmt::format("unknown configuration key {}", key));
    }
    if (!item.is_string()) return Fail(fmt::format("configuration key {} must be a string", key));
  }
  return config;
}

}  // namespace talvex::test_host
