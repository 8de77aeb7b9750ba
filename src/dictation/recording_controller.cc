/*
 * Moves the recording between idle and running. is_recording is locked first and held to the end
 * of a start or reset, then the recorder, the same order StopRecording uses, so these calls can't
 * deadlock against each other over the two. A start sets the flag only once the recorder has
 * started; the mode and foreground window are then left in their slots for the storage step to
 * read.
 */
#include "dictation/recording_controller.h"

#include "base/log_bridge.h"
#include "dictation/errors.h"
#include "dictation/feedback_sound.h"
#include "dictation/recording_event.h"

namespace talvex::dictation {
namespace {

void Log(EventSink& events, LogLevel level, std::string_view message) {
  Report(events, level, kRecordingCategory, message);
}

void NoteForegroundWindow(RecordingSlots& slots, const Devices& devices, EventSink& events) {
  auto slot = slots.active_window.Lock();
  if (slot.poisoned()) return;
  auto window = devices.window->GetForegroundWindow();
  if (window) {
    Reportf(events, LogLevel::kDebug, kRecordingCategory, "Active window: {} ({})", window->title,
            window->process_name);
    *slot = std::move(*window);
  } else {
    Reportf(events, LogLevel::kWarn, kRecordingCategory, "Failed to capture active window: {}",
            window.error().text());
    // Clears the window of an earlier recording, so that this dictation isn't stored under the
    // wrong title.
    slot->reset();
  }
}

}  // namespace

Result<void> StartRecording(RecordingSlots slots, const Devices& devices, EventSink& events,
                            const std::optional<std::string>& mode_argument) {
  const std::string mode = mode_argument.value_or(std::string(kDefaultRecordingMode));
  Reportf(events, LogLevel::kInfo, kRecordingCategory, "Starting recording (mode: {})...", mode);
  ASSIGN_OR_RETURN(auto is_recording, slots.is_recording.LockOrError());
  if (*is_recording) {
    Log(events, LogLevel::kWarn, "Already recording, ignoring start request");
    return Fail(std::string(kAlreadyRecording));
  }
  ASSIGN_OR_RETURN(auto recorder, slots.recorder.LockOrError());
  // Built on the first start and kept for later ones; StopRecording leaves it in place, while
  // ResetRecording empties the slot.
  if (!*recorder) {
    Log(events, LogLevel::kDebug, "Initializing audio recorder");
    *recorder = std::make_unique<audio::AudioRecorder>(devices.audio);
    Log(events, LogLevel::kInfo, "Audio recorder initialized successfully");
  }
  // A microphone lost while the recording runs is told at once, where the person looks; the
  // stop that follows ends the recording as a failure.
  auto on_lost = [sink = &events](const std::string& error) {
    // May run after StartRecording has returned, so the sink behind `events` must outlive the
    // recording.
    EmitRecordingEvent(*sink, "microphone_lost", std::nullopt, error);
  };
  if (auto started = (*recorder)->Start(on_lost); !started) {
    Log(events, LogLevel::kError, started.error().text());
    return tl::unexpected(started.error());
  }
  *is_recording = true;
  {
    auto stored_mode = slots.recording_mode.Lock();
    // A poisoned slot doesn't fail the start; storage then falls back to kDefaultRecordingMode.
    if (!stored_mode.poisoned()) *stored_mode = mode;
  }
  NoteForegroundWindow(slots, devices, events);
  PlayFeedbackSound(*devices.audio, "start");
  EmitRecordingEvent(events, "started");
  Log(events, LogLevel::kInfo, "Recording started successfully");
  return Ok();
}

// Captured samples are dropped with the recorder, and a later stop request fails as not recording.
Result<void> ResetRecording(RecordingSlots slots, EventSink& events) {
  Log(events, LogLevel::kInfo, "Resetting recording state...");
  ASSIGN_OR_RETURN(auto is_recording, slots.is_recording.LockOrError());
  *is_recording = false;
  ASSIGN_OR_RETURN(auto recorder, slots.recorder.LockOrError());
  recorder->reset();  // not stopped: its capture thread sees the closed channel and ends itself
  Log(events, LogLevel::kInfo, "Recording state reset successfully");
  return Ok();
}

// Waits for the lock that StopRecording holds for its whole run, so a call made during
// transcription is answered once that run ends.
Result<bool> GetRecordingStatus(Guarded<bool>& is_recording) {
  ASSIGN_OR_RETURN(auto flag, is_recording.LockOrError());
  return *flag;
}

}  // namespace talvex::dictation
