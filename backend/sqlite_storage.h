// Storage in one SQLite file: WAL journal, one connection that does all the writing (behind a
// mutex, so there is one writer), and a busy timeout for other processes on the same file.
#pragma once

#include <filesystem>
#include <memory>

#include "backend/storage.h"

namespace talvex::backend {

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::filesystem::path& file);

}  // namespace talvex::backend
