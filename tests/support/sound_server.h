// SoundServer: a private PulseAudio for tests of the real capture path. It runs with its own
// runtime folder (never the system's instance), a null sink as the default output and that
// sink's monitor as the default input, so whatever the test plays is what the microphone hears.
// Start points this process's PulseAudio clients (the ALSA pulse plug-in PortAudio goes through)
// at it. Destroying it ends the server.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace talvex::testing {

struct SoundServerOptions {
  // Keeps one 10 ms recording client on the sink's monitor, so that the sink renders in short
  // blocks; without it an idle null sink renders in blocks of up to two seconds.
  bool low_latency_listener = true;
};

class SoundServer {
 public:
  static Result<std::unique_ptr<SoundServer>> Start(SoundServerOptions options = {});
  ~SoundServer();

  // Plays a sound file on the default output and returns when it has played.
  Result<void> Play(const std::filesystem::path& file);
  // Writes speech for `text` into a WAV file with espeak-ng.
  static Result<void> Speak(const std::string& text, const std::filesystem::path& wav);
  // Ends the server at once (the sound server "dies").
  void Kill();
  // Stops the server where it is, its connections open (the sound server "hangs"); Kill ends it.
  void Freeze();
  const std::filesystem::path& folder() const { return folder_->path(); }

 private:
  SoundServer() = default;
  std::optional<TempDir> folder_;  // removed once the server has ended
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> listener_;
};

}  // namespace talvex::testing
