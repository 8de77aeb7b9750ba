/*
 * Builds the whole table layout as one SQL text, filling an engine's type names into a shared
 * template so that the engines have the same tables and columns.
 */
#include "backend/storage_tables.h"

#include <fmt/format.h>

namespace talvex::backend {

// Every statement is skipped when its table or index exists, so the text can run again on a filled
// database. For the same reason a column added here doesn't reach tables made earlier: it needs an
// ALTER TABLE of its own, like kAddStateClient.
std::string SchemaSql(const SqlDialect& dialect) {
  // users comes first because PostgreSQL refuses REFERENCES to a table that doesn't exist yet. fmt
  // takes each single brace as a placeholder, so a literal one in the SQL must be doubled. With
  // kSqliteDialect "confirmed {boolean}" becomes "confirmed INTEGER" and "){keyed_table};" becomes
  // ") WITHOUT ROWID;"; with kPostgresDialect they become "confirmed BOOLEAN" and ");".
  return fmt::format(R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  name TEXT,
  confirmed {boolean} NOT NULL,
  created_at {integer} NOT NULL
);
CREATE TABLE IF NOT EXISTS profiles (
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  name TEXT,
  updated_at {integer} NOT NULL
);
CREATE TABLE IF NOT EXISTS identities (
  provider TEXT NOT NULL,
  subject TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id),
  PRIMARY KEY (provider, subject)
){keyed_table};
CREATE TABLE IF NOT EXISTS oauth_states (
  state_hash TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  expires_at {integer} NOT NULL,
  client TEXT NOT NULL DEFAULT ''
){keyed_table};
CREATE INDEX IF NOT EXISTS oauth_states_by_expiry ON oauth_states (expires_at);
CREATE INDEX IF NOT EXISTS oauth_states_by_client ON oauth_states (client, expires_at);
CREATE TABLE IF NOT EXISTS exchange_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  expires_at {integer} NOT NULL
){keyed_table};
CREATE INDEX IF NOT EXISTS exchange_codes_by_expiry ON exchange_codes (expires_at);
CREATE TABLE IF NOT EXISTS settings (
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  body TEXT NOT NULL,
  updated_at {integer} NOT NULL
);
CREATE TABLE IF NOT EXISTS transcriptions (
  user_id TEXT NOT NULL REFERENCES users(id),
  client_id {integer} NOT NULL,
  text TEXT NOT NULL,
  audio_duration_ms {integer} NOT NULL,
  processing_time_ms {integer} NOT NULL,
  created_at TEXT NOT NULL,
  active_window_title TEXT,
  active_window_process TEXT,
  recording_mode TEXT NOT NULL,
  model_used TEXT NOT NULL,
  llm_cleanup_used {boolean} NOT NULL,
  llm_provider TEXT,
  updated_at {integer} NOT NULL,
  PRIMARY KEY (user_id, client_id)
);
CREATE TABLE IF NOT EXISTS daily_stats (
  user_id TEXT NOT NULL REFERENCES users(id),
  date TEXT NOT NULL,
  total_transcriptions {integer} NOT NULL,
  total_words {integer} NOT NULL,
  total_audio_duration_ms {integer} NOT NULL,
  total_processing_time_ms {integer} NOT NULL,
  updated_at {integer} NOT NULL,
  PRIMARY KEY (user_id, date)
){keyed_table};
)sql",
                     fmt::arg("integer", dialect.integer), fmt::arg("boolean", dialect.boolean),
                     fmt::arg("keyed_table", dialect.keyed_table));
}

}  // namespace talvex::backend
