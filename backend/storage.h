// Storage of the account and sync server: accounts, profile names, synced settings, history rows
// and daily totals, and the short-lived OAuth states and exchange codes.
//
// One interface with two implementations: SQLite in the server's data folder (the default) and
// PostgreSQL for a deployment with many users. Every method is safe to call from any thread;
// each write is one transaction, so a push is stored whole or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace talvex::backend {

struct UserRecord {
  std::string id;
  std::string email;  // normalised: trimmed and lower-cased
  std::optional<std::string> name;
  std::string password_hash;  // Argon2id string; empty for accounts made through OAuth only
  bool confirmed = true;
};

// One history row as the program pushes it, keyed by the owner and client_id.
struct SyncedTranscription {
  std::int64_t client_id = 0;
  std::string text;
  std::int64_t audio_duration_ms = 0;
  std::int64_t processing_time_ms = 0;
  std::string created_at;
  std::optional<std::string> active_window_title;
  std::optional<std::string> active_window_process;
  std::string recording_mode;
  std::string model_used;
  bool llm_cleanup_used = false;
  std::optional<std::string> llm_provider;

  bool operator==(const SyncedTranscription&) const = default;
};

// One daily total, keyed by the owner and date ("YYYY-MM-DD").
struct SyncedDailyStat {
  std::string date;
  std::int64_t total_transcriptions = 0;
  std::int64_t total_words = 0;
  std::int64_t total_audio_duration_ms = 0;
  std::int64_t total_processing_time_ms = 0;

  bool operator==(const SyncedDailyStat&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Accounts. CreateUser answers nothing when the e-mail address is taken.
  virtual Result<std::optional<UserRecord>> CreateUser(const UserRecord& user) = 0;
  virtual Result<std::optional<UserRecord>> FindUserByEmail(std::string_view email) = 0;
  virtual Result<std::optional<UserRecord>> FindUserById(std::string_view id) = 0;
  // Gives the address of the unconfirmed account `old_id` to the new, confirmed account `user`:
  // the old account goes, with everything stored for it, so its password and its sessions no
  // longer sign in. One transaction. Nothing when `old_id` is no longer an unconfirmed account
  // of that address.
  virtual Result<std::optional<UserRecord>> ReplaceUnconfirmedUser(std::string_view old_id,
                                                                   const UserRecord& user) = 0;
  // Marks the account of `email` confirmed. False when there is no such account.
  virtual Result<bool> ConfirmUser(std::string_view email) = 0;
  // The account's own name (its user record). False when there is no such account.
  virtual Result<bool> SetUserName(std::string_view user_id, std::string_view name) = 0;
  // The name in the account's profile row. False when there is no such account.
  virtual Result<bool> SetProfileName(std::string_view user_id, std::string_view name) = 0;
  virtual Result<std::optional<std::string>> ProfileName(std::string_view user_id) = 0;

  // OAuth identities: the account a provider's subject signed in as before.
  virtual Result<std::optional<std::string>> UserForIdentity(std::string_view provider,
                                                             std::string_view subject) = 0;
  virtual Result<void> LinkIdentity(std::string_view provider, std::string_view subject,
                                    std::string_view user_id) = 0;

  // Single-use values with an expiry (Unix seconds), kept only as their hashes. Take answers the
  // stored value and removes the entry, or nothing when it is unknown, used or expired.
  // PutOAuthState keeps at most `max_per_client` unexpired states of `client` (its oldest go
  // first) and `max_live` of all: when they are full, the oldest state of the client holding the
  // most goes, if that client holds more than one; otherwise it answers false, storing nothing.
  virtual Result<bool> PutOAuthState(std::string_view state_hash, std::string_view provider,
                                     std::int64_t expires_at, std::int64_t max_live,
                                     std::string_view client, std::int64_t max_per_client) = 0;
  virtual Result<std::optional<std::string>> TakeOAuthState(std::string_view state_hash,
                                                            std::int64_t now) = 0;
  virtual Result<void> PutExchangeCode(std::string_view code_hash, std::string_view user_id,
                                       std::int64_t expires_at) = 0;
  virtual Result<std::optional<std::string>> TakeExchangeCode(std::string_view code_hash,
                                                              std::int64_t now) = 0;

  // Synced data, always of the one account `user_id`.
  virtual Result<void> PutSettings(std::string_view user_id, std::string_view settings_json) = 0;
  virtual Result<std::optional<std::string>> Settings(std::string_view user_id) = 0;
  // Inserts new rows and replaces changed ones; rows must have distinct client ids.
  virtual Result<void> UpsertTranscriptions(std::string_view user_id,
                                            std::span<const SyncedTranscription> rows) = 0;
  // Ascending by client id.
  virtual Result<std::vector<SyncedTranscription>> Transcriptions(std::string_view user_id) = 0;
  // Rows must have distinct dates.
  virtual Result<void> UpsertDailyStats(std::string_view user_id,
                                        std::span<const SyncedDailyStat> rows) = 0;
  // Ascending by date.
  virtual Result<std::vector<SyncedDailyStat>> DailyStats(std::string_view user_id) = 0;
};

// The time now as Unix seconds: the time stamps of stored rows and the clock of expiries.
std::int64_t UnixNow();

// Opens the storage that `database` names: empty for the file backend.db in `data_dir`,
// "sqlite:FILE" for another SQLite file, "postgresql://..." or "postgres://..." (a libpq
// connection address) for PostgreSQL. Creates the tables when they are missing.
Result<std::unique_ptr<Storage>> OpenStorage(std::string_view database,
                                             const std::string& data_dir);

}  // namespace talvex::backend
