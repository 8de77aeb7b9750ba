// Storage in PostgreSQL through libpq, for a deployment with many users: a small pool of
// connections, every statement with bound parameters, each write one transaction. History and
// daily totals go up in batches through jsonb_to_recordset, one statement per few thousand rows.
#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <span>
#include <type_traits>

#include "backend/record_fields.h"
#include "backend/storage.h"
#include "backend/storage_tables.h"
#include "base/json.h"

namespace talvex::backend {
namespace {

// All of them are opened at start; a ninth simultaneous user waits in Pool::Take.
constexpr std::size_t kPoolSize = 8;
// A push of 12,000 rows goes up as 5000, 5000 and 2000.
constexpr std::size_t kBatchRows = 5000;
// The lock belongs to the transaction and is released when that ends, so it has to be taken after
// BEGIN. The number matters only in being the same for every server on the database.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7349012)";

// The PostgreSQL type of a recordset column that holds `Value`.
template <typename Value>
constexpr const char* RecordsetType() {
  // Texts and optional texts both end in the last branch, and so would any new value type that has
  // no branch of its own.
  if constexpr (std::is_same_v<Value, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return "bigint";
  } else {
    return "text";
  }
}

// INSERT of a batch of rows of `table` for the owner $1 at the time stamp $3, the rows given as a
// JSON array $2 of objects keyed by column; a row whose key the owner already has updates that
// row. Unchanged rows are left alone, so the same history pushed again writes nothing.
template <typename Fields>
std::string UpsertSql(std::string_view table, const Fields& fields) {
  // The first field of the list is taken as the row's key beside user_id, so the order of the
  // field list matters here.
  const char* key = std::get<0>(fields).column();
  // IS DISTINCT FROM treats two NULLs as equal, where a plain <> would give NULL and miss a change
  // to or from NULL. A batch must hold each key only once, because PostgreSQL refuses an ON
  // CONFLICT update that meets the same row twice in one statement; for history, HistorySax has
  // already kept just the last row of each client_id.
  return fmt::format(
      "INSERT INTO {0} AS t (user_id, {1}, updated_at) SELECT $1, {2}, $3 "
      "FROM jsonb_to_recordset($2::jsonb) AS r({3}) "
      "ON CONFLICT (user_id, {4}) DO UPDATE SET {5}, updated_at = excluded.updated_at "
      "WHERE ({6}) IS DISTINCT FROM ({7})",
      table, fields::ColumnList(fields),
      fields::Join(fields, ", ", [](const auto& f) { return fmt::format("r.{}", f.column()); }),
      fields::Join(fields, ", ",
                   [](const auto& f) {
                     using Value = typename std::decay_t<decltype(f)>::ValueType;
                     // jsonb_to_recordset cannot infer its columns, so each is declared with a
                     // name and a type. The names are matched against the keys that RecordsetRow
                     // writes.
                     return fmt::format("{} {}", f.column(), RecordsetType<Value>());
                   }),
      key,
      fields::Join(
          fields, ", ", [](const auto& f) { return fmt::format("{0} = excluded.{0}", f.column()); },
          false),
      fields::Join(
          fields, ", ", [](const auto& f) { return fmt::format("t.{}", f.column()); }, false),
      fields::Join(
          fields, ", ", [](const auto& f) { return fmt::format("excluded.{}", f.column()); },
          false));
}

// One row of an upsert batch: its fields keyed by column.
template <typename Record, typename Fields>
Json RecordsetRow(const Record& row, const Fields& fields) {
  // A key that differs from the declared column would not fail in PostgreSQL but arrive as NULL,
  // so both sides take the name from field.column().
  Json out = Json::object();
  fields::ForEach(fields, [&](const auto& field) {
    const auto& value = row.*field.member;
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<std::string>>) {
      out[field.column()] = OptionalJson(value);
    } else {
      out[field.column()] = value;
    }
  });
  return out;
}

// A libpq result must be freed with PQclear, not delete; held in a unique_ptr, it is also freed on
// the early returns of the error macros.
struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

// One statement's parameters: texts, or SQL NULL.
class Params {
 public:
  // Copies the text, so a temporary such as a fresh JSON dump may be passed. The order of the
  // calls gives the numbering: the first Add is $1.
  Params& Add(std::string_view text) {
    owned_.emplace_back(text);
    nulls_.push_back(false);
    return *this;
  }
  // Without this overload a std::string would convert equally well to a string_view and to an
  // optional, and the call would be ambiguous.
  Params& Add(const std::string& text) { return Add(std::string_view(text)); }
  // Without this overload a string literal would choose the bool one, since pointer to bool is a
  // built-in conversion and outranks one to a class.
  Params& Add(const char* text) { return Add(std::string_view(text)); }
  Params& Add(std::int64_t value) { return Add(std::string_view(std::to_string(value))); }
  Params& Add(bool value) { return Add(std::string_view(value ? "true" : "false")); }
  Params& Add(const std::optional<std::string>& text) {
    if (text) return Add(std::string_view(*text));
    // The empty text only holds the place, so that both vectors keep the same length and index. An
    // optional holding "" is sent as an empty text, not as NULL.
    owned_.emplace_back();
    nulls_.push_back(true);
    return *this;
  }
  // The pointers lead into owned_, so they hold only while this object lives and nothing more is
  // added to it.
  std::vector<const char*> Values() const {
    std::vector<const char*> values;
    for (std::size_t i = 0; i < owned_.size(); ++i)
      values.push_back(nulls_[i] ? nullptr : owned_[i].c_str());
    return values;
  }
  int Count() const { return static_cast<int>(owned_.size()); }

 private:
  std::vector<std::string> owned_;
  std::vector<bool> nulls_;
};

// Whether a failed `result` says the connection is gone rather than that the statement failed:
// libpq's own failures carry no SQL state, and the server's goodbyes are of class 08 or 57P.
bool ConnectionLost(const PGresult* result) {
  // A missing result has no state either and so counts as a lost connection. An administrator's
  // shutdown, 57P01, counts as lost; a unique violation, 23505, does not.
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state == nullptr) return true;
  const std::string_view code(state);
  return code.starts_with("08") || code.starts_with("57P");
}

// A checked-out connection; goes back to the pool when destroyed.
class Connection;

// all_ keeps every connection for closing, while free_ holds those nobody is using. The mutex
// guards free_ once the pool is shared.
class Pool {
 public:
  ~Pool() {
    // Closes connections that are still checked out as well, so no Connection may outlive the
    // pool.
    for (PGconn* conn : all_) PQfinish(conn);
  }
  // Fills the lists without the lock, so it has to finish before the first Take. If the fifth
  // connection fails, the four already made stay in all_ and are closed by the destructor.
  Result<void> Open(const std::string& address) {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
      PGconn* conn = PQconnectdb(address.c_str());
      if (PQstatus(conn) != CONNECTION_OK) {
        // The message lives inside the connection, so it is copied before PQfinish frees it. A
        // failed connection still has to be finished.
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
    // Waits without a time limit. A thread that holds one connection must not take a second: eight
    // threads doing so at once would wait for each other forever. That is why InsertUser is handed
    // its caller's connection.
    available_.wait(lock, [&] { return !free_.empty(); });
    PGconn* conn = free_.back();
    free_.pop_back();
    return conn;
  }
  void Give(PGconn* conn) {
    // A connection the server dropped is made again before anyone else gets it.
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    {
      // The reset above may wait on the network, so it runs before the lock is taken, while the
      // connection still belongs to this thread alone. The connection goes back even if the reset
      // failed, which keeps the pool at its size; the next holder's first Exec tries again.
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

// Ties a transaction to a scope: a method that returns after Begin without reaching Commit, as the
// error macros make it do, has its work rolled back here.
class Connection {
 public:
  explicit Connection(Pool& pool) : pool_(pool), conn_(pool.Take()) {}
  ~Connection() {
    // Must come before Give, or the next holder would run its statements inside this transaction.
    // The outcome is ignored, since a server that lost the connection drops the transaction by
    // itself.
    if (in_transaction_) (void)Exec("ROLLBACK");
    pool_.Give(conn_);
  }
  // A copy would give the same connection back twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<PgResult> Exec(const char* sql, const Params& params = Params()) {
    const auto values = params.Values();
    auto run = [&] {
      // With no types given the server infers each parameter's type from the statement. The final
      // 0 asks for results as text, the form ResultRow reads.
      return PgResult(
          PQexecParams(conn_, sql, params.Count(), nullptr, values.data(), nullptr, nullptr, 0));
    };
    PgResult result = run();
    auto status = PQresultStatus(result.get());
    // A pooled connection that the database server dropped while it waited (a restart, an idle
    // time-out) is found broken only now. When this is the first statement it runs for its
    // holder, nothing was written through it: made again and run once more.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && first_ &&
        ConnectionLost(result.get())) {
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_OK) {  // else the first failure is the answer
        result = run();
        status = PQresultStatus(result.get());
      }
    }
    // Cleared whatever the outcome, so only the first statement of a checkout can be repeated. In
    // a transaction that is BEGIN; a later statement repeated on a new connection would run
    // outside the transaction and lose what came before it.
    first_ = false;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(result.get());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return Fail("Database error: {}", message);
    }
    return result;
  }
  // Several statements without parameters (the schema).
  Result<void> Script(const char* sql) {
    // PQexec accepts several statements separated by semicolons, which PQexecParams does not. It
    // returns the last result only, so a script must not end in a query that returns rows. A lost
    // connection is not retried here.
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
    // Set only once BEGIN has succeeded, so a failed one leaves nothing to roll back.
    in_transaction_ = true;
    return Ok();
  }
  Result<void> Commit() {
    // Cleared first, so that the destructor sends no ROLLBACK after a failed COMMIT. Do not call
    // this after a failed statement: PostgreSQL then answers COMMIT with a rollback, which reports
    // success here.
    in_transaction_ = false;
    RETURN_IF_ERROR(Exec("COMMIT"));
    return Ok();
  }

 private:
  Pool& pool_;
  PGconn* conn_;
  bool in_transaction_ = false;
  bool first_ = true;  // no statement has run on it since it was taken from the pool
};

// One row of a result, read column by column in libpq's text format.
class ResultRow {
 public:
  // Only borrows the result, which must outlive the row.
  ResultRow(const PgResult& result, int row) : result_(result.get()), row_(row) {}
  std::optional<std::string> OptionalText(int column) const {
    // PQgetvalue gives an empty text for NULL, so the two can be told apart only by asking first.
    if (PQgetisnull(result_, row_, column)) return std::nullopt;
    return std::string(PQgetvalue(result_, row_, column),
                       static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  }
  // One column into `out`, from its text form: a NULL only into an optional text, integers in
  // decimal, booleans as "t" or "f".
  Result<void> Read(int column, std::optional<std::string>& out) const {
    out = OptionalText(column);
    return Ok();
  }
  Result<void> Read(int column, std::string& out) const {
    auto text = OptionalText(column);
    if (!text) return ColumnError(column, "is NULL");
    out = std::move(*text);
    return Ok();
  }
  Result<void> Read(int column, std::int64_t& out) const {
    std::string text;
    RETURN_IF_ERROR(Read(column, text));
    // The whole text must be used up: "12.5" stops at the point and is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size())
      return ColumnError(column, "is not an integer");
    return Ok();
  }
  Result<void> Read(int column, bool& out) const {
    std::string text;
    RETURN_IF_ERROR(Read(column, text));
    if (text != "t" && text != "f") return ColumnError(column, "is not a boolean");
    out = text == "t";
    return Ok();
  }

 private:
  tl::unexpected<Error> ColumnError(int column, std::string_view what) const {
    // PQfname gives null for a column number out of range, hence the "?" below.
    const char* name = PQfname(result_, column);
    return Fail("Database error: column {} {}", name != nullptr ? name : "?", what);
  }

  const PGresult* result_;
  int row_;
};

// Every row of `result`, each read by `read`.
template <typename Record, typename Fields>
Result<std::vector<Record>> ReadAll(const PgResult& result, const Fields& fields) {
  // One unreadable row fails the whole read; no shortened list is returned.
  std::vector<Record> rows;
  for (int i = 0; i < PQntuples(result.get()); ++i) {
    ASSIGN_OR_RETURN(auto row, fields::ReadRow<Record>(ResultRow(result, i), fields));
    rows.push_back(std::move(row));
  }
  return rows;
}

// PQcmdTuples gives the affected rows as text, "0" when an insert met a conflict and did nothing.
// For a command without a count it gives an empty text, which would pass as changed, so use this
// only for statements that write rows.
bool Changed(const PgResult& result) { return std::string_view(PQcmdTuples(result.get())) != "0"; }

// Each call checks out its own connection for its whole length, either directly or through the
// private helpers, so calls from several threads share nothing but the pool.
class PostgresStorage final : public Storage {
 public:
  Result<void> Open(const std::string& address) {
    RETURN_IF_ERROR(pool_.Open(address));
    Connection conn(pool_);
    // Several servers may start on one database at once.
    RETURN_IF_ERROR(conn.Begin());
    // Servers that create the same tables at the same moment can collide even with IF NOT EXISTS;
    // the second one waits here until the first commits.
    RETURN_IF_ERROR(conn.Exec(kSchemaLock));
    // The ALTER brings an existing table up to date, with '' for the rows already there, before
    // the schema runs. On a new database there is no table yet and it does nothing.
    RETURN_IF_ERROR(conn.Script(
        (std::string("ALTER TABLE IF EXISTS oauth_states ADD COLUMN IF NOT EXISTS client TEXT NOT "
                     "NULL DEFAULT '';") +
         SchemaSql(kPostgresDialect))
            .c_str()));
    return conn.Commit();
  }

  Result<std::optional<UserRecord>> CreateUser(const UserRecord& user) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    ASSIGN_OR_RETURN(bool inserted, InsertUser(conn, user));
    // An empty optional, not an error, tells the caller that the address is taken.
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(conn.Commit());
    return std::optional<UserRecord>(user);
  }
  Result<std::optional<UserRecord>> ReplaceUnconfirmedUser(std::string_view old_id,
                                                           const UserRecord& user) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    // FOR UPDATE locks the row, so a confirmation arriving now waits until this transaction ends.
    // If the account was confirmed first, or has another address, no row is found and nothing is
    // replaced.
    ASSIGN_OR_RETURN(PgResult found,
                     conn.Exec("SELECT 1 FROM users WHERE id = $1 AND email = $2 AND NOT confirmed "
                               "FOR UPDATE",
                               Params().Add(old_id).Add(user.email)));
    if (PQntuples(found.get()) == 0) return std::optional<UserRecord>();
    // The old account has to go before the insert, because its address would otherwise count as
    // taken.
    for (const char* sql : kAccountDeletes) RETURN_IF_ERROR(conn.Exec(sql, Params().Add(old_id)));
    ASSIGN_OR_RETURN(bool inserted, InsertUser(conn, user));
    // Leaving without a commit also brings back the old account deleted above.
    if (!inserted) return std::optional<UserRecord>();
    RETURN_IF_ERROR(conn.Commit());
    return std::optional<UserRecord>(user);
  }
  Result<std::optional<UserRecord>> FindUserByEmail(std::string_view email) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE email = $1", fields::ColumnList(kUserFields));
    return FindUser(sql.c_str(), email);
  }
  Result<std::optional<UserRecord>> FindUserById(std::string_view id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE id = $1", fields::ColumnList(kUserFields));
    return FindUser(sql.c_str(), id);
  }
  Result<bool> ConfirmUser(std::string_view email) override {
    // An update counts the rows it matches, even if the value stays the same, so an account
    // already confirmed gives true and false means that there is no such account.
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

  Result<std::optional<std::string>> UserForIdentity(std::string_view provider,
                                                     std::string_view subject) override {
    return Single("SELECT user_id FROM identities WHERE provider = $1 AND subject = $2",
                  Params().Add(provider).Add(subject));
  }
  Result<void> LinkIdentity(std::string_view provider, std::string_view subject,
                            std::string_view user_id) override {
    Connection conn(pool_);
    // An identity that is already linked moves to the new user instead of being refused.
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO identities (provider, subject, user_id) VALUES ($1, $2, $3) "
                  "ON CONFLICT (provider, subject) DO UPDATE SET user_id = excluded.user_id",
                  Params().Add(provider).Add(subject).Add(user_id)));
    return Ok();
  }

  Result<bool> PutOAuthState(std::string_view state_hash, std::string_view provider,
                             std::int64_t expires_at, std::int64_t max_live,
                             std::string_view client, std::int64_t max_per_client) override {
    Connection conn(pool_);
    RETURN_IF_ERROR(conn.Begin());
    // One put at a time, also among servers sharing the database: the counts stay true.
    RETURN_IF_ERROR(conn.Exec("LOCK TABLE oauth_states IN SHARE ROW EXCLUSIVE MODE"));
    RETURN_IF_ERROR(
        conn.Exec("DELETE FROM oauth_states WHERE expires_at < $1", Params().Add(UnixNow())));
    // One less than the limit is passed, since the row inserted below counts too: a limit of 5
    // passes 4, and a limit of 0 passes 0 rather than -1.
    RETURN_IF_ERROR(conn.Exec(kTrimClientStates, Params().Add(client).Add(std::max<std::int64_t>(
                                                     max_per_client - 1, 0))));
    ASSIGN_OR_RETURN(PgResult live, conn.Exec("SELECT count(*) FROM oauth_states"));
    // Counted after both clean-ups, so expired entries do not use up the total. If nothing can be
    // trimmed the put is refused, and the rollback undoes the clean-ups as well.
    if (std::stoll(PQgetvalue(live.get(), 0, 0)) >= max_live) {
      ASSIGN_OR_RETURN(PgResult trimmed, conn.Exec(kTrimBiggestHolder));
      if (!Changed(trimmed)) return false;
    }
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO oauth_states (state_hash, provider, expires_at, client) VALUES ($1, "
                  "$2, $3, $4)",
                  Params().Add(state_hash).Add(provider).Add(expires_at).Add(client)));
    RETURN_IF_ERROR(conn.Commit());
    return true;
  }
  Result<std::optional<std::string>> TakeOAuthState(std::string_view state_hash,
                                                    std::int64_t now) override {
    // Reading and deleting are one statement, so of two requests bringing the same state only one
    // gets the row.
    return TakeSingleUse(
        "DELETE FROM oauth_states WHERE state_hash = $1 RETURNING provider, expires_at", state_hash,
        now);
  }
  Result<void> PutExchangeCode(std::string_view code_hash, std::string_view user_id,
                               std::int64_t expires_at) override {
    return PutSingleUse(
        "INSERT INTO exchange_codes (code_hash, user_id, expires_at) VALUES ($1, $2, $3)",
        "DELETE FROM exchange_codes WHERE expires_at < $1", code_hash, user_id, expires_at);
  }
  Result<std::optional<std::string>> TakeExchangeCode(std::string_view code_hash,
                                                      std::int64_t now) override {
    return TakeSingleUse(
        "DELETE FROM exchange_codes WHERE code_hash = $1 RETURNING user_id, expires_at", code_hash,
        now);
  }

  Result<void> PutSettings(std::string_view user_id, std::string_view settings_json) override {
    Connection conn(pool_);
    // The stored body is replaced as a whole; nothing of the earlier settings is merged in.
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO settings (user_id, body, updated_at) VALUES ($1, $2, $3) "
                  "ON CONFLICT (user_id) DO UPDATE SET body = excluded.body, "
                  "updated_at = excluded.updated_at",
                  Params().Add(user_id).Add(settings_json).Add(UnixNow())));
    return Ok();
  }
  Result<std::optional<std::string>> Settings(std::string_view user_id) override {
    return Single("SELECT body FROM settings WHERE user_id = $1", Params().Add(user_id));
  }

  Result<void> UpsertTranscriptions(std::string_view user_id,
                                    std::span<const SyncedTranscription> rows) override {
    static const std::string sql = UpsertSql("transcriptions", kTranscriptionFields);
    return Batched(user_id, rows, sql, kTranscriptionFields);
  }
  Result<std::vector<SyncedTranscription>> Transcriptions(std::string_view user_id) override {
    // The columns are listed from the same field list that ReadAll reads by, so the two stay in
    // step when a field is added.
    static const std::string sql =
        fmt::format("SELECT {} FROM transcriptions WHERE user_id = $1 ORDER BY client_id",
                    fields::ColumnList(kTranscriptionFields));
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql.c_str(), Params().Add(user_id)));
    return ReadAll<SyncedTranscription>(result, kTranscriptionFields);
  }

  Result<void> UpsertDailyStats(std::string_view user_id,
                                std::span<const SyncedDailyStat> rows) override {
    static const std::string sql = UpsertSql("daily_stats", kDailyStatFields);
    return Batched(user_id, rows, sql, kDailyStatFields);
  }
  Result<std::vector<SyncedDailyStat>> DailyStats(std::string_view user_id) override {
    static const std::string sql =
        fmt::format("SELECT {} FROM daily_stats WHERE user_id = $1 ORDER BY date",
                    fields::ColumnList(kDailyStatFields));
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql.c_str(), Params().Add(user_id)));
    return ReadAll<SyncedDailyStat>(result, kDailyStatFields);
  }

 private:
  template <typename Row, typename Fields>
  Result<void> Batched(std::string_view user_id, std::span<const Row> rows, const std::string& sql,
                       const Fields& fields) {
    Connection conn(pool_);
    // One transaction spans all batches: if the third fails, the first two are undone. With no
    // rows it opens and commits without writing.
    RETURN_IF_ERROR(conn.Begin());
    // Taken once, so every row written by one push carries the same time stamp.
    const std::int64_t now = UnixNow();
    for (std::size_t start = 0; start < rows.size(); start += kBatchRows) {
      Json batch = Json::array();
      for (const auto& row : rows.subspan(start, std::min(kBatchRows, rows.size() - start)))
        batch.push_back(RecordsetRow(row, fields));
      RETURN_IF_ERROR(conn.Exec(
          sql.c_str(), Params().Add(user_id).Add(std::string_view(DumpJson(batch))).Add(now)));
    }
    return conn.Commit();
  }

  // Inside a transaction: the account and its profile row; false when the address is taken.
  static Result<bool> InsertUser(Connection& conn, const UserRecord& user) {
    // DO NOTHING turns a taken address into zero rows; a constraint error would instead abort the
    // caller's transaction. It covers the address only, so a duplicate in another unique column
    // still fails.
    ASSIGN_OR_RETURN(
        PgResult inserted,
        conn.Exec("INSERT INTO users (id, email, password_hash, name, confirmed, created_at) "
                  "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (email) DO NOTHING",
                  Params()
                      .Add(user.id)
                      .Add(user.email)
                      .Add(user.password_hash)
                      .Add(user.name)
                      .Add(user.confirmed)
                      .Add(UnixNow())));
    if (!Changed(inserted)) return false;
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO profiles (user_id, name, updated_at) VALUES ($1, $2, $3)",
                  Params().Add(user.id).Add(user.name).Add(UnixNow())));
    return true;
  }

  // The statement must take the key as $1 and select the columns of kUserFields in their order.
  Result<std::optional<UserRecord>> FindUser(const char* sql, std::string_view key) {
    Connection conn(pool_);
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, Params().Add(key)));
    if (PQntuples(result.get()) == 0) return std::optional<UserRecord>();
    ASSIGN_OR_RETURN(auto user, fields::ReadRow<UserRecord>(ResultRow(result, 0), kUserFields));
    return std::optional<UserRecord>(std::move(user));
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
    // A row whose column is NULL gives the same empty optional as no row at all.
    std::optional<std::string> value;
    RETURN_IF_ERROR(ResultRow(result, 0).Read(0, value));
    return value;
  }
  Result<void> PutSingleUse(const char* insert, const char* sweep, std::string_view key,
                            std::string_view value, std::int64_t expires_at) {
    Connection conn(pool_);
    // No transaction is opened, so the entry is committed before the sweep runs.
    RETURN_IF_ERROR(conn.Exec(insert, Params().Add(key).Add(value).Add(expires_at)));
    // Expired entries that were never used go at the next write.
    RETURN_IF_ERROR(conn.Exec(sweep, Params().Add(UnixNow())));
    return Ok();
  }
  Result<std::optional<std::string>> TakeSingleUse(const char* sql, std::string_view key,
                                                   std::int64_t now) {
    Connection conn(pool_);
    // The row is deleted before its expiry is looked at, so an expired entry is used up as well.
    // The statement must return the value first and expires_at second.
    ASSIGN_OR_RETURN(PgResult result, conn.Exec(sql, Params().Add(key)));
    if (PQntuples(result.get()) == 0) return std::optional<std::string>();
    return UnexpiredValue(ResultRow(result, 0), now);
  }

  Pool pool_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& address) {
  auto storage = std::make_unique<PostgresStorage>();
  // On failure the storage is destroyed on the way out, and its pool closes the connections
  // already made.
  RETURN_IF_ERROR(storage->Open(address));
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace talvex::backend
