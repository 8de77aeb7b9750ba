/*
 * Copies databases with BackupTo, from an open store, and BackupFileTo, from a file, then opens
 * the copy to see what it holds. Texts reads copies of a full store, FirstValue reads a file with
 * other tables, and Names lists the folder so that a leftover temporary file shows up.
 */
#include "database/backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "database/history.h"
#include "test_support.h"

namespace talvex::database {
namespace {
namespace fs = std::filesystem;

using testing::RawExec;
using testing::Rows;
using testing::TempDir;

// Goes through Database::Open, so the file must be one that the store accepts. The connection
// closes on return, which lets the next backup replace the file.
std::vector<std::string> Texts(const fs::path& file) {
  auto db = Database::Open(file);
  EXPECT_TRUE(db.has_value());
  if (!db) return {};
  return Rows(*db, "SELECT text FROM transcriptions ORDER BY id");
}

// ASSERT_TRUE leaves only this helper when the insert fails; the calling test goes on and meets
// the missing row in its own checks.
void Insert(const Database& db, const std::string& text) {
  NewTranscription row;
  row.text = text;
  row.recording_mode = "toggle";
  row.model_used = "base";
  ASSERT_TRUE(InsertTranscription(db, row).has_value());
}

// The first column of the first row of `sql` on `file`, read without changing the file.
std::string FirstValue(const fs::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  std::string value = "<none>";
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // The text belongs to the statement and was copied into `value` before this. The statement goes
  // first because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(raw);
  return value;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // The write-ahead log of an open database and its index belong to that database.
    if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupTest, CopiesTheOpenDatabaseAndReplacesAnEarlierCopy) {
  TempDir dir;
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db.has_value()) << db.error().text();
  // The rows live in the write-ahead log until a checkpoint; the copy must hold them all the same.
  EXPECT_EQ(Rows(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  Insert(*db, "first");
  ASSERT_TRUE(BackupTo(*db, dir / "talvex.db.backup").has_value());
  EXPECT_EQ(Texts(dir / "talvex.db.backup"), (std::vector<std::string>{"first"}));

  Insert(*db, "second");
  ASSERT_TRUE(BackupTo(*db, dir / "talvex.db.backup").has_value());
  EXPECT_EQ(Texts(dir / "talvex.db.backup"), (std::vector<std::string>{"first", "second"}));
  // The list is compared whole, so a temporary file from either backup would fail here.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"talvex.db", "talvex.db.backup"}));
}

TEST(BackupTest, CopiesAFileThroughItsOwnConnection) {
  TempDir dir;
  {
    // The inner scope closes the store, so the backup below has to open the file by itself.
    auto db = Database::Open(dir / "talvex.db");
    ASSERT_TRUE(db.has_value());
    Insert(*db, "kept");
  }
  ASSERT_TRUE(BackupFileTo(dir / "talvex.db", dir / "copy.db").has_value());
  EXPECT_EQ(Texts(dir / "copy.db"), (std::vector<std::string>{"kept"}));
}

TEST(BackupTest, FailuresLeaveTheEarlierCopyAndNoTemporaryFile) {
  TempDir dir;
  RawExec(dir / "good.db", "CREATE TABLE t (x); INSERT INTO t VALUES ('earlier')");
  ASSERT_TRUE(BackupFileTo(dir / "good.db", dir / "talvex.db.backup").has_value());
  {
    std::ofstream(dir / "talvex.db")
        << "these bytes are not a database, but long enough to be read as one";
  }
  // Taken once the source and the earlier copy both exist, so the same list after the failed
  // backup means that nothing was added or removed.
  const auto before = Names(dir.path());

  auto copied = BackupFileTo(dir / "talvex.db", dir / "talvex.db.backup");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), "file is not a database");
  EXPECT_EQ(Names(dir.path()), before);
  EXPECT_EQ(FirstValue(dir / "talvex.db.backup", "SELECT x FROM t"), "earlier");

  // A target folder that does not exist.
  auto db = Database::Open(dir / "other.db");
  ASSERT_TRUE(db.has_value());
  copied = BackupTo(*db, dir / "missing" / "talvex.db.backup");
  ASSERT_FALSE(copied.has_value());
  // Error 2 is ENOENT on Linux; only the number is sought, so the wording around it may change.
  EXPECT_NE(copied.error().text().find("os error 2"), std::string::npos) << copied.error().text();

  // A default-constructed Database has no open connection, and the backup must answer with an
  // error.
  EXPECT_FALSE(BackupTo(Database(), dir / "x.db").has_value());
}

}  // namespace
}  // namespace talvex::database
