// Dispatcher: the one entry through which the pages run the program's commands.
//
// Dispatch is called by the shell on whatever thread delivers a call. It never runs a body on
// that thread: synchronous commands run one at a time, in arrival order, on the command thread
// (a SerialExecutor that starts held until the setup hook has finished); asynchronous commands
// run as tasks on the task pool. Every call that Dispatch accepts is answered exactly once.
#pragma once

#include <atomic>

#include "base/serial_executor.h"
#include "base/task_pool.h"
#include "commands/command_table.h"
#include "shell/command_call.h"

namespace talvex::commands {

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, SerialExecutor& command_thread, TaskPool& tasks)
      : registry_(registry), command_thread_(command_thread), tasks_(tasks) {}

  // Set once by the setup hook, before the command thread is released. Any thread.
  void SetState(runtime::AppState* state) { state_.store(state); }
  void SetHandle(runtime::AppHandle* handle) { handle_.store(handle); }

  // True when the name is a bound command: the call is then answered here. False: nothing was
  // sent, and the shell answers "Command {} not found". Any thread.
  bool Dispatch(shell::CommandCall call);

  // Runs one call to its end on the calling thread: reads the arguments, runs the body and
  // answers. Exposed for the benchmark and for tests.
  void RunCall(const BoundCommand& command, shell::CommandCall& call);

 private:
  const CommandRegistry& registry_;
  SerialExecutor& command_thread_;
  TaskPool& tasks_;
  std::atomic<runtime::AppState*> state_{nullptr};
  std::atomic<runtime::AppHandle*> handle_{nullptr};
};

}  // namespace talvex::commands
