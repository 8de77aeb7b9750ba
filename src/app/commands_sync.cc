// Command bodies of the cloud sync, bound to their rows of the command table.
#include "app/command_table.h"
#include "app/sync_setup.h"

namespace talvex::app {

void BindSyncCommands(CommandRegistry& registry) {
  registry.Bind("sync_now", [](CommandContext& c) -> Result<Json> {
    ASSIGN_OR_RETURN(std::string lines, sync::SyncNow(SyncSourcesOf(*c.state)));
    return Json(std::move(lines));
  });
}

}  // namespace talvex::app
