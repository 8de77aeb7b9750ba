// The storage interface, run on every storage the server can use.
#include "backend/storage.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"
#include "postgres_cluster.h"
#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace talvex::backend {
namespace {

namespace fs = std::filesystem;

// Two calls with the same arguments give equal rows, which the whole-row comparisons in the
// history tests rely on. active_window_title and llm_cleanup_used are not set here and keep their
// defaults; a test that needs them sets them on the returned row.
SyncedTranscription Row(std::int64_t client_id, std::string text) {
  SyncedTranscription row;
  row.client_id = client_id;
  row.text = std::move(text);
  row.audio_duration_ms = 1200;
  row.processing_time_ms = 300;
  row.created_at = "2025-01-31 14:05:09";
  row.active_window_process = "editor";
  row.recording_mode = "toggle";
  row.model_used = "base.en";
  row.llm_provider = std::nullopt;
  return row;
}

// The account has no name and is confirmed. A test that needs a pending account clears `confirmed`
// on the returned record before storing it.
UserRecord User(std::string id, std::string email) {
  return UserRecord{std::move(id), std::move(email), std::nullopt, "$argon2id$hash", true};
}

// Opens a fresh, empty storage of one kind; nothing when that kind cannot run here.
using StorageMaker = std::unique_ptr<Storage> (*)(const fs::path& scratch);

// EXPECT rather than ASSERT, since a gtest ASSERT can only return from a void function. The
// failure is recorded and null is returned, so SetUp sees both and fails the test instead of
// skipping it.
std::unique_ptr<Storage> MakeSqlite(const fs::path& scratch) {
  auto storage = OpenSqliteStorage(scratch / "backend.db");
  EXPECT_TRUE(storage) << storage.error().message;
  return storage ? std::move(*storage) : nullptr;
}

// A database of the test cluster named after the scratch folder, so that opening it again
// finds the same data. Nothing (the tests skip) only where no PostgreSQL server is installed.
std::unique_ptr<Storage> MakePostgres(const fs::path& scratch) {
  // Null with no failure recorded is the signal that SetUp turns into a skip. The null returns
  // further down follow a failed EXPECT, so a server that is installed but cannot be used fails
  // the tests.
  if (!talvex::testing::PostgresServerInstalled()) return nullptr;
  auto url = talvex::testing::PostgresUrl(scratch.filename().string());
  EXPECT_TRUE(url) << url.error().message;
  if (!url) return nullptr;
  auto storage = OpenPostgresStorage(*url);
  EXPECT_TRUE(storage) << storage.error().message;
  return storage ? std::move(*storage) : nullptr;
}

// The name ends up in the test names as well as in the skip message, so it has to be unique among
// the kinds and made of characters gtest accepts there.
struct StorageKind {
  const char* name;
  StorageMaker make;
};

// gtest builds a new fixture for each test, so each starts from its own folder and from the two
// accounts u1 and u2. Storage calls answer a result that holds a value or an error: one
// dereference reaches the value, and a second one reaches into it where that value is itself
// optional.
class StorageTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    storage_ = GetParam().make(scratch_.path());
    // HasFailure tells the two causes of a null storage apart. GTEST_SKIP returns from SetUp, and
    // the test body is then not run.
    if (!storage_ && !HasFailure()) {
      GTEST_SKIP() << GetParam().name << " storage tests skipped: the server is not installed here";
    }
    // Reached with null only when the maker recorded a failure. A fatal failure in SetUp keeps the
    // test body from running, so the tests may use storage_ without checking it.
    ASSERT_TRUE(storage_);
    ASSERT_TRUE(*storage_->CreateUser(User("u1", "ann@example.com")));
    ASSERT_TRUE(*storage_->CreateUser(User("u2", "bob@example.com")));
  }
  // Also runs after a skip, where storage_ is null and the reset does nothing.
  void TearDown() override { storage_.reset(); }

  // Declared before storage_, so it is destroyed after it: the folder outlives the storage that
  // keeps its file there.
  const talvex::testing::TempDir scratch_{"backend-storage"};
  std::unique_ptr<Storage> storage_;
};

TEST_P(StorageTest, AccountsAreFoundByAddressAndIdAndAddressesAreUnique) {
  auto by_email = storage_->FindUserByEmail("ann@example.com");
  // Two checks in one: the call succeeded, and it found an account.
  ASSERT_TRUE(by_email && *by_email);
  EXPECT_EQ((*by_email)->id, "u1");
  EXPECT_EQ((*by_email)->password_hash, "$argon2id$hash");
  EXPECT_EQ((*storage_->FindUserById("u2"))->email, "bob@example.com");
  EXPECT_FALSE(*storage_->FindUserByEmail("nobody@example.com"));

  // A taken address is an ordinary answer, not an error: the result holds false, and u3 must not
  // be found by its id afterwards.
  auto again = storage_->CreateUser(User("u3", "ann@example.com"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "a taken address makes no second account";
  EXPECT_FALSE(*storage_->FindUserById("u3"));
}

TEST_P(StorageTest, NamesConfirmationAndIdentities) {
  EXPECT_TRUE(*storage_->SetUserName("u1", "Ann"));
  EXPECT_TRUE(*storage_->SetProfileName("u1", "Ann P"));
  // An unknown account answers false; the call itself still succeeds.
  EXPECT_FALSE(*storage_->SetUserName("nobody", "X"));
  EXPECT_FALSE(*storage_->SetProfileName("nobody", "X"));
  // The account's name and the profile name are kept apart: setting "Ann P" after "Ann" leaves
  // "Ann" in place.
  EXPECT_EQ((*storage_->FindUserById("u1"))->name, "Ann");
  EXPECT_EQ(*storage_->ProfileName("u1"), "Ann P");
  EXPECT_EQ(*storage_->ProfileName("u2"), std::nullopt);

  UserRecord pending = User("u4", "new@example.com");
  pending.confirmed = false;
  ASSERT_TRUE(*storage_->CreateUser(pending));
  EXPECT_FALSE((*storage_->FindUserById("u4"))->confirmed);
  EXPECT_TRUE(*storage_->ConfirmUser("new@example.com"));
  EXPECT_TRUE((*storage_->FindUserById("u4"))->confirmed);
  EXPECT_FALSE(*storage_->ConfirmUser("nobody@example.com"));

  EXPECT_EQ(*storage_->UserForIdentity("github", "42"), std::nullopt);
  ASSERT_TRUE(storage_->LinkIdentity("github", "42", "u2"));
  EXPECT_EQ(*storage_->UserForIdentity("github", "42"), "u2");
  // The provider is part of the key, so the same "42" under another provider finds nobody.
  EXPECT_EQ(*storage_->UserForIdentity("google", "42"), std::nullopt);
}

TEST_P(StorageTest, AnUnconfirmedAccountIsReplacedWithEverythingStoredForIt) {
  UserRecord squatter = User("u5", "carl@example.com");
  squatter.confirmed = false;
  ASSERT_TRUE(*storage_->CreateUser(squatter));
  // One entry in each kind of data an account can own here, so that a replacement which forgets
  // one of them is caught below.
  ASSERT_TRUE(storage_->UpsertTranscriptions("u5", std::vector{Row(1, "planted")}));
  ASSERT_TRUE(
      storage_->UpsertDailyStats("u5", std::vector<SyncedDailyStat>{{"2025-01-31", 1, 1, 1, 1}}));
  ASSERT_TRUE(storage_->PutSettings("u5", "{}"));
  ASSERT_TRUE(storage_->LinkIdentity("google", "7", "u5"));

  UserRecord owner{"u6", "carl@example.com", "Carl", "", true};
  auto replaced = storage_->ReplaceUnconfirmedUser("u5", owner);
  ASSERT_TRUE(replaced) << replaced.error().message;
  ASSERT_TRUE(*replaced);
  EXPECT_EQ((*storage_->FindUserByEmail("carl@example.com"))->id, "u6");
  EXPECT_FALSE(*storage_->FindUserById("u5"));
  EXPECT_TRUE(storage_->Transcriptions("u5")->empty());
  EXPECT_TRUE(storage_->DailyStats("u5")->empty());
  EXPECT_EQ(*storage_->Settings("u5"), std::nullopt);
  EXPECT_EQ(*storage_->UserForIdentity("google", "7"), std::nullopt);
  // The name in the new record also becomes the profile name, without a SetProfileName call.
  EXPECT_EQ(*storage_->ProfileName("u6"), "Carl");

  // A confirmed account, or one gone already, is never replaced.
  EXPECT_FALSE(*storage_->ReplaceUnconfirmedUser(
      "u1", UserRecord{"u7", "ann@example.com", std::nullopt, "", true}));
  // u5 no longer exists, and its address now belongs to the confirmed u6.
  EXPECT_FALSE(*storage_->ReplaceUnconfirmedUser(
      "u5", UserRecord{"u8", "carl@example.com", std::nullopt, "", true}));
  EXPECT_EQ((*storage_->FindUserByEmail("ann@example.com"))->id, "u1");
}

// One client's sign-ins never fill the table: its oldest states go first, and a full table makes
// room from the client holding the most.
TEST_P(StorageTest, SignInStatesAreBoundedPerClient) {
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  // At most 3 states per client and 6 in the table. mass-0 to mass-2 fit, mass-3 pushes out mass-0
  // and mass-4 pushes out mass-1, which leaves 2, 3 and 4. The expiry grows with `i`, so the first
  // one stored is also the first to expire.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(*storage_->PutOAuthState("mass-" + std::to_string(i), "github", now + 600 + i, 6,
                                         "10.0.0.1", 3));
  }
  EXPECT_EQ(*storage_->TakeOAuthState("mass-1", now), std::nullopt) << "the client's oldest went";
  // Taking a state removes it, so the first client now holds two: mass-3 and mass-4.
  EXPECT_EQ(*storage_->TakeOAuthState("mass-2", now), "github") << "its newest three stay";
  ASSERT_TRUE(*storage_->PutOAuthState("b-1", "github", now + 600, 5, "10.0.0.2", 3));
  ASSERT_TRUE(*storage_->PutOAuthState("c-1", "github", now + 600, 5, "10.0.0.3", 3));
  ASSERT_TRUE(*storage_->PutOAuthState("e-1", "github", now + 600, 5, "10.0.0.5", 3));
  ASSERT_TRUE(*storage_->PutOAuthState("d-1", "google", now + 600, 5, "10.0.0.4", 3))
      << "a full table makes room for a new client";
  EXPECT_EQ(*storage_->TakeOAuthState("mass-3", now), std::nullopt)
      << "the oldest of the client holding the most went";
  EXPECT_EQ(*storage_->TakeOAuthState("d-1", now), "google");
  EXPECT_EQ(*storage_->TakeOAuthState("b-1", now), "github");
}

TEST_P(StorageTest, SingleUseValuesAnswerOnceAndNotAfterTheirExpiry) {
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  ASSERT_TRUE(*storage_->PutOAuthState("state-hash", "github", now + 600, 2, "a", 10));
  ASSERT_TRUE(*storage_->PutOAuthState("state-2", "google", now + 600, 2, "b", 10));
  // Each client holds a single state here, and the full table refuses the new one instead of
  // dropping another client's.
  EXPECT_FALSE(*storage_->PutOAuthState("state-3", "google", now + 600, 2, "c", 10))
      << "no more than the bound at once";
  EXPECT_EQ(*storage_->TakeOAuthState("state-3", now), std::nullopt);
  // The bound is now 3, and this state, already expired, is the third. state-3 fits next only if
  // expired states are left out of the count.
  ASSERT_TRUE(*storage_->PutOAuthState("expired", "google", now - 1, 3, "d", 10));
  EXPECT_TRUE(*storage_->PutOAuthState("state-3", "google", now + 600, 3, "c", 10))
      << "expired states do not count";
  EXPECT_EQ(*storage_->TakeOAuthState("state-hash", now), "github");
  EXPECT_EQ(*storage_->TakeOAuthState("state-hash", now), std::nullopt) << "used once";
  EXPECT_EQ(*storage_->TakeOAuthState("unknown", now), std::nullopt);

  ASSERT_TRUE(storage_->PutExchangeCode("code-hash", "u1", now + 300));
  // The current time is an argument, so expiry is tested without waiting. This late attempt also
  // uses the code up: the next call passes a time before the expiry and still gets nothing.
  EXPECT_EQ(*storage_->TakeExchangeCode("code-hash", now + 301), std::nullopt) << "expired";
  EXPECT_EQ(*storage_->TakeExchangeCode("code-hash", now), std::nullopt)
      << "an expired code is gone";
  ASSERT_TRUE(storage_->PutExchangeCode("code-2", "u2", now + 300));
  EXPECT_EQ(*storage_->TakeExchangeCode("code-2", now + 299), "u2");
}

TEST_P(StorageTest, SettingsAreReplacedPerAccount) {
  EXPECT_EQ(*storage_->Settings("u1"), std::nullopt);
  ASSERT_TRUE(storage_->PutSettings("u1", R"({"autoStart":false})"));
  ASSERT_TRUE(storage_->PutSettings("u1", R"({"autoStart":true})"));
  ASSERT_TRUE(storage_->PutSettings("u2", R"({"autoStart":false,"whisperModel":"auto"})"));
  // The second push replaces the whole text, and it comes back character for character.
  EXPECT_EQ(*storage_->Settings("u1"), R"({"autoStart":true})");
  EXPECT_EQ(*storage_->Settings("u2"), R"({"autoStart":false,"whisperModel":"auto"})");
}

TEST_P(StorageTest, HistoryPushesUpsertByClientIdPerAccount) {
  std::vector<SyncedTranscription> first = {Row(1, "one"), Row(2, "two"), Row(3, "three")};
  first[1].active_window_title = "notes.txt";
  first[2].llm_cleanup_used = true;
  first[2].llm_provider = "groq";
  ASSERT_TRUE(storage_->UpsertTranscriptions("u1", first));
  ASSERT_TRUE(storage_->UpsertTranscriptions("u1", first)) << "the same rows again";
  // Pushing the same rows twice stores them once, and they come back by ascending client id.
  EXPECT_EQ(*storage_->Transcriptions("u1"), first);

  // Sent out of order on purpose: 4 is new, 2 has a new text and no title, and 3 equals the stored
  // row once its two llm fields are set.
  std::vector<SyncedTranscription> second = {Row(4, "four"), Row(2, "two, edited"),
                                             Row(3, "three")};
  second[2].llm_provider = "groq";
  second[2].llm_cleanup_used = true;
  ASSERT_TRUE(storage_->UpsertTranscriptions("u1", second));
  // Client id 1 also exists for u1; the key is the account together with the client id, so neither
  // row touches the other.
  ASSERT_TRUE(storage_->UpsertTranscriptions("u2", std::vector{Row(1, "bob's one")}));

  auto ann = *storage_->Transcriptions("u1");
  ASSERT_EQ(ann.size(), 4u);
  EXPECT_EQ(ann[0], first[0]);
  EXPECT_EQ(ann[1], second[1])
      << "a changed row replaces the stored one, the title cleared with it";
  EXPECT_EQ(ann[2], first[2]);
  EXPECT_EQ(ann[3], second[0]);
  auto bob = *storage_->Transcriptions("u2");
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0].text, "bob's one");
}

TEST_P(StorageTest, DailyTotalsUpsertByDatePerAccount) {
  std::vector<SyncedDailyStat> days = {{"2025-01-31", 3, 120, 45000, 3000},
                                       {"2025-01-30", 1, 5, 900, 200}};
  ASSERT_TRUE(storage_->UpsertDailyStats("u1", days));
  // The second push has to replace the day's totals. Were they added to the stored ones, the
  // comparison below would fail.
  days[0].total_words = 130;
  ASSERT_TRUE(storage_->UpsertDailyStats("u1", days));
  ASSERT_TRUE(
      storage_->UpsertDailyStats("u2", std::vector<SyncedDailyStat>{{"2025-01-31", 9, 9, 9, 9}}));
  // The days were pushed newest first and come back oldest first.
  EXPECT_EQ(*storage_->DailyStats("u1"), (std::vector<SyncedDailyStat>{days[1], days[0]}));
  EXPECT_EQ(storage_->DailyStats("u2")->size(), 1u);
}

TEST_P(StorageTest, ConcurrentPushesLoseAndDoubleNothing) {
  // Eight clients of two accounts push overlapping histories at once.
  std::vector<std::thread> clients;
  clients.reserve(8);
  // Counted in the threads and checked after the join, so that the assertion is made on the test's
  // own thread.
  std::atomic<int> failures{0};
  for (int c = 0; c < 8; ++c) {
    // All threads share the one storage_ object. `c` is captured by value because the loop goes on
    // changing it while the threads run.
    clients.emplace_back([&, c] {
      const std::string user = c % 2 == 0 ? "u1" : "u2";
      std::vector<SyncedTranscription> rows;
      rows.reserve(500);
      // Clients 0 and 1 push ids 0 to 499, clients 2 and 3 push 250 to 749, and clients 6 and 7
      // end at 1249. A shared id gets different texts, such as "row 250" and "row 0" for id 250,
      // so only the ids are compared at the end.
      for (int i = 0; i < 500; ++i)
        rows.push_back(Row(c / 2 * 250 + i, "row " + std::to_string(i)));
      // The later rounds push rows that are stored already, so updates run against the other
      // clients' inserts.
      for (int round = 0; round < 3; ++round) {
        if (!storage_->UpsertTranscriptions(user, rows)) ++failures;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  // Client ids 0..1249 for each account: four clients of 500 rows, each overlapping the next by
  // 250.
  for (const char* user : {"u1", "u2"}) {
    auto rows = *storage_->Transcriptions(user);
    ASSERT_EQ(rows.size(), 1250u) << user;
    // An id equal to its index proves at once that none is missing, doubled or out of order.
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i].client_id, static_cast<std::int64_t>(i));
  }
}

TEST_P(StorageTest, DataOutlivesTheConnection) {
  ASSERT_TRUE(storage_->UpsertTranscriptions("u1", std::vector{Row(7, "kept")}));
  // Closed before it is opened again, so the rows cannot come from the first object's memory. The
  // maker gets the same folder and so finds the same data; SetUp does not run again, and the
  // account found below is the one it made.
  storage_.reset();
  storage_ = GetParam().make(scratch_.path());
  ASSERT_TRUE(storage_);
  EXPECT_EQ((*storage_->Transcriptions("u1")).at(0).text, "kept");
  EXPECT_TRUE(*storage_->FindUserByEmail("ann@example.com"));
}

// The last argument names each instance after its kind, so a failing test shows which storage it
// ran on.
INSTANTIATE_TEST_SUITE_P(Kinds, StorageTest,
                         ::testing::Values(StorageKind{"SQLite", &MakeSqlite},
                                           StorageKind{"PostgreSQL", &MakePostgres}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteStorage, UsesWriteAheadLogging) {
  const talvex::testing::TempDir dir("backend-wal");
  auto storage = OpenSqliteStorage(dir / "backend.db");
  ASSERT_TRUE(storage);
  // SQLite creates the -wal file once the database is used in this mode and removes it when the
  // last connection closes cleanly. The check therefore needs a write before it and the storage
  // still open.
  ASSERT_TRUE((*storage)->CreateUser(User("u1", "ann@example.com")));
  EXPECT_TRUE(fs::exists(dir / "backend.db-wal"));
}

// A database made when each history row lay in the tree of its key, text and all, and the
// sign-in states did not name their client.
TEST(SqliteStorage, HistoryRowsOfTheEarlierLayoutAreAllKept) {
  const talvex::testing::TempDir dir("backend-layout");
  const fs::path file = dir / "backend.db";
  {
    // The inner scope closes this connection before the storage opens the same file.
    auto db = sqlite::Connection::Open(file);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(sqlite::Execute(*db, R"sql(
CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  name TEXT, confirmed INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE transcriptions (
  user_id TEXT NOT NULL REFERENCES users(id), client_id INTEGER NOT NULL, text TEXT NOT NULL,
  audio_duration_ms INTEGER NOT NULL, processing_time_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL, active_window_title TEXT, active_window_process TEXT,
  recording_mode TEXT NOT NULL, model_used TEXT NOT NULL, llm_cleanup_used INTEGER NOT NULL,
  llm_provider TEXT, updated_at INTEGER NOT NULL, PRIMARY KEY (user_id, client_id)
) WITHOUT ROWID;
CREATE TABLE oauth_states (state_hash TEXT PRIMARY KEY, provider TEXT NOT NULL,
  expires_at INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO users VALUES ('u1', 'ann@example.com', 'h', NULL, 1, 1), ('u2', 'bob@example.com', 'h', NULL, 1, 1);
INSERT INTO transcriptions VALUES
  ('u1', 2, 'second', 2000, 200, '2025-01-31 14:05:09', NULL, 'editor', 'toggle', 'base.en', 0, NULL, 7),
  ('u1', 1, 'first', 1000, 100, '2025-01-30 10:00:00', 'main.cc', 'editor', 'push_to_talk', 'base.en', 1, 'openai', 7),
  ('u2', 1, 'other', 3000, 300, '2025-01-29 09:00:00', NULL, NULL, 'toggle', 'tiny.en', 0, NULL, 7);
)sql"));
  }
  // The first opening meets the earlier layout, the second a file the storage has already opened
  // and written to. Both must give the same rows for u1.
  for (int opening = 0; opening < 2; ++opening) {
    auto storage = OpenSqliteStorage(file);
    ASSERT_TRUE(storage) << storage.error().message;
    auto ann = (*storage)->Transcriptions("u1");
    ASSERT_TRUE(ann);
    ASSERT_EQ(ann->size(), 2u);
    EXPECT_EQ((*ann)[0].text, "first");
    EXPECT_EQ((*ann)[0].active_window_title, "main.cc");
    EXPECT_TRUE((*ann)[0].llm_cleanup_used);
    EXPECT_EQ((*ann)[0].llm_provider, "openai");
    EXPECT_EQ((*ann)[1].text, "second");
    EXPECT_EQ((*ann)[1].active_window_title, std::nullopt);
    // The first round finds the one old row of u2, then changes it and adds a second, which the
    // next opening must find.
    EXPECT_EQ((*storage)->Transcriptions("u2")->size(), opening == 0 ? 1u : 2u);
    ASSERT_TRUE(
        (*storage)->UpsertTranscriptions("u2", std::vector{Row(1, "changed"), Row(2, "new")}));
    EXPECT_EQ((*storage)->Transcriptions("u2")->at(0).text, "changed");
    EXPECT_TRUE(*(*storage)->PutOAuthState("state-" + std::to_string(opening), "github",
                                           ::time(nullptr) + 600, 10, "10.0.0.1", 5))
        << "the sign-in states of the earlier layout name their client";
  }
  auto db = sqlite::Connection::Open(file);
  ASSERT_TRUE(db);
  // Joins the SQL of each table or index whose name begins with "transcriptions" into one text, so
  // that two searches cover the whole layout. The storage is closed by now, as it lived inside the
  // loop body.
  auto layout = sqlite::Statement::Prepare(
      *db, "SELECT group_concat(sql, ' ') FROM sqlite_master WHERE name LIKE 'transcriptions%'");
  ASSERT_TRUE(layout);
  ASSERT_TRUE(*layout->Step());
  const std::string sql = *layout->Text(0);
  // The history table must now be an ordinary rowid table, and no statement may mention
  // transcriptions_keyed.
  EXPECT_EQ(sql.find("WITHOUT ROWID"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("transcriptions_keyed"), std::string::npos) << sql;
}

TEST(SqliteStorage, AFolderThatCannotHoldTheFileFailsWithItsName) {
  auto storage = OpenSqliteStorage("/nonexistent-folder/backend.db");
  ASSERT_FALSE(storage);
  // The message has to carry the full path, so that whoever reads it knows which file could not be
  // opened.
  EXPECT_NE(storage.error().message.find("/nonexistent-folder/backend.db"), std::string::npos);
}

}  // namespace
}  // namespace talvex::backend
