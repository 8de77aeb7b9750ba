// Command bodies of the cloud sync, bound to their rows of the command table.
#include "commands/command_table.h"
#include "runtime/sync_sources.h"

namespace talvex::commands {

void BindSyncCommands(CommandRegistry& registry) {
  registry.Bind("sync_now", [](CommandContext& c) -> Result<Json> {
    ASSIGN_OR_RETURN(std::string lines, sync::SyncNow(runtime::SyncSourcesOf(*c.state)));
    return Json(std::move(lines));
  });
}

}  // namespace talvex::commands
