// Storage in PostgreSQL through libpq, for a deployment with many users: a small pool of
// connections, every statement with bound parameters, each write one transaction. History and
// daily totals go up in batches through jsonb_to_recordset, one statement per few thousand rows.
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>
#include <span>

#include "backend/storage.h"
#include "backend/storage_tables.h"
#include "base/json.h"

namespace talvex::backend {
namespace {

constexpr std::size_t kPoolSize = 8;
constexpr std::size_t kBatchRows = 5000;
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7349012)";

// Unchanged rows are left alone, so the same history pushed again writes nothing.
constexpr const char* kUpsertTranscriptions = R"sql(
INSERT INTO transcriptions AS t (user_id, client_id, text, audio_duration_ms, processing_time_ms,
  created_at, active_window_title, active_window_process, recording_mode, model_used,
  llm_cleanup_used, llm_provider, updated_at)
SELECT $1, r.c, r.t, r.a, r.p, r.d, r.wt, r.wp, r.m, r.u, r.l, r.lp, $3
FROM jsonb_to_recordset($2::jsonb) AS r(c bigint, t text, a bigint, p bigint, d text, wt text,
  wp text, m text, u text, l boolean, lp text)
ON CONFLICT (user_id, client_id) DO UPDATE SET
  text = excluded.text, audio_duration_ms = excluded.audio_duration_ms,
  processing_time_ms = excluded.processing_time_ms, created_at = excluded.created_at,
  active_window_title = excluded.active_window_title,
  active_window_process = excluded.active_window_process,
  recording_mode = excluded.recording_mode, model_used = excluded.model_used,
  llm_cleanup_used = excluded.llm_cleanup_used, llm_provider = excluded.llm_provider,
  updated_at = excluded.updated_at
WHERE (t.text, t.audio_duration_ms, t.processing_time_ms, t.created_at, t.active_window_title,
       t.active_window_process, t.recording_mode, t.model_used, t.llm_cleanup_used, t.llm_provider)
  IS DISTINCT FROM
      (excluded.text, excluded.audio_duration_ms, excluded.processing_time_ms, excluded.created_at,
       excluded.active_window_title, excluded.active_window_process, excluded.recording_mode,
       excluded.model_used, excluded.llm_cleanup_used, excluded.llm_provider)
)sql";

constexpr const char* kUpsertDailyStats = R"sql(
INSERT INTO daily_stats AS s (user_id, date, total_transcriptions, total_words,
  total_audio_duration_ms, total_processing_time_ms, updated_at)
SELECT $1, r.d, r.n, r.w, r.a, r.p, $3
FROM jsonb_to_recordset($2::jsonb) AS r(d text, n bigint, w bigint, a bigint, p bigint)
ON CONFLICT (user_id, date) DO UPDATE SET
  total_transcriptions = excluded.total_transcriptions, total_words = excluded.total_words,
  total_audio_duration_ms = excluded.total_audio_duration_ms,
  total_processing_time_ms = excluded.total_processing_time_ms, updated_at = excluded.updated_at
WHERE (s.total_transcriptions, s.total_words, s.total_audio_duration_ms, s.total_processing_time_ms)
  IS DISTINCT FROM (excluded.total_transcriptions, excluded.total_words,
                    excluded.total_audio_duration_ms, excluded.total_processing_time_ms)
)sql";

struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

// One statement's parameters: texts, or SQL NULL.
class Params {
 public:
  Params& Add(std::string_view text) {
    owned_.emplace_back(text);
    nulls_.push_back(false);
    return *this;
  }
  Params& Add(const std::string& text) { return Add(std::string_view(text)); }
  Params& Add(const char* text) { return Add(std::string_view(text)); }
  Params& Add(std::int64_t value) { return Add(std::string_view(std::to_string(value))); }
  Params& Add(bool value) { return Add(std::string_view(value ? "true" : "false")); }
  Params& Add(const std::optional<std::string>& text) {
    if (text) return Add(std::string_view(*text));
    owned_.emplace_back();
    nulls_.push_back(true);
    return *this;
  }
  std::vector<const char*> Values() const {
    std::vector<const char*> values;
    for (std::size_t i = 0; i < owned_.size(); ++i) values.push_back(nulls_[i] ? nullptr : owned_[i].c_str());
    return values;
  }
  int Count() const { return static_cast<int>(owned_.size()); }

 private:
  std::vector<std::string> owned_;
  std::vector<bool> nulls_;
};

// A checked-out connection; goes back to the pool when destroyed.
class Connection;

class Pool {
 public:
  ~Pool() {
    for (PGconn* conn : all_) PQfinish(conn);
  }
  Result<void> Open(const std::string& address) {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
      PGconn* conn = PQconnectdb(address.c_str());
      if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return Fail("Cannot connect to PostgreSQL: {}", message);
      }
      all_.push_back(conn);
      free_.push_back(conn);
    }
    return Ok();
  }
  PGconn* Take() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !free_.empty(); });
    PGconn* conn = free_.back();
    free_.pop_back();
    return conn;
  }
  void Give(PGconn* conn) {
    // A connection the server dropped is made again before anyone else gets it.
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    {
      std::lock_guard lock(mutex_);
      free_.push_back(conn);
    }
    available_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<PGconn*> all_;
  std::vector<PGconn*> free_;
};

class Connection {
 public:
  explicit Connection(Pool& pool) : pool_(pool), conn_(pool.Take()) {}
  ~Connection() {
    if (in_transaction_) (void)Exec("ROLLBACK");
    pool_.Give(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<PgResult> Exec(const char* sql, const Params& params = Params()) {
    const auto values = params.Values();
    PgResult result(PQexecParams(conn_, sql, params.Count(), nullptr, values.data(), nullptr, nullptr, 0));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(result.get());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return Fail("Database error: {}", message);
    }
    return result;
  }
  // Several statements without parameters (the schema).
  Result<void> Script(const char* sql) {
    PgResult result(PQexec(conn_, sql));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      std::string message = PQresultErrorMessage(result.get());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return Fail("Database error: {}", message);
    }
    return Ok();
  }
  Result<void> Begin() {
    RETURN_IF_ERROR(Exec("BEGIN"));
    in_transaction_ = true;
    return Ok();
  }
  Result<void> Commit() {
    in_transaction_ = false;
    RETURN_IF_ERROR(Exec("COMMIT"));
    return Ok();
  }

 private:
  Pool& pool_;
  PGconn* conn_;
  bool in_transaction_ = false;
};

// One row of a result, read column by column in libpq's text format.
class ResultRow {
 public:
  ResultRow(const PgResult& result, int row) : result_(result.get()), row_(row) {}
  std::optional<std::string> OptionalText(int column) const {
    if (PQgetisnull(result_, row_, column)) return std::nullopt;
    return std::string(PQgetvalue(result_, row_, column), static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  }
  std::string Text(int column) const { return OptionalText(column).value_or(""); }
  std::int64_t Int(int column) const { return std::stoll(Text(column)); }
  bool Bool(int column) const { return Text(column) == "t"; }

 private:
  const PGresult* result_;
  int row_;
};

// Every row of `result`, each read by `read`.
template <typename Record>
std::vector<Record> ReadAll(const PgResult& result, Record (*read)(const ResultRow&)) {
  std::vector<Record> rows;
  for (int i = 0; i < PQntuples(result.get()); ++i) rows.push_back(read(ResultRow(result, i)));
  return rows;
}

bool Changed(const PgResult& result) { return std::string_view(PQcmdTuples(result.get())) != "0"; }

class PostgresStorage final : public Storage {
 public:
  Result<void> Open(const std::string& address) {
    RETURN_IF_ERROR(pool_.Open(address));
    Connection conn(pool_);
    // Several servers may start on one database at once.
    RETURN_IF_ERROR(conn.Begin());
    RETURN_IF_ERROR(conn.Exec(kSchemaLock));
    RETURN_IF_ERROR(conn.Script(SchemaSql(kPostgresDialect).c_str()));
    return conn.Commit();
  }

  Result<std::optional<UserRecord>> CreateUser(const UserRecord& user) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    ASSIGN_OR_RETURN(bool inserted, InsertUser(conn, user));
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(conn.Commit());
    return std::optional<UserRecord>(user);
  }
  Result<std::optional<UserRecord>> ReplaceUnconfirmedUser(std::string_view old_id, const UserRecord& user) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    ASSIGN_OR_RETURN(PgResult found, conn.Exec("SELECT 1 FROM users WHERE id = $1 AND email = $2 AND NOT confirmed "
                                               "FOR UPDATE",
                                               Params().Add(old_id).Add(user.email)));
    if (PQntuples(found.get()) == 0) return std::optional<UserRecord>();
    for (const char* sql : kAccountDeletes) RETURN_IF_ERROR(conn.Exec(sql, Params().Add(old_id)));
    ASSIGN_OR_RETURN(bool inserted, InsertUser(conn, user));
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(conn.Commit());
    return std::optional<UserRecord>(user);
  }
  Result<std::optional<UserRecord>> FindUserByEmail(std::string_view email) override {
    static const std::string sql = fmt::format("SELECT {} FROM users WHERE email = $1", kUserColumns);
    return FindUser(sql.c_str(), email);
  }
  Result<std::optional<UserRecord>> FindUserById(std::string_view id) override {
    static const std::string sql = fmt::format("SELECT {} FROM users WHERE id = $1", kUserColumns);
    return FindUser(sql.c_str(), id);
  }
  Result<bool> ConfirmUser(std::string_view email) override {
    return Change("UPDATE users SET confirmed = true WHERE email = $1", Params().Add(email));
  }
  Result<bool> SetUserName(std::string_view user_id, std::string_view name) override {
    return Change("UPDATE users SET name = $2 WHERE id = $1", Params().Add(user_id).Add(name));
  }
  Result<bool> SetProfileName(std::string_view user_id, std::string_view name) override {
    return Change("UPDATE profiles SET name = $2, updated_at = $3 WHERE user_id = $1",
                  Params().Add(user_id).Add(name).Add(UnixNow()));
  }
  Result<std::optional<std::string>> ProfileName(std::string_view user_id) override {
    return Single("SELECT name FROM profiles WHERE user_id = $1", Params().Add(user_id));
  }

  Result<std::optional<std::string>> UserForIdentity(std::string_view provider, std::string_view subject) override {
    return Single("SELECT user_id FROM identities WHERE provider = $1 AND subject = $2",
                  Params().Add(provider).Add(subject));
  }
  Result<void> LinkIdentity(std::string_view provider, std::string_view subject, std::string_view user_id) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Exec("INSERT INTO identities (provider, subject, user_id) VALUES ($1, $2, $3) "
                              "ON CONFLICT (provider, subject) DO UPDATE SET user_id = excluded.user_id",
                              Params().Add(provider).Add(subject).Add(user_id)));
    return Ok();
  }

  Result<bool> PutOAuthState(std::string_view state_hash, std::string_view provider, std::int64_t expires_at,
                             std::int64_t max_live) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Exec("DELETE FROM oauth_states WHERE expires_at < $1", Params().Add(UnixNow())));
    // One statement: the count and the insert see the same rows.
    ASSIGN_OR_RETURN(PgResult inserted,
                     conn.Exec("INSERT INTO oauth_states (state_hash, provider, expires_at) "
                               "SELECT $1::text, $2::text, $3::bigint WHERE (SELECT count(*) FROM oauth_states) < $4::bigint",
                               Params().Add(state_hash).Add(provider).Add(expires_at).Add(max_live)));
    return Changed(inserted);
  }
  Result<std::optional<std::string>> TakeOAuthState(std::string_view state_hash, std::int64_t now) override {
    return TakeSingleUse("DELETE FROM oauth_states WHERE state_hash = $1 RETURNING provider, expires_at",
                         state_hash, now);
  }
  Result<void> PutExchangeCode(std::string_view code_hash, std::string_view user_id, std::int64_t expires_at) override {
    return PutSingleUse("INSERT INTO exchange_codes (code_hash, user_id, expires_at) VALUES ($1, $2, $3)",
                        "DELETE FROM exchange_codes WHERE expires_at < $1", code_hash, user_id, expires_at);
  }
  Result<std::optional<std::string>> TakeExchangeCode(std::string_view code_hash, std::int64_t now) override {
    return TakeSingleUse("DELETE FROM exchange_codes WHERE code_hash = $1 RETURNING user_id, expires_at",
                         code_hash, now);
  }

  Result<void> PutSettings(std::string_view user_id, std::string_view settings_json) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Exec("INSERT INTO settings (user_id, body, updated_at) VALUES ($1, $2, $3) "
                              "ON CONFLICT (user_id) DO UPDATE SET body = excluded.body, "
                              "updated_at = excluded.updated_at",
                              Params().Add(user_id).Add(settings_json).Add(UnixNow())));
    return Ok();
  }
  Result<std::optional<std::string>> Settings(std::string_view user_id) override {
    return Single("SELECT body FROM settings WHERE user_id = $1", Params().Add(user_id));
  }

  Result<void> UpsertTranscriptions(std::string_view user_id, std::span<const SyncedTranscription> rows) override {
    return Batched(user_id, rows, kUpsertTranscriptions, [](const SyncedTranscription& row) {
      return Json{{"c", row.client_id}, {"t", row.text}, {"a", row.audio_duration_ms}, {"p", row.processing_time_ms},
                  {"d", row.created_at}, {"wt", OptionalJson(row.active_window_title)},
                  {"wp", OptionalJson(row.active_window_process)}, {"m", row.recording_mode}, {"u", row.model_used},
                  {"l", row.llm_cleanup_used}, {"lp", OptionalJson(row.llm_provider)}};
    });
  }
  Result<std::vector<SyncedTranscription>> Transcriptions(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM transcriptions WHERE user_id = $1 ORDER BY client_id", kTranscriptionColumns);
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql.c_str(), Params().Add(user_id)));
    return ReadAll(result, ReadTranscription<ResultRow>);
  }

  Result<void> UpsertDailyStats(std::string_view user_id, std::span<const SyncedDailyStat> rows) override {
    return Batched(user_id, rows, kUpsertDailyStats, [](const SyncedDailyStat& row) {
      return Json{{"d", row.date}, {"n", row.total_transcriptions}, {"w", row.total_words},
                  {"a", row.total_audio_duration_ms}, {"p", row.total_processing_time_ms}};
    });
  }
  Result<std::vector<SyncedDailyStat>> DailyStats(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM daily_stats WHERE user_id = $1 ORDER BY date", kDailyStatColumns);
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql.c_str(), Params().Add(user_id)));
    return ReadAll(result, ReadDailyStat<ResultRow>);
  }

 private:
  template <typename Row, typename ToJson>
  Result<void> Batched(std::string_view user_id, std::span<const Row> rows, const char* sql, ToJson to_json) {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    const std::int64_t now = UnixNow();
    for (std::size_t start = 0; start < rows.size(); start += kBatchRows) {
      Json batch = Json::array();
      for (const auto& row : rows.subspan(start, std::min(kBatchRows, rows.size() - start))) batch.push_back(to_json(row));
      RETURN_IF_ERROR(conn.Exec(sql, Params().Add(user_id).Add(std::string_view(DumpJson(batch))).Add(now)));
    }
    return conn.Commit();
  }

  // Inside a transaction: the account and its profile row; false when the address is taken.
  static Result<bool> InsertUser(Connection& conn, const UserRecord& user) {
    ASSIGN_OR_RETURN(PgResult inserted,
                     conn.Exec("INSERT INTO users (id, email, password_hash, name, confirmed, created_at) "
                               "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (email) DO NOTHING",
                               Params().Add(user.id).Add(user.email).Add(user.password_hash).Add(user.name)
                                   .Add(user.confirmed).Add(UnixNow())));
    if (!Changed(inserted)) return false;
    RETURN_IF_ERROR(conn.Exec("INSERT INTO profiles (user_id, name, updated_at) VALUES ($1, $2, $3)",
                              Params().Add(user.id).Add(user.name).Add(UnixNow())));
    return true;
  }

  Result<std::optional<UserRecord>> FindUser(const char* sql, std::string_view key) {
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, Params().Add(key)));
    if (PQntuples(result.get()) == 0) return std::optional<UserRecord>();
    return std::optional<UserRecord>(ReadUser(ResultRow(result, 0)));
  }
  Result<bool> Change(const char* sql, const Params& params) {
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, params));
    return Changed(result);
  }
  Result<std::optional<std::string>> Single(const char* sql, const Params& params) {
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, params));
    if (PQntuples(result.get()) == 0) return std::optional<std::string>();
    return ResultRow(result, 0).OptionalText(0);
  }
  Result<void> PutSingleUse(const char* insert, const char* sweep, std::string_view key, std::string_view value,
                            std::int64_t expires_at) {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Exec(insert, Params().Add(key).Add(value).Add(expires_at)));
    // Expired entries that were never used go at the next write.
    RETURN_IF_ERROR(conn.Exec(sweep, Params().Add(UnixNow())));
    return Ok();
  }
  Result<std::optional<std::string>> TakeSingleUse(const char* sql, std::string_view key, std::int64_t now) {
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, Params().Add(key)));
    if (PQntuples(result.get()) == 0) return std::optional<std::string>();
    return UnexpiredValue(ResultRow(result, 0), now);
  }

  Pool pool_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& address) {
  auto storage = std::make_unique<PostgresStorage>();
  RETURN_IF_ERROR(storage->Open(address));
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace talvex::backend
