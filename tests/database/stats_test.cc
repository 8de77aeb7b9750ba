/*
 * Checks the totals, the streak and the speed that GetStats derives from the stored
 * transcriptions. The current day is passed in as text, so the answers do not depend on the clock.
 * Tests put rows in through a helper or by SQL, and for the word count they take a plain SQL
 * expression as the reference, also over generated histories. GetStats returns plain values and no
 * error, so a part that fails shows as zero.
 */
#include "database/stats.h"

#include <gtest/gtest.h>

#include "database/history.h"
#include "test_support.h"

namespace talvex::database {
namespace {

class StatsTest : public testing::DatabaseTest {
 protected:
  // Returns nothing because ASSERT_TRUE needs a void function; a failed insert ends this helper
  // but not the test that called it.
  void Add(const std::string& text, const std::string& created_at, std::int64_t audio_ms = 1000) {
    NewTranscription row;
    row.text = text;
    row.audio_duration_ms = audio_ms;
    row.recording_mode = "toggle";
    row.model_used = "base";
    row.created_at = created_at;
    ASSERT_TRUE(InsertTranscription(db_, row));
  }
};

TEST_F(StatsTest, EmptyHistoryIsAllZero) {
  EXPECT_EQ(GetStats(db_, "2025-05-20"), TranscriptionStats{});
  EXPECT_EQ(
      DumpJson(ToJson(GetStats(db_, "2025-05-20"))),
      R"({"total_transcriptions":0,"total_words":0,"total_duration_ms":0,"streak_days":0,"average_wpm":0})");
}

// The run is counted backwards from the latest day with a row that is not after today, so today
// itself may be empty. With rows on the 20th, 19th and 17th the missing 18th stops it at 2. Rows
// on future days are ignored even when they adjoin today, and several rows on a day count once.
TEST_F(StatsTest, StreakEndsAtTheLatestActiveDayNotAfterToday) {
  struct Case {
    std::string name;
    std::vector<std::string> days;
    std::string today;
    std::int64_t streak;
  };
  const std::vector<Case> cases = {
      {"old run is not broken by the days since", {"2025-05-10", "2025-05-11"}, "2025-05-20", 2},
      {"a gap ends the run", {"2025-05-20", "2025-05-19", "2025-05-17"}, "2025-05-20", 2},
      {"only future rows", {"2025-05-21", "2025-05-22"}, "2025-05-20", 0},
      {"future rows do not count", {"2025-05-20", "2025-05-21"}, "2025-05-20", 1},
      {"several rows a day", {"2025-05-20", "2025-05-20", "2025-05-19"}, "2025-05-20", 2},
      {"across a month end", {"2025-03-01", "2025-02-28", "2025-02-27"}, "2025-03-01", 3},
      {"imported times with T",
       {"2025-05-20T08:00:00+02:00", "2025-05-19 23:00:00"},
       "2025-05-20",
       2},
  };
  for (const auto& c : cases) {
    testing::Exec(db_, "DELETE FROM transcriptions");
    // A bare date has 10 characters and is given a time at noon; longer entries are full times and
    // go in unchanged.
    for (const auto& day : c.days) Add("w", day.size() == 10 ? day + " 12:00:00" : day);
    EXPECT_EQ(GetStats(db_, c.today).streak_days, c.streak) << c.name;
  }
}

TEST_F(StatsTest, LongStreakOverManyRows) {
  // One row a day for two years, ending today: the streak walks every day.
  testing::Exec(db_,
                "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 729) "
                "INSERT INTO transcriptions (text, audio_duration_ms, processing_time_ms, "
                "created_at, recording_mode, model_used, llm_cleanup_used) "
                "SELECT 'a b', 1000, 10, datetime('2025-05-20 10:00:00', '-' || n || ' days'), "
                "'toggle', 'base', 0 FROM d");
  EXPECT_EQ(GetStats(db_, "2025-05-20").streak_days, 730);
}

// The row with empty text adds no word but still counts as a transcription, and its 30000 ms count
// as well. That leaves 3 + 1 = 4 words in 60000 ms, or 4 a minute.
TEST_F(StatsTest, WordsDurationAndSpeed) {
  Add("two  spaces", "2025-05-20 10:00:00", 30000);       // 3 words by the blank rule
  Add("line\none\nno\nblank", "2025-05-20 10:01:00", 0);  // 1
  Add("", "2025-05-20 10:02:00", 30000);                  // adds nothing
  auto stats = GetStats(db_, "2025-05-20");
  EXPECT_EQ(stats.total_transcriptions, 3);
  EXPECT_EQ(stats.total_words, 4);
  EXPECT_EQ(stats.total_duration_ms, 60000);
  EXPECT_EQ(stats.average_wpm, 4);
  EXPECT_EQ(stats.streak_days, 1);
}

TEST_F(StatsTest, WordsAreBlanksPlusOneAsTheExpressionCountsThem) {
  // Rows of every kind the blank rule has to get right, with the expression itself as the
  // reference: several blanks, other white space, characters of several bytes, bytes that are
  // not UTF-8, an embedded NUL (the expression stops counting there) and a blob written by hand.
  for (const std::string& text :
       std::vector<std::string>{"two  spaces", " leading and trailing ", "   ", "tab\tand\nlines",
                                "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC x", "\xFF \xFE\x80 bad",
                                std::string("a b\0c d e", 9), "plain"}) {
    Add(text, "2025-05-20 10:00:00");
  }
  // For a blob LENGTH counts bytes and does not stop at a NUL, while REPLACE hands back text, so
  // the two lengths are measured differently and a count that treats the blob as text would be
  // off.
  testing::Exec(
      db_,
      "INSERT INTO transcriptions (text, audio_duration_ms, recording_mode, model_used, "
      "created_at) VALUES (X'6120620020632064', 1, 'toggle', 'base', '2025-05-20 11:00:00')");
  const auto expected =
      testing::Rows(db_,
                    "SELECT COALESCE(SUM(LENGTH(text) - LENGTH(REPLACE(text, ' ', '')) + 1), 0) "
                    "FROM transcriptions WHERE text != ''");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(std::to_string(GetStats(db_, "2025-05-20").total_words), expected[0]);
}

// The statistics of a generated history, against the plain statements they stand for.
TEST_F(StatsTest, AnswersAreThoseOfThePlainQueries) {
  // Texts of every shape the word rule meets, durations with NULLs, a few values
  // of other types written by hand; several histories so that the sums differ.
  for (int seed = 1; seed <= 4; ++seed) {
    testing::Exec(db_, "DELETE FROM transcriptions");
    testing::Exec(db_,
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
                  "INSERT INTO transcriptions (text, audio_duration_ms, recording_mode, "
                  "model_used, created_at) "
                  "SELECT CASE (i * " +
                      std::to_string(seed) +
                      ") % 9 "
                      "  WHEN 0 THEN '' WHEN 1 THEN ' ' WHEN 2 THEN 'a  b ' || i "
                      "  WHEN 3 THEN char(233) || ' x' || char(10) || 'y' WHEN 4 THEN 'a' || "
                      "char(0) || ' b c' "
                      "  WHEN 5 THEN X'20612062' WHEN 6 THEN i WHEN 7 THEN 'w w w w w w w w' ELSE "
                      "'plain' END, "
                      "CASE WHEN i % 7 = 0 THEN NULL ELSE (i * 37 * " +
                      std::to_string(seed) +
                      ") % 9000 END, "
                      "'toggle', 'base', '2025-05-20 12:00:00' FROM n");
    // The three plain answers are joined with bars into one text, in the same order as the
    // formatted statistics below, so one comparison covers them all.
    const auto plain = testing::Rows(db_,
                                     "SELECT (SELECT COUNT(*) FROM transcriptions) || '|' || "
                                     "(SELECT COALESCE(SUM(LENGTH(text) - LENGTH(REPLACE(text, ' "
                                     "', '')) + 1), 0) FROM transcriptions "
                                     "WHERE text != '') || '|' || (SELECT "
                                     "COALESCE(SUM(audio_duration_ms), 0) FROM transcriptions)");
    ASSERT_EQ(plain.size(), 1u);
    const auto stats = GetStats(db_, "2025-05-20");
    EXPECT_EQ(fmt::format("{}|{}|{}", stats.total_transcriptions, stats.total_words,
                          stats.total_duration_ms),
              plain[0])
        << "seed " << seed;
  }
}

TEST_F(StatsTest, AverageIsTruncated) {
  struct Case {
    std::int64_t words;
    std::int64_t ms;
    std::int64_t wpm;
  };
  // 100 words in 45000 ms are 133.3 a minute and come out as 133. A duration of zero gives 0 and
  // must not lead to a division.
  for (const auto& c : std::vector<Case>{{120, 60000, 120}, {100, 45000, 133}, {1, 0, 0}}) {
    testing::Exec(db_, "DELETE FROM transcriptions");
    std::string text = "w";
    // Starts from one word and adds a blank and a word per round, so the text has exactly c.words
    // words.
    for (std::int64_t i = 1; i < c.words; ++i) text += " w";
    Add(text, "2025-05-20 10:00:00", c.ms);
    EXPECT_EQ(GetStats(db_, "2025-05-20").average_wpm, c.wpm) << c.words << "/" << c.ms;
  }
}

TEST_F(StatsTest, FailedStatementCountsZeroOthersStillRun) {
  Add("a b", "2025-05-20 10:00:00", 1000);
  // The update gives the first row the largest 64-bit duration, so the 10 ms of the second push
  // the sum over the limit and SQLite reports an error for it.
  testing::Exec(db_,
                "UPDATE transcriptions SET audio_duration_ms = 9223372036854775807;"
                "INSERT INTO transcriptions (text, audio_duration_ms, recording_mode, model_used, "
                "created_at) VALUES ('c', 10, 'toggle', 'base', '2025-05-19 10:00:00')");
  auto stats = GetStats(db_, "2025-05-20");
  // The failed sum counts as 0, which also makes the average 0. The other figures do not depend on
  // it: 2 rows, 2 + 1 = 3 words, and a streak over the 19th and 20th.
  EXPECT_EQ(stats.total_duration_ms, 0) << "the sum overflows";
  EXPECT_EQ(stats.total_transcriptions, 2);
  EXPECT_EQ(stats.total_words, 3);
  EXPECT_EQ(stats.streak_days, 2);
  EXPECT_EQ(stats.average_wpm, 0);
}

}  // namespace
}  // namespace talvex::database
