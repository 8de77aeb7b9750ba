// Command bodies of the account area, bound to their rows of the command table.
#include "app/command_table.h"

namespace talvex::app {

void BindAccountCommands(CommandRegistry& registry) { (void)registry; }

}  // namespace talvex::app
