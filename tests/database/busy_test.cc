// The store while another process holds the database's write lock: writes wait for it up to the
// busy time-out, and a write that gives up leaves nothing half-written.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "database/database.h"
#include "database/import.h"
#include "test_support.h"

namespace talvex::database {
namespace {

using namespace std::chrono_literals;
using testing::RawExec;
using testing::TempDir;

// A child process that holds `file`'s write lock (BEGIN IMMEDIATE) for `hold`, or until this
// object is destroyed, then rolls back and ends. Only a separate process meets the busy time-out
// the way another program's writer does.
class WriteLockHolder {
 public:
  WriteLockHolder(const std::filesystem::path& file, std::chrono::milliseconds hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      sqlite3* db = nullptr;
      char taken = 'n';
      if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        taken = 'y';
      }
      (void)!::write(ready[1], &taken, 1);
      pollfd wait_for_release{release[0], POLLIN, 0};
      ::poll(&wait_for_release, 1, static_cast<int>(hold.count()));
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    pollfd wait_for_lock{ready[0], POLLIN, 0};
    char taken = 'n';
    if (::poll(&wait_for_lock, 1, 10000) == 1 && ::read(ready[0], &taken, 1) == 1) {
      holding_ = taken == 'y';
    }
    ::close(ready[0]);
  }
  ~WriteLockHolder() {
    if (release_fd_ >= 0) ::close(release_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

// Runs `write` while another process holds `file`'s write lock for up to `hold`, and answers
// what it returned once that process has let go and ended; nothing when the lock was not taken.
template <typename Write>
auto WhileAnotherWriterHolds(const std::filesystem::path& file, std::chrono::milliseconds hold,
                             Write write) -> std::optional<decltype(write())> {
  WriteLockHolder holder(file, hold);
  if (!holder.holding()) {
    ADD_FAILURE() << "the other process did not take the write lock";
    return std::nullopt;
  }
  return write();
}

struct HoldCase {
  std::chrono::milliseconds hold;
  bool succeeds;
};

// Within the 5 s busy time-out, and beyond it.
const HoldCase kHoldCases[] = {{2000ms, true}, {8000ms, false}};

constexpr const char* kLockedText = "SQLite error: database is locked";

// Every row of `sql` on `file`, read through a read-only connection of its own, columns joined by
// "|": what is stored, without an open that would run the migrations.
std::vector<std::string> StoredRows(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = sqlite3_column_text(statement, i);
      row += (i > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(DatabaseBusyTest, OpenWaitsForAnotherWriterAndLeavesNothingHalfDoneWhenItGivesUp) {
  for (const HoldCase& c : kHoldCases) {
    SCOPED_TRACE(c.hold.count());
    TempDir dir;
    const auto file = dir / "talvex.db";
    ASSERT_TRUE(Database::Open(file));
    // A file at version 1 with an old toggle shortcut: the open has migrations to run.
    RawExec(file,
            "DELETE FROM schema_version WHERE version > 1;"
            "UPDATE settings SET value = 'Ctrl+T' WHERE key = 'hotkey_toggle'");
    auto opened = WhileAnotherWriterHolds(file, c.hold, [&] { return Database::Open(file); });
    ASSERT_TRUE(opened.has_value());
    if (c.succeeds) {
      EXPECT_TRUE(*opened) << opened->error().message;
    } else {
      ASSERT_FALSE(*opened);
      EXPECT_EQ(opened->error().message, kLockedText);
    }
    opened.reset();  // the store closed before its file is read
    const auto versions = StoredRows(file, "SELECT version FROM schema_version ORDER BY version");
    const auto toggle = StoredRows(file, "SELECT value FROM settings WHERE key = 'hotkey_toggle'");
    if (c.succeeds) {
      EXPECT_EQ(versions, (std::vector<std::string>{"1", "2", "3", "4"}));
      EXPECT_EQ(toggle, std::vector<std::string>{"Ctrl+Alt+Space"});
    } else {
      EXPECT_EQ(versions, std::vector<std::string>{"1"});
      EXPECT_EQ(toggle, std::vector<std::string>{"Ctrl+T"});
    }
  }
}

std::vector<ExportRecord> FourRecords() {
  std::vector<ExportRecord> records;
  for (int i = 0; i < 4; ++i) {
    ExportRecord record;
    record.text = "dictation " + std::to_string(i);
    record.created_at = "2025-01-0" + std::to_string(i + 1) + " 10:00:00";
    record.audio_duration_ms = 1000;
    record.processing_time_ms = 100;
    record.recording_mode = "toggle";
    record.model_used = "Base";
    records.push_back(record);
  }
  return records;
}

TEST(DatabaseBusyTest, ImportWaitsForAnotherWriterAndStoresNothingWhenItGivesUp) {
  for (const HoldCase& c : kHoldCases) {
    SCOPED_TRACE(c.hold.count());
    TempDir dir;
    const auto file = dir / "talvex.db";
    auto db = Database::Open(file);
    ASSERT_TRUE(db) << db.error().message;
    std::vector<std::string> insert_failures;
    auto held = WhileAnotherWriterHolds(file, c.hold, [&] {
      return ImportRecords(*db, FourRecords(),
                           [&](const std::string& error) { insert_failures.push_back(error); });
    });
    ASSERT_TRUE(held.has_value());
    const Result<ImportResult>& imported = *held;
    EXPECT_TRUE(insert_failures.empty());
    const auto rows = StoredRows(file, "SELECT COUNT(*) FROM transcriptions");
    const auto days = StoredRows(file, "SELECT COUNT(*) FROM daily_stats");
    if (c.succeeds) {
      ASSERT_TRUE(imported) << imported.error().message;
      EXPECT_EQ(*imported, (ImportResult{.imported = 4, .skipped = 0, .total = 4}));
      EXPECT_EQ(rows, std::vector<std::string>{"4"});
      EXPECT_EQ(days, std::vector<std::string>{"4"});
    } else {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().message, kLockedText);
      EXPECT_EQ(rows, std::vector<std::string>{"0"});
      EXPECT_EQ(days, std::vector<std::string>{"0"});
    }
  }
}

}  // namespace
}  // namespace talvex::database
