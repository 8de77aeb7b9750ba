// A throw-away PostgreSQL cluster for the tests and benchmarks: initdb in a temporary folder
// (as the postgres user when we are root, since initdb refuses root), the server listening on a
// Unix socket in that folder only, and one database per name on demand. Removed at exit.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace talvex::testing {

// True when the PostgreSQL server's programs are installed here.
bool PostgresServerInstalled();

// The one cluster of this process, started at the first call. Fails with a clear text when the
// PostgreSQL server is not installed or will not start.
Result<std::string> PostgresUrl(const std::string& database);

// Ends the cluster's server at once (as a crash or an immediate shutdown would) and starts it
// again on the same data; every connection to it is broken.
Result<void> RestartPostgres();

}  // namespace talvex::testing
