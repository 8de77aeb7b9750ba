/*
 * Runs the history queries against a real SQLite database and checks both what they return and
 * what the tables hold. Tests usually insert through the typed functions and read back through a
 * listing, or through raw SQL when the stored form matters. Raw SQL also plants values that the
 * typed insert cannot produce, to show how reading refuses them. Two listings are compared
 * throughout: ListTranscriptions is strict about types, while ListRecentTranscriptions accepts a
 * missing duration and adds a word count.
 */
#include "database/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "database/record_fields.h"
#include "database/schema.h"
#include "test_support.h"

namespace talvex::database {
namespace {

using testing::Rows;

// Builds a row that the schema accepts, so a test states only what it cares about. The window, llm
// and audio path members keep their defaults.
NewTranscription Row(std::string text, std::string created_at, std::string mode = "toggle") {
  NewTranscription row;
  row.text = std::move(text);
  row.audio_duration_ms = 1500;
  row.processing_time_ms = 300;
  row.recording_mode = std::move(mode);
  row.model_used = "base";
  row.created_at = std::move(created_at);
  return row;
}

// The database handle db_ comes from the base class. Tests count on starting without
// transcriptions: one expects its first row to get id 1.
class HistoryTest : public testing::DatabaseTest {};

TEST_F(HistoryTest, SettingRows) {
  // A missing key gives nullopt, while a stored empty value gives an empty string; callers can
  // tell the two apart.
  EXPECT_EQ(*GetSetting(db_, "no_such_key"), std::nullopt);
  EXPECT_EQ(*GetSetting(db_, "groq_api_key"), std::optional<std::string>(""));
  // Backdating every row makes the later writes visible: only keys that SetSetting touched can
  // carry another time.
  testing::Exec(db_, "UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(SetSetting(db_, "hotkey_toggle", "Alt+T"));
  ASSERT_TRUE(SetSetting(db_, "new_key", "v"));
  EXPECT_EQ(*GetSetting(db_, "hotkey_toggle"), std::optional<std::string>("Alt+T"));
  EXPECT_EQ(
      Rows(db_, "SELECT key FROM settings WHERE updated_at != '2000-01-01 00:00:00' ORDER BY key"),
      (std::vector<std::string>{"hotkey_toggle", "new_key"}));
  auto all = GetAllSettings(db_);
  ASSERT_TRUE(all);
  // The count takes in the settings that were present from the start as well as new_key.
  EXPECT_EQ(all->size(), 10u);
  EXPECT_EQ(all->at("new_key"), "v");
}

TEST_F(HistoryTest, InsertStampsLocalTimeOrKeepsTheGivenOne) {
  NewTranscription row = Row("now", "");
  // Row always fills created_at, so it is cleared here to make the insert supply the time itself.
  row.created_at.reset();
  auto id = InsertTranscription(db_, row);
  ASSERT_TRUE(id);
  auto rows = ListTranscriptions(db_, 10, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The stamp has a space between date and time and no offset or fraction; regex_match requires
  // the whole string to fit.
  EXPECT_TRUE(std::regex_match(rows->at(0).created_at,
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << rows->at(0).created_at;
  EXPECT_EQ(rows->at(0).created_at.substr(0, 10), LocalDateToday());

  // A given time is stored byte for byte, even in a form other than the one the insert would
  // write.
  ASSERT_TRUE(InsertTranscription(db_, Row("given", "2025-03-04T09:05:07+01:00")));
  EXPECT_EQ(Rows(db_, "SELECT created_at FROM transcriptions WHERE text = 'given'"),
            std::vector<std::string>{"2025-03-04T09:05:07+01:00"});
}

// A new row's table is the schema's columns but the id, and the insert writes each column from
// its own member, with the column's affinity: a column the table leaves out, a statement that
// binds in another order than it lists, or a member under the wrong name shows here.
TEST_F(HistoryTest, InsertWritesEveryColumnOfTheSchemaFromItsMember) {
  std::vector<std::string> columns;
  fields::ForEach(kNewTranscriptionFields,
                  [&](const auto& field) { columns.emplace_back(field.column()); });
  // Sorted to match the ORDER BY below, so this comparison is about the set of columns and not
  // their order.
  std::sort(columns.begin(), columns.end());
  EXPECT_EQ(Rows(db_,
                 "SELECT name FROM pragma_table_info('transcriptions') WHERE name != 'id' "
                 "ORDER BY name"),
            columns);
  // The placeholders are numbered in the order of the column list, so a new column needs both a
  // field entry and another number here, currently ending at ?11.
  EXPECT_EQ(schema::kInsertTranscription,
            "INSERT INTO transcriptions (" + fields::ColumnList(kNewTranscriptionFields) +
                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");

  // Every member has a value of its own, so two columns written the wrong way round cannot cancel
  // out.
  const NewTranscription row{.text = "the text",
                             .audio_duration_ms = 1111,
                             .processing_time_ms = 222,
                             .active_window_title = "the title",
                             .active_window_process = "the process",
                             .recording_mode = "push_to_talk",
                             .model_used = "the model",
                             .llm_cleanup_used = true,
                             .llm_provider = "the provider",
                             .audio_path = "/the/path.wav",
                             .created_at = "2025-06-07 08:09:10"};
  ASSERT_TRUE(InsertTranscription(db_, row));
  // Rows joins the columns of a row with a bar. The boolean comes back as 1, and created_at is
  // selected in a different place from its position in the struct.
  EXPECT_EQ(Rows(db_,
                 "SELECT text, audio_duration_ms, processing_time_ms, created_at, "
                 "active_window_title, active_window_process, recording_mode, model_used, "
                 "llm_cleanup_used, llm_provider, audio_path FROM transcriptions"),
            std::vector<std::string>{"the text|1111|222|2025-06-07 08:09:10|the title|the process|"
                                     "push_to_talk|the model|1|the provider|/the/path.wav"});
  // The joined text cannot tell the number 1 from the string '1', so the storage class is checked
  // separately.
  EXPECT_EQ(Rows(db_,
                 "SELECT typeof(audio_duration_ms), typeof(created_at), typeof(llm_cleanup_used) "
                 "FROM transcriptions"),
            std::vector<std::string>{"integer|text|integer"});
}

TEST_F(HistoryTest, IdsAreNeverReusedAfterDeletion) {
  auto first = InsertTranscription(db_, Row("a", "2025-01-01 10:00:00"));
  auto second = InsertTranscription(db_, Row("b", "2025-01-01 10:00:01"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1);
  // Deleting the highest id is the telling case: SQLite would by default give the next row the
  // highest remaining id plus one, here 2 again. The test requires 3.
  ASSERT_TRUE(DeleteTranscription(db_, *second));
  ASSERT_TRUE(DeleteTranscription(db_, 999));  // no such row: no error
  auto third = InsertTranscription(db_, Row("c", "2025-01-01 10:00:02"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *second + 1);
}

TEST_F(HistoryTest, CheckConstraintRefusesOtherModes) {
  // The mode is checked by the table and not by the insert's types, so the refusal arrives as a
  // database error with SQLite's own text after the prefix.
  auto id = InsertTranscription(db_, Row("x", "2025-01-01 10:00:00", "hands_free"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message,
            "SQLite error: CHECK constraint failed: recording_mode IN ('push_to_talk', 'toggle')");
  EXPECT_EQ(Rows(db_, "SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{"0"});
}

TEST_F(HistoryTest, ListingsAreNewestFirstWithTiesByIdAndPaged) {
  // The two tied rows share a created_at, so only the id can order them; the later insert, tie2,
  // must come first.
  ASSERT_TRUE(InsertTranscription(db_, Row("old", "2025-01-01 09:00:00")));
  ASSERT_TRUE(InsertTranscription(db_, Row("tie1", "2025-01-02 09:00:00")));
  ASSERT_TRUE(InsertTranscription(db_, Row("tie2", "2025-01-02 09:00:00")));
  ASSERT_TRUE(InsertTranscription(db_, Row("new", "2025-01-03 09:00:00")));
  auto texts = [](const std::vector<Transcription>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.text);
    return out;
  };
  // The largest 32-bit limit must work as a plain number and return every row.
  EXPECT_EQ(texts(*ListTranscriptions(db_, 4294967295u, 0)),
            (std::vector<std::string>{"new", "tie2", "tie1", "old"}));
  // An offset of 2 skips new and tie2, so the page boundary falls between the tied rows. Without a
  // fixed order for ties, a row could show up on two pages or on none.
  EXPECT_EQ(texts(*ListTranscriptions(db_, 2, 2)), (std::vector<std::string>{"tie1", "old"}));
  // A page past the end is an empty list, not an error.
  EXPECT_TRUE(ListTranscriptions(db_, 2, 10)->empty());
  // A negative limit means no limit in SQLite, so -1 asks for the whole history.
  auto recent = ListRecentTranscriptions(db_, -1, 0);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 4u);
  EXPECT_EQ(recent->at(1).text, "tie2");
  EXPECT_EQ(ListRecentTranscriptions(db_, 1, 1)->at(0).text, "tie2");
}

TEST_F(HistoryTest, RowJsonForm) {
  NewTranscription row = Row("hi \"there\"", "2025-03-04 09:05:07", "push_to_talk");
  row.active_window_title = "Editor";
  row.llm_cleanup_used = true;
  ASSERT_TRUE(InsertTranscription(db_, row));
  auto rows = ListTranscriptions(db_, 50, 0);
  ASSERT_TRUE(rows);
  // The comparison is on the dumped string, so the key order counts too. Unset members are written
  // as null instead of being left out, the cleanup flag is a JSON boolean although it is stored as
  // an integer, and audio_path is not part of this form.
  EXPECT_EQ(DumpJson(ToJson(rows->at(0))),
            R"({"id":1,"text":"hi \"there\"","audio_duration_ms":1500,"processing_time_ms":300,)"
            R"("created_at":"2025-03-04 09:05:07","active_window_title":"Editor",)"
            R"("active_window_process":null,"recording_mode":"push_to_talk","model_used":"base",)"
            R"("llm_cleanup_used":true,"llm_provider":null})");
}

// Values written by hand that break the record's types fail the whole listing.
TEST_F(HistoryTest, ReadingRulesRefuseWrongTypes) {
  // This valid row stays in the table throughout, so each failure below shows that a single bad
  // row fails the listing for the good one as well.
  ASSERT_TRUE(InsertTranscription(db_, Row("fine", "2025-01-01 09:00:00")));
  struct Case {
    std::string update;
    std::string error;
  };
  // Indexes count the listing's columns from zero. These values survive storage because SQLite
  // converts only where it can: 'slow' and 1.5 stay text and real in integer columns, and 20250101
  // stays an integer in created_at.
  const std::vector<Case> cases = {
      {"audio_duration_ms = NULL", "Invalid column type Null at index: 2, name: audio_duration_ms"},
      {"processing_time_ms = 'slow'",
       "Invalid column type Text at index: 3, name: processing_time_ms"},
      {"model_used = NULL", "Invalid column type Null at index: 8, name: model_used"},
      {"active_window_title = x'41'",
       "Invalid column type Blob at index: 5, name: active_window_title"},
      {"llm_cleanup_used = 1.5", "Invalid column type Real at index: 9, name: llm_cleanup_used"},
      {"created_at = 20250101", "Invalid column type Integer at index: 4, name: created_at"},
  };
  for (const auto& c : cases) {
    // The row is inserted in valid form and then spoiled by the update, so each case has exactly
    // one wrong column. The savepoint lets the case be undone.
    testing::Exec(db_,
                  "SAVEPOINT s; INSERT INTO transcriptions (text, audio_duration_ms, "
                  "processing_time_ms, created_at, recording_mode, model_used, "
                  "llm_cleanup_used) VALUES ('bad', 1, 1, '2025-02-01 00:00:00', 'toggle', "
                  "'m', 0); UPDATE transcriptions SET " +
                      c.update + " WHERE text = 'bad'");
    auto rows = ListTranscriptions(db_, 100, 0);
    ASSERT_FALSE(rows) << c.update;
    EXPECT_EQ(rows.error().message, "SQLite error: " + c.error);
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it, so the next
    // case starts clean with the same name.
    testing::Exec(db_, "ROLLBACK TO s; RELEASE s");
  }
  // The home view's listing accepts an absent duration.
  testing::Exec(db_, "UPDATE transcriptions SET audio_duration_ms = NULL");
  auto recent = ListRecentTranscriptions(db_, 10, 0);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->at(0).audio_duration_ms, std::nullopt);
  // The same row that the recent listing just returned still fails the strict one.
  EXPECT_FALSE(ListTranscriptions(db_, 10, 0));
}

// The recent listing counts space characters and adds one, unlike CountWords in the export. Empty
// text therefore gives 1, a tab separates nothing, and "one  two" gives 3 because of its two
// spaces.
TEST_F(HistoryTest, RecentWordCountIsBlanksPlusOne) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 1}, {"one two three", 3}, {"one\ttwo", 1}, {"one  two", 3}, {"a\nb c", 2}};
  // Each row gets its own day, from 01 to 05. The fixed zero before the number keeps the date well
  // formed for up to nine cases.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(InsertTranscription(
        db_, Row(cases[i].first, "2025-01-0" + std::to_string(i + 1) + " 00:00:00")));
  }
  auto rows = ListRecentTranscriptions(db_, -1, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), cases.size());
  for (const auto& row : *rows) {
    // The listing is newest first, the reverse of the insertion order, so rows are matched by
    // text. That requires the texts in cases to be distinct.
    auto it =
        std::find_if(cases.begin(), cases.end(), [&](auto& c) { return c.first == row.text; });
    EXPECT_EQ(row.word_count, it->second) << row.text;
  }
}

TEST_F(HistoryTest, AudioPaths) {
  auto with = InsertTranscription(db_, Row("a", "2025-01-01 09:00:00"));
  auto without = InsertTranscription(db_, Row("b", "2025-01-02 09:00:00"));
  ASSERT_TRUE(with && without);
  ASSERT_TRUE(SetAudioPath(db_, *with, "/data/audio/recording_1.wav"));
  EXPECT_EQ(*GetAudioPath(db_, *with), std::optional<std::string>("/data/audio/recording_1.wav"));
  EXPECT_EQ(*GetAudioPath(db_, *without), std::nullopt);
  // An unknown id gives the same answer as a row without audio, so the result does not tell
  // whether the row exists.
  EXPECT_EQ(*GetAudioPath(db_, 12345), std::nullopt);
  auto files = ListAudioFiles(db_);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->at(0).first, *with);
  // Row b is newer and comes first, so index 1 is the row with the path.
  EXPECT_TRUE(ListRecentTranscriptions(db_, 10, 0)->at(1).audio_path.has_value());
  ASSERT_TRUE(ClearAudioPath(db_, *with));
  EXPECT_TRUE(ListAudioFiles(db_)->empty());
  ASSERT_TRUE(UpdateTranscriptionText(db_, *with, "retried"));
  // Updating an id that does not exist succeeds and changes nothing, as the two rows below
  // confirm.
  ASSERT_TRUE(UpdateTranscriptionText(db_, 999, "nobody"));
  EXPECT_EQ(Rows(db_, "SELECT text FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"retried", "b"}));
}

// Text and time must both match exactly: another case, a second's difference or a trailing space
// makes it a different entry.
TEST_F(HistoryTest, DuplicateCheckIsExact) {
  ASSERT_TRUE(InsertTranscription(db_, Row("Hello", "2025-01-01 09:00:00")));
  EXPECT_TRUE(*TranscriptionExists(db_, "Hello", "2025-01-01 09:00:00"));
  EXPECT_FALSE(*TranscriptionExists(db_, "hello", "2025-01-01 09:00:00"));
  EXPECT_FALSE(*TranscriptionExists(db_, "Hello", "2025-01-01 09:00:01"));
  EXPECT_FALSE(*TranscriptionExists(db_, "Hello ", "2025-01-01 09:00:00"));
}

TEST_F(HistoryTest, DailyTotalsAddUp) {
  // Both calls fall on today's date and add to one row: 2 transcriptions, 5 + 7 = 12 words, 3000
  // ms of audio and 300 ms of processing.
  ASSERT_TRUE(RecordDailyStats(db_, 5, 1000, 100));
  ASSERT_TRUE(RecordDailyStats(db_, 7, 2000, 200));
  ASSERT_TRUE(RecordDailyStatsFor(db_, "2020-02-02", 1, 10, 1));
  auto days = ListDailyStats(db_);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 2u);
  // Days are listed newest first, so today precedes 2020-02-02 although that day was recorded
  // last.
  EXPECT_EQ(days->at(0), (DailyStats{LocalDateToday(), 2, 12, 3000, 300}));
  EXPECT_EQ(days->at(1), (DailyStats{"2020-02-02", 1, 1, 10, 1}));
  EXPECT_EQ(DumpJson(ToJson(days->at(1))),
            R"({"date":"2020-02-02","total_transcriptions":1,"total_words":1,)"
            R"("total_audio_duration_ms":10,"total_processing_time_ms":1})");
}

}  // namespace
}  // namespace talvex::database
