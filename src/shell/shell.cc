/*
 * Connects the platform's windows with the program: it starts both up, spreads events and answers
 * the calls that pages make. Build has to succeed with true before Launch makes the windows, and
 * Run then blocks in the platform's loop. Work from other threads passes through main_queue_,
 * which one wake of the main loop drains in order. A page's message is parsed, authorized and
 * given either to a built-in command or to the program's handler. Its answer returns through the
 * same queue, so it stays behind events emitted earlier.
 */
#include "shell/shell.h"

#include <fmt/format.h>

#include <utility>

#include "base/events.h"
#include "base/log.h"
#include "config/permissions.h"

namespace talvex::shell {
namespace {

// The value goes under "value" for a success and under "error" for a failure: true with 5 gives an
// object whose "ok" is true and whose "value" is 5.
std::string Envelope(bool ok, const Json& value) {
  Json envelope = Json::object();
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = value;
  return DumpJson(envelope);
}

std::string NotFound(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }
std::string NotAllowed(std::string_view cmd) {
  return fmt::format("Command {} not allowed by ACL", cmd);
}

}  // namespace

// The main-thread rule of this file's entries.
#define TALVEX_CHECK_MAIN_THREAD() TALVEX_CHECK_ON_THREAD(OnMainThread(), "the main thread")

bool IsAppUri(std::string_view uri) { return uri.starts_with(kAppUrlPrefix); }

// Leading slashes are dropped, so "/index.html" and "index.html" give the same address. An empty
// string gives the bare prefix.
std::string AppUrlFor(std::string_view configured_url) {
  while (configured_url.starts_with('/')) configured_url.remove_prefix(1);
  return std::string(kAppUrlPrefix) + std::string(configured_url);
}

Shell::Shell(std::unique_ptr<Platform> platform, LaunchInfo launch)
    : platform_(std::move(platform)), launch_(std::move(launch)) {}

// The calls still waiting are released here, with the platform still there to answer them.
Shell::~Shell() { TALVEX_CHECK_MAIN_THREAD(); }

// The callback does no work of its own beyond posting to the main thread, whichever thread it is
// called on. The handler is looked up when the posted task runs, so one set after the claim is
// still used.
Result<bool> Shell::ClaimSingleInstance() {
  return platform_->single_instance().Claim(context_.config.identifier, launch_,
                                            [this](LaunchInfo second) {
                                              PostToMain([this, second = std::move(second)] {
                                                if (second_instance_handler_)
                                                  second_instance_handler_(*this, second);
                                              });
                                            });
}

Result<bool> Shell::Build(config::AppContext context) {
  TALVEX_CHECK_MAIN_THREAD();
  // Stored first, since the claim reads the identifier from context_ and the platform is then
  // given a reference to this member rather than to the argument.
  context_ = std::move(context);
  launch_deep_links_ = config::DeepLinksOfLaunch(context_.config.deep_link, launch_.args);
  ASSIGN_OR_RETURN(bool first, ClaimSingleInstance());
  // False is not an error: Claim did not make this process the first instance. The platform has
  // not been started then, so Launch and Run must not follow.
  if (!first) return false;
  RETURN_IF_ERROR(platform_->Start(*this, context_));
  return true;
}

Result<void> Shell::Launch() {
  TALVEX_CHECK_MAIN_THREAD();
  for (const config::WindowConfig& window : context_.config.windows) {
    // Such a window is only described in the configuration; it can be made later through
    // CreateWindow.
    if (!window.create) continue;
    auto created = platform_->CreateWindow(window);
    if (!created) return tl::unexpected(created.error());
  }
  // Runs after the configured windows exist, so the hook can look them up. An error it returns is
  // passed on unchanged, and an exception becomes an error as well.
  if (setup_hook_) {
    try {
      RETURN_IF_ERROR(setup_hook_(*this));
    } catch (const std::exception& e) {
      return Fail("setup hook failed: {}", e.what());
    } catch (...) {
      return Fail("setup hook failed");
    }
  }
  return Ok();
}

void Shell::Run() {
  TALVEX_CHECK_MAIN_THREAD();
  platform_->RunLoop();
}
void Shell::Quit() { platform_->QuitLoop(); }
void Shell::ExitProcess(int code) { platform_->ExitProcess(code); }

// ---- main-thread queue --------------------------------------------------------------------

void Shell::PostToMain(std::function<void()> task) {
  bool wake = false;
  {
    auto queue = main_queue_.Lock();
    queue->tasks.push_back(std::move(task));
    // One wake is enough for all tasks posted until the queue is found empty: three posts before
    // the drain starts cause one wake and one batch of three. Whoever turns the flag on does the
    // waking.
    if (!queue->drain_scheduled) {
      queue->drain_scheduled = true;
      wake = true;
    }
  }
  // Called after the lock is released, so no platform code runs while the queue is locked.
  if (wake) platform_->WakeMain([this] { DrainMainQueue(); });
}

void Shell::DrainMainQueue() {
  TALVEX_CHECK_MAIN_THREAD();
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      auto queue = main_queue_.Lock();
      // The empty test and the clearing of the flag share one lock. Were they apart, a task posted
      // in between would see the flag still set, wake nobody and stay in the queue.
      if (queue->tasks.empty()) {
        queue->drain_scheduled = false;
        return;
      }
      // Takes the whole queue so that the tasks run unlocked and may post more. Those land in the
      // emptied queue and are picked up by the next round, after this batch.
      batch.swap(queue->tasks);
    }
    for (auto& task : batch) {
      // Caught per task, so a failing one does not take the rest of its batch with it.
      try {
        task();
      } catch (const std::exception& e) {
        log::Console(log::kMain).error("main-thread task failed: {}", e.what());
      } catch (...) {
        log::Console(log::kMain).error("main-thread task failed");
      }
    }
  }
}

// ---- events -------------------------------------------------------------------------------

void Shell::Emit(std::string_view event, const Json& payload) {
  try {
    // An event with an invalid name is dropped silently, before the tap sees it.
    if (!IsValidEventName(event)) return;
    if (event_tap_) event_tap_(event, payload, false);
    // The matching listeners are copied out under the lock and called after it is released. A
    // listener may thus call Listen or Emit itself without a deadlock, and the shared pointers
    // keep each one alive during its call.
    std::vector<std::shared_ptr<ProgramListener>> listeners;
    {
      auto registered = program_listeners_.Lock();
      for (const auto& [id, entry] : *registered) {
        if (entry.event == event) listeners.push_back(entry.listener);
      }
    }
    // The payload becomes text now, so the task shares no JSON with the caller. It is queued
    // before the program's listeners run, so pages get this event ahead of those that a listener
    // emits in turn.
    PostToMain([this, name = std::string(event), text = DumpJson(payload)] {
      DeliverToPages(name, text, EventTarget{});
    });
    // Program listeners run at once on the emitting thread, while the pages wait for the main
    // loop. One that throws does not stop the next.
    for (const auto& listener : listeners) {
      try {
        (*listener)(payload);
      } catch (const std::exception& e) {
        log::Console(log::kMain).error("listener of {} failed: {}", event, e.what());
      } catch (...) {
        log::Console(log::kMain).error("listener of {} failed", event);
      }
    }
  } catch (...) {
    // An event that cannot be emitted is dropped.
  }
}

Shell::ListenerId Shell::Listen(std::string event, ProgramListener listener) {
  ListenerId id = next_program_listener_++;
  program_listeners_.Lock()->emplace(
      id, ProgramListenerEntry{std::move(event),
                               std::make_shared<ProgramListener>(std::move(listener))});
  return id;
}

void Shell::DeliverToPages(const std::string& event, const std::string& payload_json,
                           const EventTarget& target) {
  TALVEX_CHECK_MAIN_THREAD();
  // Dumping the name quotes and escapes it, while the payload is inserted as it stands and must be
  // JSON already. Event "tick" with payload 1 for listener 7 gives
  // {"event":"tick","id":7,"payload":1}.
  std::string name_json = DumpJson(Json(event));
  for (const PageDelivery& delivery : page_listeners_.Match(event, target)) {
    PlatformWindow* window = platform_->FindWindow(delivery.page_label);
    // Since the listener registered, the window may have gone or moved to an address outside the
    // app, which must not receive the program's events.
    if (!window || !IsAppUri(window->CurrentUri())) continue;
    std::string data = fmt::format(R"({{"event":{},"id":{},"payload":{}}})", name_json,
                                   delivery.listener_id, payload_json);
    window->DeliverToPage(delivery.handler, data);
  }
}

void Shell::HandleDeepLinkArgs(const std::vector<std::string>& args) {
  auto urls = config::DeepLinksOfLaunch(context_.config.deep_link, args);
  if (!urls) return;
  Emit(events::kDeepLinkNewUrl, Json(*urls));
}

// ---- windows ------------------------------------------------------------------------------

void Shell::WithWindow(std::string label, std::function<void(PlatformWindow&)> op) {
  // The label is resolved when the task runs, so a window destroyed in the meantime just means
  // that `op` is not called.
  PostToMain([this, label = std::move(label), op = std::move(op)] {
    if (PlatformWindow* window = platform_->FindWindow(label)) op(*window);
  });
}

bool Shell::HasWindow(std::string_view label) {
  // With no answer from the main thread, the window counts as missing.
  return CallOnMain<bool>(
             [this, label = std::string(label)] { return platform_->FindWindow(label) != nullptr; })
      .value_or(false);
}

Result<void> Shell::CreateWindow(const config::WindowConfig& config) {
  // Two results are nested: the outer one is empty when the main thread gave no answer, the inner
  // one is the platform's own outcome. The configuration is copied into the task, and the window
  // pointer is left behind because it belongs to the main thread.
  auto created = CallOnMain<Result<void>>([this, config]() -> Result<void> {
    auto window = platform_->CreateWindow(config);
    if (!window) return tl::unexpected(window.error());
    return Ok();
  });
  if (!created) return Fail("the main thread did not answer");
  return *created;
}

std::optional<MonitorInfo> Shell::PrimaryMonitor() {
  auto monitor =
      CallOnMain<std::optional<MonitorInfo>>([this] { return platform_->PrimaryMonitor(); });
  // No answer and no monitor look the same to the caller.
  return monitor ? *monitor : std::nullopt;
}

Result<void> Shell::CreateTray(TrayConfig tray) {
  auto created = CallOnMain<Result<void>>(
      [this, tray = std::move(tray)] { return platform_->CreateTray(tray); });
  if (!created) return Fail("the main thread did not answer");
  return *created;
}

void Shell::RequestClose(const std::string& label) {
  TALVEX_CHECK_MAIN_THREAD();
  WindowEvent event{label, WindowEventKind::kCloseRequested};
  OnWindowEvent(event);
  if (!event.close_prevented) {
    // Looked up after the handler has run, since the handler may have destroyed the window itself.
    if (PlatformWindow* window = platform_->FindWindow(label)) window->Destroy();
  }
}

// ---- platform reports ----------------------------------------------------------------------

void Shell::OnPageMessage(std::string_view label, std::string_view message,
                          std::function<void(std::string envelope)> respond) {
  TALVEX_CHECK_MAIN_THREAD();
  HandlePageMessage(label, message, std::move(respond));
}

void Shell::OnPageLoadStarted(std::string_view label) {
  TALVEX_CHECK_MAIN_THREAD();
  // The registered handlers belong to the script of the page being replaced. They go before the
  // load handler runs, so an event it emits cannot reach them.
  page_listeners_.DropPage(label);
  if (page_load_handler_) page_load_handler_(label);
}

void Shell::OnExternalNavigation(std::string_view, std::string_view uri) {
  TALVEX_CHECK_MAIN_THREAD();
  // A result here is a reason not to open the address, and the request ends without a log line.
  if (config::CheckOpenTarget(uri)) return;
  auto opened = platform_->OpenExternal(std::string(uri));
  if (!opened) log::Console(log::kMain).error("Failed to open a link: {}", opened.error().text());
}

void Shell::OnWindowEvent(WindowEvent& event) {
  TALVEX_CHECK_MAIN_THREAD();
  // Done before the test for a handler, so the listeners of a destroyed window are removed even
  // when the program set none.
  if (event.kind == WindowEventKind::kDestroyed) page_listeners_.DropPage(event.label);
  if (!window_event_handler_) return;
  try {
    window_event_handler_(*this, event);
  } catch (...) {
    log::Console(log::kMain).error("window-event handler failed");
  }
}

// ---- the page bridge ----------------------------------------------------------------------

void Shell::HandlePageMessage(std::string_view label, std::string_view message,
                              std::function<void(std::string envelope)> respond) {
  TALVEX_CHECK_MAIN_THREAD();
  auto answer = [respond = std::move(respond)](bool ok, const Json& value) {
    respond(Envelope(ok, value));
  };
  // Each malformed message is answered with an error, so the page's call fails instead of waiting
  // for a reply.
  auto read = ParseJson(message);
  if (!read) {
    answer(false, "Invalid bridge message: " + read.error().message);
    return;
  }
  Json& parsed = *read;
  if (!parsed.is_object()) {
    answer(false, "Invalid bridge message: expected a JSON object");
    return;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    answer(false, "Invalid bridge message: missing command name");
    return;
  }
  Json args = Json::object();
  // Missing arguments become an empty object. The move empties only the value under "args", so
  // `cmd` still points at its string on the next line.
  if (auto found = parsed.find("args"); found != parsed.end()) args = std::move(*found);
  HandlePageCall(label, cmd->get<std::string>(), std::move(args), std::move(answer));
}

void Shell::HandlePageCall(std::string_view label, std::string cmd, Json args, Respond respond) {
  TALVEX_CHECK_MAIN_THREAD();
  // `raw` answers directly and `queued` answers through the main queue. They share one Respond, so
  // the catch blocks can still answer after `queued` has been moved away or `raw` copied.
  log::Console(log::kMain).trace("page call {} from {}", cmd, label);
  // Every answer goes out through the main-thread queue, behind the events sent before it.
  auto raw = std::make_shared<Respond>(std::move(respond));
  Respond queued = [this, raw](bool ok, Json value) {
    PostToMain([raw, ok, value = std::move(value)]() mutable { (*raw)(ok, std::move(value)); });
  };
  try {
    PlatformWindow* window = platform_->FindWindow(label);
    // The page may have navigated away since it sent the message, so its address is checked again
    // before the command's permissions are.
    if (!window || !IsAppUri(window->CurrentUri())) {
      queued(false, NotAllowed(cmd));
      return;
    }
    auto decision = config::AuthorizeCommand(context_.permissions, cmd, label, label,
                                             config::PageOrigin{true, {}});
    // The decision holds either the text of a refusal, sent to the page as it is, or an Authorized
    // that says who runs the command.
    if (auto* refusal = std::get_if<std::string>(&decision)) {
      queued(false, *refusal);
      return;
    }
    if (std::get<config::Authorized>(decision).shell_command) {
      RunShellCommand(label, cmd, args, std::move(queued));
    } else {
      // Given the direct function because CallProgram posts its answers itself. With `queued` each
      // would pass the queue twice and could fall behind events emitted after it.
      CallProgram(label, cmd, std::move(args), *raw);
    }
  } catch (const std::exception& e) {
    queued(false, fmt::format("Command {} failed: {}", cmd, e.what()));
  } catch (...) {
    queued(false, fmt::format("Command {} failed", cmd));
  }
}

void Shell::CallProgram(std::string_view label, const std::string& cmd, Json args,
                        Respond respond) {
  TALVEX_CHECK_MAIN_THREAD();
  // The table is used here and in AnswerProgramCall, both on the main thread, so it takes no lock.
  const std::uint64_t id = next_call_id_++;
  pending_calls_.emplace(id, std::move(respond));
  // The reply holds the call's id only. Whichever thread answers it, or drops it unanswered
  // (which answers "command was dropped without an answer"), the answer travels to the main
  // thread as the id and a value.
  Reply reply([this, id](bool ok, Json value) {
    PostToMain([this, id, ok, value = std::move(value)]() mutable {
      AnswerProgramCall(id, ok, std::move(value));
    });
  });
  bool handled = false;
  // With no handler set, the call counts as declined. The reply then dies at the end of this
  // method, and the answer it queues finds no entry.
  if (command_handler_) {
    handled =
        command_handler_(CommandCall{cmd, std::move(args), std::string(label), std::move(reply)});
  }
  if (!handled) {
    // A handler that declines dropped its reply unanswered, and that drop is queued already; the
    // page gets the not-found text instead, so the entry leaves the table now.
    auto declined = pending_calls_.extract(id);
    // Posted rather than called, so the refusal keeps its place behind events already queued.
    PostToMain([respond = std::move(declined.mapped()), text = NotFound(cmd)] {
      respond(false, Json(text));
    });
  }
}

void Shell::AnswerProgramCall(std::uint64_t id, bool ok, Json value) {
  TALVEX_CHECK_MAIN_THREAD();
  // The entry is taken out before it is called, so a call is answered once. A second answer, or
  // the dropped reply of a declined call, finds nothing and is ignored.
  auto entry = pending_calls_.extract(id);
  if (entry.empty()) return;
  entry.mapped()(ok, std::move(value));
}

}  // namespace talvex::shell
