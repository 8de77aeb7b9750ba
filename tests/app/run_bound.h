// Runs a command's bound body directly, as the dispatcher would, without the command thread.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_table.h"

namespace talvex::testing {

// Runs the bound body of `name` with the given argument values, handing it `state` and `handle`
// where its table entry asks for them.
inline Result<Json> RunBound(const commands::CommandRegistry& registry, std::string_view name,
                             std::vector<commands::ArgValue> values, runtime::AppState& state,
                             runtime::AppHandle& handle) {
  const commands::BoundCommand* command = registry.Find(name);
  EXPECT_NE(command, nullptr) << name;
  if (command == nullptr) return Fail("not bound");
  commands::CommandArgs args(command->spec->args, std::move(values));
  commands::CommandContext ctx{name, args, command->spec->receives.state ? &state : nullptr,
                               command->spec->receives.handle ? &handle : nullptr};
  return command->body(ctx);
}

}  // namespace talvex::testing
