// talvex-backend's figures, over loopback HTTP against a server in this process, on SQLite and
// on PostgreSQL (a throw-away cluster; skipped where the server is not installed):
//   - a sign-in with the Argon2id cost the server uses;
//   - a history push of 10k and 100k rows stored, then the same rows again (an upsert);
//   - a settings push;
//   - 50 clients pushing at once, then a count of what was stored (nothing lost or doubled).
// Prints a table; runs each figure a bounded number of times.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "backend/postgres_storage.h"
#include "backend/server.h"
#include "backend/sqlite_storage.h"
#include "base/json.h"
#include "postgres_cluster.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace talvex;
using namespace talvex::backend;
using Clock = std::chrono::steady_clock;

// Times a backend from its clients' side: main builds one Bench per storage engine, and each Bench
// runs a server on its own thread and talks to it through HTTP clients. Run works through the
// figures in a fixed order, since the account it signs up first supplies the token and the login
// for later steps. It ends with Concurrent, which goes past HTTP and reads the storage object
// directly to check what arrived. A failed request shows up in the printed table, and a failed
// push also on stderr; neither changes the exit code.
constexpr const char* kAnon = "bench-anon";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Client ids run from 1 to rows, so two bodies built with the same count carry the same ids. That
// is what makes a repeated push an update of existing rows rather than an addition.
std::string History(int rows, const std::string& text) {
  Json array = Json::array();
  for (int i = 0; i < rows; ++i) {
    array.push_back({{"text", text + " " + std::to_string(i)},
                     {"audioDurationMs", 4200},
                     {"processingTimeMs", 800},
                     {"createdAt", "2025-01-31 14:05:09"},
                     {"activeWindowTitle", "main.cc - editor"},
                     {"activeWindowProcess", "editor"},
                     {"recordingMode", "push-to-talk"},
                     {"modelUsed", "base.en"},
                     {"llmCleanupUsed", false},
                     {"llmProvider", nullptr},
                     {"clientId", i + 1}});
  }
  return DumpJson(array);
}

// A dictation of 100 characters, a sentence: 100k rows make a body of about 38 MB.
const std::string kText(100, 'w');

class Bench {
 public:
  Bench(const char* label, std::unique_ptr<Storage> storage)
      : label_(label), storage_(std::move(storage)) {
    ServerConfig config;
    config.anon_key = kAnon;
    config.jwt_secret = std::string(48, 'b');
    // More than the 50 client threads that Concurrent starts.
    config.threads = 64;
    // The server works on *storage_, so the storage has to be in place before this call and must
    // outlive the server.
    server_ = std::move(*Server::Create(std::move(config), *storage_));
    // Port 0 lets the system pick a free port. Binding comes before the thread starts, so port_ is
    // set before any client reads it.
    port_ = *server_->Bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->Run(); });
    // Waits until the server answers, up to 200 tries with 5 ms between them, about a second of
    // sleep. Any HTTP response ends the wait, whatever its status.
    for (int i = 0; i < 200 && !Client().Get("/"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread uses this object, so it is stopped and joined before any member is destroyed;
  // destroying a thread that is still joinable would terminate the program.
  ~Bench() {
    server_->Stop();
    thread_.join();
  }

  // Each call makes a separate client. The 300-second limits leave room for the largest pushes,
  // which can outlast the library's defaults.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(300, 0);
    client.set_write_timeout(300, 0);
    return client;
  }
  // Returns the access token, or an empty string when the request fails or is answered with
  // anything but 200.
  std::string SignUp(httplib::Client& client, const std::string& email) {
    auto res = client.Post("/functions/v1/auth-signup", {{"apikey", kAnon}},
                           DumpJson(Json{{"email", email}, {"password", "bench-password"}}),
                           "application/json");
    return res && res->status == 200
               ? Json::parse(res->body)["tokens"]["accessToken"].get<std::string>()
               : "";
  }
  // True only for status 200. A request without a response and one that was refused are reported
  // differently, and both go to stderr so that the table on stdout stays whole.
  bool Push(httplib::Client& client, const std::string& token, const char* path,
            const std::string& body) {
    auto res = client.Post(path, {{"apikey", kAnon}, {"Authorization", "Bearer " + token}}, body,
                           "application/json");
    if (!res)
      std::fprintf(stderr, "push failed: %s\n", httplib::to_string(res.error()).c_str());
    else if (res->status != 200)
      std::fprintf(stderr, "push refused: %d %s\n", res->status, res->body.substr(0, 200).c_str());
    return res && res->status == 200;
  }
  void Row(const std::string& what, double ms, const std::string& note = "") {
    std::printf("%-11s %-44s %10.1f ms  %s\n", label_, what.c_str(), ms, note.c_str());
    // Flushed so that each figure appears as soon as it is measured, even when stdout is a pipe.
    std::fflush(stdout);
  }

  void Run() {
    auto client = Client();
    const std::string token = SignUp(client, "bench@example.com");
    std::vector<double> sign_ins;
    sign_ins.reserve(10);
    for (int i = 0; i < 10; ++i) {
      const auto start = Clock::now();
      // The address and password must match those SignUp sent for this account.
      auto res = client.Post("/functions/v1/auth-login", {{"apikey", kAnon}},
                             R"({"email":"bench@example.com","password":"bench-password"})",
                             "application/json");
      sign_ins.push_back(Ms(Clock::now() - start));
      // One failed sign-in ends the whole run for this engine, Concurrent included.
      if (!res || res->status != 200) return Row("sign-in", 0, "FAILED");
    }
    std::sort(sign_ins.begin(), sign_ins.end());
    // With ten sorted times this takes index 5, the upper of the two middle values.
    Row("sign-in (Argon2id interactive: 2 passes, 64 MiB)", sign_ins[sign_ins.size() / 2],
        "median of 10");

    for (int rows : {10000, 100000}) {
      const std::string body = History(rows, kText);
      // A new account for each size, so the first push meets an empty history and the 100k figure
      // is not affected by the 10k rows.
      const std::string user = SignUp(client, "rows" + std::to_string(rows) + "@example.com");
      for (const char* pass : {"first push", "same rows again"}) {
        const auto start = Clock::now();
        const bool ok = Push(client, user, "/functions/v1/sync-transcriptions", body);
        Row("history push, " + std::to_string(rows / 1000) + "k rows, " + pass,
            Ms(Clock::now() - start),
            ok ? fmt::format("{:.1f} MB", static_cast<double>(body.size()) / 1e6) : "FAILED");
      }
    }

    const std::string settings =
        R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
        R"("llmCleanupEnabled":false,"llmProvider":"none","overlayDurationMs":2500,)"
        R"("overlayPosition":"bottom-center","whisperModel":"auto"})";
    const int kSettingsPushes = 200;
    int settings_failures = 0;
    const auto settings_start = Clock::now();
    for (int i = 0; i < kSettingsPushes; ++i)
      settings_failures += Push(client, token, "/functions/v1/sync-settings", settings) ? 0 : 1;
    // The mean divides by all 200 pushes, failed ones included.
    Row("settings push", Ms(Clock::now() - settings_start) / kSettingsPushes,
        fmt::format("mean of {}, {} failed", kSettingsPushes, settings_failures));

    Concurrent();
  }

  // 50 accounts, each with a client that pushes a 1k-row history three times, all at once.
  void Concurrent() {
    constexpr int kClients = 50;
    constexpr int kRows = 1000;
    std::vector<std::string> tokens;
    tokens.reserve(kClients);
    auto client = Client();
    // Sign-ups happen one after another before the clock starts, so password hashing stays out of
    // the figure.
    for (int c = 0; c < kClients; ++c)
      tokens.push_back(SignUp(client, "client" + std::to_string(c) + "@example.com"));
    const std::string body = History(kRows, kText);
    // Incremented from all client threads; each can add up to 6, two requests in each of three
    // rounds.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kClients);
    const auto start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
      // c is captured by value because the loop goes on changing it. Everything else is by
      // reference and stays alive until the joins below.
      threads.emplace_back([&, c] {
        auto own = Client();
        for (int round = 0; round < 3; ++round) {
          if (!Push(own, tokens[c], "/functions/v1/sync-transcriptions", body)) ++failures;
          if (!Push(
                  own, tokens[c], "/functions/v1/sync-daily-stats",
                  R"([{"date":"2025-01-31","totalTranscriptions":3,"totalWords":120,"totalAudioDurationMs":45000,"totalProcessingTimeMs":3000}])")) {
            ++failures;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = Ms(Clock::now() - start);
    int wrong = 0;
    for (int c = 0; c < kClients; ++c) {
      // Each client sent 3 x 1000 rows, but with the same ids 1 to 1000 and the same single date,
      // so exactly 1000 rows and one daily total must remain. The checks run left to right: a
      // failed lookup or an absent user is counted before the id is read.
      auto user = storage_->FindUserByEmail("client" + std::to_string(c) + "@example.com");
      if (!user || !*user || storage_->Transcriptions((*user)->id)->size() != kRows ||
          storage_->DailyStats((*user)->id)->size() != 1) {
        ++wrong;
      }
    }
    Row("50 clients x 3 pushes of 1k rows at once", elapsed,
        fmt::format("{} failed requests, {} accounts with a wrong row count", failures.load(),
                    wrong));
  }

 private:
  const char* label_;
  // Declared before server_, so it is destroyed after it; the server refers to this storage.
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an escaping exception ends the run with its message
int main() {
  if (!InitCrypto()) return 1;
  const talvex::testing::TempDir root("backend-bench");
  {
    // The inner block ends this Bench, and with it its server, before the PostgreSQL run starts,
    // so the two engines never compete for the machine.
    Bench sqlite("SQLite", std::move(*OpenSqliteStorage(root / "backend.db")));
    sqlite.Run();
  }
  if (!talvex::testing::PostgresServerInstalled()) {
    std::printf("PostgreSQL  skipped: the PostgreSQL server is not installed\n");
  } else if (auto url = talvex::testing::PostgresUrl("bench"); !url) {
    // A variable declared in an if condition stays in scope in the later else branches, which is
    // how url reaches OpenPostgresStorage and storage reaches the last block.
    std::printf("PostgreSQL  FAILED: %s\n", url.error().message.c_str());
  } else if (auto storage = OpenPostgresStorage(*url); !storage) {
    std::printf("PostgreSQL  FAILED: %s\n", storage.error().message.c_str());
  } else {
    Bench postgres("PostgreSQL", std::move(*storage));
    postgres.Run();
  }
  return 0;
}
