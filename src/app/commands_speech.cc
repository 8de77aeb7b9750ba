// Command bodies of the speech area, bound to their rows of the command table.
#include "app/command_table.h"

namespace talvex::app {

void BindSpeechCommands(CommandRegistry& registry) { (void)registry; }

}  // namespace talvex::app
