// Dispatcher overhead per call, in process: argument reading, body call and answer, without the
// thread hop (RunCall) and with it (Dispatch onto the command thread, waiting for the answer).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatcher.h"

namespace talvex::commands {
namespace {

CommandRegistry NoOpRegistry() {
  CommandRegistry registry;
  registry.Bind("get_recording_status",
                [](CommandContext&) -> Result<Json> { return Json(false); });
  registry.Bind("get_transcriptions", [](CommandContext& ctx) -> Result<Json> {
    return Json(ctx.args.OptionalInteger("limit").value_or(50));
  });
  return registry;
}

shell::CommandCall MakeCall(const char* name, Json payload, bool* answered) {
  shell::CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.window_label = "main";
  call.reply = shell::Reply([answered](bool, const Json&) { *answered = true; });
  return call;
}

// A dispatcher over the no-op commands, with its own task pool and command thread.
struct BenchDispatcher {
  BenchDispatcher() { dispatcher.SetState(&app_state); }

  CommandRegistry registry = NoOpRegistry();
  TaskPool pool;
  SerialExecutor command_thread{"bench-commands"};
  runtime::AppState app_state;
  Dispatcher dispatcher{registry, command_thread, pool};
};

// Runs `name` with `payload` on the calling thread, once per iteration.
void RunCallLoop(benchmark::State& state, const char* name, const Json& payload) {
  BenchDispatcher bench;
  const BoundCommand* command = bench.registry.Find(name);
  for (auto _ : state) {
    bool answered = false;
    auto call = MakeCall(name, payload, &answered);
    bench.dispatcher.RunCall(*command, call);
    benchmark::DoNotOptimize(answered);
  }
}

void BM_RunCallNoArguments(benchmark::State& state) {
  RunCallLoop(state, "get_recording_status", Json::object());
}
BENCHMARK(BM_RunCallNoArguments);

void BM_RunCallTwoOptionalIntegers(benchmark::State& state) {
  RunCallLoop(state, "get_transcriptions", {{"limit", 20}, {"offset", 40}});
}
BENCHMARK(BM_RunCallTwoOptionalIntegers);

void BM_DispatchThroughCommandThread(benchmark::State& state) {
  BenchDispatcher bench;
  std::mutex mutex;
  std::condition_variable done;
  for (auto _ : state) {
    bool answered = false;
    shell::CommandCall call;
    call.name = "get_recording_status";
    call.reply = shell::Reply([&](bool, const Json&) {
      std::lock_guard lock(mutex);
      answered = true;
      done.notify_one();
    });
    bench.dispatcher.Dispatch(std::move(call));
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered; });
  }
}
BENCHMARK(BM_DispatchThroughCommandThread);

}  // namespace
}  // namespace talvex::commands

BENCHMARK_MAIN();
