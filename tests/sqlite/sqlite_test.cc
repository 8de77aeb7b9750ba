/*
 * Runs the SQLite layer against real databases and checks its error texts, typed reads, change
 * counts and rollback. Most tests open an in-memory database with OpenMemory, set up tables with
 * RunSql and send one parameterised statement through PrepareBindRun, which hands back the first
 * error from any stage. Each test opens its own connections, so no state passes between tests.
 * Only the transaction test keeps its data in a file, which it removes before and after.
 */
#include "sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace talvex::sqlite {
namespace {

// Every open of ":memory:" creates a separate empty database, so two calls never see each other's
// tables.
Connection OpenMemory(const char* prefix = kDefaultErrorPrefix) {
  auto db = Connection::Open(":memory:", OpenOptions{.error_prefix = prefix});
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// A failed ASSERT leaves only this helper, so the calling test runs on after the failure is
// recorded.
void RunSql(const Connection& db, std::string_view sql) {
  auto done = Execute(db, sql);
  ASSERT_TRUE(done) << done.error().message;
}

// The values are bound in order, the first to ?1, and an empty pack still goes through Bind. The
// result doesn't tell which stage failed; only its message does.
Result<void> PrepareBindRun(const Connection& db, std::string_view sql, auto... values) {
  ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, sql));
  RETURN_IF_ERROR(statement.Bind(values...));
  return statement.Run();
}

// Every failure of a connection and of its statements starts with the connection's prefix, so
// the store and the server each keep their own texts on one layer.
TEST(SqliteErrors, CarryTheConnectionsPrefix) {
  struct Case {
    const char* what;
    std::function<Result<void>(const Connection&)> action;
    // The message without the prefix and the ": " that joins them; the loop below puts both in
    // front.
    std::string detail;
  };
  const Case cases[] = {
      {"prepare", [](const Connection& db) { return PrepareBindRun(db, "SELEC 1"); },
       "near \"SELEC\": syntax error"},
      {"step",
       [](const Connection& db) {
         // The null is accepted by prepare and bind, so the NOT NULL rule fails only when the
         // statement runs.
         return PrepareBindRun(db, "INSERT INTO t (n) VALUES (?1)", nullptr);
       },
       "NOT NULL constraint failed: t.n"},
      {"parameter count",
       [](const Connection& db) { return PrepareBindRun(db, "SELECT ?1", 1, 2); },
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"execute", [](const Connection& db) { return Execute(db, "DROP TABLE missing"); },
       "no such table: missing"},
      {"column type",
       [](const Connection& db) -> Result<void> {
         // The alias gives the column a fixed name, which the expected message repeats.
         ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db, "SELECT 'x' AS word"));
         RETURN_IF_ERROR(statement.Bind());
         ASSIGN_OR_RETURN(bool row, statement.Step());
         // Read needs a current row, so this makes sure that the failure comes from the column's
         // type and not from a missing row.
         EXPECT_TRUE(row);
         std::int64_t value = 0;
         return statement.Read(0, value);
       },
       "Invalid column type Text at index: 0, name: word"},
  };
  // Each prefix gets a fresh database. The cases may share it because each one fails without
  // changing table t.
  for (const char* prefix : {kDefaultErrorPrefix, "Database error"}) {
    Connection db = OpenMemory(prefix);
    RunSql(db, "CREATE TABLE t (n INTEGER NOT NULL)");
    for (const auto& c : cases) {
      auto result = c.action(db);
      ASSERT_FALSE(result) << c.what;
      // With the second prefix, the "execute" case must read "Database error: no such table:
      // missing".
      EXPECT_EQ(result.error().message, std::string(prefix) + ": " + c.detail) << c.what;
    }
  }
}

TEST(SqliteConnection, NotOpenFailsEveryStatement) {
  const Connection closed;
  EXPECT_FALSE(closed.is_open());
  auto prepared = Statement::Prepare(closed, "SELECT 1");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "SQLite error: database is not open");
  auto executed = Execute(closed, "SELECT 1");
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().message, "SQLite error: database is not open");
  EXPECT_FALSE(Transaction::Begin(closed));
}

TEST(SqliteConnection, OpenFailureNamesTheEnginesReason) {
  // SQLite creates a missing file but not a missing folder, so this path can't be opened.
  const auto file = std::filesystem::path(testing::TempDir()) / "no-such-folder" / "x.db";
  auto db = Connection::Open(file, OpenOptions{.error_prefix = "Database error"});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "Database error: unable to open database file");
}

TEST(SqliteStatement, ReadFillsEachTypeAndRefusesOthers) {
  Connection db = OpenMemory();
  auto statement = Statement::Prepare(db, "SELECT 7, 0, 'word', NULL, NULL");
  ASSERT_TRUE(statement) << statement.error().message;
  ASSERT_TRUE(statement->Bind());
  // An error and a missing row both become false here, so the reads below start only with a row in
  // place.
  ASSERT_TRUE(statement->Step().value_or(false));

  // Each variable starts with a value other than the expected one, so a Read that reports success
  // without writing is caught.
  std::int64_t number = 0;
  bool flag = true;
  std::string text;
  std::optional<std::string> absent_text = "set";
  std::optional<std::int64_t> absent_number = 1;
  EXPECT_TRUE(statement->Read(0, number));
  EXPECT_TRUE(statement->Read(1, flag));
  EXPECT_TRUE(statement->Read(2, text));
  EXPECT_TRUE(statement->Read(3, absent_text));
  EXPECT_TRUE(statement->Read(4, absent_number));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(flag);
  EXPECT_EQ(text, "word");
  EXPECT_EQ(absent_text, std::nullopt);
  EXPECT_EQ(absent_number, std::nullopt);

  // A NULL is not a text, and a text is not a number.
  EXPECT_FALSE(statement->Read(3, text));
  EXPECT_FALSE(statement->Read(2, number));
}

TEST(SqliteConnection, ChangesCountsTheLatestWrite) {
  Connection db = OpenMemory();
  RunSql(db, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(db.Changes(), 3);
  // Of 1, 2 and 3, the rows 2 and 3 match and become 3 and 4, which makes two changes.
  ASSERT_TRUE(PrepareBindRun(db, "UPDATE t SET n = n + 1 WHERE n > ?1", 1));
  EXPECT_EQ(db.Changes(), 2);
  // A delete that matches nothing still succeeds and must set the count to 0, not leave the 2 of
  // the update.
  ASSERT_TRUE(PrepareBindRun(db, "DELETE FROM t WHERE n > ?1", 100));
  EXPECT_EQ(db.Changes(), 0);
}

// Returns -1 when the count can't be read, a value that no real count can equal.
std::int64_t CountRows(const Connection& db) {
  auto statement = Statement::Prepare(db, "SELECT COUNT(*) FROM t");
  EXPECT_TRUE(statement && statement->Bind() && statement->Step().value_or(false));
  return statement->Int(0).value_or(-1);
}

TEST(SqliteTransaction, TakesBackWhatWasNotFinished) {
  const auto file = std::filesystem::path(testing::TempDir()) / "sqlite_transaction_test.db";
  // A file left by an interrupted run would already hold table t, and CREATE TABLE would fail.
  std::filesystem::remove(file);
  auto opened = Connection::Open(file);
  ASSERT_TRUE(opened) << opened.error().message;
  // This refers to the connection inside `opened`, so it must not be used for queries once
  // `opened` is replaced below.
  const Connection& db = *opened;
  RunSql(db, "CREATE TABLE t (n INTEGER)");
  {
    auto tx = Transaction::Begin(db);
    ASSERT_TRUE(tx);
    // No Commit follows, so leaving the scope must take this row back.
    ASSERT_TRUE(PrepareBindRun(db, "INSERT INTO t VALUES (?1)", 1));
    EXPECT_TRUE(db.InTransaction());
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(CountRows(db), 0);
  {
    auto tx = Transaction::Begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(PrepareBindRun(db, "INSERT INTO t VALUES (?1)", 1));
    {
      // The savepoint ends unfinished before the outer commit, so row 2 is dropped while row 1
      // stays and the final count is 1.
      auto savepoint = Savepoint::Begin(db);
      ASSERT_TRUE(savepoint);
      ASSERT_TRUE(PrepareBindRun(db, "INSERT INTO t VALUES (?1)", 2));
    }
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(CountRows(db), 1);
  // Lets go of the open connection before its file is removed.
  opened = Connection();
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace talvex::sqlite
