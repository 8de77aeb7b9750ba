// talvex-backend on each of its storage engines in turn, for the benchmarks that run the server
// as its own process: on SQLite, then on a database of the throw-away PostgreSQL cluster where the
// PostgreSQL server is installed, each time with a data folder of its own; and the history rows
// they push (sync_rows.h).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backend_process.h"
#include "base/json.h"
#include "postgres_cluster.h"
#include "support/temp_dir.h"
#include "sync_rows.h"

namespace talvex::testing {

// What a benchmark measures on one engine ("SQLite" or "PostgreSQL", the first word of each of
// its lines) with the server running.
using EngineMeasure = std::function<void(const char* engine, BackendProcess& server)>;

// Runs `measure` on a fresh `program` started with `args`, once on each engine; `name` names the
// PostgreSQL database and the data folders. Prints a line instead where the server does not
// start or PostgreSQL is skipped.
inline void MeasureEachEngine(const std::string& program, const std::vector<std::string>& args,
                              const std::string& name, const EngineMeasure& measure) {
  const auto measure_on = [&](const char* engine, const std::vector<std::string>& extra) {
    const TempDir root(name);
    std::vector<std::string> all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    BackendProcess server(program, root / "server", all);
    if (server.port() == 0) {
      std::printf("%-10s the server did not start\n", engine);
      return;
    }
    measure(engine, server);
    server.Stop();
  };
  measure_on("SQLite", {});
  if (!PostgresServerInstalled()) {
    std::printf("PostgreSQL skipped: the server is not installed here\n");
    return;
  }
  auto url = PostgresUrl(name);
  if (!url) {
    std::printf("PostgreSQL skipped: %s\n", url.error().message.c_str());
    return;
  }
  measure_on("PostgreSQL", {"--database", *url});
}

}  // namespace talvex::testing
