// Command bodies of the desktop area (shortcuts, autostart, the overlay, hardware information),
// bound to their rows of the command table.
#include "autostart/autostart.h"
#include "base/log_bridge.h"
#include "commands/command_table.h"
#include "commands/hotkey_commands.h"
#include "commands/update_commands.h"
#include "desktop/overlay.h"
#include "desktop/shortcut_handler.h"
#include "system/hardware_info.h"

namespace talvex::commands {
namespace {

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

// Asks the autostart code for the present state rather than reading the saved settings; the row
// gives this body no state. The handle is set because the row is kHandle, but its events must be
// set too.
Result<Json> GetAutostartEnabled(CommandContext& ctx) {
  bool enabled = autostart::IsAutoStartEnabled();
  Reportf(*ctx.handle->events, LogLevel::kDebug, "Settings", "Autostart status checked: {}",
          BoolText(enabled));
  return Json(enabled);
}

Result<Json> SetAutostartEnabled(CommandContext& ctx) {
  EventSink& events = *ctx.handle->events;
  bool enabled = ctx.args.Bool("enabled");
  Reportf(events, LogLevel::kInfo, "Settings", "Setting autostart to: {}", BoolText(enabled));
  auto result = autostart::SetAutoStart(enabled);
  if (!result) {
    Reportf(events, LogLevel::kError, "Settings", "Failed to set autostart: {}",
            result.error().text());
    // The page gets the same error that was logged, and the success line below is skipped.
    return tl::unexpected(result.error());
  }
  Reportf(events, LogLevel::kInfo, "Settings", "Autostart {} successfully",
          enabled ? "enabled" : "disabled");
  return Json(nullptr);
}

}  // namespace

void BindDesktopCommands(CommandRegistry& registry) {
  // The row is kBoth, so RunBody has already refused the call if the state or the handle was null.
  registry.Bind("update_hotkey", [](CommandContext& ctx) {
    return UpdateHotkey(*ctx.state, *ctx.handle, ctx.args.Text("hotkeyType"),
                        ctx.args.Text("hotkey"));
  });
  registry.Bind("get_current_hotkeys",
                [](CommandContext& ctx) { return GetCurrentHotkeys(*ctx.state, *ctx.handle); });
  registry.Bind("set_hotkeys_suspended", [](CommandContext& ctx) {
    return SetHotkeysSuspended(*ctx.state, *ctx.handle, ctx.args.Bool("suspended"));
  });
  registry.Bind("get_autostart_enabled", GetAutostartEnabled);
  registry.Bind("set_autostart_enabled", SetAutostartEnabled);
  // The return type is spelled out because the error path and the Json path return different
  // types, which a lambda could not deduce.
  registry.Bind("show_overlay", [](CommandContext& ctx) -> Result<Json> {
    RETURN_IF_ERROR(desktop::ShowOverlay(*ctx.handle, ctx.args.Text("position")));
    return Json(nullptr);
  });
  // One body serves two commands: hide_overlay and close_overlay both hide the overlay.
  auto hide = [](CommandContext& ctx) -> Result<Json> {
    desktop::HideOverlay(*ctx.handle);
    return Json(nullptr);
  };
  registry.Bind("hide_overlay", hide);
  registry.Bind("close_overlay", hide);
  // The row is kNeither, so both context pointers are null and the body must not use them.
  registry.Bind("get_hardware_info", [](CommandContext&) -> Result<Json> {
    return system::CollectHardwareInfo().ToJson();
  });
  // The update commands are bound through this binder, so BuildCommandRegistry does not call
  // theirs. Their names must differ from those above, or Bind throws.
  BindUpdateCommands(registry);
}

}  // namespace talvex::commands
