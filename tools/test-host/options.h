// The test host's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace talvex::test_host {

struct Options {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> config_file;
  std::optional<std::filesystem::path> audio_wav;
  bool no_microphone = false;        // the machine has no input device
  std::optional<Json> fake_whisper;  // the stand-in recogniser's answer (an object)
  bool stdio = false;
  std::optional<std::uint16_t> listen_port;  // 0: any free port
  std::vector<std::string> launch_args;      // after "--": the launch's own arguments
};

// Reads `test-host --data-dir DIR [--config FILE.json] [--audio-wav FILE]
// [--fake-whisper JSON] [--stdio] [--listen 127.0.0.1:PORT] [-- ARGS...]`. Without --listen,
// --stdio is implied. Only the loopback address 127.0.0.1 is accepted for --listen.
Result<Options> ParseOptions(const std::vector<std::string>& argv);

// The --config file: an object of build-configuration overrides (backendUrl, anonKey,
// accountUrl, updateEndpoint, updatePubkey, whisperReleaseUrl, whisperArchiveSha256,
// modelBaseUrl, autostartDir, updateInstallDir), each a string. Unknown keys and non-string values
// are refused.
Result<Json> ReadConfigOverrides(const std::filesystem::path& file);

}  // namespace talvex::test_host
