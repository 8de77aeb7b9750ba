// Command bodies of the shell area, bound to their rows of the command table.
#include "app/command_table.h"

namespace talvex::app {

void BindShellCommands(CommandRegistry& registry) { (void)registry; }

}  // namespace talvex::app
