/*
 * Drives starting, resetting and querying a recording against fake devices, then compares the
 * shared slots, log lines, recording events and beeps with what each path should leave behind. The
 * fixture owns the slots and passes the same ones to each call, so a test can prepare state,
 * poison a lock or read the outcome between calls. Log and event lists are compared whole, which
 * makes the order and wording of messages part of the contract. Two tests at the end need no
 * fixture: they pin the event's JSON form and the names that produce a tone.
 */
#include "dictation/recording_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/events.h"
#include "dictation/feedback_sound.h"
#include "dictation/recording_event.h"
#include "support/fake_devices.h"
#include "support/recording_event_sink.h"

namespace talvex::dictation {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevices;
using testing::RecordingEventSink;

class ControllerTest : public ::testing::Test {
 protected:
  RecordingSlots slots() { return {is_recording_, recorder_, mode_, window_}; }
  Result<void> Start(const std::optional<std::string>& mode = std::nullopt) {
    return StartRecording(slots(), fakes_.devices, events_, mode);
  }
  // Collects the dumps of all payloads on the recording event, whatever their event_type. An empty
  // result therefore means that no recording event went out at all, not merely no "started".
  std::vector<std::string> StartedEvents() {
    std::vector<std::string> out;
    for (const auto& p : events_.Payloads(events::kRecordingEvent)) out.push_back(p.dump());
    return out;
  }

  Guarded<bool> is_recording_{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder_;
  // Begins as "toggle" so that a start with "push_to_talk" shows whether the slot was written: it
  // changes on success and stays "toggle" when the slot is skipped.
  Guarded<std::string> mode_{std::string("toggle")};
  Guarded<std::optional<window::ActiveWindowInfo>> window_;
  FakeDevices fakes_;
  RecordingEventSink events_;
};

TEST_F(ControllerTest, FirstStartCreatesTheRecorderAndAnnouncesTheRecording) {
  ASSERT_TRUE(Start("push_to_talk"));
  EXPECT_TRUE(*is_recording_.Lock());
  EXPECT_EQ(*mode_.Lock(), "push_to_talk");
  EXPECT_EQ(*window_.Lock(), (window::ActiveWindowInfo{"Editor", "editor"}));
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{
                "Starting recording (mode: push_to_talk)...", "Initializing audio recorder",
                "Audio recorder initialized successfully", "Active window: Editor (editor)",
                "Recording started successfully"}));
  // Comparing the dumped text pins the key order and requires absent fields to be written as null
  // instead of being left out.
  EXPECT_EQ(StartedEvents(),
            std::vector<std::string>{R"({"event_type":"started","text":null,"error":null})"});
  EXPECT_EQ(fakes_.audio->tones(), (std::vector<testing::FakeAudioSource::Tone>{{1000, 50}}));
  // "started" comes after the capture thread exists: its stream opens without another call.
  EXPECT_TRUE(fakes_.audio->WaitForStreamStarted(2s));
}

TEST_F(ControllerTest, LaterStartsReuseTheRecorder) {
  ASSERT_TRUE(Start());
  audio::AudioRecorder* first = recorder_.Lock()->get();
  // No stop runs in this test, so the flag is cleared by hand; otherwise the next start would be
  // refused as already recording. The lock is a temporary released at the end of the statement,
  // which leaves it free for the calls below.
  is_recording_.Lock().operator*() = false;  // as a stop leaves it
  (*recorder_.Lock())->Stop();
  events_.Clear();
  ASSERT_TRUE(Start());
  EXPECT_EQ(recorder_.Lock()->get(), first);
  // The two lines about initializing the recorder are absent here, because they belong to the path
  // that fills an empty slot.
  EXPECT_EQ(events_.LogMessages(), (std::vector<std::string>{"Starting recording (mode: toggle)...",
                                                             "Active window: Editor (editor)",
                                                             "Recording started successfully"}));
  EXPECT_EQ(*mode_.Lock(), "toggle");
}

TEST_F(ControllerTest, SecondStartIsRefusedWithoutBeepOrEvent) {
  ASSERT_TRUE(Start("push_to_talk"));
  events_.Clear();
  // Asks for another mode than the running one. The log names the requested "toggle", since that
  // line is written before the check, while the slot must still hold "push_to_talk" afterwards.
  auto again = Start("toggle");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Already recording");
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Starting recording (mode: toggle)...",
                                      "Already recording, ignoring start request"}));
  EXPECT_TRUE(StartedEvents().empty());
  // The single tone comes from the first start; a refused one must stay silent.
  EXPECT_EQ(fakes_.audio->tones().size(), 1u);
  EXPECT_EQ(*mode_.Lock(), "push_to_talk");
}

// The slot is filled with an old window first, so finding it empty afterwards proves that the
// start cleared it. Otherwise the new recording would be linked to a window from an earlier one.
TEST_F(ControllerTest, NoForegroundWindowEmptiesTheSlotButStarts) {
  *window_.Lock() = window::ActiveWindowInfo{"Old", "old"};
  fakes_.window.SetWindow(std::nullopt);
  ASSERT_TRUE(Start());
  EXPECT_FALSE(window_.Lock()->has_value());
  const auto logs = events_.Payloads(events::kBackendLog);
  bool warned = false;
  for (const auto& p : logs) {
    warned |=
        p["level"] == "warn" && p["message"] == "Failed to capture active window: No active window";
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(StartedEvents().size(), 1u);
}

// Mode and window are side information, so a poisoned lock on either does not stop the recording.
// The mode keeps its old value, and the foreground window is not even queried, hence zero calls.
// Lock() still gives access to a poisoned value, which is how the test reads it.
TEST_F(ControllerTest, PoisonedSlotsOfModeAndWindowAreSkipped) {
  mode_.PoisonForTesting();
  window_.PoisonForTesting();
  ASSERT_TRUE(Start("push_to_talk"));
  EXPECT_EQ(*mode_.Lock(), "toggle");
  EXPECT_EQ(fakes_.window.calls(), 0);
  EXPECT_TRUE(*is_recording_.Lock());
}

// Flag and recorder are essential, unlike mode and window. The recorder is poisoned first, while
// the flag is still readable, to show that the failed start leaves it false. Once the flag is
// poisoned too, the status query fails with the same text.
TEST_F(ControllerTest, PoisonedFlagOrRecorderRefusesTheStart) {
  recorder_.PoisonForTesting();
  auto started = Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(*is_recording_.Lock());
  is_recording_.PoisonForTesting();
  EXPECT_EQ(Start().error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(GetRecordingStatus(is_recording_).error().text(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(fakes_.audio->tones().size(), 0u);
}

// The slot is filled beforehand with a recorder whose thread factory always fails. Because a start
// reuses an existing recorder, it runs into that factory, and the factory's text appears after the
// controller's prefix.
TEST_F(ControllerTest, ACaptureThreadThatCannotBeCreatedIsAnsweredWithoutEvent) {
  *recorder_.Lock() = std::make_unique<audio::AudioRecorder>(
      fakes_.audio,
      [](const std::function<void()>&) -> Result<std::thread> { return Fail("no threads left"); });
  auto started = Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to start recording: no threads left");
  // A flag left true here would make later starts answer "Already recording" although nothing is
  // captured.
  EXPECT_FALSE(*is_recording_.Lock());
  EXPECT_TRUE(StartedEvents().empty());
  EXPECT_TRUE(fakes_.audio->tones().empty());
}

TEST_F(ControllerTest, AMicrophoneThatCannotBeOpenedFailsTheStart) {
  fakes_.audio->SetBehaviour({.has_device = false});
  auto started = Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to start recording: No input device available");
  EXPECT_FALSE(*is_recording_.Lock());
  EXPECT_TRUE(StartedEvents().empty());
  EXPECT_TRUE(fakes_.audio->tones().empty());
  const auto logs = events_.LogMessages();
  EXPECT_EQ(logs.back(), "Failed to start recording: No input device available");
  // Checking only the last line would miss a success message logged before the failure, so the
  // whole list is searched.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Recording started successfully"), 0);

  // With the microphone back, the same recorder starts.
  fakes_.audio->SetBehaviour({});
  ASSERT_TRUE(Start());
  EXPECT_TRUE(*is_recording_.Lock());
}

TEST_F(ControllerTest, ResetClearsTheFlagAndDropsTheRecorder) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(fakes_.audio->WaitForStreamStarted(2s));
  // Puts two samples into the old recording, so the empty result of the last Stop() shows that
  // none of them reached the new recorder.
  fakes_.audio->Deliver({0.5f, 0.5f});
  events_.Clear();
  ASSERT_TRUE(ResetRecording(slots(), events_));
  EXPECT_FALSE(*is_recording_.Lock());
  EXPECT_EQ(recorder_.Lock()->get(), nullptr);
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Resetting recording state...",
                                      "Recording state reset successfully"}));
  EXPECT_TRUE(StartedEvents().empty());
  EXPECT_EQ(fakes_.audio->tones().size(), 1u);  // the start beep only
  // The dropped recorder's capture thread ends by itself and releases the stream.
  EXPECT_TRUE(fakes_.audio->WaitForNoOpenStream(2s));
  // A new start creates a new recorder whose buffer holds nothing of the old recording.
  ASSERT_TRUE(Start());
  ASSERT_TRUE(fakes_.audio->WaitForStreamStarted(2s));
  EXPECT_TRUE((*recorder_.Lock())->Stop().empty());
}

// The reset reports the poisoned recorder but clears the flag all the same, so an error from it
// does not mean that nothing changed.
TEST_F(ControllerTest, ResetWithAPoisonedRecorderStillClearsTheFlag) {
  ASSERT_TRUE(Start());
  recorder_.PoisonForTesting();
  auto reset = ResetRecording(slots(), events_);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(*is_recording_.Lock());
}

// The state machine of start, reset and status, from each state.
TEST_F(ControllerTest, StateTable) {
  // An error of nullopt means the action must succeed. For "recording start", the preparation sets
  // the flag, the second start is refused, and recording_after stays true.
  struct Row {
    const char* name;
    bool recording_before;
    const char* action;  // "start", "reset"
    std::optional<std::string> error;
    bool recording_after;
  };
  const std::vector<Row> rows = {
      {"idle start", false, "start", std::nullopt, true},
      {"idle reset", false, "reset", std::nullopt, false},
      {"recording start", true, "start", "Already recording", true},
      {"recording reset", true, "reset", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Brings each row to idle first. The "idle start" row ends while recording, so "idle reset"
    // would otherwise begin in the wrong state.
    ASSERT_TRUE(ResetRecording(slots(), events_));
    if (row.recording_before) {
      ASSERT_TRUE(Start());
    }
    ASSERT_EQ(*GetRecordingStatus(is_recording_), row.recording_before);
    Result<void> result =
        std::string(row.action) == "start" ? Start() : ResetRecording(slots(), events_);
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), *row.error);
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(*GetRecordingStatus(is_recording_), row.recording_after);
  }
  ASSERT_TRUE(ResetRecording(slots(), events_));
}

TEST(RecordingEventTest, AbsentFieldsAreNull) {
  EXPECT_EQ(RecordingEventPayload("completed", "hi").dump(),
            R"({"event_type":"completed","text":"hi","error":null})");
  EXPECT_EQ(RecordingEventPayload("error", std::nullopt, "boom").dump(),
            R"({"event_type":"error","text":null,"error":"boom"})");
}

TEST(FeedbackSoundTest, OnlyTheTwoNamesPlay) {
  auto audio = std::make_shared<testing::FakeAudioSource>();
  // Names are matched exactly, including case: five calls leave two tones, 1000 for "start" and
  // 800 for "stop", and an unknown name is ignored without an error.
  for (const char* name : {"start", "stop", "Start", "beep", ""}) PlayFeedbackSound(*audio, name);
  EXPECT_EQ(audio->tones(), (std::vector<testing::FakeAudioSource::Tone>{{1000, 50}, {800, 50}}));
}

}  // namespace
}  // namespace talvex::dictation
