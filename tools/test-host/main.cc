// test-host: the program itself (app::Program: its start-up and setup hook, state, dispatcher,
// command table, shell with its permission check and event registry) on the headless shell
// platform with fake devices, driven by JSON lines on standard input and output and, with
// --listen, by pages over loopback HTTP. See README.md.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "base/log.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "database/api_key_cipher.h"
#include "host.h"
#include "http_transport.h"
#include "line_writer.h"
#include "options.h"
#include "shell/headless_platform.h"
#include "shortcut/global_shortcuts.h"
#include "stand_in_recogniser.h"
#include "support/fake_devices.h"
#include "whisper/downloads.h"

namespace talvex::test_host {
namespace {

// Reads protocol lines from standard input until it closes or `stop` is set. The end of the
// input ends the host once every call read so far has been answered (at most 30 s later), so a
// caller that writes its calls and closes its end still gets every answer.
void ReadStdin(Host& host, LineWriter& out, shell::Shell& shell, const std::atomic<bool>& stop) {
  struct Outstanding {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto outstanding = std::make_shared<Outstanding>();
  std::string pending;
  char buffer[65536];
  while (!stop) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&fd, 1, 200);
    if (ready < 0) break;
    if (ready == 0) continue;
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      {
        std::lock_guard lock(outstanding->mutex);
        ++outstanding->count;
      }
      host.HandleLine(line, [&out, outstanding](const Json& answer) {
        out.Write(answer);
        std::lock_guard lock(outstanding->mutex);
        --outstanding->count;
        outstanding->changed.notify_all();
      });
    }
  }
  if (stop) return;
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(outstanding->mutex);
    while (outstanding->count > 0 && !stop && std::chrono::steady_clock::now() < deadline) {
      outstanding->changed.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  if (!stop) shell.Quit();
}

config::BuildValues BuildValuesFor(const Json& overrides) {
  config::BuildValues values = config::ReleaseBuildValues();
  if (overrides.contains("backendUrl"))
    values.backend_url = overrides["backendUrl"].get<std::string>();
  if (overrides.contains("updatePubkey"))
    values.update_pubkey = overrides["updatePubkey"].get<std::string>();
  return values;
}

// The release manifest's address: updateEndpoint, else the one of backendUrl, else none (the
// update check then only reports that the updater is not configured). Never the release's.
void ApplyUpdateEndpoint(config::AppContext& context, const Json& overrides) {
  if (overrides.contains("updateEndpoint")) {
    context.config.updater.endpoints = {overrides["updateEndpoint"].get<std::string>()};
  } else if (!overrides.contains("backendUrl")) {
    context.config.updater.endpoints.clear();
  }
}

// The key file of the API key's cipher: beside the data folder, never in the user's own config.
std::filesystem::path CipherKeyFile(const std::filesystem::path& data_dir) {
  auto dir = std::filesystem::absolute(data_dir).lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();
  return dir.parent_path() / (dir.filename().string() + ".secret.key");
}

int Main(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!options) {
    std::cerr << "test-host: " << options.error().text() << "\n";
    return 2;
  }
  Json overrides = Json::object();
  if (options->config_file) {
    auto read = ReadConfigOverrides(*options->config_file);
    if (!read) {
      std::cerr << "test-host: " << read.error().text() << "\n";
      return 2;
    }
    overrides = std::move(*read);
  }
  log::InitFromEnvironment();

  auto context = config::BuildAppContext(config::BuiltinAssets(), BuildValuesFor(overrides));
  if (!context) {
    std::cerr << "test-host: " << context.error().text() << "\n";
    return 101;
  }
  ApplyUpdateEndpoint(*context, overrides);

  LineWriter out;  // outlives the program and the devices: their threads may still write
  const bool print_events = options->stdio;

  // The microphone, clipboard, keyboard and foreground window are fakes; --audio-wav feeds the
  // microphone, which otherwise opens but hears nothing; --no-microphone takes it away.
  testing::FakeDevices fakes;
  if (options->audio_wav) {
    auto wav = testing::MakeWavAudioSource(*options->audio_wav);
    if (!wav) {
      std::cerr << "test-host: --audio-wav: " << wav.error().text() << "\n";
      return 2;
    }
    // A recording's stream has been handed the whole file: what a test waits for before it
    // stops a dictation that should hold all of it.
    (*wav)->OnFeedPlayed([&out, print_events](int stream, std::size_t frames) {
      if (print_events) {
        out.Write(Json{{"microphone", "played"}, {"stream", stream}, {"frames", frames}});
      }
    });
    fakes.audio = *wav;
    fakes.devices.audio = *wav;
  }
  if (options->no_microphone) fakes.audio->SetBehaviour({.has_device = false});
  if (options->fake_whisper) {
    if (auto installed = InstallStandInRecogniser(options->data_dir, *options->fake_whisper);
        !installed) {
      std::cerr << "test-host: --fake-whisper: " << installed.error().text() << "\n";
      return 2;
    }
  }

  // The program itself, over the headless platform: the same assembly and setup hook as the
  // desktop's, with the host's stand-ins for the system's places and devices.
  app::PlatformParts parts;
  auto owned_platform = std::make_unique<shell::HeadlessPlatform>();
  shell::HeadlessPlatform& platform = *owned_platform;
  parts.platform = std::move(owned_platform);
  shortcut::ManualShortcuts* shortcuts = nullptr;
  parts.open_shortcuts =
      [&shortcuts](
          shortcut::ShortcutHandler handler) -> std::unique_ptr<shortcut::GlobalShortcuts> {
    auto manual = std::make_unique<shortcut::ManualShortcuts>(std::move(handler));
    shortcuts = manual.get();
    return manual;
  };
  const auto data_dir = std::filesystem::absolute(options->data_dir);
  parts.data_dir = data_dir;
  // The autostart entry never goes to the user's own session: autostartDir, else a folder in
  // the data directory.
  parts.autostart_dir =
      overrides.contains("autostartDir")
          ? std::filesystem::absolute(overrides["autostartDir"].get<std::string>())
          : data_dir / "autostart";
  parts.api_key_cipher = std::make_unique<database::SecretBoxCipher>(CipherKeyFile(data_dir));
  parts.devices = &fakes.devices;
  parts.downloads = whisper::DownloadSources::WithOverrides(overrides);
  auto account_backend =
      account::BackendConfig::WithOverrides(account::BackendConfig::FromBuild(), overrides);
  if (!account_backend) {
    std::cerr << "test-host: " << account_backend.error().text() << "\n";
    return 2;
  }
  parts.account_backend = std::move(*account_backend);

  std::vector<std::string> launch_args{"talvex"};
  launch_args.insert(launch_args.end(), options->launch_args.begin(), options->launch_args.end());
  app::Program program(std::move(parts),
                       shell::LaunchInfo{launch_args, std::filesystem::current_path().string()});
  shell::Shell& shell = program.shell();
  // An installed update replaces the program "talvex" in updateInstallDir, else in DIR/install:
  // never the host's own files.
  program.handle().updates->target = update::InstallTarget{
      .dir = overrides.contains("updateInstallDir")
                 ? std::filesystem::absolute(overrides["updateInstallDir"].get<std::string>())
                 : data_dir / "install",
      .program = "talvex"};

  shell.SetEventTap([&out, print_events](std::string_view event, const Json& payload, bool) {
    if (print_events) out.Write(Json{{"event", event}, {"payload", payload}});
  });

  auto first = program.Build(std::move(*context));
  if (!first.has_value()) {
    std::cerr << "test-host: " << first.error().text() << "\n";
    return 1;
  }
  if (!*first) return 0;

  Host host(shell, platform, shortcuts, &fakes);
  std::unique_ptr<HttpTransport> http;
  if (options->listen_port) {
    std::string token = RandomToken();
    http = std::make_unique<HttpTransport>(host, shell, platform, token);
    auto port = http->Start(*options->listen_port);
    if (!port) {
      std::cerr << "test-host: " << port.error().text() << "\n";
      return 1;
    }
    out.Write(Json{{"listen", fmt::format("http://127.0.0.1:{}", *port)}, {"token", token}});
  }
  if (auto launched = shell.Launch(); !launched) {
    std::cerr << "test-host: setup failed: " << launched.error().text() << "\n";
    if (http) http->Stop();
    return 1;
  }

  out.WriteText("READY");

  std::atomic<bool> stop{false};
  std::thread reader;
  if (options->stdio) reader = std::thread([&] { ReadStdin(host, out, shell, stop); });
  shell.Run();
  stop = true;
  if (http) http->Stop();
  if (reader.joinable()) reader.join();
  // The program's destruction ends the update loop and lets the commands and tasks finish.
  return platform.ExitCode().value_or(0);
}

}  // namespace
}  // namespace talvex::test_host

// NOLINTNEXTLINE(bugprone-exception-escape): an escaping exception ends the run with its message
int main(int argc, char** argv) { return talvex::test_host::Main(argc, argv); }
