// StoredSession: who is signed in, kept across restarts in session.json in the data directory.
//
// The one session lives in AppState behind the session lock; every change is saved at once
// while the lock is held. The file holds the access and refresh tokens, so it is written with
// mode 0600, through a temporary file in the same folder that replaces it by rename.
#pragma once

#include <filesystem>
#include <optional>

#include "account/auth_error.h"
#include "account/records.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"

namespace talvex::account {

inline constexpr const char* kSessionFileName = "session.json";
// A session file is a few kilobytes; a larger one is not read.
inline constexpr long kMaxSessionFileBytes = 1 << 20;

struct StoredSession {
  std::optional<AuthTokens> tokens;  // sync pushes need these
  std::optional<User> user;          // the front end counts as signed in when set
  std::filesystem::path path;        // the full path of session.json
};

// The session lock of AppState. Tasks on the pool wait on it; the pool grows, so a holder
// blocked on the network starves nobody.
using SessionLock = Guarded<StoredSession>;

// Reads session.json from the data directory. A missing, unreadable or malformed file gives an
// empty session, and so does anything but a regular file (a FIFO, a device) or a file above
// kMaxSessionFileBytes (nothing is reported; the next save replaces it). Fails only when the data
// directory cannot be determined: "Could not find data directory".
Result<StoredSession> LoadSession();
// The same, for the file at `path`.
StoredSession LoadSessionFrom(const std::filesystem::path& path);

// The file's text: pretty-printed {"tokens": ..., "user": ...}, both keys always written.
std::string SessionText(const StoredSession& session);
// Reads the file's text by the reading rules of the account records.
Result<StoredSession> ParseSessionText(std::string_view text);

// Writes the session to its path (creating the folder). Fails with InvalidResponse carrying the
// file system's error text; the file then keeps its earlier content.
AuthResult<void> SaveSession(const StoredSession& session);

// While set, every SaveSession fails with InvalidResponse carrying `error` and writes nothing;
// for tests of the failure paths (a full disk cannot be arranged on demand).
void FailSavesForTesting(std::optional<std::string> error);

// Deletes the session file; a missing file is fine.
AuthResult<void> RemoveSessionFile(const StoredSession& session);

}  // namespace talvex::account
