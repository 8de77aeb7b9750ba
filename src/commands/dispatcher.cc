/*
 * Takes a call from the pages, finds its bound command and queues it on the command thread or the
 * task pool, as the row's form says. There RunBody reads the arguments and runs the body, and
 * RunCall turns its result or exception into one reply.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "base/log.h"
#include "base/thread_checker.h"

namespace talvex::commands {
namespace {

Result<Json> RunBody(const BoundCommand& command, shell::CommandCall& call,
                     runtime::AppState* state, runtime::AppHandle* handle) {
  const CommandSpec& spec = *command.spec;
  std::vector<ArgValue> values;
  values.reserve(spec.args.size());
  for (const ArgSpec& arg : spec.args) {
    ASSIGN_OR_RETURN(auto value, ReadArgument(call.payload, spec.name, arg));
    values.push_back(std::move(value));
  }
  // Asynchronous commands do not wait for the setup hook, so the pointer can still be null here.
  if (spec.receives.state && state == nullptr) {
    return Fail("command {} was called before the application state was registered", spec.name);
  }
  if (spec.receives.handle && handle == nullptr) {
    return Fail("command {} was called before the application handle was registered", spec.name);
  }
  CommandArgs args(spec.args, std::move(values));
  // The context refers to the local args, so a body must not keep either after it returns.
  CommandContext context{spec.name, args, spec.receives.state ? state : nullptr,
                         spec.receives.handle ? handle : nullptr};
  return command.body(context);
}

}  // namespace

void Dispatcher::RunCall(const BoundCommand& command, shell::CommandCall& call) {
  // This first value is the answer when something other than a std::exception is thrown, as that
  // branch sets none.
  Result<Json> result = Fail("command {} failed", command.spec->name);
  try {
    result = RunBody(command, call, state_.load(), handle_.load());
  } catch (const std::exception& e) {
    log::Console(log::kMain).error("command {} failed: {}", command.spec->name, e.what());
    result = Fail("command {} failed: {}", command.spec->name, e.what());
  } catch (...) {
    log::Console(log::kMain).error("command {} failed with an unknown error", command.spec->name);
  }
  if (result) {
    call.reply.Resolve(std::move(*result));
  } else {
    call.reply.Reject(std::move(result.error().message));
  }
}

bool Dispatcher::Dispatch(shell::CommandCall call) {
  const BoundCommand* command = registry_.Find(call.name);
  if (command == nullptr) return false;
  if (command->spec->form == Form::kSync) {
    // The synchronous bodies count on running one at a time, off the main thread.
    command_thread_.Post([this, command, call = std::move(call)]() mutable {
      TALVEX_CHECK_ON_THREAD(command_thread_.RunsTasksOnCurrentThread(), "the command thread");
      RunCall(*command, call);
    });
  } else {
    tasks_.Post([this, command, call = std::move(call)]() mutable { RunCall(*command, call); });
  }
  return true;
}

}  // namespace talvex::commands
