// The recogniser release archive that this build installs: where it is downloaded from and the
// SHA-256 it must have. A release build names both in its build settings; a developer build
// packs its own `whisper-cli` and serves it from the local backend's release storage. Either
// value is empty when the build has no recogniser (the download is then refused).
#pragma once

#include <string_view>

namespace talvex::config {

struct RecogniserRelease {
  std::string_view url;
  std::string_view sha256;  // lower-case hex
};

// The values fixed when this program was built; any thread.
RecogniserRelease BuiltInRecogniserRelease();

}  // namespace talvex::config
