// The post-recording pipeline (stop_recording) and the retry of a stored recording.
//
// Both run synchronously on the command thread and block it for the whole recogniser run.
// Locks, in the order taken by StopRecording: is_recording (whole run) -> recorder (the stop
// only) -> whisper (from the engine preparation to the end) -> db (the storage) ->
// active_window and recording_mode (briefly, one after the other); db is also taken briefly
// under whisper to read the user's model choice. RetryTranscription never holds two locks at
// once: db, then whisper, then db again.
//
// The model: the one the whisper_model setting names when its file is present, otherwise the
// engine's own order of preference (whisper::PickAvailableModel). A cached engine of another
// model than the chosen one is built again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_recorder.h"
#include "audio/audio_source.h"
#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "database/database.h"
#include "whisper/whisper_engine.h"
#include "window/foreground_window.h"

namespace talvex::dictation {

struct PipelineSlots {
  Guarded<bool>& is_recording;
  Guarded<std::unique_ptr<audio::AudioRecorder>>& recorder;
  whisper::EngineSlot& whisper;
  Guarded<database::Database>& db;
  Guarded<std::optional<window::ActiveWindowInfo>>& active_window;
  Guarded<std::string>& recording_mode;
};

struct PipelineHooks {
  // Plays the stop beep; null plays nothing.
  audio::AudioSource* sounds = nullptr;
  // Starts the background push of the history to the account backend; called once at the end of
  // every run that got past the recogniser, never waited for. Empty: no push.
  std::function<void()> start_auto_sync;
};

// stop_recording: ends the capture, transcribes and stores the dictation. Answers the result
// text (the dictation or a status message) or an error text. A dictation whose row cannot be
// stored (a full disk) fails "Failed to save transcription: {}", and its closing "error" event
// carries the words beside that text, so that the page can still paste them.
Result<std::string> StopRecording(PipelineSlots slots, EventSink& events,
                                  const PipelineHooks& hooks);

// retry_transcription: runs the recogniser again on the stored recording of row `id` and
// replaces the row's text. Answers the new text or an error text.
Result<std::string> RetryTranscription(Guarded<database::Database>& db,
                                       whisper::EngineSlot& whisper, EventSink& events,
                                       std::int64_t id);

}  // namespace talvex::dictation
