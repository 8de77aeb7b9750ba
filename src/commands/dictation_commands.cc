// Command bodies of the dictation area, bound to their rows of the command table.
#include "commands/command_table.h"
#include "dictation/devices.h"
#include "dictation/paste.h"
#include "dictation/pipeline.h"
#include "dictation/recording_controller.h"
#include "dictation/recording_files.h"

namespace talvex::commands {
namespace {

// Devices carried by the handle take precedence over the system's, so a caller can supply its own
// set. A null handle also leads to the system's devices.
const dictation::Devices& DevicesOf(const CommandContext& context) {
  return context.handle && context.handle->devices ? *context.handle->devices
                                                   : dictation::SystemDevices();
}

// The values are matched by position, so their order must follow the fields of RecordingSlots.
// PipelineSlotsOf has another order: recording_mode comes third here and last there.
dictation::RecordingSlots Slots(runtime::AppState& state) {
  return {state.is_recording, state.recorder, state.recording_mode, state.active_window};
}

dictation::PipelineSlots PipelineSlotsOf(runtime::AppState& state) {
  return {state.is_recording, state.recorder,      state.whisper,
          state.db,           state.active_window, state.recording_mode};
}

}  // namespace

void BindDictationCommands(CommandRegistry& registry) {
  // A missing mode is passed on as missing; StartRecording decides what that means.
  registry.Bind("start_recording", [](CommandContext& c) {
    return NullAnswer(dictation::StartRecording(Slots(*c.state), DevicesOf(c), *c.handle->events,
                                                c.args.OptionalText("mode")));
  });
  registry.Bind("reset_recording", [](CommandContext& c) {
    return NullAnswer(dictation::ResetRecording(Slots(*c.state), *c.handle->events));
  });
  // The row is kState, so c.handle is null here and nothing can be reported through its events.
  registry.Bind("get_recording_status", [](CommandContext& c) -> Result<Json> {
    ASSIGN_OR_RETURN(bool recording, dictation::GetRecordingStatus(c.state->is_recording));
    return Json(recording);
  });
  // This is a synchronous command: the command thread is busy until StopRecording returns, and
  // later synchronous commands wait behind it.
  registry.Bind("stop_recording", [](CommandContext& c) {
    // The hooks take a plain pointer to the audio device without owning it, so the Devices object
    // must live until StopRecording returns.
    const dictation::PipelineHooks hooks{DevicesOf(c).audio.get(), c.handle->start_auto_sync};
    return TextAnswer(
        dictation::StopRecording(PipelineSlotsOf(*c.state), *c.handle->events, hooks));
  });
  // Works from the stored id with only the database and whisper, so it is given none of the live
  // recording slots.
  registry.Bind("retry_transcription", [](CommandContext& c) {
    return TextAnswer(dictation::RetryTranscription(c.state->db, c.state->whisper,
                                                    *c.handle->events, c.args.Integer("id")));
  });
  registry.Bind("get_audio_file_path", [](CommandContext& c) {
    return TextAnswer(
        dictation::GetAudioFilePath(c.state->db, *c.handle->events, c.args.Integer("id")));
  });
  // Answers null on success, unlike get_audio_file_path, which answers a text.
  registry.Bind("save_audio_to_path", [](CommandContext& c) {
    return NullAnswer(dictation::SaveAudioToPath(c.state->db, *c.handle->events,
                                                 c.args.Integer("id"), c.args.Text("destPath")));
  });
  registry.Bind("paste_text", [](CommandContext& c) {
    // Pasting dereferences both clipboard and keys, so a set of devices supplied through the
    // handle needs both. Copying needs only the clipboard.
    const auto& devices = DevicesOf(c);
    return NullAnswer(dictation::PasteText(c.state->clipboard_ready, *devices.clipboard,
                                           *devices.keys, *c.handle->events, c.args.Text("text")));
  });
  registry.Bind("copy_to_clipboard", [](CommandContext& c) {
    return NullAnswer(dictation::CopyToClipboard(c.state->clipboard_ready, *DevicesOf(c).clipboard,
                                                 *c.handle->events, c.args.Text("text")));
  });
}

}  // namespace talvex::commands
