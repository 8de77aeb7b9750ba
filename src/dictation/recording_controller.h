// The recording controller: start, reset and status of a dictation. Command thread.
//
// The state lives in the application state, one lock per slot; the controller is handed the
// slots it uses. Lock order: is_recording, recorder, recording_mode, active_window. Start holds
// is_recording for its whole run and recorder from the moment it needs it, so a stop or second
// start arriving meanwhile waits until the capture thread exists and the flag is set.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/audio_recorder.h"
#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "dictation/devices.h"
#include "window/foreground_window.h"

namespace talvex::dictation {

inline constexpr std::string_view kDefaultRecordingMode = "toggle";

struct RecordingSlots {
  Guarded<bool>& is_recording;
  Guarded<std::unique_ptr<audio::AudioRecorder>>& recorder;
  Guarded<std::string>& recording_mode;
  Guarded<std::optional<window::ActiveWindowInfo>>& active_window;
};

// Starts a recording in `mode` ("toggle" when absent): capture thread, mode, foreground window,
// start beep, recording_event "started". A stream that fails while it records emits
// recording_event "microphone_lost" with the stream's error text, once, from the thread that
// notices (`events` must outlive the recorder's capture). Refuses with "Already recording" while
// one runs, and with "Failed to start recording: {}" when no capture thread can be created (no
// event then).
Result<void> StartRecording(RecordingSlots slots, const Devices& devices, EventSink& events,
                            const std::optional<std::string>& mode);

// Clears the recording flag and drops the recorder with its samples. No event, no beep.
Result<void> ResetRecording(RecordingSlots slots, EventSink& events);

// Whether a recording runs.
Result<bool> GetRecordingStatus(Guarded<bool>& is_recording);

}  // namespace talvex::dictation
