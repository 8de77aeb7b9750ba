/*
 * Holds the fixed list of commands the pages can call and ties each row to the function that runs
 * it. Bind looks a name up in the rows and stores a pointer to the row beside the body, so one
 * lookup at call time yields both the argument list and the code. BuildCommandRegistry passes one
 * registry through the subsystem binders and returns it. The rows must outlive the registry,
 * because its entries point into them.
 */
#include "commands/command_table.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace talvex::commands {
namespace {

// These four values decide which pointers RunBody puts in the CommandContext. A body whose row
// says kHandle finds ctx.state null, so a change here must go together with what the body
// dereferences.
constexpr Receives kNeither{};
constexpr Receives kState{.state = true};
constexpr Receives kHandle{.handle = true};
constexpr Receives kBoth{.state = true, .handle = true};

using K = ArgKind;

// The list is built on the first call and is const from then on, so pointers and spans into it
// stay valid until the program exits.
const std::vector<CommandSpec>& Rows() {
  // Arguments are read in the order written and reading stops at the first bad one: for signup, a
  // bad email is reported before a bad password.
  static const std::vector<CommandSpec> rows = {
      // Application shell
      {"update_hotkey", {{"hotkeyType", K::kText}, {"hotkey", K::kText}}, kBoth, Form::kSync},
      {"get_current_hotkeys", {}, kBoth, Form::kSync},
      {"set_hotkeys_suspended", {{"suspended", K::kBool}}, kBoth, Form::kSync},
      {"show_overlay", {{"position", K::kText}}, kHandle, Form::kAsync},
      {"hide_overlay", {}, kHandle, Form::kAsync},
      {"close_overlay", {}, kHandle, Form::kAsync},
      {"get_autostart_enabled", {}, kHandle, Form::kSync},
      {"set_autostart_enabled", {{"enabled", K::kBool}}, kHandle, Form::kSync},
      {"check_for_updates", {}, kHandle, Form::kAsync},
      {"has_update_channel", {}, kHandle, Form::kSync},
      {"install_update", {}, kBoth, Form::kAsync},
      {"get_hardware_info", {}, kNeither, Form::kSync},
      // Settings and history
      {"get_settings", {}, kState, Form::kSync},
      {"save_settings", {{"newSettings", K::kSettingsRecord}}, kState, Form::kAsync},
      {"get_transcriptions",
       {{"limit", K::kOptionalU32}, {"offset", K::kOptionalU32}},
       kState,
       Form::kSync},
      {"get_recent_transcriptions",
       {{"limit", K::kI32}, {"offset", K::kOptionalI32}},
       kState,
       Form::kSync},
      {"get_transcription_stats", {}, kState, Form::kSync},
      {"delete_transcription", {{"id", K::kI64}}, kState, Form::kSync},
      {"export_transcriptions", {{"format", K::kText}, {"destPath", K::kText}}, kBoth, Form::kSync},
      {"import_transcriptions", {{"filePath", K::kText}}, kBoth, Form::kSync},
      // Dictation
      {"start_recording", {{"mode", K::kOptionalText}}, kBoth, Form::kSync},
      {"stop_recording", {}, kBoth, Form::kSync},
      {"get_recording_status", {}, kState, Form::kSync},
      {"reset_recording", {}, kBoth, Form::kSync},
      {"retry_transcription", {{"id", K::kI64}}, kBoth, Form::kSync},
      {"paste_text", {{"text", K::kText}}, kBoth, Form::kSync},
      {"copy_to_clipboard", {{"text", K::kText}}, kBoth, Form::kSync},
      {"get_audio_file_path", {{"id", K::kI64}}, kBoth, Form::kSync},
      {"save_audio_to_path", {{"id", K::kI64}, {"destPath", K::kText}}, kBoth, Form::kSync},
      // Speech engine
      {"get_whisper_models", {}, kNeither, Form::kSync},
      {"has_whisper_model", {}, kNeither, Form::kSync},
      {"is_whisper_cli_installed", {}, kNeither, Form::kSync},
      {"get_current_whisper_model", {}, kNeither, Form::kSync},
      {"download_whisper_cli", {}, kHandle, Form::kAsync},
      {"download_whisper_model", {{"modelName", K::kText}}, kHandle, Form::kAsync},
      {"delete_whisper_model", {{"modelName", K::kText}}, kBoth, Form::kSync},
      // Account and cloud sync
      {"login", {{"email", K::kText}, {"password", K::kText}}, kState, Form::kAsync},
      {"signup",
       {{"email", K::kText}, {"password", K::kText}, {"name", K::kOptionalText}},
       kState,
       Form::kAsync},
      {"logout", {}, kState, Form::kAsync},
      {"get_current_user", {}, kState, Form::kAsync},
      {"get_oauth_url", {{"provider", K::kText}}, kState, Form::kAsync},
      {"cancel_oauth_sign_in", {}, kBoth, Form::kAsync},
      {"handle_oauth_callback", {{"code", K::kText}}, kState, Form::kAsync},
      {"update_user_name", {{"name", K::kText}}, kState, Form::kAsync},
      {"get_account_url", {}, kState, Form::kAsync},
      {"sync_now", {}, kState, Form::kAsync},
  };
  return rows;
}

}  // namespace

std::span<const CommandSpec> CommandSpecs() { return Rows(); }

// A failure keeps its own error; success becomes JSON null, the answer for "nothing".
Result<Json> NullAnswer(const Result<void>& done) {
  if (!done) return tl::unexpected(done.error());
  return Json(nullptr);
}

// Takes the result by value so that the text can be moved into the JSON value.
Result<Json> TextAnswer(Result<std::string> text) {
  if (!text) return tl::unexpected(text.error());
  return Json(std::move(*text));
}

// An exact, case-sensitive scan from the first row. Bind uses it at start-up; calls from the pages
// go through the registry's map instead.
const CommandSpec* FindCommandSpec(std::string_view name) {
  for (const auto& row : Rows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void CommandRegistry::Bind(std::string_view name, CommandBody body) {
  const CommandSpec* spec = FindCommandSpec(name);
  // Stops a misspelled name when the registry is built, not when a page first calls it.
  if (spec == nullptr)
    throw std::logic_error(fmt::format("{} is not a command of the table", name));
  // emplace leaves an existing entry alone and returns false in second, so the first body stays
  // bound when the throw happens.
  if (!bound_.emplace(std::string(name), BoundCommand{spec, std::move(body)}).second) {
    throw std::logic_error(fmt::format("{} is bound twice", name));
  }
}

const BoundCommand* CommandRegistry::Find(std::string_view name) const {
  // The map compares with std::less<>, so the view is looked up without building a std::string.
  auto it = bound_.find(name);
  // Map nodes do not move when others are added, so the pointer holds for as long as the registry
  // keeps the entry.
  return it == bound_.end() ? nullptr : &it->second;
}

// Names come out in the map's sorted order, not in the order of the table.
std::vector<std::string> CommandRegistry::BoundNames() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : bound_) names.push_back(name);
  return names;
}

// The order of the binders does not affect lookups, but a name claimed by two of them makes the
// later one throw out of this function.
CommandRegistry BuildCommandRegistry() {
  CommandRegistry registry;
  BindDesktopCommands(registry);
  BindStoreCommands(registry);
  BindDictationCommands(registry);
  BindSpeechCommands(registry);
  BindAccountCommands(registry);
  BindSyncCommands(registry);
  return registry;
}

}  // namespace talvex::commands
