/*
 * Takes the process from the console logger to the main loop. Run makes the Program first, then
 * gets the context from a helper thread, which hands its result back through a ContextJob on the
 * waiting caller's stack. Build must succeed before Launch, and Launch before the main loop. A
 * failure on the way goes to stderr and ends the process with status 1, or 101 when the context
 * itself fails.
 */
#include "app/run.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/termination_signals.h"
#include "base/log.h"
#include "config/assets.h"
#include "desktop/window_handlers.h"

namespace talvex::app {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

[[noreturn]] void Fatal(std::string_view message, int status = 1) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(status);
}

// Lent to the thread by pointer; result stays empty until the thread has stored a context or an
// error.
struct ContextJob {
  const config::EmbeddedAssetTable* assets;
  std::optional<Result<config::AppContext>> result;
};

void* BuildContextThread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception leaving a thread's start routine would terminate the process, so it becomes an
  // error that the caller can report.
  try {
    job->result = config::BuildAppContext(*job->assets);
  } catch (const std::exception& e) {
    job->result = Fail("{}", e.what());
  } catch (...) {
    job->result = Fail("unknown failure");
  }
  return nullptr;
}

}  // namespace

config::AppContext BuildContextOnLargeStack(const config::EmbeddedAssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  bool created = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, kContextStack) == 0 &&
                 pthread_create(&thread, &attributes, &BuildContextThread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) Fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "build-context");
  // The job lives in this frame, so the thread must end before it is read or the function returns.
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::string cause = job.result ? job.result->error().text() : "no result";
    Fatal(fmt::format("the generated application context failed during creation: {}", cause), 101);
  }
  return std::move(**job.result);
}

int Run() {
  if (!log::InitFromEnvironment()) Fatal("a console logger is already installed");
  Program program(SystemPlatformParts(), CurrentLaunch());
  config::AppContext context = BuildContextOnLargeStack(config::BuiltinAssets());
  auto first = program.Build(std::move(context));
  if (!first.has_value())
    Fatal(fmt::format("error while building the application: {}", first.error().text()));
  // Leaves before Launch, so a handed-over launch opens no window and runs no setup hook.
  if (!*first) return 0;  // the running instance has this launch now
  auto launched = program.shell().Launch();
  if (!launched) {
    const std::string text =
        fmt::format("error while running the setup hook: {}", launched.error().text());
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Started from a menu or at login, nobody reads the console: say it on the screen too.
    std::string message = launched.error().text();
    if (const auto& path = program.fatal_path())
      message += fmt::format("\n\nFile: {}", path->string());
    program.shell().platform().ShowFatalError("Talvex could not start", message);
    std::exit(1);
  }
  // Set up only after Launch has succeeded; a termination signal then takes the same path as the
  // tray's quit item.
  QuitOnTerminationSignals(
      [&program] { desktop::HandleTrayMenuEvent(program.shell(), desktop::kTrayQuitItem); });
  program.shell().Run();
  return 0;
}

}  // namespace talvex::app
