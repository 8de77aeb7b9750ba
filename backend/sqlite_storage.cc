#include "backend/sqlite_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <tuple>

#include "backend/record_fields.h"
#include "backend/storage_tables.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"
#include "sqlite/sqlite.h"

namespace talvex::backend {
namespace {

using sqlite::Statement;
using sqlite::Transaction;

// A lock held by another connection is waited for up to 5000 ms, five seconds, before the call
// fails. The path is taken as a plain file name, so one starting with "file:" is not read as a
// URI.
constexpr sqlite::OpenOptions kOpenOptions{.serialized = true,
                                           .uri_names = false,
                                           .busy_timeout_ms = 5000,
                                           .error_prefix = "Database error"};

// INSERT of a row of `table` with its owner and time stamp, or, when the owner already has a row
// with its key, an update of that row. A row that arrives unchanged is left alone, so pushing the
// same history again writes nothing.
template <typename Fields>
std::string UpsertSql(std::string_view table, const Fields& fields) {
  // ?1 is the owner, so the fields count from ?2. With two fields, id and text, the values are
  // "?2, ?3" and the time stamp is ?4.
  int parameter = 1;
  // Built in a statement of its own because the time stamp's number is read from the counter
  // afterwards; inside the one format call the order of evaluation would be unspecified.
  const std::string values =
      fields::Join(fields, ", ", [&](const auto&) { return fmt::format("?{}", ++parameter); });
  // The first field of the list is the row's key within its owner, so the order of a field list
  // matters. SQLite accepts the conflict clause only if the table has a unique constraint on
  // exactly user_id and this column.
  const char* key = std::get<0>(fields).column();
  // The comparison is IS NOT rather than <>, since <> with a NULL on either side is never true and
  // a change from or to NULL would be missed. The time stamp is left out of the comparison, or
  // every repeated push would count as a change.
  return fmt::format(
      "INSERT INTO {0} (user_id, {1}, updated_at) VALUES (?1, {2}, ?{3}) "
      "ON CONFLICT (user_id, {4}) DO UPDATE SET {5}, updated_at = excluded.updated_at WHERE {6}",
      table, fields::ColumnList(fields), values, parameter + 1, key,
      fields::Join(
          fields, ", ", [](const auto& f) { return fmt::format("{0} = excluded.{0}", f.column()); },
          false),
      fields::Join(
          fields, " OR ",
          [](const auto& f) { return fmt::format("{0} IS NOT excluded.{0}", f.column()); }, false));
}

// Binds the owner, every field of `row` and the time stamp to an upsert of UpsertSql.
template <typename Record, typename Fields>
Result<void> BindUpsert(sqlite::Statement& statement, std::string_view user_id, const Record& row,
                        const Fields& fields, std::int64_t now) {
  // Unpacks the field list into one Bind call: owner, fields in list order, time stamp. This must
  // stay the numbering of UpsertSql, so both have to be given the same list.
  return std::apply(
      [&](const auto&... field) { return statement.Bind(user_id, row.*field.member..., now); },
      fields);
}

// The mutex is not recursive, so each helper belongs to one of two kinds. Prepared, Write, Count
// and InsertUser expect the caller to hold it; FindUser, ReadAll, UpsertAll, Single, PutSingleUse
// and TakeSingleUse lock it themselves and must not be called with it held. Changes() speaks of
// the connection's last write, so it has to be read under the same lock as that write.
class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(sqlite::Connection db) : db_(std::move(db)) {}

  // Empty when the address is taken. The account and its profile are committed together, so
  // neither is stored without the other.
  Result<std::optional<UserRecord>> CreateUser(const UserRecord& user) override {
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto tx, Transaction::Begin(db_));
    ASSIGN_OR_RETURN(bool inserted, InsertUser(user));
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(tx.Commit());
    return std::optional<UserRecord>(user);
  }

  // Puts a new account in the place of an unconfirmed one with the same address. The check runs in
  // the same transaction as the deletes, so an account confirmed in the meantime is no longer
  // found and nothing is deleted.
  Result<std::optional<UserRecord>> ReplaceUnconfirmedUser(std::string_view old_id,
                                                           const UserRecord& user) override {
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto tx, Transaction::Begin(db_));
    ASSIGN_OR_RETURN(auto check,
                     Prepared("SELECT 1 FROM users WHERE id = ?1 AND email = ?2 AND confirmed = 0",
                              old_id, user.email));
    ASSIGN_OR_RETURN(bool found, check.Step());
    if (!found) return std::optional<UserRecord>();
    for (const char* sql : kAccountDeletes) RETURN_IF_ERROR(Write(sql, old_id));
    ASSIGN_OR_RETURN(bool inserted, InsertUser(user));
    // Leaves without committing, so the deletes above are not made permanent when the new account
    // could not be inserted.
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(tx.Commit());
    return std::optional<UserRecord>(user);
  }

  Result<std::optional<UserRecord>> FindUserByEmail(std::string_view email) override {
    // Built once, at the first call; the initialisation of a local static is thread-safe, so it
    // needs no lock.
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE email = ?1", fields::ColumnList(kUserFields));
    return FindUser(sql, email);
  }
  Result<std::optional<UserRecord>> FindUserById(std::string_view id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE id = ?1", fields::ColumnList(kUserFields));
    return FindUser(sql, id);
  }

  // True whenever the address has an account, even one confirmed before, because SQLite counts a
  // row the UPDATE matches as changed though its value stays the same. False means there is no
  // such address.
  Result<bool> ConfirmUser(std::string_view email) override {
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(Write("UPDATE users SET confirmed = 1 WHERE email = ?1", email));
    return db_.Changes() > 0;
  }
  // Changes the account's name only. The profile has its own copy, made when the account is
  // inserted, which SetProfileName changes.
  Result<bool> SetUserName(std::string_view user_id, std::string_view name) override {
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(Write("UPDATE users SET name = ?2 WHERE id = ?1", user_id, name));
    return db_.Changes() > 0;
  }
  Result<bool> SetProfileName(std::string_view user_id, std::string_view name) override {
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(Write("UPDATE profiles SET name = ?2, updated_at = ?3 WHERE user_id = ?1",
                          user_id, name, UnixNow()));
    return db_.Changes() > 0;
  }
  Result<std::optional<std::string>> ProfileName(std::string_view user_id) override {
    return Single("SELECT name FROM profiles WHERE user_id = ?1", user_id);
  }

  Result<std::optional<std::string>> UserForIdentity(std::string_view provider,
                                                     std::string_view subject) override {
    return Single("SELECT user_id FROM identities WHERE provider = ?1 AND subject = ?2", provider,
                  subject);
  }
  // Linking an identity that is already linked moves it to the new account, so one provider and
  // subject lead to a single account at a time.
  Result<void> LinkIdentity(std::string_view provider, std::string_view subject,
                            std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    return Write(
        "INSERT INTO identities (provider, subject, user_id) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (provider, subject) DO UPDATE SET user_id = excluded.user_id",
        provider, subject, user_id);
  }

  // Stores a sign-in state within two bounds, one for each client and one for the whole table.
  // False when the table is full and no room could be made.
  Result<bool> PutOAuthState(std::string_view state_hash, std::string_view provider,
                             std::int64_t expires_at, std::int64_t max_live,
                             std::string_view client, std::int64_t max_per_client) override {
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto tx, Transaction::Begin(db_));
    // Expired states go first, so that they count towards neither bound.
    RETURN_IF_ERROR(Write("DELETE FROM oauth_states WHERE expires_at < ?1", UnixNow()));
    // One less than the bound is passed, to leave room for the state about to be added: a bound of
    // 5 passes 4. The floor of 0 keeps a bound of 0 from passing -1; the new state is still added
    // then.
    RETURN_IF_ERROR(
        Write(kTrimClientStates, client, std::max<std::int64_t>(max_per_client - 1, 0)));
    ASSIGN_OR_RETURN(std::int64_t live, Count("SELECT count(*) FROM oauth_states"));
    // A full table does not refuse the newcomer at once: a state is first taken from the holder
    // the trim selects. If that removed nothing, as with a max_live of 0 and an empty table, the
    // state is refused before the commit.
    if (live >= max_live) {
      RETURN_IF_ERROR(Write(kTrimBiggestHolder));
      if (db_.Changes() == 0) return false;
    }
    RETURN_IF_ERROR(
        Write("INSERT INTO oauth_states (state_hash, provider, expires_at, client) VALUES (?1, ?2, "
              "?3, ?4)",
              state_hash, provider, expires_at, client));
    RETURN_IF_ERROR(tx.Commit());
    return true;
  }
  // Gives the provider stored with the state and removes the state, so a second take of the same
  // one finds nothing.
  Result<std::optional<std::string>> TakeOAuthState(std::string_view state_hash,
                                                    std::int64_t now) override {
    return TakeSingleUse("oauth_states", "state_hash", "provider", state_hash, now);
  }
  Result<void> PutExchangeCode(std::string_view code_hash, std::string_view user_id,
                               std::int64_t expires_at) override {
    return PutSingleUse("exchange_codes", "code_hash", "user_id", code_hash, user_id, expires_at);
  }
  Result<std::optional<std::string>> TakeExchangeCode(std::string_view code_hash,
                                                      std::int64_t now) override {
    return TakeSingleUse("exchange_codes", "code_hash", "user_id", code_hash, now);
  }

  // Unlike the history upserts, this rewrites the body and its time stamp each time, even when the
  // settings are the same as before.
  Result<void> PutSettings(std::string_view user_id, std::string_view settings_json) override {
    std::lock_guard lock(mutex_);
    return Write(
        "INSERT INTO settings (user_id, body, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (user_id) DO UPDATE SET body = excluded.body, updated_at = "
        "excluded.updated_at",
        user_id, settings_json, UnixNow());
  }
  Result<std::optional<std::string>> Settings(std::string_view user_id) override {
    return Single("SELECT body FROM settings WHERE user_id = ?1", user_id);
  }

  Result<void> UpsertTranscriptions(std::string_view user_id,
                                    std::span<const SyncedTranscription> rows) override {
    static const std::string sql = UpsertSql("transcriptions", kTranscriptionFields);
    return UpsertAll(sql, user_id, rows, kTranscriptionFields);
  }
  Result<std::vector<SyncedTranscription>> Transcriptions(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM transcriptions WHERE user_id = ?1 ORDER BY client_id",
                    fields::ColumnList(kTranscriptionFields));
    return ReadAll<SyncedTranscription>(sql, user_id, kTranscriptionFields);
  }

  Result<void> UpsertDailyStats(std::string_view user_id,
                                std::span<const SyncedDailyStat> rows) override {
    static const std::string sql = UpsertSql("daily_stats", kDailyStatFields);
    return UpsertAll(sql, user_id, rows, kDailyStatFields);
  }
  Result<std::vector<SyncedDailyStat>> DailyStats(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM daily_stats WHERE user_id = ?1 ORDER BY date",
                    fields::ColumnList(kDailyStatFields));
    return ReadAll<SyncedDailyStat>(sql, user_id, kDailyStatFields);
  }

 private:
  // `sql` prepared with `values` bound.
  template <typename... Values>
  Result<Statement> Prepared(std::string_view sql, const Values&... values) {
    // The values fill ?1, ?2 and so on in the order they are passed. The mutex must already be
    // held.
    ASSIGN_OR_RETURN(auto statement, Statement::Prepare(db_, sql));
    RETURN_IF_ERROR(statement.Bind(values...));
    return statement;
  }
  // Runs `sql` once with `values`, ignoring rows.
  template <typename... Values>
  Result<void> Write(std::string_view sql, const Values&... values) {
    ASSIGN_OR_RETURN(auto statement, Prepared(sql, values...));
    return statement.Run();
  }

  // The one number `sql` answers.
  Result<std::int64_t> Count(std::string_view sql) {
    ASSIGN_OR_RETURN(auto count, Prepared(sql));
    ASSIGN_OR_RETURN(bool counted, count.Step());
    // A count without GROUP BY gives one row even for an empty table, so no row here is an error
    // and not a zero.
    if (!counted) return Fail("Database error: no count");
    return count.Int(0);
  }

  // Inside a transaction: the account and its profile row; false when the address is taken.
  Result<bool> InsertUser(const UserRecord& user) {
    // Only a conflict on the address is passed over quietly; the breach of another constraint
    // still comes back as an error.
    RETURN_IF_ERROR(
        Write("INSERT INTO users (id, email, password_hash, name, confirmed, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (email) DO NOTHING",
              user.id, user.email, user.password_hash, user.name, user.confirmed, UnixNow()));
    // Must be read before the profile is inserted, since that write would replace the count. Zero
    // means DO NOTHING applied, so the address is taken.
    if (db_.Changes() == 0) return false;
    RETURN_IF_ERROR(Write("INSERT INTO profiles (user_id, name, updated_at) VALUES (?1, ?2, ?3)",
                          user.id, user.name, UnixNow()));
    return true;
  }

  Result<std::optional<UserRecord>> FindUser(std::string_view sql, std::string_view key) {
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto select, Prepared(sql, key));
    ASSIGN_OR_RETURN(bool row, select.Step());
    if (!row) return std::optional<UserRecord>();
    ASSIGN_OR_RETURN(auto user, fields::ReadRow<UserRecord>(select, kUserFields));
    return std::optional<UserRecord>(std::move(user));
  }

  // Every row `sql` finds for `key`, each read as a record of `fields`.
  template <typename Record, typename Fields>
  Result<std::vector<Record>> ReadAll(std::string_view sql, std::string_view key,
                                      const Fields& fields) {
    // Held until the last row has been read, so the list shows one state of the table, with no
    // write by another thread in between.
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto select, Prepared(sql, key));
    return select.Collect<Record>(
        [&](const Statement& row) { return fields::ReadRow<Record>(row, fields); });
  }

  // Every row through the upsert `sql`, in one transaction.
  template <typename Record, typename Fields>
  Result<void> UpsertAll(std::string_view sql, std::string_view user_id,
                         std::span<const Record> rows, const Fields& fields) {
    // The first row that fails ends the push before the commit, so a history is stored whole or
    // not at all. If a key comes twice in one push, the later row wins.
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto tx, Transaction::Begin(db_));
    ASSIGN_OR_RETURN(auto upsert, Statement::Prepare(db_, sql));
    // Read once, so all rows written by one push carry the same time stamp.
    const std::int64_t now = UnixNow();
    for (const auto& row : rows) {
      // One prepared statement serves all the rows; SQLite refuses new values for a statement that
      // has been stepped until it is reset.
      upsert.Reset();
      RETURN_IF_ERROR(BindUpsert(upsert, user_id, row, fields, now));
      RETURN_IF_ERROR(upsert.Run());
    }
    return tx.Commit();
  }

  // The first column of the one row `sql` finds for `keys`; nothing for no row or NULL.
  template <typename... Keys>
  Result<std::optional<std::string>> Single(std::string_view sql, const Keys&... keys) {
    std::lock_guard lock(mutex_);
    ASSIGN_OR_RETURN(auto select, Prepared(sql, keys...));
    ASSIGN_OR_RETURN(bool row, select.Step());
    if (!row) return std::optional<std::string>();
    return select.OptionalText(0);
  }

  // Table and column names are fixed texts of this file, never outside input.
  Result<void> PutSingleUse(const char* table, const char* key_column, const char* value_column,
                            std::string_view key, std::string_view value, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(Write(fmt::format("INSERT INTO {} ({}, {}, expires_at) VALUES (?1, ?2, ?3)",
                                      table, key_column, value_column),
                          key, value, expires_at));
    // Expired entries that were never used go at the next write.
    return Write(fmt::format("DELETE FROM {} WHERE expires_at < ?1", table), UnixNow());
  }

  Result<std::optional<std::string>> TakeSingleUse(const char* table, const char* key_column,
                                                   const char* value_column, std::string_view key,
                                                   std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Finding and deleting are one statement, so two takers of the same key cannot both get its
    // value. The expiry is not part of the condition, so an expired entry is deleted too.
    ASSIGN_OR_RETURN(auto take,
                     Prepared(fmt::format("DELETE FROM {} WHERE {} = ?1 RETURNING {}, expires_at",
                                          table, key_column, value_column),
                              key));
    ASSIGN_OR_RETURN(bool row, take.Step());
    if (!row) return std::optional<std::string>();
    // The columns have to be read while the statement stands on its row; the Run below moves past
    // it. The result is returned only after that, whether it holds a value or not.
    ASSIGN_OR_RETURN(auto value, UnexpiredValue(take, now));
    RETURN_IF_ERROR(take.Run());  // finishes the statement, so the delete takes effect
    return value;
  }

  std::mutex mutex_;  // the one writer; reads share it, since they are short
  sqlite::Connection db_;
};

}  // namespace

namespace {

// The database holds password hashes and every account's history: the file and its companions
// are private to the server's user, whether new or found with wider rights. SQLite gives the
// companions it makes later the rights of the database file.
Result<void> MakePrivate(const std::filesystem::path& file) {
  // Creating the file here with 0600, before SQLite opens it, leaves no moment at which a new
  // database has wider rights. O_NOFOLLOW makes the open fail if the path's last part is a
  // symbolic link.
  const ScopedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_valid()) return Fail("Cannot open database {}: {}", file.string(), OsErrorText(errno));
  // The mode given to open applies only to a file it creates, so one that was already there is
  // narrowed here.
  if (::fchmod(fd.get(), 0600) != 0)
    return Fail("Cannot make database {} private: {}", file.string(), OsErrorText(errno));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = file.string() + suffix;
    // A companion that does not exist is no failure: for data.db, a data.db-wal may simply not
    // have been made yet.
    if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT) {
      return Fail("Cannot make {} private: {}", companion, OsErrorText(errno));
    }
  }
  return Ok();
}

// Databases made before the history table had a rowid kept each history row, text and all, in the
// tree of its key. Their rows move to the present layout, every one of them, in one transaction.
Result<void> MoveHistoryOutOfItsKey(sqlite::Connection& db) {
  std::optional<std::string> layout;
  {
    // The select lives in a block of its own so that it is finished before the tables change;
    // SQLite refuses to drop a table while a read is still open on the connection.
    ASSIGN_OR_RETURN(auto select,
                     Statement::Prepare(db,
                                        "SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                        "name = 'transcriptions'"));
    ASSIGN_OR_RETURN(bool found, select.Step());
    if (found) {
      ASSIGN_OR_RETURN(layout, select.OptionalText(0));
    }
  }
  // SQLite keeps the text of the CREATE statement, which tells the layouts apart. A new database
  // has no such table and one already moved lacks the words, so both leave here and the move can
  // be tried at each start.
  if (!layout || layout->find("WITHOUT ROWID") == std::string::npos) return Ok();
  const std::string columns =
      fmt::format("user_id, {}, updated_at", fields::ColumnList(kTranscriptionFields));
  ASSIGN_OR_RETURN(auto tx, Transaction::Begin(db));
  // Renaming frees the name, so that the schema makes a new table under it. A failure from here on
  // returns before the commit, and the old table is still there for the next start.
  RETURN_IF_ERROR(sqlite::Execute(db, "ALTER TABLE transcriptions RENAME TO transcriptions_keyed"));
  RETURN_IF_ERROR(sqlite::Execute(db, SchemaSql(kSqliteDialect)));
  // Naming the columns on both sides copies them by name, whatever their order in either table,
  // and keeps the old time stamps. The sort hands out the new rowids in the order of owner and
  // client_id.
  RETURN_IF_ERROR(sqlite::Execute(
      db, fmt::format("INSERT INTO transcriptions ({0}) SELECT {0} FROM transcriptions_keyed "
                      "ORDER BY user_id, client_id",
                      columns)));
  RETURN_IF_ERROR(sqlite::Execute(db, "DROP TABLE transcriptions_keyed"));
  return tx.Commit();
}

// Sign-in states kept before they named their client gain that column.
Result<void> NameTheStatesClients(sqlite::Connection& db) {
  // Starts as "present", so the column is added only when the check has answered 0.
  std::int64_t found = 1;
  {
    ASSIGN_OR_RETURN(auto tables, Statement::Prepare(db,
                                                     "SELECT count(*) FROM sqlite_master WHERE "
                                                     "type = 'table' AND name = 'oauth_states'"));
    ASSIGN_OR_RETURN(bool row, tables.Step());
    if (!row) return Ok();
    ASSIGN_OR_RETURN(std::int64_t table, tables.Int(0));
    // A new database has no such table yet; the schema will make it, so there is nothing to alter.
    if (table == 0) return Ok();
    ASSIGN_OR_RETURN(auto check, Statement::Prepare(db, kStateClientCheck));
    ASSIGN_OR_RETURN(bool counted, check.Step());
    if (counted) {
      ASSIGN_OR_RETURN(found, check.Int(0));
    }
  }
  if (found > 0) return Ok();
  return sqlite::Execute(db, kAddStateClient);
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::filesystem::path& file) {
  // Must come before SQLite opens the file: closing any descriptor of a file drops the POSIX locks
  // the process holds on it, and this step opens and closes one.
  RETURN_IF_ERROR(MakePrivate(file));
  auto opened = sqlite::Connection::Open(file, kOpenOptions);
  if (!opened) return Fail("Cannot open database {}: {}", file.string(), opened.error().message);
  sqlite::Connection db = std::move(*opened);
  // The WAL mode is remembered in the file, but the other two hold for a connection only and have
  // to be set at each opening. Foreign keys cannot be switched inside a transaction, so this comes
  // before the first one. With WAL, NORMAL may lose the latest commits in a power cut but does not
  // damage the database.
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    RETURN_IF_ERROR(sqlite::Execute(db, pragma));
  }
  // Both before the schema, whose indexes need the present columns.
  RETURN_IF_ERROR(NameTheStatesClients(db));
  // When it moves rows it applies the whole schema itself, so the client column must have been
  // added by the step before.
  RETURN_IF_ERROR(MoveHistoryOutOfItsKey(db));
  // Runs at each opening, on databases that already have their tables as well as on new ones, so
  // the schema's statements must all be repeatable.
  RETURN_IF_ERROR(sqlite::Execute(db, SchemaSql(kSqliteDialect)));
  return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(std::move(db)));
}

}  // namespace talvex::backend
