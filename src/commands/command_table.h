// The command table: every command the pages can call, with its arguments, what its body
// receives and its form; and the registry that binds each row to its body.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_args.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"

namespace talvex::commands {

enum class Form { kSync, kAsync };

struct Receives {
  bool state = false;
  bool handle = false;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // read in this order
  Receives receives;
  Form form;
};

// The 44 rows, one per program command, grouped by subsystem.
std::span<const CommandSpec> CommandSpecs();
const CommandSpec* FindCommandSpec(std::string_view name);

// What a body gets: its arguments, and the state and handle when its row says so (else null).
struct CommandContext {
  std::string_view command;
  const CommandArgs& args;
  runtime::AppState* state;
  runtime::AppHandle* handle;
};

// A body answers a JSON value (null for "nothing") or its error text.
using CommandBody = std::function<Result<Json>(CommandContext&)>;

// The answer of a body whose call answers nothing (null) or a text.
Result<Json> NullAnswer(const Result<void>& done);
Result<Json> TextAnswer(Result<std::string> text);

struct BoundCommand {
  const CommandSpec* spec;
  CommandBody body;
};

// The commands whose bodies exist. A row without a body is not registered, so its name answers
// "Command {} not found" like any unknown name; the program's registry binds every row.
class CommandRegistry {
 public:
  // Binds `body` to the row `name`. Binding a name that is not a row, or binding twice, throws
  // std::logic_error: the table is fixed when the program is built.
  void Bind(std::string_view name, CommandBody body);
  const BoundCommand* Find(std::string_view name) const;
  std::vector<std::string> BoundNames() const;

 private:
  std::map<std::string, BoundCommand, std::less<>> bound_;
};

// The registry of the program: every body built so far, bound by its subsystem's binder.
CommandRegistry BuildCommandRegistry();

// The binders, one per subsystem (<subsystem>_commands.cc).
void BindDesktopCommands(CommandRegistry& registry);
void BindStoreCommands(CommandRegistry& registry);
void BindDictationCommands(CommandRegistry& registry);
void BindSpeechCommands(CommandRegistry& registry);
void BindAccountCommands(CommandRegistry& registry);
void BindSyncCommands(CommandRegistry& registry);

}  // namespace talvex::commands
