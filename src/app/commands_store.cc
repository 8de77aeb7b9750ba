// Command bodies of the store area, bound to their rows of the command table.
#include "app/command_table.h"

namespace talvex::app {

void BindStoreCommands(CommandRegistry& registry) { (void)registry; }

}  // namespace talvex::app
