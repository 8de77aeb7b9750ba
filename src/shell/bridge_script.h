// The page side of the bridge (bridge_script.js), as the GTK platform injects it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::shell {

// The script text of bridge_script.js: one function expression taking the window label.
std::string_view BridgeScriptSource();

// The injected script for one window: the function called with the label as a JSON string.
std::string BridgeScriptFor(std::string_view label);

// The delivery of one event or callback to a page: __dispatch(callback_id, data). `data_json`
// must be JSON text; nothing else is ever spliced into a script.
std::string DispatchScript(std::uint64_t callback_id, std::string_view data_json);

}  // namespace talvex::shell
