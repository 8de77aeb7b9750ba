#include "backend/sqlite_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "backend/storage_tables.h"

namespace talvex::backend {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// A row that arrives unchanged is left alone, so pushing the same history again writes nothing.
constexpr const char* kUpsertTranscription = R"sql(
INSERT INTO transcriptions (user_id, client_id, text, audio_duration_ms, processing_time_ms,
  created_at, active_window_title, active_window_process, recording_mode, model_used,
  llm_cleanup_used, llm_provider, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT (user_id, client_id) DO UPDATE SET
  text = excluded.text, audio_duration_ms = excluded.audio_duration_ms,
  processing_time_ms = excluded.processing_time_ms, created_at = excluded.created_at,
  active_window_title = excluded.active_window_title,
  active_window_process = excluded.active_window_process,
  recording_mode = excluded.recording_mode, model_used = excluded.model_used,
  llm_cleanup_used = excluded.llm_cleanup_used, llm_provider = excluded.llm_provider,
  updated_at = excluded.updated_at
WHERE text IS NOT excluded.text OR audio_duration_ms IS NOT excluded.audio_duration_ms
  OR processing_time_ms IS NOT excluded.processing_time_ms OR created_at IS NOT excluded.created_at
  OR active_window_title IS NOT excluded.active_window_title
  OR active_window_process IS NOT excluded.active_window_process
  OR recording_mode IS NOT excluded.recording_mode OR model_used IS NOT excluded.model_used
  OR llm_cleanup_used IS NOT excluded.llm_cleanup_used OR llm_provider IS NOT excluded.llm_provider
)sql";

constexpr const char* kUpsertDailyStat = R"sql(
INSERT INTO daily_stats (user_id, date, total_transcriptions, total_words,
  total_audio_duration_ms, total_processing_time_ms, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
ON CONFLICT (user_id, date) DO UPDATE SET
  total_transcriptions = excluded.total_transcriptions, total_words = excluded.total_words,
  total_audio_duration_ms = excluded.total_audio_duration_ms,
  total_processing_time_ms = excluded.total_processing_time_ms, updated_at = excluded.updated_at
WHERE total_transcriptions IS NOT excluded.total_transcriptions
  OR total_words IS NOT excluded.total_words
  OR total_audio_duration_ms IS NOT excluded.total_audio_duration_ms
  OR total_processing_time_ms IS NOT excluded.total_processing_time_ms
)sql";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// One prepared statement with its parameters bound from the left.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    prepare_rc_ = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    stmt_.reset(raw);
  }
  Result<void> Ready() const {
    if (prepare_rc_ != SQLITE_OK) return Fail("Database error: {}", sqlite3_errmsg(db_));
    return Ok();
  }
  Statement& Bind(std::string_view text) {
    sqlite3_bind_text(stmt_.get(), ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(const std::string& text) { return Bind(std::string_view(text)); }
  Statement& Bind(std::int64_t value) {
    sqlite3_bind_int64(stmt_.get(), ++index_, value);
    return *this;
  }
  Statement& Bind(const std::optional<std::string>& text) {
    if (text) return Bind(std::string_view(*text));
    sqlite3_bind_null(stmt_.get(), ++index_);
    return *this;
  }
  // Answers true for a row, false when done.
  Result<bool> Step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Fail("Database error: {}", sqlite3_errmsg(db_));
  }
  Result<void> Run() {
    ASSIGN_OR_RETURN(bool row, Step());
    (void)row;
    return Ok();
  }
  void Reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    index_ = 0;
  }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))) : std::string();
  }
  std::optional<std::string> OptionalText(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
    return Text(column);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  bool Bool(int column) const { return Int(column) != 0; }

 private:
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
  int prepare_rc_ = SQLITE_OK;
  int index_ = 0;
};

Result<void> Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return Fail("Database error: {}", text);
  }
  return Ok();
}

// BEGIN IMMEDIATE on construction; ROLLBACK unless Commit was called.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (begun_ && !done_) (void)Exec(db_, "ROLLBACK");
  }
  Result<void> Begun() const { return begun_; }
  Result<void> Commit() {
    done_ = true;
    return Exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  Result<void> begun_;
  bool done_ = false;
};

class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(DbPtr db) : db_(std::move(db)) {}

  Result<std::optional<UserRecord>> CreateUser(const UserRecord& user) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db());
    RETURN_IF_ERROR(tx.Begun());
    ASSIGN_OR_RETURN(bool inserted, InsertUser(user));
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(tx.Commit());
    return std::optional<UserRecord>(user);
  }

  Result<std::optional<UserRecord>> ReplaceUnconfirmedUser(std::string_view old_id, const UserRecord& user) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db());
    RETURN_IF_ERROR(tx.Begun());
    Statement check(db(), "SELECT 1 FROM users WHERE id = ?1 AND email = ?2 AND confirmed = 0");
    RETURN_IF_ERROR(check.Ready());
    check.Bind(old_id).Bind(user.email);
    ASSIGN_OR_RETURN(bool found, check.Step());
    if (!found) return std::optional<UserRecord>();
    for (const char* sql : kAccountDeletes) {
      Statement remove(db(), sql);
      RETURN_IF_ERROR(remove.Ready());
      remove.Bind(old_id);
      RETURN_IF_ERROR(remove.Run());
    }
    ASSIGN_OR_RETURN(bool inserted, InsertUser(user));
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(tx.Commit());
    return std::optional<UserRecord>(user);
  }

  Result<std::optional<UserRecord>> FindUserByEmail(std::string_view email) override {
    static const std::string sql = fmt::format("SELECT {} FROM users WHERE email = ?1", kUserColumns);
    return FindUser(sql.c_str(), email);
  }
  Result<std::optional<UserRecord>> FindUserById(std::string_view id) override {
    static const std::string sql = fmt::format("SELECT {} FROM users WHERE id = ?1", kUserColumns);
    return FindUser(sql.c_str(), id);
  }

  Result<bool> ConfirmUser(std::string_view email) override {
    std::lock_guard lock(mutex_);
    Statement update(db(), "UPDATE users SET confirmed = 1 WHERE email = ?1");
    RETURN_IF_ERROR(update.Ready());
    update.Bind(email);
    RETURN_IF_ERROR(update.Run());
    return sqlite3_changes(db()) > 0;
  }
  Result<bool> SetUserName(std::string_view user_id, std::string_view name) override {
    return Change("UPDATE users SET name = ?2 WHERE id = ?1", user_id, name);
  }
  Result<bool> SetProfileName(std::string_view user_id, std::string_view name) override {
    std::lock_guard lock(mutex_);
    Statement update(db(), "UPDATE profiles SET name = ?2, updated_at = ?3 WHERE user_id = ?1");
    RETURN_IF_ERROR(update.Ready());
    update.Bind(user_id).Bind(name).Bind(UnixNow());
    RETURN_IF_ERROR(update.Run());
    return sqlite3_changes(db()) > 0;
  }
  Result<std::optional<std::string>> ProfileName(std::string_view user_id) override {
    return Single("SELECT name FROM profiles WHERE user_id = ?1", user_id);
  }

  Result<std::optional<std::string>> UserForIdentity(std::string_view provider, std::string_view subject) override {
    std::lock_guard lock(mutex_);
    Statement select(db(), "SELECT user_id FROM identities WHERE provider = ?1 AND subject = ?2");
    RETURN_IF_ERROR(select.Ready());
    select.Bind(provider).Bind(subject);
    ASSIGN_OR_RETURN(bool row, select.Step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(select.Text(0));
  }
  Result<void> LinkIdentity(std::string_view provider, std::string_view subject, std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    Statement insert(db(), "INSERT INTO identities (provider, subject, user_id) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (provider, subject) DO UPDATE SET user_id = excluded.user_id");
    RETURN_IF_ERROR(insert.Ready());
    insert.Bind(provider).Bind(subject).Bind(user_id);
    return insert.Run();
  }

  Result<bool> PutOAuthState(std::string_view state_hash, std::string_view provider, std::int64_t expires_at,
                             std::int64_t max_live) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db());
    RETURN_IF_ERROR(tx.Begun());
    Statement sweep(db(), "DELETE FROM oauth_states WHERE expires_at < ?1");
    RETURN_IF_ERROR(sweep.Ready());
    sweep.Bind(UnixNow());
    RETURN_IF_ERROR(sweep.Run());
    Statement count(db(), "SELECT count(*) FROM oauth_states");
    RETURN_IF_ERROR(count.Ready());
    RETURN_IF_ERROR(count.Step());
    if (count.Int(0) >= max_live) return false;
    Statement insert(db(), "INSERT INTO oauth_states (state_hash, provider, expires_at) VALUES (?1, ?2, ?3)");
    RETURN_IF_ERROR(insert.Ready());
    insert.Bind(state_hash).Bind(provider).Bind(expires_at);
    RETURN_IF_ERROR(insert.Run());
    RETURN_IF_ERROR(tx.Commit());
    return true;
  }
  Result<std::optional<std::string>> TakeOAuthState(std::string_view state_hash, std::int64_t now) override {
    return TakeSingleUse("oauth_states", "state_hash", "provider", state_hash, now);
  }
  Result<void> PutExchangeCode(std::string_view code_hash, std::string_view user_id, std::int64_t expires_at) override {
    return PutSingleUse("exchange_codes", "code_hash", "user_id", code_hash, user_id, expires_at);
  }
  Result<std::optional<std::string>> TakeExchangeCode(std::string_view code_hash, std::int64_t now) override {
    return TakeSingleUse("exchange_codes", "code_hash", "user_id", code_hash, now);
  }

  Result<void> PutSettings(std::string_view user_id, std::string_view settings_json) override {
    std::lock_guard lock(mutex_);
    Statement upsert(db(), "INSERT INTO settings (user_id, body, updated_at) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (user_id) DO UPDATE SET body = excluded.body, "
                           "updated_at = excluded.updated_at");
    RETURN_IF_ERROR(upsert.Ready());
    upsert.Bind(user_id).Bind(settings_json).Bind(UnixNow());
    return upsert.Run();
  }
  Result<std::optional<std::string>> Settings(std::string_view user_id) override {
    return Single("SELECT body FROM settings WHERE user_id = ?1", user_id);
  }

  Result<void> UpsertTranscriptions(std::string_view user_id, std::span<const SyncedTranscription> rows) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db());
    RETURN_IF_ERROR(tx.Begun());
    Statement upsert(db(), kUpsertTranscription);
    RETURN_IF_ERROR(upsert.Ready());
    const std::int64_t now = UnixNow();
    for (const auto& row : rows) {
      upsert.Reset();
      upsert.Bind(user_id).Bind(row.client_id).Bind(row.text).Bind(row.audio_duration_ms)
          .Bind(row.processing_time_ms).Bind(row.created_at).Bind(row.active_window_title)
          .Bind(row.active_window_process).Bind(row.recording_mode).Bind(row.model_used)
          .Bind(std::int64_t{row.llm_cleanup_used ? 1 : 0}).Bind(row.llm_provider).Bind(now);
      RETURN_IF_ERROR(upsert.Run());
    }
    return tx.Commit();
  }
  Result<std::vector<SyncedTranscription>> Transcriptions(std::string_view user_id) override {
    static const std::string sql = fmt::format(
        "SELECT {} FROM transcriptions WHERE user_id = ?1 ORDER BY client_id", kTranscriptionColumns);
    return ReadAll(sql.c_str(), user_id, ReadTranscription<Statement>);
  }

  Result<void> UpsertDailyStats(std::string_view user_id, std::span<const SyncedDailyStat> rows) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db());
    RETURN_IF_ERROR(tx.Begun());
    Statement upsert(db(), kUpsertDailyStat);
    RETURN_IF_ERROR(upsert.Ready());
    const std::int64_t now = UnixNow();
    for (const auto& row : rows) {
      upsert.Reset();
      upsert.Bind(user_id).Bind(row.date).Bind(row.total_transcriptions).Bind(row.total_words)
          .Bind(row.total_audio_duration_ms).Bind(row.total_processing_time_ms).Bind(now);
      RETURN_IF_ERROR(upsert.Run());
    }
    return tx.Commit();
  }
  Result<std::vector<SyncedDailyStat>> DailyStats(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM daily_stats WHERE user_id = ?1 ORDER BY date", kDailyStatColumns);
    return ReadAll(sql.c_str(), user_id, ReadDailyStat<Statement>);
  }

 private:
  sqlite3* db() const { return db_.get(); }

  // Inside a transaction: the account and its profile row; false when the address is taken.
  Result<bool> InsertUser(const UserRecord& user) {
    Statement insert(db(),
                     "INSERT INTO users (id, email, password_hash, name, confirmed, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (email) DO NOTHING");
    RETURN_IF_ERROR(insert.Ready());
    insert.Bind(user.id).Bind(user.email).Bind(user.password_hash).Bind(user.name)
        .Bind(std::int64_t{user.confirmed ? 1 : 0}).Bind(UnixNow());
    RETURN_IF_ERROR(insert.Run());
    if (sqlite3_changes(db()) == 0) return false;
    Statement profile(db(), "INSERT INTO profiles (user_id, name, updated_at) VALUES (?1, ?2, ?3)");
    RETURN_IF_ERROR(profile.Ready());
    profile.Bind(user.id).Bind(user.name).Bind(UnixNow());
    RETURN_IF_ERROR(profile.Run());
    return true;
  }

  Result<std::optional<UserRecord>> FindUser(const char* sql, std::string_view key) {
    std::lock_guard lock(mutex_);
    Statement select(db(), sql);
    RETURN_IF_ERROR(select.Ready());
    select.Bind(key);
    ASSIGN_OR_RETURN(bool row, select.Step());
    if (!row) return std::optional<UserRecord>();
    return std::optional<UserRecord>(ReadUser(select));
  }

  // Every row `sql` finds for `key`, each read by `read`.
  template <typename Record>
  Result<std::vector<Record>> ReadAll(const char* sql, std::string_view key, Record (*read)(const Statement&)) {
    std::lock_guard lock(mutex_);
    Statement select(db(), sql);
    RETURN_IF_ERROR(select.Ready());
    select.Bind(key);
    std::vector<Record> rows;
    while (true) {
      ASSIGN_OR_RETURN(bool more, select.Step());
      if (!more) break;
      rows.push_back(read(select));
    }
    return rows;
  }

  Result<bool> Change(const char* sql, std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    Statement update(db(), sql);
    RETURN_IF_ERROR(update.Ready());
    update.Bind(key).Bind(value);
    RETURN_IF_ERROR(update.Run());
    return sqlite3_changes(db()) > 0;
  }

  // The first column of the one row `sql` finds for `key`; nothing for no row or NULL.
  Result<std::optional<std::string>> Single(const char* sql, std::string_view key) {
    std::lock_guard lock(mutex_);
    Statement select(db(), sql);
    RETURN_IF_ERROR(select.Ready());
    select.Bind(key);
    ASSIGN_OR_RETURN(bool row, select.Step());
    if (!row) return std::optional<std::string>();
    return select.OptionalText(0);
  }

  // Table and column names are fixed texts of this file, never outside input.
  Result<void> PutSingleUse(const char* table, const char* key_column, const char* value_column,
                            std::string_view key, std::string_view value, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    const std::string sql = fmt::format("INSERT INTO {} ({}, {}, expires_at) VALUES (?1, ?2, ?3)",
                                        table, key_column, value_column);
    Statement insert(db(), sql.c_str());
    RETURN_IF_ERROR(insert.Ready());
    insert.Bind(key).Bind(value).Bind(expires_at);
    RETURN_IF_ERROR(insert.Run());
    // Expired entries that were never used go at the next write.
    const std::string sweep = fmt::format("DELETE FROM {} WHERE expires_at < {}", table, UnixNow());
    return Exec(db(), sweep.c_str());
  }

  Result<std::optional<std::string>> TakeSingleUse(const char* table, const char* key_column,
                                                   const char* value_column, std::string_view key,
                                                   std::int64_t now) {
    std::lock_guard lock(mutex_);
    const std::string sql = fmt::format("DELETE FROM {} WHERE {} = ?1 RETURNING {}, expires_at",
                                        table, key_column, value_column);
    Statement take(db(), sql.c_str());
    RETURN_IF_ERROR(take.Ready());
    take.Bind(key);
    ASSIGN_OR_RETURN(bool row, take.Step());
    if (!row) return std::optional<std::string>();
    std::optional<std::string> value = UnexpiredValue(take, now);
    RETURN_IF_ERROR(take.Step());  // finishes the statement, so the delete takes effect
    return value;
  }

  std::mutex mutex_;  // the one writer; reads share it, since they are short
  DbPtr db_;
};

}  // namespace

namespace {

// The database holds password hashes and every account's history: the file and its companions
// are private to the server's user, whether new or found with wider rights. SQLite gives the
// companions it makes later the rights of the database file.
Result<void> MakePrivate(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail("Cannot open database {}: {}", file.string(), std::strerror(errno));
  const bool made_private = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!made_private) return Fail("Cannot make database {} private: {}", file.string(), std::strerror(errno));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = file.string() + suffix;
    if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT) {
      return Fail("Cannot make {} private: {}", companion, std::strerror(errno));
    }
  }
  return Ok();
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::filesystem::path& file) {
  RETURN_IF_ERROR(MakePrivate(file));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    return Fail("Cannot open database {}: {}", file.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  RETURN_IF_ERROR(Exec(db.get(), "PRAGMA journal_mode=WAL"));
  RETURN_IF_ERROR(Exec(db.get(), "PRAGMA synchronous=NORMAL"));
  RETURN_IF_ERROR(Exec(db.get(), "PRAGMA foreign_keys=ON"));
  RETURN_IF_ERROR(Exec(db.get(), SchemaSql(kSqliteDialect).c_str()));
  return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(std::move(db)));
}

}  // namespace talvex::backend
