// The store's commands through the real dispatcher, on a real database in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/events.h"
#include "base/paths.h"
#include "database/history.h"
#include "dispatcher_fixture.h"
#include "support/recording_event_sink.h"

namespace talvex::commands {
namespace {

using testing::Answer;

// Binary mode keeps the bytes as written, so line ends can be compared exactly. A file that cannot
// be opened gives an empty string rather than an error.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class StoreCommandsTest : public testing::DispatcherFixture {
 protected:
  // The base class starts with an empty registry, and the store commands are bound once the
  // dispatcher has already been built on it. No other commands are bound by this fixture, so a
  // call to one of them is reported as a test failure by Call.
  StoreCommandsTest() : DispatcherFixture(CommandRegistry{}, "store-commands", "talvex-cmd") {
    BindStoreCommands(registry_);
  }

  void SetUp() override {
    // A fatal assertion returns only from the function it stands in, so each step is wrapped to
    // stop SetUp as well. The base step comes first because it connects the state and handle to
    // the dispatcher before the store is opened.
    ASSERT_NO_FATAL_FAILURE(DispatcherFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(OpenStore(dir_ / "config" / "secret.key"));
  }

  // Inserts a row straight into the database, without going through a command, and leaves its id
  // in last_id_. The caller gives created_at, so the order of listings does not depend on the
  // clock. An absent audio_ms is written as 0.
  void AddRow(const std::string& text, const std::string& created_at,
              std::optional<std::int64_t> audio_ms = 1000) {
    database::NewTranscription row;
    row.text = text;
    row.audio_duration_ms = audio_ms.value_or(0);
    row.recording_mode = "toggle";
    row.model_used = "base";
    row.created_at = created_at;
    // The lock is released when AddRow returns, so a command called next can take it.
    auto db = state_.db.Lock();
    auto id = database::InsertTranscription(*db, row);
    ASSERT_TRUE(id);
    last_id_ = *id;
  }

  std::int64_t last_id_ = 0;
};

// Each value differs from the defaults that the first test reads from an empty store, so a field
// that was not saved or not loaded would show up in the comparison.
Json SavedRecord() {
  return Json::parse(R"({"hotkeyPushToTalk":"Ctrl+Q","hotkeyToggle":"Alt+T","whisperModel":"base",
    "llmCleanupEnabled":true,"llmProvider":"groq","groqApiKey":"gsk_live_key","overlayPosition":"top-left",
    "overlayDurationMs":2500,"autoStart":true})");
}

TEST_F(StoreCommandsTest, SettingsRoundTripThroughTheCommands) {
  auto fresh = Call("get_settings");
  ASSERT_TRUE(fresh.ok) << fresh.value;
  // Comparing the dumped text rather than single values also pins the names and the order of the
  // fields.
  EXPECT_EQ(
      DumpJson(fresh.value),
      R"({"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space","whisperModel":"auto",)"
      R"("llmCleanupEnabled":false,"llmProvider":"none","groqApiKey":"","overlayPosition":"bottom-center",)"
      R"("overlayDurationMs":3000,"autoStart":false})");

  // Both hooks capture these vectors by reference, so no save may run after the test body returns.
  // The checks below read them as soon as the answer is in, which relies on the hooks having run
  // by then.
  std::vector<bool> autostart_calls;
  std::vector<settings::Settings> pushes;
  state_.settings_hooks.set_auto_start = [&](bool enabled) -> Result<void> {
    autostart_calls.push_back(enabled);
    // The hook fails on purpose: the save must still answer ok with null, and the settings push
    // must still start.
    return Fail("registry is read-only");
  };
  state_.settings_hooks.start_settings_push = [&](const settings::Settings& s) {
    pushes.push_back(s);
  };
  auto saved = Call("save_settings", Json{{"newSettings", SavedRecord()}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_EQ(autostart_calls, std::vector<bool>{true})
      << "a failed autostart update does not fail the save";
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].groq_api_key, "gsk_live_key");

  auto loaded = Call("get_settings");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.value, SavedRecord());
  // This lock is held to the end of the test, so no store command may be called below it: the
  // command would wait for the same lock until Call gives up.
  auto db = state_.db.Lock();
  auto stored = database::GetSetting(*db, "groq_api_key");
  // Two checks in one: the outer value says the read worked, the inner one that a row for the key
  // exists.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->find("gsk_live_key"), std::string::npos) << "the key is not stored in clear";
  // Settings are stored as JSON text, so the string base comes back with its own quotes around it.
  EXPECT_EQ(*database::GetSetting(*db, "whisper_model"), std::optional<std::string>("\"base\""));
}

TEST_F(StoreCommandsTest, UnreadableRecordStoresNothing) {
  Json record = SavedRecord();
  // The other fields stay valid, so a save that wrote fields before finding the gap would leave
  // Ctrl+Q behind, and the last check of this test would see it.
  record.erase("autoStart");
  auto missing = Call("save_settings", Json{{"newSettings", record}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `newSettings` for command `save_settings`: missing field `autoStart`");
  // The record itself is complete here; the fault is the payload key, which must be newSettings.
  auto wrong_key = Call("save_settings", Json{{"settings", SavedRecord()}});
  EXPECT_EQ(wrong_key.value,
            "invalid args `newSettings` for command `save_settings`: command save_settings missing "
            "required key newSettings");
  record = SavedRecord();
  record["overlayPosition"] = "middle";
  auto variant = Call("save_settings", Json{{"newSettings", record}});
  EXPECT_EQ(
      variant.value,
      "invalid args `newSettings` for command `save_settings`: unknown variant `middle`, expected "
      "one of `top-right`, `top-left`, `top-center`, `bottom-right`, `bottom-left`, "
      "`bottom-center`, `center`");
  // The default is still answered, so none of the three refused saves wrote its hotkey.
  EXPECT_EQ(Call("get_settings").value["hotkeyPushToTalk"], "Ctrl+Space");
}

// Each save puts the same number in two fields, for example Alt+3 and 3. Any of the eight may win,
// but if two saves were interleaved the fields could end with different numbers, such as Alt+3
// beside 5.
TEST_F(StoreCommandsTest, ConcurrentSavesLeaveOneWholeRecord) {
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 8; ++i) {
    Json record = SavedRecord();
    record["hotkeyToggle"] = "Alt+" + std::to_string(i);
    record["overlayDurationMs"] = i;
    answers.push_back(std::async(std::launch::async, [this, record] {
      return Call("save_settings", Json{{"newSettings", record}});
    }));
  }
  // Getting every future first makes sure that no save is still running when the record is loaded.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  auto loaded = Call("get_settings").value;
  EXPECT_EQ(loaded["hotkeyToggle"].get<std::string>(),
            "Alt+" + std::to_string(loaded["overlayDurationMs"].get<int>()));
}

TEST_F(StoreCommandsTest, Listings) {
  for (int i = 0; i < 60; ++i) {
    // The index doubles as the minute, so 60 rows give the valid and distinct times 10:00 to
    // 10:59, with the highest index newest.
    AddRow("row " + std::to_string(i), fmt::format("2025-01-01 10:{:02}:00", i));
  }
  // The later date makes this row 61 and the newest, so it must lead both listings.
  AddRow("no duration", "2025-02-01 00:00:00");
  {
    // The inner block gives the lock back before the first command needs it.
    auto db = state_.db.Lock();
    ASSERT_TRUE(database::SetAudioPath(*db, last_id_, "/x.wav"));
  }
  auto page = Call("get_transcriptions");
  ASSERT_TRUE(page.ok) << page.value;
  // Without a limit a page holds 50 of the 61 rows.
  EXPECT_EQ(page.value.size(), 50u);
  EXPECT_EQ(page.value[0]["text"], "no duration");
  // A null limit counts as absent. Skipping 60 of 61 rows leaves one.
  EXPECT_EQ(Call("get_transcriptions", Json{{"limit", nullptr}, {"offset", 60}}).value.size(), 1u);
  // 4294967295 is the largest u32; it must pass the argument check and return all 61 rows without
  // wrapping to a negative limit.
  EXPECT_EQ(Call("get_transcriptions", Json{{"limit", 4294967295u}}).value.size(), 61u);

  auto recent = Call("get_recent_transcriptions", Json{{"limit", 2}});
  ASSERT_TRUE(recent.ok) << recent.value;
  // The duration is AddRow's default of 1000, the word count comes from the two words of the text,
  // and has_audio follows from the path set above. The next row has no path and answers false.
  EXPECT_EQ(DumpJson(recent.value[0]),
            fmt::format(R"({{"id":{},"text":"no duration","created_at":"2025-02-01 00:00:00",)"
                        R"("duration_ms":1000,"word_count":2,"has_audio":true}})",
                        last_id_));
  EXPECT_EQ(recent.value[1]["has_audio"], false);
  // This command takes signed numbers, and a limit of -1 means no limit: 61 rows less the one
  // skipped gives 60.
  EXPECT_EQ(Call("get_recent_transcriptions", Json{{"limit", -1}, {"offset", 1}}).value.size(),
            60u);
}

TEST_F(StoreCommandsTest, StatisticsAndDeletion) {
  AddRow("one two three", "2025-01-01 10:00:00", 60000);
  const auto first = last_id_;
  AddRow("four", database::LocalTimestampNow(), 0);
  auto stats = Call("get_transcription_stats");
  ASSERT_TRUE(stats.ok);
  // Words are 3 + 1 = 4 and the duration is 60000 + 0 ms, one minute, so the average is 4 words
  // per minute. The streak of one day comes from the row stamped with the current local time.
  EXPECT_EQ(
      DumpJson(stats.value),
      R"({"total_transcriptions":2,"total_words":4,"total_duration_ms":60000,"streak_days":1,"average_wpm":4})");

  std::filesystem::create_directories(dir_ / "audio");
  // The test sets no audio path on these rows, so the deletion has to find the recording by the
  // name built from the id. The second file shows that only the matching one is removed.
  std::ofstream(dir_ / "audio" / fmt::format("recording_{}.wav", first)) << "RIFF";
  std::ofstream(dir_ / "audio" / fmt::format("recording_{}.wav", last_id_)) << "RIFF";
  auto deleted = Call("delete_transcription", Json{{"id", first}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "audio" / fmt::format("recording_{}.wav", first)));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "audio" / fmt::format("recording_{}.wav", last_id_)));
  EXPECT_EQ(Call("get_transcription_stats").value["total_transcriptions"], 1);
  // Deleting an id that does not exist succeeds, while an id sent as a string is refused even
  // though it holds digits.
  EXPECT_TRUE(Call("delete_transcription", Json{{"id", 987654}}).ok);
  EXPECT_FALSE(Call("delete_transcription", Json{{"id", "1"}}).ok);
}

TEST_F(StoreCommandsTest, ExportWritesTheFileAndReports) {
  AddRow("say \"cheese\"", "2025-01-01 10:00:00");
  AddRow("second", "2025-01-02 10:00:00");
  const auto csv = dir_ / "out.csv";
  auto answer = Call("export_transcriptions", Json{{"format", "csv"}, {"destPath", csv.string()}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "Exported 2 transcriptions");
  // Rows come newest first. Text columns are always quoted and numbers are bare, and a quote
  // inside a text is doubled, so the text say "cheese" is written as "say ""cheese""".
  EXPECT_EQ(
      Slurp(csv),
      "text,created_at,audio_duration_ms,processing_time_ms,recording_mode,model_used,"
      "word_count,active_window_title,active_window_process\n"
      "\"second\",\"2025-01-02 10:00:00\",1000,0,\"toggle\",\"base\",1,\"\",\"\"\n"
      "\"say \"\"cheese\"\"\",\"2025-01-01 10:00:00\",1000,0,\"toggle\",\"base\",2,\"\",\"\"\n");
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Exporting transcriptions as csv to " + csv.string(),
                                      "Exported 2 transcriptions"}));
  EXPECT_EQ(events_.Payloads(events::kBackendLog)[0]["category"], "Export");

  const auto json = dir_ / "out.json";
  ASSERT_TRUE(
      Call("export_transcriptions", Json{{"format", "json"}, {"destPath", json.string()}}).ok);
  const auto text = Slurp(json);
  // Only the start is compared, because the export date changes with each run.
  EXPECT_TRUE(text.starts_with("{\n  \"app_version\": \"1.0.0-beta.4\",\n  \"export_date\": \""))
      << text;
  EXPECT_EQ(text.back(), '}');

  // The format must match exactly: another case, a leading space and an empty text are each
  // refused, and the message repeats the text as it was sent.
  for (const char* format : {"JSON", " csv", ""}) {
    auto refused =
        Call("export_transcriptions", Json{{"format", format}, {"destPath", csv.string()}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, fmt::format("Unsupported format: {}. Use 'json' or 'csv'.", format));
  }
  // The folder none was never created, so opening the file fails and the system's error text
  // becomes the answer.
  auto unwritable = Call("export_transcriptions",
                         Json{{"format", "csv"}, {"destPath", (dir_ / "none" / "x.csv").string()}});
  EXPECT_EQ(unwritable.value, "No such file or directory (os error 2)");
  // Poisoning comes last because the store commands called after it can only answer the lock
  // error. The export uses a valid format and a path that worked above, so the lock is the one
  // thing left to refuse it.
  state_.db.PoisonForTesting();
  EXPECT_EQ(
      Call("export_transcriptions", Json{{"format", "csv"}, {"destPath", csv.string()}}).value,
      "poisoned lock: another task failed inside");
  EXPECT_EQ(Call("get_settings").value, "poisoned lock: another task failed inside");
  EXPECT_EQ(Call("get_transcription_stats").value, "poisoned lock: another task failed inside");
}

TEST_F(StoreCommandsTest, ImportReadsParsesAndReports) {
  AddRow("kept", "2025-01-01 10:00:00");
  const auto file = dir_ / "export.json";
  ASSERT_TRUE(
      Call("export_transcriptions", Json{{"format", "json"}, {"destPath", file.string()}}).ok);
  // Drops the log entries of the export, so that the list below holds the import's alone.
  events_.Clear();

  auto same = Call("import_transcriptions", Json{{"filePath", file.string()}});
  ASSERT_TRUE(same.ok) << same.value;
  // The file holds the row that is still in the database, so it is counted as skipped and not
  // stored twice.
  EXPECT_EQ(DumpJson(same.value), R"({"imported":0,"skipped":1,"total":1})");
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Importing from " + file.string(),
                                      "Import complete: 0 imported, 1 skipped, 1 total"}));

  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the import reads it.
  std::ofstream(dir_ / "numbers.json")
      << R"({"app_version":"x","export_date":"y","transcriptions":[{"text":"t","created_at":"42",)"
         R"("audio_duration_ms":1,"processing_time_ms":1,"recording_mode":"toggle","model_used":"m","word_count":1}]})";
  events_.Clear();
  auto refused =
      Call("import_transcriptions", Json{{"filePath", (dir_ / "numbers.json").string()}});
  // A row that cannot be imported does not fail the command: it is counted as skipped, and the
  // reason goes to the log as a warning.
  ASSERT_TRUE(refused.ok);
  EXPECT_EQ(DumpJson(refused.value), R"({"imported":0,"skipped":1,"total":1})");
  auto logs = events_.Payloads(events::kBackendLog);
  // The clean import above logged two entries, a start and a summary; the refused row adds one
  // between them, hence index 1.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1]["level"], "warn");
  EXPECT_EQ(logs[1]["message"],
            "Failed to import transcription: created_at \"42\" would be stored as a number");

  EXPECT_EQ(
      Call("import_transcriptions", Json{{"filePath", (dir_ / "missing.json").string()}}).value,
      "Failed to read file: No such file or directory (os error 2)");
  // The object is 19 characters long and the missing field is noticed at its closing brace, which
  // gives column 19.
  std::ofstream(dir_ / "bad.json") << "{\"app_version\":\"x\"}";
  EXPECT_EQ(Call("import_transcriptions", Json{{"filePath", (dir_ / "bad.json").string()}}).value,
            "Invalid export file format: missing field `export_date` at line 1 column 19");
}

}  // namespace
}  // namespace talvex::commands
