// test-host: the program's back end (state, dispatcher, command table, shell with its permission
// check and event registry) on the headless shell backend, driven by JSON lines on standard
// input and output and, with --listen, by pages over loopback HTTP. See README.md.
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

#include "app/account_setup.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_setup.h"
#include "app/hotkeys.h"
#include "app/store_setup.h"
#include "app/window_handlers.h"
#include "autostart/autostart.h"
#include "app/dispatcher.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/serial_executor.h"
#include "base/task_pool.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "database/api_key_cipher.h"
#include "host.h"
#include "http_transport.h"
#include "line_writer.h"
#include "options.h"
#include "shell/headless_backend.h"
#include "shell/shell.h"
#include "support/fake_devices.h"
#include "shortcut/global_shortcuts.h"
#include "whisper/downloads.h"

namespace talvex::test_host {
namespace {

using app::PrecreateOverlay;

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
      host.HandleLine(line, [&out, outstanding](Json answer) {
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
  if (overrides.contains("backendUrl")) values.backend_url = overrides["backendUrl"].get<std::string>();
  if (overrides.contains("updatePubkey")) values.update_pubkey = overrides["updatePubkey"].get<std::string>();
  return values;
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
  if (auto made = paths::EnsurePrivateDirectory(options->data_dir); !made) {
    std::cerr << "test-host: " << made.error().text() << "\n";
    return 2;
  }
  paths::SetDataDirOverride(std::filesystem::absolute(options->data_dir));
  // The autostart entry never goes to the user's own session: autostartDir, else a folder in
  // the data directory.
  autostart::SetAutostartDirOverride(overrides.contains("autostartDir")
                                         ? std::filesystem::absolute(overrides["autostartDir"].get<std::string>())
                                         : std::filesystem::absolute(options->data_dir) / "autostart");
  log::InitFromEnvironment();

  auto context = config::BuildAppContext(config::BuiltinAssets(), BuildValuesFor(overrides));
  if (!context) {
    std::cerr << "test-host: " << context.error().text() << "\n";
    return 101;
  }

  LineWriter out;
  auto owned_backend = std::make_unique<shell::HeadlessBackend>();
  shell::HeadlessBackend& platform = *owned_backend;
  std::vector<std::string> launch_args{"talvex"};
  launch_args.insert(launch_args.end(), options->launch_args.begin(), options->launch_args.end());
  shell::Shell shell(std::move(owned_backend),
                     shell::LaunchInfo{launch_args, std::filesystem::current_path().string()});

  SerialExecutor command_thread("commands", /*start_held=*/true);
  TaskPool tasks;
  app::CommandRegistry registry = app::BuildCommandRegistry();
  app::Dispatcher dispatcher(registry, command_thread, tasks);
  app::AppState state;
  auto backend = account::BackendConfig::WithOverrides(state.backend, overrides);
  if (!backend) {
    std::cerr << "test-host: " << backend.error().text() << "\n";
    return 2;
  }
  state.backend = std::move(*backend);
  // The API key's cipher key sits beside the host's data folder, never in the user's own config.
  auto data_dir = std::filesystem::absolute(options->data_dir).lexically_normal();
  if (data_dir.filename().empty()) data_dir = data_dir.parent_path();
  database::SecretBoxCipher api_key_cipher(data_dir.parent_path() / (data_dir.filename().string() + ".secret.key"));
  state.api_key_cipher = &api_key_cipher;
  app::AppHandle handle{&shell, &tasks, &shell, nullptr};
  // The microphone, clipboard, keyboard and foreground window are fakes; --audio-wav feeds the
  // microphone, which otherwise opens but hears nothing.
  testing::FakeDevices fakes;
  if (options->audio_wav) {
    auto wav = testing::MakeWavAudioSource(*options->audio_wav);
    if (!wav) {
      std::cerr << "test-host: --audio-wav: " << wav.error().text() << "\n";
      return 2;
    }
    fakes.audio = *wav;
    fakes.devices.audio = *wav;
  }
  handle.devices = &fakes.devices;
  const whisper::DownloadSources downloads = whisper::DownloadSources::WithOverrides(overrides);
  handle.downloads = &downloads;

  shortcut::ManualShortcuts shortcuts([&shell, &state](const shortcut::Shortcut& fired, shortcut::ShortcutState how) {
    app::HandleShortcutEvent(shell, state, fired, how);
  });
  handle.shortcuts = &shortcuts;

  const bool print_events = options->stdio;
  shell.SetEventTap([&out, print_events](std::string_view event, const Json& payload, bool) {
    if (print_events) out.Write(Json{{"event", event}, {"payload", payload}});
  });
  shell.SetCommandHandler([&dispatcher](shell::CommandCall call) { return dispatcher.Dispatch(std::move(call)); });
  shell.SetWindowEventHandler(app::HandleWindowEvent);
  shell.SetSecondInstanceHandler(app::HandleSecondInstance);
  shell.SetSetupHook([&](shell::Shell& s) -> Result<void> {
    handle.context = &s.context();
    RETURN_IF_ERROR(app::OpenStore(s, state));
    RETURN_IF_ERROR(app::LoadStoredSession(state));
    app::ListenForDeepLinks(s, state, handle);
    dispatcher.SetState(&state);
    dispatcher.SetHandle(&handle);
    // The start-up's shortcut steps, with the default chords until settings are stored.
    const app::HotkeyTexts texts{std::string(app::kDefaultToggleHotkey), std::string(app::kDefaultPushToTalkHotkey)};
    shortcut::HotkeyState hotkeys = app::ParseStartupHotkeys(s, texts);
    *state.hotkeys.Lock() = hotkeys;
    RETURN_IF_ERROR(app::BuildTray(s));
    app::RegisterStartupHotkeys(s, shortcuts, hotkeys, texts);
    app::SyncAutostart(s, app::AutoStartWished(std::nullopt));  // no stored setting yet: off
    app::HideMainWhenMinimized(s, s, s.launch().args);
    PrecreateOverlay(handle);
    command_thread.Release();
    return Ok();
  });

  Host host(shell, platform, &shortcuts, &fakes);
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
  auto first = shell.Build(std::move(*context));
  if (!first) {
    std::cerr << "test-host: " << first.error().text() << "\n";
    return 1;
  }
  if (!*first) return 0;
  if (auto launched = shell.Launch(); !launched) {
    std::cerr << "test-host: setup failed: " << launched.error().text() << "\n";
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
  tasks.WaitIdle();
  command_thread.WaitIdle();
  return platform.ExitCode().value_or(0);
}

}  // namespace
}  // namespace talvex::test_host

int main(int argc, char** argv) { return talvex::test_host::Main(argc, argv); }
