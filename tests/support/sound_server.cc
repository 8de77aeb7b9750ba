/*
 * Runs a PulseAudio server as a child process from a script in a temporary folder and drives it
 * with command-line clients. Start works in a fixed order: folder, script, environment, server, a
 * poll until it answers, then the optional recorder; an error at any step returns a failure and
 * drops the partly built object. Play and Speak run a program to its end and turn an unsuccessful
 * run into an error with its stderr text. Kill and Freeze act on the server's pid by signal. The
 * environment variables stay set after the object is gone.
 */
#include "support/sound_server.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

// The monitor source takes its name from the sink, so a renamed sink must change in all three
// lines that mention it. Anonymous access lets clients connect without a cookie.
constexpr const char* kScript = R"(load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=talvex_test_sink rate=48000 channels=2
set-default-sink talvex_test_sink
set-default-source talvex_test_sink.monitor
)";

}  // namespace

Result<std::unique_ptr<SoundServer>> SoundServer::Start(SoundServerOptions server_options) {
  auto server = std::unique_ptr<SoundServer>(new SoundServer());
  // In /tmp whatever TMPDIR says, so that the server's socket has a short path.
  try {
    server->folder_.emplace("talvex-sound", "/tmp");
  } catch (const std::exception&) {
    return Fail("cannot create a folder for the sound server");
  }
  const std::filesystem::path& folder = server->folder_->path();
  const auto runtime = folder / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::ofstream(folder / "test.pa") << kScript;

  // Every PulseAudio client of this process and its children uses this server only.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // PulseAudio puts its native socket at pulse/native below XDG_RUNTIME_DIR, so this address and
  // the runtime folder must change together.
  setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
  ChildOptions options;
  options.extra_env = {{"HOME", folder.string()}};
  options.output_path = (folder / "pulseaudio.log").string();
  // With -n only test.pa is loaded, not the default script. Staying in the foreground keeps the
  // child's pid the server's own, which Kill and Freeze signal, and the idle time of -1 stops the
  // server from leaving while no client is connected.
  ASSIGN_OR_RETURN(ChildProcess process,
                   ChildProcess::Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "-F", (folder / "test.pa").string()},
                                       options));
  server->server_.emplace(std::move(process));
  bool ready = false;
  // The pauses alone add up to 100 x 50 ms = 5 s; the time each pactl run takes comes on top.
  for (int i = 0; i < 100 && !ready; ++i) {
    auto info = process::Run({"pactl", "info"}, {std::chrono::milliseconds(2000)});
    ready = info && info->Succeeded();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) return Fail("the sound server did not start");
  if (!server_options.low_latency_listener) return server;
  // An idle null sink renders in blocks of up to two seconds, which would hold back the first
  // samples of every capture; one low-latency listener on its monitor keeps the blocks short.
  ChildOptions quiet;
  ASSIGN_OR_RETURN(
      ChildProcess listener,
      ChildProcess::Start({"parec", "--latency-msec=10", "--raw", "/dev/null"}, quiet));
  server->listener_.emplace(std::move(listener));
  // The listener counts once the server lists its recording stream.
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    auto outputs = process::Run({"pactl", "list", "short", "source-outputs"},
                                {std::chrono::milliseconds(2000)});
    // Success with empty output means that the server answers but has no recording stream yet, so
    // both are checked.
    listening = outputs && outputs->Succeeded() && !outputs->stdout_bytes.empty();
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!listening) return Fail("the sound server's monitor listener did not start");
  return server;
}

// The recorder is a client of the server and goes first. folder_ is declared before both, so it is
// destroyed after this body has run.
SoundServer::~SoundServer() {
  listener_.reset();
  server_.reset();
}

Result<void> SoundServer::Play(const std::filesystem::path& file) {
  ASSIGN_OR_RETURN(auto played,
                   process::Run({"paplay", file.string()}, {std::chrono::seconds(30)}));
  if (!played.Succeeded()) return Fail("paplay failed: {}", played.stderr_bytes);
  return Ok();
}

Result<void> SoundServer::Speak(const std::string& text, const std::filesystem::path& wav) {
  ASSIGN_OR_RETURN(auto spoken, process::Run({"espeak-ng", "-w", wav.string(), text},
                                             {std::chrono::seconds(30)}));
  if (!spoken.Succeeded()) return Fail("espeak-ng failed: {}", spoken.stderr_bytes);
  return Ok();
}

void SoundServer::Kill() {
  listener_.reset();
  // A pid of 0 or below would make kill address a process group instead of one process.
  if (server_ && server_->pid() > 0) {
    kill(server_->pid(), SIGKILL);
    // Collects the ended child, waiting at most 3 s. SIGKILL also ends a process that Freeze has
    // stopped.
    server_->Wait(std::chrono::milliseconds(3000));
  }
}

void SoundServer::Freeze() {
  if (server_ && server_->pid() > 0) kill(server_->pid(), SIGSTOP);
}

}  // namespace talvex::testing
