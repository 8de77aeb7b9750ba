// Command bodies of the speech area, bound to their rows of the command table.
#include "commands/command_table.h"
#include "whisper/catalogue.h"
#include "whisper/installs.h"

namespace talvex::commands {
namespace {

// Download sources set on the handle replace those of the build configuration. They are returned
// by value.
whisper::DownloadSources Sources(const CommandContext& ctx) {
  if (ctx.handle && ctx.handle->downloads) return *ctx.handle->downloads;
  return whisper::DownloadSources::FromBuildConfig();
}

}  // namespace

void BindSpeechCommands(CommandRegistry& registry) {
  // The rows of this command and the next three are kNeither: the context carries no state or
  // handle, and the answers come from the whisper code alone.
  registry.Bind("get_whisper_models",
                [](CommandContext&) -> Result<Json> { return whisper::WhisperModelsJson(); });
  registry.Bind("has_whisper_model",
                [](CommandContext&) -> Result<Json> { return Json(whisper::HasWhisperModel()); });
  registry.Bind("is_whisper_cli_installed", [](CommandContext&) -> Result<Json> {
    return Json(whisper::IsWhisperCliInstalled());
  });
  // The model is picked afresh on each call, and the page gets its display name.
  registry.Bind("get_current_whisper_model", [](CommandContext&) -> Result<Json> {
    return Json(whisper::Entry(whisper::PickAvailableModel()).display_name);
  });
  // Runs on the task pool, so a long download does not hold up the command thread.
  registry.Bind("download_whisper_cli", [](CommandContext& ctx) -> Result<Json> {
    RETURN_IF_ERROR(whisper::DownloadWhisperCli(*ctx.handle->events, Sources(ctx)));
    return Json(nullptr);
  });
  registry.Bind("download_whisper_model", [](CommandContext& ctx) -> Result<Json> {
    RETURN_IF_ERROR(whisper::DownloadWhisperModel(*ctx.handle->events, Sources(ctx),
                                                  ctx.args.Text("modelName")));
    return Json(nullptr);
  });
  // Runs on the command thread, so when dispatched it cannot overlap stop_recording or
  // retry_transcription, which use the same state.whisper.
  registry.Bind("delete_whisper_model", [](CommandContext& ctx) -> Result<Json> {
    RETURN_IF_ERROR(whisper::DeleteWhisperModel(*ctx.handle->events, ctx.state->whisper,
                                                ctx.args.Text("modelName")));
    return Json(nullptr);
  });
}

}  // namespace talvex::commands
