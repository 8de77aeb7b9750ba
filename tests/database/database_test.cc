/*
 * Opens stores on new, old, damaged and newer files and checks what the open leaves: tables,
 * settings, recorded schema versions, file modes and error texts. An existing file is shaped
 * first, through RawExec or through a store that closes at the end of a scope, then opened with
 * Database::Open and read back with Rows. MigrationTest runs one such check over cases whose files
 * OldFile builds. The tests of OpenDefault change shared state, such as the data folder override,
 * and put it back before they check the result.
 */
#include "database/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "database/history.h"
#include "test_support.h"

namespace talvex::database {
namespace {

using testing::RawExec;
using testing::Rows;
using testing::TempDir;

// In the order and form that Settings gives: sorted by key, with "|" between key and value. The
// quotes around bottom-center are part of the stored value, which is JSON text.
const std::vector<std::string> kDefaultRows = {
    "auto_start|false",
    "groq_api_key|",
    "hotkey_push_to_talk|Ctrl+Space",
    "hotkey_toggle|Ctrl+Alt+Space",
    "llm_cleanup_enabled|false",
    "llm_provider|none",
    "overlay_duration_ms|3000",
    "overlay_position|\"bottom-center\"",
    "whisper_model|auto",
};

std::vector<std::string> Settings(const Database& db) {
  return Rows(db, "SELECT key, value FROM settings ORDER BY key");
}

// The column is an integer, so the rows come in numeric order although Rows answers them as text.
std::vector<std::string> Versions(const Database& db) {
  return Rows(db, "SELECT version FROM schema_version ORDER BY version");
}

// `key` is put between SQL quotes as it stands, so it must not hold a quote itself. "<missing>"
// keeps an absent row apart from one whose value is empty.
std::string Setting(const Database& db, const std::string& key) {
  auto rows = Rows(db, "SELECT value FROM settings WHERE key = '" + key + "'");
  return rows.empty() ? "<missing>" : rows[0];
}

TEST(DatabaseOpenTest, NewFileGetsTablesDefaultsAndEveryVersion) {
  TempDir dir;
  // The folder does not exist yet, so OpenDefault has to make it. The override is cleared right
  // after the open, ahead of the first ASSERT, because a failed ASSERT returns at once and would
  // leave the override to later tests.
  paths::SetDataDirOverride(dir / "Talvex");
  auto db = Database::OpenDefault();
  paths::SetDataDirOverride(std::nullopt);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / "Talvex" / "talvex.db"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "Talvex").c_str(), &info), 0);
  // st_mode also carries the file type; the mask keeps the permission bits alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_EQ(Settings(*db), kDefaultRows);
  // 13 characters of bottom-center and two quotes make 15, which shows that the quotes are really
  // stored.
  EXPECT_EQ(Rows(*db, "SELECT length(value) FROM settings WHERE key = 'overlay_position'"),
            std::vector<std::string>{"15"});
  EXPECT_EQ(Versions(*db), (std::vector<std::string>{"1", "2", "3", "4"}));
  // audio_path comes last here as well as in OldFile, where ALTER TABLE appends it, so new and
  // upgraded files share one column order.
  EXPECT_EQ(Rows(*db, "SELECT name FROM pragma_table_info('transcriptions')"),
            (std::vector<std::string>{"id", "text", "audio_duration_ms", "processing_time_ms",
                                      "created_at", "active_window_title", "active_window_process",
                                      "recording_mode", "model_used", "llm_cleanup_used",
                                      "llm_provider", "audio_path"}));
  // sqlite_sequence is SQLite's own table, made because the id of transcriptions is AUTOINCREMENT.
  EXPECT_EQ(Rows(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"daily_stats", "schema_version", "settings",
                                      "sqlite_sequence", "transcriptions"}));
}

// Whoever made the folder or the file first, and with whatever umask, they end the user's alone.
TEST(DatabaseOpenTest, DataFolderIsPrivateAndTheFileOwnerOnly) {
  struct Case {
    const char* name;
    bool folder_exists;
    bool file_exists;
  } cases[] = {{"nothing there", false, false},
               {"folder made by another program", true, false},
               {"folder and file there", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto data = dir / "Talvex";
    // With 022 a new folder may be 0755 and a new file 0644, both readable by others, so the 0700
    // and 0600 expected below can only come from the open itself.
    const mode_t saved_umask = ::umask(022);
    if (c.folder_exists) {
      ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    }
    // The file is a valid database without the store's tables and was made outside the store, so
    // the open has to tighten the mode of a file that it did not create.
    if (c.file_exists) RawExec(data / "talvex.db", "CREATE TABLE other (x)");
    paths::SetDataDirOverride(data);
    // The store stays open until the end of the pass: SQLite removes the -wal file when the last
    // connection closes, and the last check needs it.
    auto db = Database::OpenDefault();
    paths::SetDataDirOverride(std::nullopt);
    ::umask(saved_umask);
    ASSERT_TRUE(db) << db.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "talvex.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The journal files that SQLite makes take the file's mode.
    ASSERT_EQ(::stat((data / "talvex.db-wal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(DatabaseOpenTest, UnknownDataDirectoryFails) {
  // With an override in place the lookup would not depend on the environment that this test
  // empties.
  paths::SetDataDirOverride(std::nullopt);
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied now, since the pointers from getenv may no longer be valid once the environment
  // changes.
  const std::string saved_home = home ? home : "";
  const std::string saved_xdg = xdg ? xdg : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto db = Database::OpenDefault();
  // Put back before the first ASSERT, so a failure here cannot leave later tests without a home
  // folder.
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
  if (!saved_xdg.empty()) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "Failed to get data directory");
}

// The two rows are changed in opposite ways: the deleted one must be filled in again, and the
// edited one must not be overwritten by its default. The file already records version 4, so no
// migration touches 'Alt+Q' either.
TEST(DatabaseOpenTest, DefaultsComeBackButUserValuesStay) {
  TempDir dir;
  {
    auto db = Database::Open(dir / "talvex.db");
    ASSERT_TRUE(db);
    testing::Exec(*db,
                  "DELETE FROM settings WHERE key = 'auto_start';"
                  "UPDATE settings SET value = 'Alt+Q' WHERE key = 'hotkey_toggle'");
  }
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(Setting(*db, "auto_start"), "false");
  EXPECT_EQ(Setting(*db, "hotkey_toggle"), "Alt+Q");
}

TEST(DatabaseOpenTest, BrokenFilesFailTheOpen) {
  TempDir dir;
  // 4096 bytes are enough for SQLite to read a whole header, and these do not start with its
  // signature.
  testing::WriteFile(dir / "garbage.db", std::string(4096, 'x'));
  auto garbage = Database::Open(dir / "garbage.db");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "SQLite error: file is not a database");

  // SQLite creates a missing file but not the folders above it.
  auto missing_folder = Database::Open(dir / "no" / "such" / "talvex.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message, "SQLite error: unable to open database file");

  // Bytes that are not UTF-8, an overlong "/" and an encoded surrogate.
  for (const char* name : {"bad\xff.db", "overlong\xC0\xAF.db", "surrogate\xED\xA0\x80.db"}) {
    auto not_utf8 = Database::Open(dir / name);
    ASSERT_FALSE(not_utf8) << name;
    // Only the start is compared, as the message may go on after it.
    EXPECT_TRUE(not_utf8.error().message.starts_with("SQLite error: path is not valid UTF-8 text"))
        << not_utf8.error().message;
    // The name must be refused before SQLite gets to create a file under it.
    EXPECT_FALSE(std::filesystem::exists(dir / name));
  }

  // A new file in a folder that cannot be written.
  std::filesystem::create_directory(dir / "ro");
  std::filesystem::permissions(
      dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root may write whatever the permission bits say, so for root the open would not fail.
  if (::geteuid() != 0) {
    EXPECT_FALSE(Database::Open(dir / "ro" / "talvex.db"));
  }
}

// A schema version that cannot be read must not make every step run again over the user's values.
TEST(DatabaseOpenTest, FailingVersionQueryFailsTheOpen) {
  TempDir dir;
  // The view takes the name of the version table but has only the column `other`, so a query for
  // `version` fails instead of finding no rows. Were that failure taken for version 0, the steps
  // would replace 'Ctrl+Shift+R', as they do in EmptiedVersionTableRunsEveryStepAgain.
  RawExec(dir / "talvex.db",
          "CREATE VIEW schema_version AS SELECT 1 AS other;"
          "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
          "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);"
          "INSERT INTO settings (key, value) VALUES ('hotkey_toggle', 'Ctrl+Shift+R');");
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "SQLite error: no such column: version");
}

// Files as older releases left them. Each builds its own tables; the open brings them up to date.
constexpr const char* kTranscriptionsWithoutAudioPath =
    "CREATE TABLE transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
    "audio_duration_ms INTEGER, processing_time_ms INTEGER, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, active_window_title TEXT, "
    "active_window_process TEXT, recording_mode TEXT CHECK(recording_mode IN ('push_to_talk', "
    "'toggle')), model_used TEXT, llm_cleanup_used BOOLEAN DEFAULT FALSE, llm_provider TEXT);";
constexpr const char* kSettingsTable =
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);";
constexpr const char* kVersionTable =
    "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, "
    "applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);";

// Builds the script for a file at `version`. At 0 there is neither an audio_path column nor a
// schema_version table; from 1 on there are both, with one row for each version: 2 gives rows 1
// and 2. The fixed applied_at tells these rows from those an open adds. `settings_rows` goes in
// after VALUES as it stands, so it needs at least one full tuple.
std::string OldFile(int version, const std::string& settings_rows) {
  std::string sql = kTranscriptionsWithoutAudioPath;
  if (version >= 1) sql += "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;";
  sql += kSettingsTable;
  if (version >= 1) sql += kVersionTable;
  for (int v = 1; v <= version; ++v) {
    sql += "INSERT INTO schema_version (version, applied_at) VALUES (" + std::to_string(v) +
           ", '2024-01-01 00:00:00');";
  }
  sql +=
      "INSERT INTO transcriptions (text, audio_duration_ms, processing_time_ms, created_at, "
      "recording_mode, model_used) VALUES ('kept', 1000, 200, '2024-05-06 07:08:09', 'toggle', "
      "'base');";
  sql += "INSERT INTO settings (key, value, updated_at) VALUES " + settings_rows + ";";
  return sql;
}

// `name` becomes the end of the test's name, so it must be unique and made of letters, digits and
// underscores. `settings_rows` must hold a hotkey_toggle row with the time T, because the test
// reads that row's updated_at.
struct MigrationCase {
  std::string name;
  int version;
  std::string settings_rows;  // (key, value, updated_at) tuples
  // Only the settings that matter to the case; the test does not look at the others.
  std::vector<std::pair<std::string, std::string>> expected;
};

class MigrationTest : public ::testing::TestWithParam<MigrationCase> {};

// The steps above the recorded version run and those up to it do not, so the same stored value can
// change in one case and stay in another.
TEST_P(MigrationTest, UpgradesOlderFiles) {
  const auto& c = GetParam();
  TempDir dir;
  RawExec(dir / "talvex.db", OldFile(c.version, c.settings_rows));
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db) << db.error().message;
  for (const auto& [key, value] : c.expected) EXPECT_EQ(Setting(*db, key), value) << key;
  auto versions = Versions(*db);
  // Looked up one by one because the file of newer_release also holds 5, 6 and 7, which a
  // comparison of the whole list would reject.
  for (const char* v : {"1", "2", "3", "4"}) {
    EXPECT_NE(std::find(versions.begin(), versions.end(), v), versions.end()) << v;
  }
  // The transcription must survive the upgrade. Reading audio_path also shows that the column was
  // added to the version 0 file, where the old row has NULL.
  EXPECT_EQ(Rows(*db, "SELECT text, created_at, audio_path FROM transcriptions"),
            std::vector<std::string>{"kept|2024-05-06 07:08:09|NULL"});
  // Migrations change only the values; the rows keep their time.
  EXPECT_EQ(Rows(*db, "SELECT DISTINCT updated_at FROM settings WHERE key = 'hotkey_toggle'"),
            std::vector<std::string>{"2020-01-01 00:00:00"});
  // Reopening changes nothing more.
  auto after = Settings(*db);
  // The second open runs while the first store is still open; the assignment then replaces the
  // first.
  db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(Settings(*db), after);
}

// A quoted SQL literal, well in the past, so that a row touched by a migration would show a
// different updated_at.
const std::string T = "'2020-01-01 00:00:00'";
// Values are paired across versions to show which steps act. 'Ctrl+T' as hotkey_toggle is replaced
// from version 1 but kept from version 2, so step 2 is needed for it. 'Ctrl+Shift+R' is replaced
// from version 3 and kept from version 4, so step 4 does that. From version 2, top-right gives way
// to bottom-center both as a plain word and as JSON text, while "top-left" stays. At version 7 no
// step is left to run, and even the plain top-right remains.
INSTANTIATE_TEST_SUITE_P(
    Releases, MigrationTest,
    ::testing::Values(
        MigrationCase{"version0",
                      0,
                      "('hotkey_push_to_talk', 'Ctrl+Alt+Z', " + T +
                          "), ('hotkey_toggle', 'Ctrl+Alt+R', " + T +
                          "), ('overlay_position', 'top-right', " + T + ")",
                      {{"hotkey_push_to_talk", "Ctrl+Space"},
                       {"hotkey_toggle", "Ctrl+Alt+Space"},
                       {"overlay_position", "\"bottom-center\""},
                       {"auto_start", "false"}}},
        MigrationCase{
            "version1",
            1,
            "('hotkey_push_to_talk', 'Ctrl+`', " + T + "), ('hotkey_toggle', 'Ctrl+T', " + T + ")",
            {{"hotkey_push_to_talk", "Ctrl+Space"}, {"hotkey_toggle", "Ctrl+Alt+Space"}}},
        MigrationCase{"version1_win_keys",
                      1,
                      "('hotkey_push_to_talk', 'Ctrl+Win', " + T +
                          "), ('hotkey_toggle', 'Ctrl+Win+T', " + T + ")",
                      {{"hotkey_push_to_talk", "Ctrl+Space"}, {"hotkey_toggle", "Ctrl+Alt+Space"}}},
        MigrationCase{
            "version2_plain_word",
            2,
            "('overlay_position', 'top-right', " + T + "), ('hotkey_toggle', 'Ctrl+T', " + T + ")",
            {{"overlay_position", "\"bottom-center\""}, {"hotkey_toggle", "Ctrl+T"}}},
        MigrationCase{
            "version2_json_text",
            2,
            "('overlay_position', '\"top-right\"', " + T + "), ('hotkey_toggle', 'x', " + T + ")",
            {{"overlay_position", "\"bottom-center\""}}},
        MigrationCase{
            "version2_other_position",
            2,
            "('overlay_position', '\"top-left\"', " + T + "), ('hotkey_toggle', 'x', " + T + ")",
            {{"overlay_position", "\"top-left\""}}},
        MigrationCase{"version3",
                      3,
                      "('hotkey_toggle', 'Ctrl+Shift+R', " + T +
                          "), ('hotkey_push_to_talk', 'Ctrl+Alt+Z', " + T + ")",
                      {{"hotkey_toggle", "Ctrl+Alt+Space"}, {"hotkey_push_to_talk", "Ctrl+Alt+Z"}}},
        MigrationCase{"version4",
                      4,
                      "('hotkey_push_to_talk', 'Ctrl+Alt+Z', " + T +
                          "), ('hotkey_toggle', 'Ctrl+Shift+R', " + T + ")",
                      {{"hotkey_push_to_talk", "Ctrl+Alt+Z"}, {"hotkey_toggle", "Ctrl+Shift+R"}}},
        MigrationCase{"newer_release",
                      7,
                      "('hotkey_push_to_talk', 'Ctrl+Alt+Z', " + T +
                          "), ('hotkey_toggle', 'Ctrl+T', " + T +
                          "), ('overlay_position', 'top-right', " + T + ")",
                      {{"hotkey_push_to_talk", "Ctrl+Alt+Z"},
                       {"hotkey_toggle", "Ctrl+T"},
                       {"overlay_position", "top-right"}}}),
    [](const auto& info) { return info.param.name; });

TEST(DatabaseOpenTest, NewerFileKeepsItsVersions) {
  TempDir dir;
  // The rows 1 to 7 share one applied_at, so a version row added or written again by the open
  // would show up as a second time in the DISTINCT query.
  RawExec(dir / "talvex.db", OldFile(7, "('hotkey_toggle', 'Ctrl+T', '2020-01-01 00:00:00')"));
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(Versions(*db), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(Rows(*db, "SELECT DISTINCT applied_at FROM schema_version"),
            std::vector<std::string>{"2024-01-01 00:00:00"});
}

// The table stays but has no rows, which must count as version 0. Filling in defaults does not
// overwrite an existing value, so the changed hotkey_toggle proves that the migrations ran.
TEST(DatabaseOpenTest, EmptiedVersionTableRunsEveryStepAgain) {
  TempDir dir;
  {
    auto db = Database::Open(dir / "talvex.db");
    ASSERT_TRUE(db);
    testing::Exec(*db,
                  "DELETE FROM schema_version;"
                  "UPDATE settings SET value = 'Ctrl+Shift+R' WHERE key = 'hotkey_toggle'");
  }
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(Setting(*db, "hotkey_toggle"), "Ctrl+Alt+Space");
  EXPECT_EQ(Versions(*db), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// 4294967296 is 2^32, one more than 32 bits can hold. Rows 1 to 4 are still there, so this is the
// highest version. Version 7 in newer_release stops the steps, but this one must not: the stored
// 'Ctrl+Shift+R' is replaced.
TEST(DatabaseOpenTest, VersionBeyond32BitsRunsEveryStepAgain) {
  TempDir dir;
  {
    auto db = Database::Open(dir / "talvex.db");
    ASSERT_TRUE(db);
    testing::Exec(*db,
                  "INSERT INTO schema_version (version) VALUES (4294967296);"
                  "UPDATE settings SET value = 'Ctrl+Shift+R' WHERE key = 'hotkey_toggle'");
  }
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(Setting(*db, "hotkey_toggle"), "Ctrl+Alt+Space");
}

// The first open makes both indexes and records version 4; they are then dropped by hand. Their
// return at the second open, with no step left to run, shows that they do not depend on the schema
// version.
TEST(DatabaseOpenTest, SpeedIndexesAreCreatedAtEveryOpen) {
  TempDir dir;
  {
    auto db = Database::Open(dir / "talvex.db");
    ASSERT_TRUE(db);
    // Made by earlier releases, no longer used: dropped at the next open.
    testing::Exec(
        *db,
        "DROP INDEX transcriptions_created_at; DROP INDEX transcriptions_created_day; "
        "CREATE INDEX transcriptions_audio_duration ON transcriptions (audio_duration_ms)");
  }
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  // An index that SQLite makes by itself, such as the one behind the text primary key of settings,
  // has NULL in `sql`, so the condition leaves it out.
  EXPECT_EQ(Rows(*db,
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                 "ORDER BY name"),
            (std::vector<std::string>{"transcriptions_created_at", "transcriptions_created_day"}));
  EXPECT_EQ(Versions(*db), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(DatabaseOpenTest, ClosedDatabaseFailsOperations) {
  // A default-constructed Database has no connection; operations on it must answer with an error.
  Database closed;
  auto value = GetSetting(closed, "hotkey_toggle");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "SQLite error: database is not open");
}

TEST(DatabaseStatementTest, ParameterCountIsChecked) {
  TempDir dir;
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  auto statement = Statement::Prepare(*db, "SELECT value FROM settings WHERE key = ?1");
  ASSERT_TRUE(statement);
  // The statement has the single parameter ?1, so a second value must be refused and not dropped
  // in silence. The message gives both counts, the values passed and the parameters needed.
  auto bound = statement->Bind("a", "b");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message,
            "SQLite error: Wrong number of parameters passed to query. Got 2, needed 1");
}

TEST(DatabaseStatementTest, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto db = Database::Open(dir / "talvex.db");
  ASSERT_TRUE(db);
  {
    // This transaction reaches the end of its scope without Commit, so its destructor has to undo
    // the write.
    auto transaction = Transaction::Begin(*db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(SetSetting(*db, "auto_start", "true"));
  }
  // Read on the same connection, which would see its own uncommitted write, so "false", the
  // default from the open, means that the change was really rolled back.
  EXPECT_EQ(Setting(*db, "auto_start"), "false");
  {
    auto transaction = Transaction::Begin(*db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(SetSetting(*db, "auto_start", "true"));
    // After a commit the destructor has nothing to undo, and the value must outlast the scope.
    ASSERT_TRUE(transaction->Commit());
  }
  EXPECT_EQ(Setting(*db, "auto_start"), "true");
}

}  // namespace
}  // namespace talvex::database
