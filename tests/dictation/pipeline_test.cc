/*
 * Runs whole dictations, from fake microphone to database row, with a real database file and a
 * fake recogniser program in a temporary data folder. A test usually installs the recogniser,
 * records samples, stops, and then compares the answer with the events, log lines, rows and files
 * left behind. Starting, stopping and retrying share the guarded members of the fixture, so state
 * such as the cached engine carries over from one dictation to the next within a test. Failures
 * are provoked at the microphone, the recogniser, the store and the locks.
 */
#include "dictation/pipeline.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "audio/recording_wav.h"
#include "base/events.h"
#include "base/paths.h"
#include "database/history.h"
#include "dictation/recording_controller.h"
#include "support/fake_devices.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "whisper/catalogue.h"

namespace talvex::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvex::testing::FakeDevices;
using talvex::testing::RecordingEventSink;
using whisper::WhisperModel;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the data folder at the temporary one, so the recogniser, models and recordings are
    // looked up beside the test database. TearDown has to undo it because the override outlasts
    // the fixture.
    paths::SetDataDirOverride(root_.path());
    auto opened = database::Database::Open(root_ / "talvex.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    *db_.Lock() = std::move(*opened);
    fakes_.window.SetWindow(window::ActiveWindowInfo{"Editor", "editor"});
    // A borrowed pointer: fakes_ is declared before hooks_, so it is destroyed after it.
    hooks_.sounds = fakes_.audio.get();
    // Counts the requests for a sync instead of running one, which lets tests tell the outcomes
    // that ask for it from those that do not.
    hooks_.start_auto_sync = [this] { ++syncs_; };
  }
  void TearDown() override { paths::SetDataDirOverride(std::nullopt); }

  // Puts the recogniser, its configuration and one model file in place. The folder is created
  // first because Configure opens a file inside it, and an output stream does not create folders.
  void InstallEngine(WhisperModel model = WhisperModel::kBase,
                     const Json& config = Json::object()) {
    fs::create_directories(root_ / "whisper");
    fs::copy_file(FAKE_WHISPER_CLI, root_ / "whisper" / "whisper-cli",
                  fs::copy_options::overwrite_existing);
    Configure(config);
    AddModel(model);
  }
  void AddModel(WhisperModel model) {
    // The file holds only a placeholder word. What matters to these tests is whether it exists and
    // what it is called.
    fs::create_directories(root_ / "models");
    std::ofstream(root_ / "models" / std::string(whisper::Entry(model).file_name)) << "model";
  }
  // Overwrites the previous configuration, so a test can change the recogniser's next answer while
  // the engine built earlier stays cached.
  void Configure(const Json& config) {
    std::ofstream(root_ / "whisper" / "fake-whisper.json") << config.dump();
  }

  // Starts a recording and feeds it `count` samples of `value` from the fake microphone.
  void Record(std::size_t count, float value = 0.3f, std::string mode = "push_to_talk") {
    ASSERT_TRUE(
        StartRecording({is_recording_, recorder_, mode_, window_}, fakes_.devices, events_, mode));
    // Samples are delivered only once the stream is running, so none are offered to a stream that
    // has not started yet.
    ASSERT_TRUE(fakes_.audio->WaitForStreamStarted(5s));
    for (std::size_t sent = 0; sent < count;) {
      // Blocks hold at most 4800 samples, and the last takes the remainder: 23999 becomes four
      // full blocks and one of 4799. A count of zero delivers nothing.
      const std::size_t n = std::min<std::size_t>(4800, count - sent);
      ASSERT_TRUE(fakes_.audio->Deliver(std::vector<float>(n, value)));
      sent += n;
    }
  }
  // Ends what Record began, on the same guarded state, and answers either the final text or the
  // error.
  Result<std::string> Stop() {
    return StopRecording({is_recording_, recorder_, whisper_, db_, window_, mode_}, events_,
                         hooks_);
  }
  std::vector<std::string> EventTypes() {
    std::vector<std::string> out;
    for (const auto& p : events_.Payloads(events::kRecordingEvent)) out.push_back(p["event_type"]);
    return out;
  }
  // Newest row first, so index 0 is the latest dictation. The result is dereferenced unchecked,
  // which needs a database that can be read.
  std::vector<database::Transcription> Rows() {
    return *database::ListTranscriptions(*db_.Lock(), 100, 0);
  }
  bool Logged(const std::string& line) {
    auto logs = events_.LogMessages();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  talvex::testing::TempDir root_{"talvex-pipeline"};  // outlives the database in it
  Guarded<bool> is_recording_{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder_;
  whisper::EngineSlot whisper_;
  Guarded<database::Database> db_;
  Guarded<std::optional<window::ActiveWindowInfo>> window_;
  Guarded<std::string> mode_{std::string("toggle")};
  FakeDevices fakes_;
  RecordingEventSink events_;
  PipelineHooks hooks_;
  int syncs_ = 0;
};

TEST_F(PipelineTest, DictationIsStoredWithItsRecordingAndTotals) {
  InstallEngine(WhisperModel::kBase, {{"text", "  one   two\nthree  "}});
  Record(48000);
  auto result = Stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Only the outer white space is trimmed; the inner spaces and the line break survive.
  EXPECT_EQ(*result, "one   two\nthree");
  EXPECT_EQ(EventTypes(),
            (std::vector<std::string>{"started", "stopped", "transcribing", "completed"}));
  EXPECT_EQ(events_.Payloads(events::kRecordingEvent).back().dump(),
            R"({"event_type":"completed","text":"one   two\nthree","error":null})");
  EXPECT_EQ(fakes_.audio->tones().back(), (testing::FakeAudioSource::Tone{800, 50}));
  EXPECT_FALSE(*is_recording_.Lock());
  EXPECT_EQ(syncs_, 1);

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "one   two\nthree");
  // 48000 samples at 48000 Hz make one second, or 1000 ms.
  EXPECT_EQ(rows[0].audio_duration_ms, 1000);
  EXPECT_EQ(rows[0].recording_mode, "push_to_talk");
  EXPECT_EQ(rows[0].model_used, "Base");
  EXPECT_EQ(rows[0].active_window_title, "Editor");
  EXPECT_EQ(rows[0].active_window_process, "editor");
  EXPECT_FALSE(rows[0].llm_cleanup_used);
  EXPECT_EQ(rows[0].llm_provider, std::nullopt);
  const auto days = *database::ListDailyStats(*db_.Lock());
  ASSERT_EQ(days.size(), 1u);
  // Runs of spaces and the line break each separate words just once, so the text counts as three
  // words.
  EXPECT_EQ(days[0].total_words, 3);
  EXPECT_EQ(days[0].total_transcriptions, 1);

  const auto path = *database::GetAudioPath(*db_.Lock(), rows[0].id);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(fs::path(*path), root_ / "audio" / fmt::format("recording_{}.wav", rows[0].id));
  // The stored file holds 16000 samples for the one second that was recorded as 48000: it is
  // written at the recogniser's lower rate, not the microphone's.
  EXPECT_EQ(audio::WavReader::Open(*path)->ReadSamples()->size(), 16000u);

  // The transcription line counts 15 characters: 3 + 3 + 5 letters, three spaces and one line
  // break.
  for (const std::string& line : std::vector<std::string>{
           "Stopping recording...",
           "Recording stopped: 48000 samples (1.0s) at 48000Hz | Max amp: 0.3000, RMS: 0.3000",
           "Initializing Whisper engine...", "Selected model: Base",
           "Whisper engine initialized successfully", "Starting transcription...",
           "Transcription complete: 15 chars", fmt::format("Saved transcription #{}", rows[0].id),
           fmt::format("Saved audio file: {}", *path)}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

// A microphone lost during the recording is told the moment the stream fails, and ends the
// recording as a failure: nothing is transcribed, stored or pasted, the page gets the error event
// and the log has the line.
TEST_F(PipelineTest, StreamThatFailsDuringTheRecordingIsAFailure) {
  InstallEngine(WhisperModel::kBase, {{"text", "must not appear"}});
  Record(48000);
  ASSERT_TRUE(fakes_.audio->FailStream("the input stream stopped delivering audio"));
  auto result = Stop();
  ASSERT_FALSE(result.has_value());
  const std::string text = "Audio stream error: the input stream stopped delivering audio";
  EXPECT_EQ(result.error().text(), text);
  // The loss is reported ahead of "stopped", while the recording is still open. The transcribing
  // event is sent even so, and the failure closes the run.
  EXPECT_EQ(EventTypes(), (std::vector<std::string>{"started", "microphone_lost", "stopped",
                                                    "transcribing", "error"}));
  const auto payloads = events_.Payloads(events::kRecordingEvent);
  // The early event carries the bare cause; the closing one carries the full error with its "Audio
  // stream error: " prefix.
  EXPECT_EQ(payloads[1]["error"], "the input stream stopped delivering audio");
  EXPECT_EQ(payloads.back()["error"], text);
  EXPECT_TRUE(Logged(text));
  EXPECT_TRUE(Rows().empty());
  // The recogniser writes this log when it runs, so its absence shows that it was not started.
  EXPECT_FALSE(fs::exists(root_ / "whisper" / "fake-whisper.log"));
  EXPECT_EQ(syncs_, 0);

  // The next recording is not held to the last one's failure.
  Record(48000);
  result = Stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The configuration is unchanged, so the text that had to stay out of the failed run is now the
  // correct answer.
  EXPECT_EQ(*result, "must not appear");
}

// A store step that does not commit (the process killed before the commit, a failed commit)
// takes back the pruning with the row: every kept path still names its file.
TEST_F(PipelineTest, PrunedRecordingsAreDeletedOnlyOnceTheStoreIsCommitted) {
  InstallEngine(WhisperModel::kBase, {{"text", "newest"}});
  fs::create_directories(root_ / "audio");
  std::vector<fs::path> files;
  for (int i = 0; i < 10; ++i) {
    database::NewTranscription row;
    row.text = fmt::format("old {}", i);
    row.recording_mode = "toggle";
    // The two-digit second gives each row its own time in sortable form, which makes "old 0" the
    // oldest and so the first to be pruned.
    row.created_at = fmt::format("2025-01-01 10:00:{:02}", i);
    auto id = database::InsertTranscription(*db_.Lock(), row);
    ASSERT_TRUE(id) << id.error().text();
    files.push_back(root_ / "audio" / fmt::format("recording_{}.wav", *id));
    std::ofstream(files.back()) << "RIFF";
    ASSERT_TRUE(database::SetAudioPath(*db_.Lock(), *id, files.back().string()));
  }
  // Every commit on the connection turns into a rollback.
  sqlite3_commit_hook(
      db_.Lock()->connection(), [](void*) { return 1; }, nullptr);
  Record(48000);
  // A non-zero answer from the commit hook makes SQLite roll back, so the run fails. The ten old
  // rows, their paths and their files must all be intact afterwards.
  ASSERT_FALSE(Stop().has_value());
  sqlite3_commit_hook(db_.Lock()->connection(), nullptr, nullptr);
  EXPECT_EQ(Rows().size(), 10u);
  for (const auto& row : Rows()) {
    const auto path = *database::GetAudioPath(*db_.Lock(), row.id);
    ASSERT_TRUE(path.has_value()) << row.text;
    EXPECT_TRUE(fs::exists(*path)) << *path;
  }
  // The deletion must not be logged either, since it did not take place.
  EXPECT_FALSE(Logged(fmt::format("Deleted old audio file: {}", files[0].string())));

  Record(48000);
  ASSERT_TRUE(Stop().has_value());
  // Rows are not pruned, only recordings. With eleven rows, the oldest loses its file and path,
  // leaving ten recordings: nine old ones and the new one.
  EXPECT_EQ(Rows().size(), 11u);
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_TRUE(Logged(fmt::format("Deleted old audio file: {}", files[0].string())));
  for (const auto& row : Rows()) {
    const auto path = *database::GetAudioPath(*db_.Lock(), row.id);
    EXPECT_EQ(path.has_value(), row.text != "old 0") << row.text;
    if (path) {
      EXPECT_TRUE(fs::exists(*path)) << *path;
    }
  }
}

// A dictation whose row is not stored (a full disk) is the run's failure: the answer and the log
// say so, and the closing "error" event carries the words beside the failure, so that the page
// still pastes them. No recording of the lost row stays behind.
TEST_F(PipelineTest, StoreFailureIsTheRunsFailureAndKeepsTheWords) {
  // The store is broken at two points, before the row goes in and at the commit, and both have to
  // look the same from outside.
  struct Case {
    std::string name;
    std::function<void(sqlite3*)> break_store;
    std::string error;
  } cases[] = {
      {"the insert fails",
       [](sqlite3* db) {
         // A temporary trigger belongs to this connection and is not written to the database file.
         // It aborts the insert with the text of a full disk.
         ASSERT_EQ(sqlite3_exec(db,
                                "CREATE TEMP TRIGGER full BEFORE INSERT ON transcriptions BEGIN "
                                "SELECT RAISE(ABORT, 'database or disk is full'); END",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
       },
       "Failed to save transcription: "},
      {"the commit fails",
       [](sqlite3* db) {
         sqlite3_commit_hook(
             db, [](void*) { return 1; }, nullptr);
       },
       "Failed to save transcription: "},
  };
  InstallEngine(WhisperModel::kBase, {{"text", "words worth keeping"}});
  for (const auto& c : cases) {
    c.break_store(db_.Lock()->connection());
    events_.Clear();
    Record(48000);
    auto result = Stop();
    ASSERT_FALSE(result.has_value()) << c.name;
    // Finding the prefix at position 0 is a starts-with test. The rest of the message depends on
    // which step failed.
    EXPECT_EQ(result.error().text().rfind(c.error, 0), 0u)
        << c.name << ": " << result.error().text();
    const Json closing = events_.Payloads(events::kRecordingEvent).back();
    EXPECT_EQ(closing["event_type"], "error") << c.name;
    EXPECT_EQ(closing["text"], "words worth keeping") << c.name;
    EXPECT_EQ(closing["error"], result.error().text()) << c.name;
    EXPECT_TRUE(Logged(result.error().text())) << c.name;
    EXPECT_TRUE(Rows().empty()) << c.name;
    // Both end states are accepted: the folder was never created, or it was created and the
    // recording in it removed again.
    EXPECT_TRUE(!fs::exists(root_ / "audio") || fs::is_empty(root_ / "audio")) << c.name;
    // Both breakages are undone after each case, whichever was used. IF EXISTS is needed because
    // the commit case creates no trigger.
    sqlite3_commit_hook(db_.Lock()->connection(), nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db_.Lock()->connection(), "DROP TRIGGER IF EXISTS temp.full", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  Record(48000);
  ASSERT_TRUE(Stop().has_value()) << "the next dictation is stored again";
  EXPECT_EQ(Rows().size(), 1u);
}

// Answers that are messages rather than dictation leave no row and no recording, even when the run
// itself counts as completed. A missing recogniser or model is such an answer, not an error. Real
// words shaped like a message, such as "Heard you", are returned but not stored either. The sync
// is requested only in the cases where the recogniser ran successfully.
TEST_F(PipelineTest, OutcomesWithoutStorage) {
  struct Case {
    const char* name;
    Json config;  // of the stand-in; null: no recogniser installed
    bool model = true;
    std::size_t samples = 48000;
    bool ok;
    std::string text;     // the answer or error
    std::string closing;  // the last recording_event type
    int syncs;
  } cases[] = {
      {"too short", Json::object(), true, 23999, true, "Recording too short", "completed", 0},
      {"no recogniser", nullptr, true, 48000, true,
       "[Whisper not installed. Please download it in Settings > Transcription]", "completed", 0},
      {"no model", Json::object(), false, 48000, true,
       "[No Whisper model downloaded. Please download a model in Settings > Transcription]",
       "completed", 0},
      {"recogniser failed",
       {{"exit", 1}, {"stderr", "boom"}},
       true,
       48000,
       false,
       "Transcription failed: Transcription failed: Whisper CLI failed: boom",
       "error",
       0},
      {"empty text",
       {{"stdout", ""}, {"write_txt", false}},
       true,
       48000,
       true,
       "No speech detected",
       "completed",
       1},
      {"annotation",
       {{"text", "[BLANK_AUDIO]"}},
       true,
       48000,
       true,
       "No speech detected",
       "completed",
       1},
      {"music",
       {{"text", "(Music)"}},
       true,
       48000,
       true,
       "Heard music, not speech",
       "completed",
       1},
      {"dictation that looks like a message",
       {{"text", "[Hello"}},
       true,
       48000,
       true,
       "[Hello",
       "completed",
       1},
      {"dictation starting with Heard",
       {{"text", "Heard you"}},
       true,
       48000,
       true,
       "Heard you",
       "completed",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "whisper");
    fs::remove_all(root_ / "models");
    // The engine is cached between dictations, so removing the files is not enough: a case without
    // a recogniser would still find the engine of the case before it.
    whisper_.Lock()->reset();
    if (!c.config.is_null()) {
      InstallEngine();
      // InstallEngine has just written an empty configuration and added the base model. The case's
      // own configuration replaces the first, and the step below removes the model where the case
      // wants none.
      Configure(c.config);
    }
    if (!c.model) fs::remove_all(root_ / "models");
    events_.Clear();
    syncs_ = 0;
    Record(c.samples);
    auto result = Stop();
    EXPECT_EQ(result.has_value(), c.ok);
    EXPECT_EQ(result ? *result : result.error().text(), c.text);
    const auto payload = events_.Payloads(events::kRecordingEvent).back();
    EXPECT_EQ(payload["event_type"], c.closing);
    // The same text must appear in the answer and in the closing event, under "text" for a
    // completed run and under "error" for a failed one.
    EXPECT_EQ(payload[c.ok ? "text" : "error"], c.text);
    EXPECT_EQ(syncs_, c.syncs);
    EXPECT_TRUE(Rows().empty());
  }
  EXPECT_FALSE(fs::exists(root_ / "audio"));
}

TEST_F(PipelineTest, TooShortLimitAndSilentRecordings) {
  InstallEngine();
  Record(24000, 0.005f);  // exactly half a second at 48 kHz, silent but long enough
  ASSERT_TRUE(Stop().has_value());
  EXPECT_TRUE(Logged("Audio levels very low - check microphone"));
  // The minimum itself is accepted: 24000 / 48000 is 0.5 s, while 23999 samples in the table above
  // are too short.
  EXPECT_FALSE(Logged("Recording too short: 0.50s (min 0.5s)"));
  // A low level only draws a warning; the dictation is still transcribed and stored.
  EXPECT_EQ(Rows().size(), 1u);

  events_.Clear();
  fakes_.audio->SetBehaviour({.config = {16000, 1}});  // a microphone that delivers nothing
  Record(0);
  auto result = Stop();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "Recording too short");
  // With no samples at all, the length, peak and RMS must come out as zero rather than as the
  // result of a division by zero.
  EXPECT_TRUE(
      Logged("Recording stopped: 0 samples (0.0s) at 16000Hz | Max amp: 0.0000, RMS: 0.0000"));
  EXPECT_TRUE(Logged("Audio levels very low - check microphone"));
  EXPECT_TRUE(Logged("Recording too short: 0.00s (min 0.5s)"));
}

// These failures end the run with an error answer but without a "completed" or "error" event,
// unlike the failures of the recogniser or the store.
TEST_F(PipelineTest, GuardsEndWithoutAClosingEvent) {
  // Without a recording in progress, Stop leaves no trace: no event and no tone.
  auto not_recording = Stop();
  EXPECT_EQ(not_recording.error().text(), "Not recording");
  EXPECT_TRUE(events_.Payloads(events::kRecordingEvent).empty());
  EXPECT_TRUE(fakes_.audio->tones().empty());

  *is_recording_.Lock() = true;  // flag set, but no recorder
  EXPECT_EQ(Stop().error().text(), "No audio recorder");
  EXPECT_EQ(EventTypes(), (std::vector<std::string>{"stopped", "transcribing"}));
  // The flag is cleared even though no recorder was found, so a new recording can start.
  EXPECT_FALSE(*is_recording_.Lock());

  InstallEngine();
  events_.Clear();
  Record(48000);
  // Poisoned only after the recording has begun, so that the start succeeds and the failure falls
  // in the stop.
  db_.PoisonForTesting();
  EXPECT_EQ(Stop().error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(EventTypes(), (std::vector<std::string>{"started", "stopped", "transcribing"}));
  EXPECT_EQ(syncs_, 0);
}

TEST_F(PipelineTest, CachedEngineKeepsItsModelWhileTheRowNamesTheCurrentChoice) {
  InstallEngine(WhisperModel::kTiny);
  Record(48000);
  ASSERT_TRUE(Stop().has_value());
  // Base comes before Tiny in the default order, so the current choice changes here while the
  // cached engine still holds Tiny. The second row therefore names Base, although the log shows
  // that both runs were given the Tiny file.
  AddModel(WhisperModel::kBase);
  Record(48000);
  ASSERT_TRUE(Stop().has_value());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].model_used, "Tiny");  // oldest last
  EXPECT_EQ(rows[0].model_used, "Base");
  std::ifstream log(root_ / "whisper" / "fake-whisper.log");
  std::string line;
  while (std::getline(log, line)) EXPECT_NE(line.find("ggml-tiny.en.bin"), std::string::npos);
}

// The model file each recogniser run was given, from the stand-in's log, in run order.
std::vector<std::string> ModelsRun(const fs::path& root) {
  std::vector<std::string> out;
  std::ifstream log(root / "whisper" / "fake-whisper.log");
  for (std::string line; std::getline(log, line);) {
    // A log line is matched by the model's file name and answered by its display name. The name is
    // passed on as a plain character pointer, so it has to end in a null character.
    for (WhisperModel m : whisper::DownloadableModels()) {
      if (line.find(std::string(whisper::Entry(m).file_name)) != std::string::npos)
        out.push_back(whisper::Entry(m).display_name.data());
    }
  }
  return out;
}

TEST_F(PipelineTest, StoredModelChoiceDecidesWhenItsFileIsPresent) {
  InstallEngine(WhisperModel::kBase);
  AddModel(WhisperModel::kTiny);
  // Stores the value exactly as given, quotes included, because the steps below cover both the
  // quoted and the plain form.
  const auto choose = [&](std::string_view stored) {
    ASSERT_TRUE(database::SetSetting(*db_.Lock(), "whisper_model", stored));
  };
  // Stored as the settings save writes it (a JSON string), then as the default row (a plain word).
  struct Step {
    std::string stored;
    std::string model;
  } steps[] = {
      {"\"tiny\"", "Tiny"},  // chosen and downloaded: used, although base comes first in the order
      {"\"tiny\"", "Tiny"},  // the cached engine serves the next dictation
      {"\"base\"", "Base"},  // a new choice builds the engine again
      {"\"medium\"", "Base"},  // not downloaded: the engine's own order
      {"auto", "Base"},       {"\"tiny\"", "Tiny"},
  };
  for (const auto& step : steps) {
    choose(step.stored);
    Record(48000);
    ASSERT_TRUE(Stop().has_value());
    // The row shows which model was recorded as used; the log comparison after the loop shows
    // which file the recogniser was really given. Both are needed, since the two can differ.
    EXPECT_EQ(Rows().at(0).model_used, step.model) << step.stored;
  }
  EXPECT_EQ(ModelsRun(root_.path()),
            (std::vector<std::string>{"Tiny", "Tiny", "Base", "Base", "Base", "Tiny"}));

  // A retry follows the choice as well.
  choose("\"base\"");
  // The last step left a Tiny engine in the cache, so the retry has to build a Base one to follow
  // the new choice.
  ASSERT_TRUE(RetryTranscription(db_, whisper_, events_, Rows().at(0).id).has_value());
  EXPECT_EQ(ModelsRun(root_.path()).back(), "Base");
}

TEST_F(PipelineTest, RetryReplacesOnlyTheText) {
  InstallEngine(WhisperModel::kBase, {{"text", "first take"}});
  Record(48000);
  ASSERT_TRUE(Stop().has_value());
  const auto before = Rows().at(0);
  const auto days_before = *database::ListDailyStats(*db_.Lock());
  events_.Clear();

  Configure({{"text", "[music]"}});
  auto retried = RetryTranscription(db_, whisper_, events_, before.id);
  ASSERT_TRUE(retried.has_value()) << retried.error().text();
  // A dictation would have turned this annotation into a message; a retry stores and returns it as
  // it is.
  EXPECT_EQ(*retried, "[music]");  // no non-speech mapping here
  auto after = Rows().at(0);
  EXPECT_EQ(after.text, "[music]");
  // With the old text put back, comparing the whole row proves that no other field changed.
  after.text = before.text;
  EXPECT_EQ(after, before);
  // The word total stays at that of the first text, two words, although the new text has one.
  EXPECT_EQ(*database::ListDailyStats(*db_.Lock()), days_before);
  EXPECT_EQ(
      events_.LogMessages(),
      (std::vector<std::string>{fmt::format("Retrying transcription #{}", before.id),
                                fmt::format("Transcription #{} updated: 7 chars", before.id)}));
  EXPECT_TRUE(events_.Payloads(events::kRecordingEvent).empty());

  // Nothing is configured for the error output here, so the message falls back to the exit code;
  // an earlier case with "boom" on it shows that text instead.
  Configure({{"exit", 4}, {"stdout", ""}, {"write_txt", false}});
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, before.id).error().text(),
            "Transcription failed: Transcription failed: Whisper CLI failed: exit code Some(4)");

  fs::remove(*database::GetAudioPath(*db_.Lock(), before.id).value());
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, before.id).error().text(),
            "Audio file no longer exists");
  // The first retry after the file is gone also clears the stored path. That is why the next one
  // gives a different message: the row no longer claims to have a recording.
  EXPECT_EQ(*database::GetAudioPath(*db_.Lock(), before.id), std::nullopt);
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, before.id).error().text(),
            "No audio file available for this transcription");
  // An unknown id is answered like a row without a recording.
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, 999999).error().text(),
            "No audio file available for this transcription");
}

TEST_F(PipelineTest, RetryFailures) {
  std::int64_t id = 0, garbage_id = 0;
  {
    // The lock is held only within this block. The retries below are handed the guard itself and
    // need the lock free.
    auto db = db_.Lock();
    database::NewTranscription row;
    row.text = "x";
    row.recording_mode = "toggle";
    row.model_used = "Base";
    id = *database::InsertTranscription(*db, row);
    const auto wav = root_ / "stored.wav";
    ASSERT_TRUE(audio::WriteRecordingWav(wav, std::vector<float>(16000, 0.1f)));
    ASSERT_TRUE(database::SetAudioPath(*db, id, wav.string()));
    // The same values are inserted twice to get a second id, whose path then leads to a file that
    // is not a recording.
    garbage_id = *database::InsertTranscription(*db, row);
    std::ofstream(root_ / "garbage.wav") << "not a wave";
    ASSERT_TRUE(database::SetAudioPath(*db, garbage_id, (root_ / "garbage.wav").string()));
  }
  // No recogniser is installed at this point, yet the error is about the file: the audio is read
  // before the engine is looked for.
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, garbage_id)
                .error()
                .text()
                .rfind("Failed to read audio file: ", 0),
            0u);
  // Stopping a dictation answers a missing recogniser or model with a bracketed message; a retry
  // reports it as an error, so the stored text is not replaced by it.
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, id).error().text(),
            "Whisper CLI not installed");
  InstallEngine();
  fs::remove_all(root_ / "models");
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, id).error().text(),
            "No Whisper model downloaded");
  AddModel(WhisperModel::kSmall);
  ASSERT_TRUE(RetryTranscription(db_, whisper_, events_, id).has_value());
  EXPECT_TRUE(whisper_.Lock()->has_value());  // cached for later dictations
  // Poisoned last, because the lock cannot be used normally afterwards and the checks above need
  // the engine slot.
  whisper_.PoisonForTesting();
  EXPECT_EQ(RetryTranscription(db_, whisper_, events_, id).error().text(),
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace talvex::dictation
