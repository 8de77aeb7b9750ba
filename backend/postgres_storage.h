// Storage in PostgreSQL (libpq), chosen with a postgresql:// connection address.
#pragma once

#include <memory>
#include <string>

#include "backend/storage.h"

namespace talvex::backend {

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& address);

}  // namespace talvex::backend
