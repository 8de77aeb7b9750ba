// What another account's large rows cost an ordinary user of talvex-backend, on SQLite and on
// PostgreSQL (a throw-away cluster; skipped where the server is not installed). The server runs as
// its own process (the one built beside this bench, or the program given first):
//   1. an ordinary user pushes 3,000 rows (a dictation of 100 characters each) and 15,000 rows;
//   2. other accounts push rows whose texts are as long as the server takes (or as given);
//   3. the ordinary user pushes 3,000 and 15,000 new rows again and reads its account.
// Prints the times of 1 and 3 and what the other accounts' pushes were answered.
//
//   backend_neighbour_bench [SERVER [TEXT_BYTES [ROWS_PER_ACCOUNT [ACCOUNTS]]]]
//
// TEXT_BYTES (default 65536) is the length of the text, the window title and the window process of
// every row of the other accounts; ROWS_PER_ACCOUNT defaults to 100, ACCOUNTS to 10.
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend_engines.h"
#include "base/json.h"

namespace {

using namespace talvex;
using Clock = std::chrono::steady_clock;

constexpr const char* kAnon = "bench-anon";

struct Load {
  std::string server = TALVEX_BACKEND;
  std::size_t text_bytes = 64 * 1024;
  int rows_per_account = 100;
  int accounts = 10;
};

std::string Rows(int first, int count, const std::string& text, const std::string& window) {
  std::string out = "[";
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += ",";
    out += DumpJson(talvex::testing::HistoryRow(i + 1, text + std::to_string(i), window, window));
  }
  return out + "]";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Account {
 public:
  Account(int port, const std::string& email) : client_("127.0.0.1", port) {
    client_.set_read_timeout(600, 0);
    client_.set_write_timeout(600, 0);
    auto res = client_.Post("/functions/v1/auth-signup", {{"apikey", kAnon}},
                            DumpJson(Json{{"email", email}, {"password", "secret-pw"}}),
                            "application/json");
    if (res && res->status == 200)
      token_ = Json::parse(res->body)["tokens"]["accessToken"].get<std::string>();
  }
  bool SignedIn() const { return !token_.empty(); }
  // The push's status and how long it took.
  std::pair<int, double> Push(const std::string& body) {
    const auto start = Clock::now();
    auto res =
        client_.Post("/functions/v1/sync-transcriptions", Headers(), body, "application/json");
    return {res ? res->status : -1, Seconds(Clock::now() - start)};
  }
  std::pair<int, double> User() {
    const auto start = Clock::now();
    auto res = client_.Get("/auth/v1/user", Headers());
    return {res ? res->status : -1, Seconds(Clock::now() - start)};
  }

 private:
  httplib::Headers Headers() const {
    return {{"apikey", kAnon}, {"Authorization", "Bearer " + token_}};
  }
  httplib::Client client_;
  std::string token_;
};

void Measure(const char* engine, const Load& load, talvex::testing::BackendProcess& server) {
  Account ann(server.port(), "ann@example.com");
  if (!ann.SignedIn()) return;
  const std::string sentence(100, 'w');
  auto small = ann.Push(Rows(0, 3000, sentence, "main.cc - editor"));
  auto large = ann.Push(Rows(3000, 15000, sentence, "main.cc - editor"));
  std::printf("%-10s alone:            3,000 rows %6.2f s (%d)  15,000 rows %6.2f s (%d)\n", engine,
              small.second, small.first, large.second, large.first);

  // Room for the row's number after the text, so that every text is at the size given.
  const std::string big(load.text_bytes - 6, 'x');
  int stored = 0;
  int refused = 0;
  double spent = 0;
  for (int a = 0; a < load.accounts; ++a) {
    Account other(server.port(), "other" + std::to_string(a) + "@example.com");
    if (!other.SignedIn()) continue;
    auto pushed = other.Push(Rows(0, load.rows_per_account, big, big));
    spent += pushed.second;
    (pushed.first == 200 ? stored : refused) += 1;
  }
  std::printf(
      "%-10s others: %d accounts x %d rows of 3 x %zu-byte texts: %d pushes stored, %d "
      "refused, %.2f s\n",
      engine, load.accounts, load.rows_per_account, load.text_bytes, stored, refused, spent);

  small = ann.Push(Rows(18000, 3000, sentence, "main.cc - editor"));
  large = ann.Push(Rows(21000, 15000, sentence, "main.cc - editor"));
  auto user = ann.User();
  std::printf(
      "%-10s beside them:      3,000 rows %6.2f s (%d)  15,000 rows %6.2f s (%d)  GET user "
      "%.3f s (%d)\n",
      engine, small.second, small.first, large.second, large.first, user.second, user.first);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an escaping exception ends the run with its message
int main(int argc, char** argv) {
  Load load;
  if (argc > 1) load.server = argv[1];
  if (argc > 2) load.text_bytes = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3) load.rows_per_account = std::atoi(argv[3]);
  if (argc > 4) load.accounts = std::atoi(argv[4]);
  talvex::testing::MeasureEachEngine(
      load.server, {"--anon-key", kAnon}, "backend_neighbour",
      [&](const char* engine, talvex::testing::BackendProcess& server) {
        Measure(engine, load, server);
      });
  return 0;
}
