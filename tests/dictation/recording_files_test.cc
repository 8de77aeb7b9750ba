/*
 * Checks pruning, lookup and export of recording files against a real database and small files in
 * a temporary folder. AddRow creates the row, the file named after its id and the stored path
 * together, and PathOf reads the path back. The tests then disturb one side, for example by
 * deleting a file, and check that database and disk are brought back into agreement.
 */
#include "dictation/recording_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "database/history.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace talvex::dictation {
namespace {

namespace fs = std::filesystem;

class RecordingFilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test works on a database that
  // was not opened.
  void SetUp() override {
    auto opened = database::Database::Open(dir_ / "talvex.db");
    ASSERT_TRUE(opened) << opened.error().text();
    *db_.Lock() = std::move(*opened);
  }
  // A row created at `minute` past noon, with a recording file when `with_file`.
  std::int64_t AddRow(int minute, bool with_file = true) {
    database::NewTranscription row;
    row.text = "row " + std::to_string(minute);
    row.recording_mode = "toggle";
    row.model_used = "base";
    // The minute is padded to two digits, so 5 becomes "12:05:00" and text order equals time
    // order. Callers must stay below 60.
    row.created_at = fmt::format("2026-01-01 12:{:02}:00", minute);
    // The insert has to come first because the file name contains the new id. EXPECT is used since
    // ASSERT cannot appear in a function that returns a value.
    auto id = database::InsertTranscription(*db_.Lock(), row);
    EXPECT_TRUE(id);
    if (with_file) {
      const fs::path file = dir_ / fmt::format("recording_{}.wav", *id);
      std::ofstream(file) << "RIFF";
      EXPECT_TRUE(database::SetAudioPath(*db_.Lock(), *id, file.string()));
    }
    return *id;
  }
  std::optional<std::string> PathOf(std::int64_t id) {
    return *database::GetAudioPath(*db_.Lock(), id);
  }

  // Must stay above dir_, which is initialized from it, and above db_, so that the database is
  // destroyed before the temporary folder object.
  talvex::testing::TempDir temp_{"talvex-recording-files"};
  fs::path dir_ = temp_.path();
  Guarded<database::Database> db_;
  testing::RecordingEventSink events_;
};

TEST_F(RecordingFilesTest, PruneKeepsTheTenNewest) {
  std::vector<std::int64_t> ids;
  ids.reserve(12);
  for (int minute = 0; minute < 12; ++minute) ids.push_back(AddRow(minute));
  const std::int64_t without = AddRow(30, false);  // takes no place among the ten
  PruneAudioFiles(*db_.Lock(), events_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Twelve files minus the ten kept leaves two to delete, the rows of minutes 0 and 1. If the
    // row without a file counted, ids[2] would lose its file as well.
    const bool kept = i >= 2;
    EXPECT_EQ(PathOf(ids[i]).has_value(), kept) << i;
    EXPECT_EQ(fs::exists(dir_ / fmt::format("recording_{}.wav", ids[i])), kept) << i;
  }
  EXPECT_FALSE(PathOf(without));
  // Surplus files are deleted from newer to older, so minute 1 is logged before minute 0.
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{
                fmt::format("Deleted old audio file: {}",
                            (dir_ / fmt::format("recording_{}.wav", ids[1])).string()),
                fmt::format("Deleted old audio file: {}",
                            (dir_ / fmt::format("recording_{}.wav", ids[0])).string())}));
  // The rows keep their text.
  EXPECT_EQ(database::ListTranscriptions(*db_.Lock(), 100, 0)->size(), 13u);

  events_.Clear();
  // Rows whose path was cleared are no longer candidates, so a second run finds nothing to delete
  // or log.
  PruneAudioFiles(*db_.Lock(), events_);
  EXPECT_TRUE(events_.LogMessages().empty());
}

TEST_F(RecordingFilesTest, PruneClearsThePathEvenWhenTheFileIsGone) {
  std::vector<std::int64_t> ids;
  ids.reserve(11);
  for (int minute = 0; minute < 11; ++minute) ids.push_back(AddRow(minute));
  // Eleven files make ids[0] the only surplus one, and it disappears before the prune. The
  // deletion fails and is logged, yet the path is cleared; if it were kept, the row would come up
  // again in later runs.
  fs::remove(*PathOf(ids[0]));
  PruneAudioFiles(*db_.Lock(), events_);
  EXPECT_FALSE(PathOf(ids[0]));
  ASSERT_EQ(events_.LogMessages().size(), 1u);
  EXPECT_EQ(events_.LogMessages()[0],
            "Failed to delete audio file: No such file or directory (os error 2)");
}

TEST_F(RecordingFilesTest, GetAudioFilePathAnswers) {
  const std::int64_t with_file = AddRow(1);
  const std::int64_t no_file = AddRow(2, false);
  EXPECT_EQ(*GetAudioFilePath(db_, events_, with_file), *PathOf(with_file));
  EXPECT_EQ(GetAudioFilePath(db_, events_, no_file).error().text(),
            "No audio file available for this transcription");
  // An unknown id gets the same answer as a row without a path.
  EXPECT_EQ(GetAudioFilePath(db_, events_, 999).error().text(),
            "No audio file available for this transcription");
  EXPECT_EQ(events_.LogMessages()[0],
            fmt::format("Getting audio path for transcription #{}", with_file));

  // A lookup can write: on finding the file gone, it also clears the stored path.
  fs::remove(*PathOf(with_file));
  EXPECT_EQ(GetAudioFilePath(db_, events_, with_file).error().text(),
            "Audio file no longer exists");
  EXPECT_FALSE(PathOf(with_file));
  db_.PoisonForTesting();
  EXPECT_EQ(GetAudioFilePath(db_, events_, with_file).error().text(),
            "poisoned lock: another task failed inside");
}

TEST_F(RecordingFilesTest, AnUnreadableFolderDoesNotClearThePath) {
  // Root can look into the folder despite its permissions, so the case could not arise.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::int64_t id = AddRow(1);
  fs::create_directory(dir_ / "locked");
  const fs::path inside = dir_ / "locked" / "recording.wav";
  std::ofstream(inside) << "RIFF";
  ASSERT_TRUE(database::SetAudioPath(*db_.Lock(), id, inside.string()));
  fs::permissions(dir_ / "locked", fs::perms::none);
  // With no access to the folder, the file's existence cannot be determined. That is not the same
  // as a missing file, so the path is returned and kept.
  EXPECT_TRUE(GetAudioFilePath(db_, events_, id));
  EXPECT_EQ(PathOf(id), inside.string());
}

TEST_F(RecordingFilesTest, SaveAudioToPathCopies) {
  const std::int64_t id = AddRow(1);
  std::ofstream(*PathOf(id)) << "RIFF-recording";
  const fs::path dest = dir_ / "export.wav";
  // The old content is 24 characters and the recording 14, so a copy that did not truncate the
  // target would leave a visible tail.
  std::ofstream(dest) << "older and longer content";
  ASSERT_TRUE(SaveAudioToPath(db_, events_, id, dest.string()));
  std::ifstream in(dest);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF-recording");
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{fmt::format("Saving audio #{} to: {}", id, dest.string()),
                                      fmt::format("Audio saved to: {}", dest.string())}));

  // Onto its own path: the recording stays whole.
  ASSERT_TRUE(SaveAudioToPath(db_, events_, id, *PathOf(id)));
  // Opening the target for writing before reading the source would have emptied the recording
  // here, as both are the same file.
  std::ifstream same(*PathOf(id));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(same), {}), "RIFF-recording");

  auto unwritable = SaveAudioToPath(db_, events_, id, (dir_ / "no-folder" / "x.wav").string());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().text(),
            "Failed to save audio: No such file or directory (os error 2)");

  // The first attempt notices the missing file and clears the path, which is why the second
  // attempt gets a different error.
  fs::remove(*PathOf(id));
  EXPECT_EQ(SaveAudioToPath(db_, events_, id, dest.string()).error().text(),
            "Audio file no longer exists");
  EXPECT_FALSE(PathOf(id));
  EXPECT_EQ(SaveAudioToPath(db_, events_, id, dest.string()).error().text(),
            "No audio file available for this transcription");
}

}  // namespace
}  // namespace talvex::dictation
