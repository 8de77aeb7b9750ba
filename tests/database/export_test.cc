/*
 * Exercises an export from text to disk: counting words, building the exact CSV and JSON bytes,
 * formatting the local date, and replacing the destination file. One two-row fixture feeds both
 * builders, so the same records can be compared across the two formats. The write tests work in a
 * temporary directory and check the content, the error text and what else lies beside the file. A
 * record file links writing to cleanup: it names the temporary file in use, and
 * RemoveStaleExportTemporary goes by it at the next start.
 */
#include "database/export.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/unicode_text.h"
#include "test_support.h"

namespace talvex::database {
namespace {

TEST(CountWordsTest, RunsOutsideUnicodeWhiteSpace) {
  // Some literals are split because a hex escape takes in every hex digit that follows: in "\x80b"
  // the b would become part of the escape, so the string has to end before it.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},
      {"   \t\n", 0},
      {"one", 1},
      {"two   words", 2},
      {"two\twords", 2},
      {"two\xC2\xA0words", 2},  // U+00A0 no-break space
      {"  lead and trail  ", 3},
      {"a\xE3\x80\x80"
       "b",
       2},  // U+3000 ideographic space
      {"a\xE2\x80\xAF"
       "b\xE2\x81\x9F"
       "c",
       3},  // U+202F, U+205F
      {"a\xC2\x85"
       "b\xE1\x9A\x80"
       "c",
       3},  // U+0085, U+1680
      {"a\xE2\x80\x8B"
       "b",
       1},  // U+200B zero width space is not white space
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       3},  // line and paragraph separators
      {"a\x0B"
       "b\x0C"
       "c\r"
       "d",
       4},
      {"naïve café", 2},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(CountWords(text), words) << text;
  // Every character below U+0080 separates words exactly when Unicode calls it white space.
  for (char32_t c = 1; c < 0x80; ++c) {
    // The character stands between two letters, so a separator gives two words and anything else
    // joins them into one. The loop starts at 1, leaving NUL out.
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    // The local variable text does not hide the namespace here, since a name before :: is looked
    // up only among namespaces and types.
    EXPECT_EQ(CountWords(text), text::IsWhiteSpace(c) ? 2u : 1u) << "U+" << static_cast<int>(c);
  }
}

// The first row puts quotes, a comma, a newline and backslashes into its fields; the second holds
// a tab and a control character and leaves both window fields unset. The expected strings below
// spell out these values, so a change here must be made in the CSV and the JSON test too. The ids
// and the llm fields appear in neither format.
std::vector<Transcription> Fixture() {
  Transcription first;
  first.id = 7;
  first.text = "He said \"hi\", then\nleft";
  first.audio_duration_ms = 2500;
  first.processing_time_ms = -3;
  first.created_at = "2025-03-04 09:05:07";
  first.active_window_title = "Terminal \"zsh\"";
  first.active_window_process = "C:\\bin\\wt.exe";
  first.recording_mode = "push_to_talk";
  first.model_used = "base \"q5\"";
  first.llm_cleanup_used = true;
  first.llm_provider = "groq";
  Transcription second;
  second.id = 3;
  second.text = "tab\there \x01 ünï";
  second.audio_duration_ms = 0;
  second.processing_time_ms = 0;
  second.created_at = "2025-03-03 23:59:59";
  second.recording_mode = "toggle";
  second.model_used = "tiny";
  return {first, second};
}

TEST(ExportFormatTest, CsvBytes) {
  // No rows still give the header line with its newline.
  EXPECT_EQ(BuildCsv({}),
            "text,created_at,audio_duration_ms,processing_time_ms,recording_mode,model_used,"
            "word_count,active_window_title,active_window_process\n");
  const auto rows = Fixture();
  // Text fields are always quoted, with inner quotes doubled, while numbers stay bare. Newlines,
  // tabs and U+0001 go out raw, and an unset window field becomes an empty quoted string. The
  // second row counts 4 words: tab, here, the lone U+0001, which is not white space, and the last
  // word.
  EXPECT_EQ(BuildCsv(rows),
            "text,created_at,audio_duration_ms,processing_time_ms,recording_mode,model_used,"
            "word_count,active_window_title,active_window_process\n"
            "\"He said \"\"hi\"\", then\nleft\",\"2025-03-04 09:05:07\",2500,-3,\"push_to_talk\","
            "\"base \"\"q5\"\"\",5,\"Terminal \"\"zsh\"\"\",\"C:\\bin\\wt.exe\"\n"
            "\"tab\there \x01 ünï\",\"2025-03-03 23:59:59\",0,0,\"toggle\",\"tiny\",4,\"\",\"\"\n");
}

TEST(ExportFormatTest, JsonBytes) {
  // An empty list stays on one line as [], and the document ends without a newline.
  EXPECT_EQ(
      BuildExportJson({}, "1.0.0-beta.4", "2025-03-04T09:05:07+01:00"),
      "{\n  \"app_version\": \"1.0.0-beta.4\",\n  \"export_date\": \"2025-03-04T09:05:07+01:00\",\n"
      "  \"transcriptions\": []\n}");
  const auto rows = Fixture();
  // Keys follow the order of the CSV columns, but unset window fields are null here, where CSV has
  // an empty string. The date is copied as passed in, fraction included.
  const std::string expected =
      "{\n"
      "  \"app_version\": \"1.0.0-beta.4\",\n"
      "  \"export_date\": \"2025-03-04T09:05:07.5+01:00\",\n"
      "  \"transcriptions\": [\n"
      "    {\n"
      "      \"text\": \"He said \\\"hi\\\", then\\nleft\",\n"
      "      \"created_at\": \"2025-03-04 09:05:07\",\n"
      "      \"audio_duration_ms\": 2500,\n"
      "      \"processing_time_ms\": -3,\n"
      "      \"recording_mode\": \"push_to_talk\",\n"
      "      \"model_used\": \"base \\\"q5\\\"\",\n"
      "      \"word_count\": 5,\n"
      "      \"active_window_title\": \"Terminal \\\"zsh\\\"\",\n"
      "      \"active_window_process\": \"C:\\\\bin\\\\wt.exe\"\n"
      "    },\n"
      "    {\n"
      "      \"text\": \"tab\\there \\u0001 ünï\",\n"
      "      \"created_at\": \"2025-03-03 23:59:59\",\n"
      "      \"audio_duration_ms\": 0,\n"
      "      \"processing_time_ms\": 0,\n"
      "      \"recording_mode\": \"toggle\",\n"
      "      \"model_used\": \"tiny\",\n"
      "      \"word_count\": 4,\n"
      "      \"active_window_title\": null,\n"
      "      \"active_window_process\": null\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(BuildExportJson(rows, "1.0.0-beta.4", "2025-03-04T09:05:07.5+01:00"), expected);
}

TEST(ExportFormatTest, JsonEscapesEveryControlCharacter) {
  Transcription row;
  // The length 8 counts the bytes by hand: four short escapes, 0x1f, 0x7f, the slash and one
  // backslash.
  row.text = std::string("\b\f\r\t\x1f\x7f/\\", 8);
  row.created_at = "x";
  auto text = BuildExportJson(std::vector<Transcription>{row}, "v", "d");
  EXPECT_NE(text.find(R"("text": "\b\f\r\t\u001f)"
                      "\x7f"
                      R"(/\\")"),
            std::string::npos)
      << text;
  // 0xff can never occur in UTF-8, and 0xC3 is a lead byte cut off by the end of the text. Each is
  // replaced by one U+FFFD, so the output stays valid UTF-8.
  row.text = "bad \xff byte \xC3";
  text = BuildExportJson(std::vector<Transcription>{row}, "v", "d");
  EXPECT_NE(text.find("\"text\": \"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\""), std::string::npos)
      << text;
}

// Sets TZ for the lifetime of the object and then puts the former state back. The environment
// belongs to the whole process, so other threads would see the change too.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) saved_ = old;
    // Keeps an unset TZ apart from an empty one, which the C library treats differently.
    had_ = old != nullptr;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(ExportFormatTest, ExportDateIsLocalRfc3339) {
  using namespace std::chrono;
  // 2025-03-04 08:05:07 UTC
  const sys_seconds base{seconds{1741075507}};
  struct Case {
    const char* tz;
    system_clock::duration fraction;
    std::string expected;
  };
  // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC and EST5 five hours
  // behind. The fraction takes 0, 3, 6 or 9 digits, the fewest that hold it exactly: 1500
  // microseconds give .001500. UTC is written +00:00, not Z.
  const std::vector<Case> cases = {
      {"UTC0", {}, "2025-03-04T08:05:07+00:00"},
      {"CET-1", milliseconds{120}, "2025-03-04T09:05:07.120+01:00"},
      {"EST5", microseconds{1500}, "2025-03-04T03:05:07.001500-05:00"},
      {"IST-5:30", nanoseconds{7}, "2025-03-04T13:35:07.000000007+05:30"},
  };
  for (const auto& c : cases) {
    // The zone must be in place while Rfc3339Local runs; it is undone at the end of each round.
    TimeZone zone(c.tz);
    EXPECT_EQ(Rfc3339Local(base + c.fraction), c.expected) << c.tz;
  }
}

TEST(ExportWriteTest, ReplacesThroughATemporaryFile) {
  testing::TempDir dir;
  const auto dest = dir / "history.csv";
  // The old content is longer, so writing over it without truncation would leave a tail behind.
  testing::WriteFile(dest, "old content that is longer than the new");
  ASSERT_TRUE(WriteFileReplacing(dest, "new"));
  EXPECT_EQ(testing::ReadFile(dest), "new");
  // A destination that does not exist yet is created, and empty content gives an empty file.
  ASSERT_TRUE(WriteFileReplacing(dir / "fresh.json", ""));
  EXPECT_EQ(testing::ReadFile(dir / "fresh.json"), "");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  // The two entries are history.csv and fresh.json. The iterator also reports names with a leading
  // dot, so a leftover temporary file would be counted.
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
}

TEST(ExportWriteTest, FailuresLeaveTheDestinationAlone) {
  testing::TempDir dir;
  // The parent directories are not created on demand; the system's error is passed on.
  auto missing = WriteFileReplacing(dir / "no" / "such" / "out.csv", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  std::filesystem::create_directory(dir / "folder");
  testing::WriteFile(dir / "folder" / "inside", "kept");
  auto onto_folder = WriteFileReplacing(dir / "folder", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(testing::ReadFile(dir / "folder" / "inside"), "kept");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  // Only the folder remains, so neither failed write left a temporary file next to it.
  EXPECT_EQ(entries, 1u);
}

// The record names the temporary file only while it is written: a completed or a failed export
// leaves no record, so a start removes nothing of it.
TEST(ExportWriteTest, RecordOfTheTemporaryFileLastsOnlyWhileItIsWritten) {
  testing::TempDir dir;
  const auto record = dir / "export-in-progress";
  std::filesystem::create_directory(dir / "out");
  ASSERT_TRUE(WriteFileReplacing(dir / "out" / "history.json", "new", record));
  EXPECT_FALSE(std::filesystem::exists(record));
  // The destination is a directory, so this write fails, and the record must be gone on that path
  // as well.
  ASSERT_FALSE(WriteFileReplacing(dir / "out", "x", record));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(testing::ReadFile(dir / "out" / "history.json"), "new");
}

// A kill during an export leaves the temporary file and its record; the next start removes the
// file that the record names, but only one of the export's own form.
TEST(ExportWriteTest, StaleTemporaryIsRemovedAtStart) {
  testing::TempDir dir;
  const auto record = dir / "export-in-progress";
  const auto out = dir / "out";
  std::filesystem::create_directory(out);
  testing::WriteFile(out / "kept.txt", "the user's");
  // The link has the name of a temporary file but points at the user's file, so a matching name
  // alone must not be enough for removal.
  std::filesystem::create_symlink(out / "kept.txt", out / ".link.json.tmp-Ab12Cd");
  struct Case {
    std::string name;
    std::string record_text;
    std::filesystem::path file;  // made before, when not empty
    bool removed;
  } cases[] = {
      {"an export's temporary file", (out / ".history.json.tmp-Ab12Cd").string(),
       out / ".history.json.tmp-Ab12Cd", true},
      {"another file", (out / "kept.txt").string(), {}, false},
      {"a link in the temporary file's form", (out / ".link.json.tmp-Ab12Cd").string(), {}, false},
      {"a relative path", ".history.json.tmp-Ab12Cd", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file.empty()) testing::WriteFile(c.file, std::string(1000, 'x'));
    testing::WriteFile(record, c.record_text);
    RemoveStaleExportTemporary(record);
    // The record goes in every case, even when the file it names is refused, so a later start does
    // not meet it again.
    EXPECT_FALSE(std::filesystem::exists(record));
    if (!c.file.empty()) {
      EXPECT_EQ(!std::filesystem::exists(c.file), c.removed);
    }
  }
  EXPECT_EQ(testing::ReadFile(out / "kept.txt"), "the user's");
  // is_symlink looks at the link itself, whereas exists would follow it to kept.txt.
  EXPECT_TRUE(std::filesystem::is_symlink(out / ".link.json.tmp-Ab12Cd"));
  RemoveStaleExportTemporary(record);  // no record: nothing happens
}

}  // namespace
}  // namespace talvex::database
