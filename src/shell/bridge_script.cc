/*
 * Formats the two scripts run in a page; the dispatch one tests for the bridge object first, so a
 * page without it ignores the delivery.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

#include "base/json.h"

namespace talvex::shell {

std::string BridgeScriptFor(std::string_view label) {
  return fmt::format("({})({});", BridgeScriptSource(), DumpJson(Json(std::string(label))));
}

std::string DispatchScript(std::uint64_t callback_id, std::string_view data_json) {
  return fmt::format("window.__TALVEX_IPC__&&window.__TALVEX_IPC__.__dispatch({},{});", callback_id,
                     data_json);
}

}  // namespace talvex::shell
