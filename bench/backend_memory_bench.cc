// talvex-backend's memory for bodies at its bounds, on SQLite and on PostgreSQL (a throw-away
// cluster; skipped where the server is not installed). The server runs as its own process; for
// each body its peak resident size is set back, the body pushed, and the growth of the peak and
// the resident size afterwards read from /proc/<pid>/status:
//   - a history push at the body bound (64 MB, about 190,000 rows);
//   - four such pushes at once;
//   - the daily totals at their row bound, and 4 MB of empty objects there;
//   - sixty megabytes of empty objects to the daily totals (refused unread).
// Prints a table; each figure is measured once per engine.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "backend_engines.h"
#include "base/json.h"

namespace {

using namespace talvex;

constexpr const char* kAnon = "bench-anon";

std::string History(std::size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() + 400 < bytes; ++i) {
    if (i > 0) out += ",";
    out += DumpJson(talvex::testing::HistoryRow(i + 1, std::string(150, 'w') + std::to_string(i),
                                                "main.cc - editor", "editor"));
  }
  return out + "]";
}

std::string DailyStats(int rows) {
  Json array = Json::array();
  for (int i = 0; i < rows; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1970 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
    array.push_back({{"date", date},
                     {"totalTranscriptions", 3},
                     {"totalWords", 120},
                     {"totalAudioDurationMs", 45000},
                     {"totalProcessingTimeMs", 3000}});
  }
  return DumpJson(array);
}

std::string EmptyObjects(std::size_t bytes) {
  std::string out = "[{}";
  while (out.size() + 4 < bytes) out += ",{}";
  return out + "]";
}

void Measure(const char* engine, talvex::testing::BackendProcess& server) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(300, 0);
  client.set_write_timeout(300, 0);
  auto signup =
      client.Post("/functions/v1/auth-signup", {{"apikey", kAnon}},
                  R"({"email":"ann@example.com","password":"secret-pw"})", "application/json");
  if (!signup || signup->status != 200) return;
  const std::string token = Json::parse(signup->body)["tokens"]["accessToken"];
  const httplib::Headers headers = {{"apikey", kAnon}, {"Authorization", "Bearer " + token}};

  struct Case {
    const char* what;
    const char* path;
    std::string body;
    int parallel;
  };
  const std::string history = History(64u << 20);
  const Case cases[] = {
      {"history at the bound", "/functions/v1/sync-transcriptions", history, 1},
      {"history at the bound x4", "/functions/v1/sync-transcriptions", history, 4},
      {"daily totals, 20k rows", "/functions/v1/sync-daily-stats", DailyStats(20000), 1},
      {"4 MB of {} (daily)", "/functions/v1/sync-daily-stats", EmptyObjects((4u << 20) - 1), 1},
      {"60 MB of {} (daily) x4", "/functions/v1/sync-daily-stats", EmptyObjects(60u << 20), 4},
  };
  for (const auto& c : cases) {
    server.ResetPeakMemory();
    const long base = server.StatusKb("VmHWM");
    std::vector<std::thread> pushes;
    pushes.reserve(static_cast<std::size_t>(c.parallel));
    std::vector<int> statuses(static_cast<std::size_t>(c.parallel), -1);
    for (int i = 0; i < c.parallel; ++i) {
      pushes.emplace_back([&, i] {
        httplib::Client own("127.0.0.1", server.port());
        own.set_read_timeout(300, 0);
        own.set_write_timeout(300, 0);
        auto res = own.Post(c.path, headers, c.body, "application/json");
        statuses[static_cast<std::size_t>(i)] = res ? res->status : -1;
      });
    }
    for (auto& push : pushes) push.join();
    std::string answered;
    for (int status : statuses) answered += (answered.empty() ? "" : ",") + std::to_string(status);
    std::printf("%-10s %-26s %8.1f MB body  peak +%7.1f MB  resident after %7.1f MB  status %s\n",
                engine, c.what, static_cast<double>(c.body.size()) / (1 << 20),
                static_cast<double>(server.StatusKb("VmHWM") - base) / 1024,
                static_cast<double>(server.StatusKb("VmRSS")) / 1024, answered.c_str());
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an escaping exception ends the run with its message
int main() {
  talvex::testing::MeasureEachEngine(TALVEX_BACKEND, {"--anon-key", kAnon}, "backend_memory",
                                     Measure);
  return 0;
}
