// The shell's own cost per page call and per event, without the web view and without the
// program's dispatcher: parsing the message, the origin and permission checks, the hand-over to
// a command handler that answers at once, the envelope, and the main-thread queue.
#include <benchmark/benchmark.h>

#include <memory>

#include "config/app_config.h"
#include "shell/headless_platform.h"
#include "shell/shell.h"

namespace talvex::shell {
namespace {

// Builds and launches a whole shell over the headless platform, so each benchmark makes one Rig
// before its loop and start-up stays out of the timing. The handler resolves "noop" with null
// before it returns and declines any other name.
struct Rig {
  Rig() {
    auto owned = std::make_unique<HeadlessPlatform>();
    // Taken before the move below, which leaves `owned` empty; the shell then owns the platform,
    // so this pointer is good only while `shell` lives.
    platform = owned.get();
    shell = std::make_unique<Shell>(std::move(owned), LaunchInfo{{"talvex"}, "/"});
    shell->SetCommandHandler([](const CommandCall& call) {
      if (call.name != "noop") return false;
      call.reply.Resolve(nullptr);
      return true;
    });
    // Static, so the table outlives this constructor.
    static const config::EmbeddedAssetTable kEmpty;
    auto context = config::BuildAppContext(kEmpty, config::BuildValues{"http://127.0.0.1:9", ""});
    (void)shell->Build(std::move(*context));
    (void)shell->Launch();
  }
  HeadlessPlatform* platform;
  std::unique_ptr<Shell> shell;
};

void BM_ProgramCommandThroughTheBridge(benchmark::State& state) {
  Rig rig;
  int answered = 0;
  for (auto _ : state) {
    rig.shell->HandlePageMessage("main", R"({"cmd":"noop","args":{}})",
                                 [&](const std::string&) { ++answered; });
    // Draining inside the loop counts the queued work in the same iteration as its call and leaves
    // none for the next.
    rig.platform->RunUntilIdle();
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_ProgramCommandThroughTheBridge);

void BM_ShellCommandThroughTheBridge(benchmark::State& state) {
  Rig rig;
  int answered = 0;
  for (auto _ : state) {
    // The Rig's handler declines this name, so an answer cannot come from there.
    rig.shell->HandlePageMessage("main",
                                 R"({"cmd":"plugin:window|is_maximized","args":{"label":"main"}})",
                                 [&](const std::string&) { ++answered; });
    rig.platform->RunUntilIdle();
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_ShellCommandThroughTheBridge);

void BM_EventToTwoPages(benchmark::State& state) {
  Rig rig;
  for (const char* label : {"main", "main"}) {
    rig.shell->HandlePageCall(
        label, "plugin:event|listen",
        Json{{"event", "recording_event"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
        [](bool, const Json&) {});
  }
  // Finishes what the listen calls queued before the timing starts.
  rig.platform->RunUntilIdle();
  // Built once, so the loop does not time its construction.
  Json payload{{"event_type", "completed"}, {"text", "hello world"}, {"error", nullptr}};
  for (auto _ : state) {
    rig.shell->Emit("recording_event", payload);
    rig.platform->RunUntilIdle();
    // Keeps deliveries from piling up over the iterations; the clearing itself is timed too.
    rig.platform->ClearDeliveries();
  }
}
BENCHMARK(BM_EventToTwoPages);

}  // namespace
}  // namespace talvex::shell

BENCHMARK_MAIN();
