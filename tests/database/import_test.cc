/*
 * Covers the way from an export file's text to rows of the history. ParseExportFile turns JSON
 * into records or into an error with line and column, and ImportRecords stores the records and
 * adds their numbers to the daily totals. The reader tests need no database; the import tests go
 * through a fixture helper that parses, imports and gathers warnings. Its results are compared as
 * three counts: added, skipped, total. Triggers force the record-by-record way of storing, and a
 * progress handler breaks off a chosen statement midway.
 */
#include "database/import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "database/export.h"
#include "database/history.h"
#include "test_support.h"

namespace talvex::database {
namespace {

using testing::Rows;

// The arguments are pasted in raw, so text must already be JSON-escaped, and extra must begin with
// a comma because it lands just before the closing brace. The word_count of 99 fits none of the
// short texts, so a total that trusted it would stand out.
std::string Record(const std::string& text, const std::string& created_at,
                   const std::string& extra = "") {
  return R"({"text":")" + text + R"(","created_at":")" + created_at +
         R"(","audio_duration_ms":1000,"processing_time_ms":100,"recording_mode":"toggle",)"
         R"("model_used":"base","word_count":99)" +
         extra + "}";
}

std::string File(const std::vector<std::string>& records) {
  std::string out =
      R"({"app_version":"0.9","export_date":"2025-01-01T00:00:00+00:00","transcriptions":[)";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

TEST(ExportReaderTest, ReadsRecordsInBothForms) {
  const std::string text =
      "{\n  \"transcriptions\": [\n" +
      Record("a \\u00e9\\ud83d\\ude00", "2025-01-01 10:00:00",
             R"(,"active_window_title":null,"id":5,"llm_provider":{"x":[1,2.5e3,true]})") +
      ",\n    [\"b\", \"2025-01-02 10:00:00\", -5, 0, \"push_to_talk\", \"tiny\", 1, \"Win\", "
      "null]\n  ],\n"
      "  \"export_date\": \"d\", \"app_version\": \"v\"\n}\n\t ";
  auto file = ParseExportFile(text);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->app_version, "v");
  ASSERT_EQ(file->transcriptions.size(), 2u);
  EXPECT_EQ(file->transcriptions[0].text, "a \xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(file->transcriptions[0].active_window_title, std::nullopt);
  EXPECT_EQ(file->transcriptions[0].word_count, 99);
  EXPECT_EQ(file->transcriptions[1].audio_duration_ms, -5);
  EXPECT_EQ(file->transcriptions[1].active_window_title, std::optional<std::string>("Win"));
  EXPECT_EQ(file->transcriptions[1].recording_mode, "push_to_talk");

  // An unknown member is skipped whatever its depth, deeper than any parser's recursion limit.
  std::string deep;
  // Even levels open an array and odd ones an object. The closing loop runs backwards over the
  // same parities, so level 1999, an object, is closed first.
  for (int i = 0; i < 2000; ++i) deep += i % 2 ? R"({"k":)" : "[";
  deep += "1";
  for (int i = 1999; i >= 0; --i) deep += i % 2 ? "}" : "]";
  auto deep_file =
      ParseExportFile(File({Record("d", "2025-01-01 10:00:00", R"(,"deep":)" + deep)}));
  ASSERT_TRUE(deep_file) << deep_file.error().message;
  ASSERT_EQ(deep_file->transcriptions.size(), 1u);
  EXPECT_EQ(deep_file->transcriptions[0].text, "d");

  auto array_form = ParseExportFile(R"(["v", "d", []])");
  ASSERT_TRUE(array_form) << array_form.error().message;
  EXPECT_TRUE(array_form->transcriptions.empty());
}

// Messages are compared whole, position included. A missing field is noticed at the closing brace,
// column 2 for {}, while a repeated app_version is refused at column 32, the end of the second
// key, before its value is read.
TEST(ExportReaderTest, RefusesWhatTheFormatDoesNotAllow) {
  const std::string ok_head = R"({"app_version":"v","export_date":"d","transcriptions":[)";
  // The number cases replace a record's 1000, which starts at column 131, so 1.5 ends at 133. 1e3
  // is refused although its value is whole. 9223372036854775808 is one above the i64 range but
  // still read as an integer; twenty nines exceed 64 bits and become 1e+20. In array form a record
  // with seven elements fails at its closing bracket and a tenth element counts as trailing text.
  // The last case lacks one bracket: 5 + 5000 + 4999 characters are read and the brace at 10005 is
  // refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "missing field `app_version` at line 1 column 2"},
      {R"({"app_version":"v","export_date":"d"})",
       "missing field `transcriptions` at line 1 column 37"},
      {R"({"app_version":"v","app_version":"w"})",
       "duplicate field `app_version` at line 1 column 32"},
      {ok_head + R"({"text":"a","text":"b"}]})", "duplicate field `text` at line 1 column 73"},
      {File(
           {R"({"text":"a","created_at":"c","audio_duration_ms":1,"processing_time_ms":1,"recording_mode":"t","model_used":"m"})"}),
       "missing field `word_count` at line 1 column 193"},
      {File({Record("a", "c").replace(Record("a", "c").find("1000"), 4, "1.5")}),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 133"},
      {File({Record("a", "c").replace(Record("a", "c").find("1000"), 4, "1e3")}),
       "invalid type: floating point `1000`, expected i64 at line 1 column 133"},
      {File({Record("a", "c").replace(Record("a", "c").find("1000"), 4, "9223372036854775808")}),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 149"},
      {File({Record("a", "c").replace(Record("a", "c").find("1000"), 4, "99999999999999999999")}),
       "invalid type: floating point `1e+20`, expected i64 at line 1 column 150"},
      {File({Record("a", "c").replace(Record("a", "c").find("1000"), 4, "\"1000\"")}),
       "invalid type: string \"1000\", expected i64 at line 1 column 136"},
      {File({Record("a", "c", R"(,"active_window_process":7)")}),
       "invalid type: integer `7`, expected a string at line 1 column 247"},
      {ok_head + R"(["a","c",1,1,"t","m",1]]})",
       "invalid length 7, expected struct ExportTranscription with 9 elements at line 1 column 78"},
      {ok_head + R"(["a","c",1,1,"t","m",1,null,null,1]]})",
       "trailing characters at line 1 column 89"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"app_version":"v",)", "EOF while parsing an object at line 1 column 19"},
      {R"(["v","d",[]] x)", "trailing characters at line 1 column 14"},
      {R"({"app_version":"v",})", "trailing comma at line 1 column 20"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"\"text\"", "invalid type: string \"text\", expected struct ExportData at line 1 column 6"},
      {R"({"app_version":"a)"
       "\n"
       R"("})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\n\"export_date\": \"\\q\"}", "invalid escape at line 2 column 18"},
      {R"({"x": 01})", "invalid number at line 1 column 8"},
      {R"({"transcriptions": {}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {std::string(200, '['), "invalid type: sequence, expected a string at line 1 column 1"},
      {R"({"x":)" + std::string(200, '['), "EOF while parsing a value at line 1 column 205"},
      {R"({"x":)" + std::string(5000, '[') + std::string(4999, ']') + "}",
       "expected `,` or `]` at line 1 column 10005"},
  };
  for (const auto& [text, error] : cases) {
    auto file = ParseExportFile(text);
    ASSERT_FALSE(file) << text;
    EXPECT_EQ(file.error().message, error) << text;
  }
}

TEST(ExportReaderTest, ReadsFilesAsUtf8) {
  testing::TempDir dir;
  // The byte FF occurs in no UTF-8 text. The next file holds a surrogate in three bytes, which has
  // the shape of UTF-8 but is not allowed in it.
  testing::WriteFile(dir / "bad.json", "{\"app_version\": \"\xff\"}");
  EXPECT_EQ(ReadUtf8File(dir / "bad.json").error().message, "stream did not contain valid UTF-8");
  testing::WriteFile(dir / "surrogate.json", "\xED\xA0\x80");
  EXPECT_FALSE(ReadUtf8File(dir / "surrogate.json"));
  // System failures carry the text and number of errno; 2 and 21 are ENOENT and EISDIR on Linux.
  EXPECT_EQ(ReadUtf8File(dir / "missing.json").error().message,
            "No such file or directory (os error 2)");
  EXPECT_EQ(ReadUtf8File(dir.path()).error().message, "Is a directory (os error 21)");
  testing::WriteFile(dir / "ok.json", "caf\xC3\xA9");
  EXPECT_EQ(*ReadUtf8File(dir / "ok.json"), "caf\xC3\xA9");
}

// The day is what stands before a T or, when there is none, before the first space; without either
// it is the whole text. "a b T c" gives "a b " and not "a", so the T goes first. Nothing checks
// that the result is a date, and an offset such as +01:00 does not move it.
TEST(ImportDayTest, DayOfCreationTime) {
  EXPECT_EQ(DayOf("2025-03-04 09:05:07"), "2025-03-04");
  EXPECT_EQ(DayOf("2025-03-04T09:05:07+01:00"), "2025-03-04");
  EXPECT_EQ(DayOf("yesterday"), "yesterday");
  EXPECT_EQ(DayOf("a b T c"), "a b ");
}

// Adds a one-step import and the list its warnings go to. The list is not emptied between imports
// of one test, so a check of it covers the earlier calls too.
class ImportTest : public testing::DatabaseTest {
 protected:
  Result<ImportResult> Import(const std::string& text) {
    auto file = ParseExportFile(text);
    EXPECT_TRUE(file) << (file ? "" : file.error().message);
    if (!file) return tl::unexpected(file.error());
    return ImportRecords(db_, file->transcriptions,
                         [this](const std::string& e) { warnings_.push_back(e); });
  }
  std::vector<std::string> warnings_;
};

// The second record repeats the first and is skipped, while "Hello world" with a capital is new: 4
// added, 1 skipped, 5 in total. The mode " push_to_talk" with a leading blank is not recognised
// and is stored as toggle.
TEST_F(ImportTest, AddsNewRowsWithTheirDayAndSkipsDuplicates) {
  auto result = Import(File({
      Record("hello world", "2025-03-04 09:05:07"),
      Record("hello world", "2025-03-04 09:05:07"),
      R"({"text":"Hello world","created_at":"2025-03-04 09:05:07","audio_duration_ms":1000,"processing_time_ms":100,"recording_mode":"push_to_talk","model_used":"base","word_count":0,"active_window_title":"Ed","active_window_process":"ed"})",
      R"({"text":"rfc","created_at":"2025-03-05T01:00:00+02:00","audio_duration_ms":1000,"processing_time_ms":100,"recording_mode":" push_to_talk","model_used":"base","word_count":0})",
      Record("odd \xC2\xA0 day", "someday"),
  }));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (ImportResult{4, 1, 5}));
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(Rows(db_,
                 "SELECT text, created_at, recording_mode, active_window_title, llm_cleanup_used, "
                 "llm_provider, audio_path FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"hello world|2025-03-04 09:05:07|toggle|NULL|0|NULL|NULL",
                                      "Hello world|2025-03-04 09:05:07|push_to_talk|Ed|0|NULL|NULL",
                                      "rfc|2025-03-05T01:00:00+02:00|toggle|NULL|0|NULL|NULL",
                                      "odd \xC2\xA0 day|someday|toggle|NULL|0|NULL|NULL"}));
  // Daily totals count words by the export's rule, whatever word_count the file holds.
  EXPECT_EQ(Rows(db_, "SELECT * FROM daily_stats ORDER BY date"),
            (std::vector<std::string>{"2025-03-04|2|4|2000|200", "2025-03-05|1|1|1000|100",
                                      "someday|1|2|1000|100"}));
  auto again = Import(File({Record("hello world", "2025-03-04 09:05:07")}));
  EXPECT_EQ(*again, (ImportResult{0, 1, 1}));
  EXPECT_EQ(*Import(File({})), (ImportResult{0, 0, 0}));
}

// The created_at column turns text that reads as a decimal number into a number, even with blanks
// around it, so such a record is refused with a warning, counted as skipped and left out of the
// totals. "0x10" stays text, because SQLite does not convert hexadecimal on storing, and serves as
// its own day.
TEST_F(ImportTest, NumericCreationTimesAreRefusedAsFailedInserts) {
  auto result = Import(File({Record("a", "12345"), Record("b", " 3.5 "), Record("c", "0x10"),
                             Record("d", "2025-01-01 00:00:00")}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (ImportResult{2, 2, 4}));
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{"created_at \"12345\" would be stored as a number",
                                      "created_at \" 3.5 \" would be stored as a number"}));
  EXPECT_EQ(Rows(db_, "SELECT text, typeof(created_at) FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"c|text", "d|text"}));
  EXPECT_EQ(Rows(db_, "SELECT date FROM daily_stats ORDER BY date"),
            (std::vector<std::string>{"0x10", "2025-01-01"}));
  EXPECT_TRUE(ListTranscriptions(db_, 100, 0)) << "the history stays listable";
}

TEST_F(ImportTest, FailedInsertIsSkippedAndTheImportGoesOn) {
  // ABORT undoes just the failing statement, so the row before it stays and the next one can
  // follow. The failed record counts as skipped: 2 + 1 make the total of 3.
  testing::Exec(db_,
                "CREATE TRIGGER refuse BEFORE INSERT ON transcriptions WHEN NEW.text = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto result =
      Import(File({Record("good", "2025-01-01 00:00:00"), Record("bad", "2025-01-01 00:00:01"),
                   Record("fine", "2025-01-01 00:00:02")}));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ImportResult{2, 1, 3}));
  EXPECT_EQ(warnings_, std::vector<std::string>{"SQLite error: refused"});
  EXPECT_EQ(Rows(db_, "SELECT text FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"good", "fine"}));
}

// Every field of a record reaches its column, and the columns no record carries get a new row's
// values, whether the records are added all at once or (with a trigger on the tables) one by one.
TEST_F(ImportTest, EveryFieldReachesItsColumnOnBothWays) {
  struct Case {
    const char* name;
    const char* setup;
  };
  const Case cases[] = {
      {"all at once", ""},
      {"one by one", "CREATE TRIGGER noop AFTER INSERT ON daily_stats BEGIN SELECT 1; END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds import the same record, so the history is emptied first; otherwise the second
    // round would skip it as a duplicate. The daily totals are left to add up, since nothing here
    // reads them.
    testing::Exec(db_, "DELETE FROM transcriptions; DROP TRIGGER IF EXISTS noop");
    if (*c.setup != '\0') testing::Exec(db_, c.setup);
    auto result = Import(File({
        R"({"text":"every field","created_at":"2025-06-07 08:09:10","audio_duration_ms":1234,)"
        R"("processing_time_ms":567,"recording_mode":"push_to_talk","model_used":"large",)"
        R"("word_count":9,"active_window_title":"Title","active_window_process":"proc"})",
    }));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (ImportResult{1, 0, 1}));
    EXPECT_EQ(Rows(db_,
                   "SELECT text, audio_duration_ms, processing_time_ms, created_at, "
                   "active_window_title, active_window_process, recording_mode, model_used, "
                   "llm_cleanup_used, llm_provider, audio_path FROM transcriptions"),
              std::vector<std::string>{"every field|1234|567|2025-06-07 08:09:10|Title|proc|"
                                       "push_to_talk|large|0|NULL|NULL"});
    // Rows returns text, in which the number 1234 and the string '1234' look alike, so the storage
    // types are asked for separately.
    EXPECT_EQ(Rows(db_,
                   "SELECT typeof(audio_duration_ms), typeof(processing_time_ms), "
                   "typeof(created_at), typeof(llm_cleanup_used) FROM transcriptions"),
              std::vector<std::string>{"integer|integer|text|integer"});
  }
}

// Interrupts, once, the running statement whose SQL starts with `prefix` and holds `part`.
struct Interruption {
  sqlite3* db;
  std::string prefix;
  std::string part;
  // Set at the first hit. From then on the handler lets everything run, including whatever the
  // import does after the failure.
  bool done = false;
};

// SQLite calls this progress handler while a statement runs, and a return other than 0 makes that
// statement fail as interrupted. The call does not say which statement it is, so the connection's
// prepared statements are walked to find it.
int InterruptOnce(void* arg) {
  auto* interruption = static_cast<Interruption*>(arg);
  if (interruption->done) return 0;
  sqlite3* db = interruption->db;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    // Idle statements are passed over; a prepared one with matching SQL could otherwise set off
    // the interruption while something else runs.
    if (!sqlite3_stmt_busy(s)) continue;
    // The expanded form has the bound values written in, which lets a part such as 'tenth' pick
    // the check of one record. It can be null when memory is short, and it has to be freed by the
    // caller.
    char* sql = sqlite3_expanded_sql(s);
    const std::string_view text = sql ? sql : "";
    // Has to be settled before the free below, because text points into that buffer.
    const bool hit = text.starts_with(interruption->prefix) &&
                     text.find(interruption->part) != std::string_view::npos;
    sqlite3_free(sql);
    if (hit) {
      interruption->done = true;
      return 1;
    }
  }
  return 0;
}

// Gives 11 records: r0 to r8 on one day and two more on the next. The seconds are "0" plus the
// loop number, so the loop must stay below 10 to give valid times.
std::vector<std::string> TenRecordsAndTheTenth() {
  std::vector<std::string> records;
  records.reserve(11);
  for (int i = 0; i < 9; ++i) {
    records.push_back(Record("r" + std::to_string(i), "2025-01-01 00:00:0" + std::to_string(i)));
  }
  records.push_back(Record("tenth", "2025-01-02 00:00:00"));
  records.push_back(Record("eleventh", "2025-01-02 00:00:01"));
  return records;
}

TEST_F(ImportTest, FailedDuplicateCheckOfTheWholeFileStoresNothing) {
  Interruption interruption{db_.connection(), "DELETE FROM temp.", "main.transcriptions"};
  // With an interval of 1 the handler runs about once per virtual machine instruction, so even a
  // short statement is caught.
  sqlite3_progress_handler(db_.connection(), 1, InterruptOnce, &interruption);
  auto result = Import(File(TenRecordsAndTheTenth()));
  // Taken off before the checks, whose own queries run on this connection.
  sqlite3_progress_handler(db_.connection(), 0, nullptr, nullptr);
  // The statement is found by its wording, so a rewording in the import fails here and not in a
  // less telling check.
  ASSERT_TRUE(interruption.done);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "SQLite error: interrupted");
  EXPECT_EQ(Rows(db_, "SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(db_, "SELECT COUNT(*) FROM daily_stats"), std::vector<std::string>{"0"});
  // Nothing is left behind either: the next import is whole.
  auto again = Import(File(TenRecordsAndTheTenth()));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, (ImportResult{11, 0, 11}));
  EXPECT_EQ(Rows(db_, "SELECT date, total_transcriptions FROM daily_stats ORDER BY date"),
            (std::vector<std::string>{"2025-01-01|9", "2025-01-02|2"}));
}

// A trigger on the history has the records go in one by one, each duplicate check by itself.
TEST_F(ImportTest, FailedDuplicateCheckOfOneRecordEndsTheImportKeepingEarlierRows) {
  // No record has the text 'bad', so the trigger never fires here; its presence is what rules out
  // storing all at once.
  testing::Exec(db_,
                "CREATE TRIGGER refuse BEFORE INSERT ON transcriptions WHEN NEW.text = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Interruption interruption{db_.connection(), "SELECT COUNT(*)", "'tenth'"};
  sqlite3_progress_handler(db_.connection(), 1, InterruptOnce, &interruption);
  auto result = Import(File(TenRecordsAndTheTenth()));
  sqlite3_progress_handler(db_.connection(), 0, nullptr, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "SQLite error: interrupted");
  // r0 to r8 were stored before the failing check, the tenth and eleventh were not. The caller
  // gets the error without any count of what was kept.
  EXPECT_EQ(Rows(db_, "SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{"9"});
  EXPECT_EQ(Rows(db_, "SELECT total_transcriptions FROM daily_stats"),
            std::vector<std::string>{"9"});
  // The rows are committed: another connection sees them.
  auto other = Database::Open(dir_ / "talvex.db");
  ASSERT_TRUE(other);
  EXPECT_EQ(Rows(*other, "SELECT COUNT(*) FROM transcriptions"), std::vector<std::string>{"9"});
}

// Day totals beyond 64 bits: one upsert per record turns the total into a real number, where a
// sum over the day would fail. The answer is that of the record-by-record import.
TEST_F(ImportTest, DayTotalsThatOverflowAreAddedOneRecordAtATime) {
  // The value is 9223372036854775797: one fits in 64 bits, the sum of two does not.
  const std::string big = std::to_string(std::numeric_limits<std::int64_t>::max() - 10);
  auto record = [&](const std::string& text, const std::string& at) {
    return R"({"text":")" + text + R"(","created_at":")" + at + R"(","audio_duration_ms":)" + big +
           R"(,"processing_time_ms":1,"recording_mode":"toggle","model_used":"base","word_count":1})";
  };
  auto result =
      Import(File({record("one", "2025-01-01 00:00:00"), record("two", "2025-01-01 00:00:01"),
                   Record("three", "2025-01-02 00:00:00")}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (ImportResult{3, 0, 3}));
  EXPECT_TRUE(warnings_.empty());
  // Only the audio total of the first day becomes real; its processing time stays exact at 1 + 1 =
  // 2, and the second day keeps an integer.
  EXPECT_EQ(Rows(db_,
                 "SELECT date, total_transcriptions, typeof(total_audio_duration_ms), "
                 "total_processing_time_ms FROM daily_stats ORDER BY rowid"),
            (std::vector<std::string>{"2025-01-01|2|real|2", "2025-01-02|1|integer|100"}));
  EXPECT_EQ(Rows(db_, "SELECT text FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"one", "two", "three"}));
}

// The file against a history that holds some of it: duplicates of stored rows and of earlier
// records, times stored as numbers (one of them a stored row's), days new and already counted.
TEST_F(ImportTest, MixedFileAgainstAHistory) {
  testing::Exec(
      db_,
      "INSERT INTO transcriptions (text, created_at, audio_duration_ms, processing_time_ms) "
      "VALUES ('stored', '2025-01-01 09:00:00', 1, 1), ('numeric', 777, 1, 1)");
  testing::Exec(db_, "INSERT INTO daily_stats VALUES ('2025-01-01', 1, 1, 1, 1)");
  // Added are the first "late day", both "new" records, whose times differ by a trailing blank,
  // and "Stored" with its capital: 4. Skipped are "stored", the repeated "late day", the "777"
  // that equals the number in the history, and both "778": 5. The second "778" is warned about
  // again and not taken for a duplicate, as the first was not stored.
  auto result = Import(File({
      Record("late day", "2025-01-03 00:00:00"),
      Record("stored", "2025-01-01 09:00:00"),
      Record("numeric", "777"),
      Record("numeric", "778"),
      Record("new", "2025-01-01 10:00:00"),
      Record("late day", "2025-01-03 00:00:00"),
      Record("new", "2025-01-01 10:00:00 "),
      Record("numeric", "778"),
      Record("Stored", "2025-01-01 09:00:00"),
  }));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (ImportResult{4, 5, 9}));
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{"created_at \"778\" would be stored as a number",
                                      "created_at \"778\" would be stored as a number"}));
  EXPECT_EQ(Rows(db_, "SELECT text, created_at FROM transcriptions ORDER BY id"),
            (std::vector<std::string>{"stored|2025-01-01 09:00:00", "numeric|777",
                                      "late day|2025-01-03 00:00:00", "new|2025-01-01 10:00:00",
                                      "new|2025-01-01 10:00:00 ", "Stored|2025-01-01 09:00:00"}));
  // 2025-01-01 starts at 1 in each column and gains three records of one word, 1000 ms and 100 ms:
  // 4, 4, 3001 and 301.
  EXPECT_EQ(Rows(db_, "SELECT * FROM daily_stats ORDER BY rowid"),
            (std::vector<std::string>{"2025-01-01|4|4|3001|301", "2025-01-03|1|2|1000|100"}));
}

TEST_F(ImportTest, ExportRoundTrips) {
  NewTranscription row;
  row.text = "quote \" comma , line\nbreak";
  row.audio_duration_ms = 4200;
  row.processing_time_ms = 321;
  row.active_window_title = "Editor";
  row.recording_mode = "push_to_talk";
  row.model_used = "small";
  row.llm_cleanup_used = true;
  row.llm_provider = "groq";
  row.created_at = "2025-02-03 04:05:06";
  ASSERT_TRUE(InsertTranscription(db_, row));
  // The struct is reused, so the second row also has llm_cleanup_used set and groq as its
  // provider.
  row.text = "second";
  row.created_at = "2025-02-04 04:05:06";
  row.active_window_title.reset();
  row.recording_mode = "toggle";
  ASSERT_TRUE(InsertTranscription(db_, row));
  auto rows = ListTranscriptions(db_, 4294967295u, 0);
  ASSERT_TRUE(rows);
  const std::string exported = BuildExportJson(*rows, kAppVersion, "2025-02-05T00:00:00+00:00");

  testing::Exec(db_, "DELETE FROM transcriptions WHERE text = 'second'");
  auto back = Import(exported);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, (ImportResult{1, 1, 2})) << "the deleted row comes back, the other is present";
  auto after = ListTranscriptions(db_, 4294967295u, 0);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ(after->at(0).text, "second");
  EXPECT_EQ(after->at(0).created_at, "2025-02-04 04:05:06");
  // The import brings no LLM values back: the restored row has those of a new row, although it was
  // first stored with true and groq.
  EXPECT_FALSE(after->at(0).llm_cleanup_used);
  EXPECT_EQ(after->at(0).llm_provider, std::nullopt);
  EXPECT_EQ(after->at(1).text, "quote \" comma , line\nbreak");
  // A second export of the same rows has the same records.
  EXPECT_EQ(BuildCsv(*after).substr(BuildCsv(*after).find('\n')),
            BuildCsv(*rows).substr(BuildCsv(*rows).find('\n')));
}

}  // namespace
}  // namespace talvex::database
