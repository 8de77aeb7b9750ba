// Shell: the neutral front door of the program's web-view shell.
//
// It owns a Platform (GTK + WebKit in the program, HeadlessPlatform in tests and the test host)
// and does the shared work for it: the page bridge (message parsing, the origin check, the
// permission check, the shell's own "plugin:" commands, handing program commands to the
// program's handler), the event registry and delivery, and the hop to the main thread.
//
// How to use it (the program's Run and the test host do exactly this):
//
// clang-format off
//   shell::Shell shell(std::make_unique<shell::HeadlessPlatform>(), launch);  // or MakeGtkPlatform
//   shell.SetCommandHandler(
//       [&](shell::CommandCall call) { return dispatcher.Dispatch(std::move(call)); });
//   shell.SetSetupHook([&](shell::Shell& s) -> Result<void> { ...; return Ok(); });
//   shell.SetWindowEventHandler(...);
//   shell.SetSecondInstanceHandler(...);
//   ASSIGN_OR_RETURN(bool first, shell.Build(std::move(context)));
//   if (!first) return 0;             // handed to the running process
//   RETURN_IF_ERROR(shell.Launch());  // creates the configured windows, runs the setup hook
//   shell.Run();                      // the main loop, until Quit()
// clang-format on
//
// A page call enters through HandlePageMessage (the raw bridge message, as the WebKit handler
// receives it) or HandlePageCall (already split into name and arguments, as the test host's
// transports receive it); both run on the main thread and answer exactly once on the main thread.
// Every answer and every event delivery to the pages passes through one FIFO queue drained on the
// main thread, so what one thread sends reaches a page in the order it was sent.
//
// A program command's answer function (the platform's reply to the page, behind which the GTK
// platform keeps WebKit's reply object) stays in a main-thread table under the call's id. The
// Reply handed to the program carries only that id: answered or dropped on the command thread or
// a task, it posts the id with the answer, and the table entry is answered and released on the
// main thread. Nothing the command side holds, keeps or drops reaches a platform object.
//
// Thread rules are checked (base/thread_checker.h): a "main thread only" entry called elsewhere
// ends the process with the function's name, in every build but the release one.
//
// Events: Emit (any thread) reaches every page listener of the event (registered by the page with
// plugin:event|listen) and every program listener (Listen). Events that pages emit reach page
// listeners only. SetEventTap sees every emission (the test host prints them).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "base/thread_checker.h"
#include "config/app_config.h"
#include "shell/command_call.h"
#include "shell/page_listeners.h"
#include "shell/platform.h"

namespace talvex::shell {

// How long a thread waits for the main thread's answer before it gives up.
inline constexpr std::chrono::milliseconds kMainThreadBound{10000};

class Shell final : public EventSink, private PlatformDelegate {
 public:
  using ListenerId = std::uint64_t;
  using ProgramListener = std::function<void(const Json& payload)>;
  // Sees every emitted event; from_page is true for events a page emitted. Any thread.
  using EventTap = std::function<void(std::string_view event, const Json& payload, bool from_page)>;
  // The program's command handler: true when the name is a program command (the call is then
  // answered through its Reply), false when it is not (nothing was sent; the shell answers
  // "Command {} not found"). Runs on the main thread and must not block.
  using CommandHandler = std::function<bool(CommandCall)>;
  using SetupHook = std::function<Result<void>(Shell&)>;
  using WindowEventHandler = std::function<void(Shell&, WindowEvent&)>;
  using SecondInstanceHandler = std::function<void(Shell&, const LaunchInfo&)>;
  // A window's page starts loading a new document (its first, a navigation or a reload). Main
  // thread; must not block.
  using PageLoadHandler = std::function<void(std::string_view label)>;
  // Answers one page call: ok with the value, or not ok with the error text as a JSON string.
  using Respond = std::function<void(bool ok, Json value)>;

  Shell(std::unique_ptr<Platform> platform, LaunchInfo launch);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Handlers; set before Build.
  void SetCommandHandler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void SetSetupHook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void SetWindowEventHandler(WindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
  }
  void SetSecondInstanceHandler(SecondInstanceHandler handler) {
    second_instance_handler_ = std::move(handler);
  }
  void SetEventTap(EventTap tap) { event_tap_ = std::move(tap); }
  void SetPageLoadHandler(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }

  // Main thread. Takes the context, claims the single instance (false: this launch was handed to
  // the running process and should end with status 0) and starts the platform.
  [[nodiscard]] Result<bool> Build(config::AppContext context);
  // The single-instance claim of Build, with later launches handed to the second-instance
  // handler. Build makes it; it is made again after it was given up for a restart that did not
  // happen. False: another process holds the claim. Any thread.
  [[nodiscard]] Result<bool> ClaimSingleInstance();
  // Main thread. Creates every configured window marked `create`, then runs the setup hook once.
  // An error is fatal to the caller.
  [[nodiscard]] Result<void> Launch();
  // Main thread. Runs the main loop until Quit.
  void Run();
  // Any thread.
  void Quit();
  // Any thread. Ends the process at once with `code` (see Platform::ExitProcess).
  void ExitProcess(int code);

  // EventSink. Any thread; never blocks on the pages. An invalid event name is dropped.
  void Emit(std::string_view event, const Json& payload) override;
  // The program's own listeners of the events it emits, called on the emitting thread. Any
  // thread.
  ListenerId Listen(std::string event, ProgramListener listener);

  // Any thread. Runs `task` on the main thread, after everything posted before it.
  void PostToMain(std::function<void()> task);
  // Any thread. Runs `fn` on the main thread and waits up to `bound` for its value; on the main
  // thread it runs at once. Nothing when the bound passed (the task may still run later).
  template <typename T>
  std::optional<T> CallOnMain(std::function<T()> fn,
                              std::chrono::milliseconds bound = kMainThreadBound);
  bool OnMainThread() const { return platform_->OnMainThread(); }

  // Windows. WithWindow posts `op` for the window `label` (nothing when it does not exist) and
  // returns at once. The others wait for the main thread with the bound above. Any thread.
  void WithWindow(std::string label, std::function<void(PlatformWindow&)> op);
  bool HasWindow(std::string_view label);
  [[nodiscard]] Result<void> CreateWindow(const config::WindowConfig& config);
  std::optional<MonitorInfo> PrimaryMonitor();
  [[nodiscard]] Result<void> CreateTray(TrayConfig tray);

  // Deep links of a launch: when `args` is a deep link of the configured schemes, emits
  // "deep-link://new-url" with the JSON array of its URLs. Any thread.
  void HandleDeepLinkArgs(const std::vector<std::string>& args);

  // Page entry points. Main thread only.
  void HandlePageMessage(std::string_view label, std::string_view message,
                         std::function<void(std::string envelope)> respond);
  void HandlePageCall(std::string_view label, std::string cmd, Json args, Respond respond);

  const config::AppContext& context() const { return context_; }
  const LaunchInfo& launch() const { return launch_; }
  Platform& platform() { return *platform_; }

 private:
  // PlatformDelegate
  void OnPageMessage(std::string_view label, std::string_view message,
                     std::function<void(std::string envelope)> respond) override;
  void OnPageLoadStarted(std::string_view label) override;
  void OnExternalNavigation(std::string_view label, std::string_view uri) override;
  void OnWindowEvent(WindowEvent& event) override;

  void DrainMainQueue();
  // Answers the program call `id` from the table and releases its entry; nothing when it was
  // answered already. Main thread only.
  void AnswerProgramCall(std::uint64_t id, bool ok, Json value);
  void DeliverToPages(const std::string& event, const std::string& payload_json,
                      const EventTarget& target);
  void CallProgram(std::string_view label, const std::string& cmd, Json args, Respond respond);
  void RequestClose(const std::string& label);

  // The shell's own commands (shell_commands.cc). `respond` may be called later.
  void RunShellCommand(std::string_view label, const std::string& cmd, const Json& args,
                       Respond respond);
  void RunEventCommand(std::string_view label, std::string_view command, const Json& args,
                       Respond& respond);
  void RunWindowCommand(std::string_view label, std::string_view command, const Json& args,
                        Respond& respond);
  void RunDialogCommand(std::string_view label, std::string_view command, const Json& args,
                        Respond& respond);
  void RunOpenCommand(std::string_view command, const Json& args, Respond& respond);
  bool RunAppCommand(std::string_view command, Respond& respond);

  std::unique_ptr<Platform> platform_;
  LaunchInfo launch_;
  config::AppContext context_;
  std::optional<std::vector<std::string>> launch_deep_links_;

  CommandHandler command_handler_;
  SetupHook setup_hook_;
  WindowEventHandler window_event_handler_;
  SecondInstanceHandler second_instance_handler_;
  EventTap event_tap_;
  PageLoadHandler page_load_handler_;

  struct MainQueue {
    std::deque<std::function<void()>> tasks;
    bool drain_scheduled = false;
  };
  Guarded<MainQueue> main_queue_;

  struct ProgramListenerEntry {
    std::string event;
    std::shared_ptr<ProgramListener> listener;
  };
  Guarded<std::map<ListenerId, ProgramListenerEntry>> program_listeners_;
  std::atomic<ListenerId> next_program_listener_{1};

  PageListeners page_listeners_;  // main thread only

  // The program calls that wait for their answer, by call id. Main thread only.
  std::map<std::uint64_t, Respond> pending_calls_;
  std::uint64_t next_call_id_ = 1;  // main thread only
};

template <typename T>
std::optional<T> Shell::CallOnMain(std::function<T()> fn, std::chrono::milliseconds bound) {
  if (OnMainThread()) return fn();
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  PostToMain([state, fn = std::move(fn)] {
    std::optional<T> value;
    try {
      value.emplace(fn());
    } catch (...) {
      // answered as nothing
    }
    std::lock_guard lock(state->mutex);
    state->value = std::move(value);
    state->finished = true;
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->done.wait_for(lock, bound, [&] { return state->finished; });
  return std::move(state->value);
}

}  // namespace talvex::shell
