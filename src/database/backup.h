// Copies of the database file made through SQLite's online backup, so a copy is a whole database
// at one moment even when the file is in use.
//
// The copy is written to a temporary file beside `target` (0600) and renamed over it, so an
// earlier copy stays intact until the new one is complete. Errors carry SQLite's or the
// system's description alone; callers add their own step text.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "database/database.h"

namespace talvex::database {

// Copies the open database `db` to `target`. `db` is used on the calling thread for the whole
// copy: call it while holding the lock that guards the connection, which keeps every writer of
// this program out until the copy is done.
[[nodiscard]] Result<void> BackupTo(const Database& db, const std::filesystem::path& target);

// Copies the database file `source` to `target` through a read-only connection of its own.
[[nodiscard]] Result<void> BackupFileTo(const std::filesystem::path& source,
                                        const std::filesystem::path& target);

}  // namespace talvex::database
