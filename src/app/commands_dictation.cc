// Command bodies of the dictation area, bound to their rows of the command table.
#include "app/command_table.h"

namespace talvex::app {

void BindDictationCommands(CommandRegistry& registry) { (void)registry; }

}  // namespace talvex::app
