// talvex-backend against hostile clients on loopback, on SQLite and on PostgreSQL: bodies nested
// without end or far beyond their bounds, slow sockets, bursts of guesses, an address taken
// before its owner signs in through a provider, sign-in links opened in another browser, forged
// log lines, ambiguous body lengths and U+0000 in texts. The server runs as its own process, so
// that its memory is its own and a crash is seen as one. Every loop is bounded in count and time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"
#include "backend/storage.h"
#include "backend_process.h"
#include "base/json.h"
#include "postgres_cluster.h"
#include "provider_stand_in.h"
#include "support/hostile_server.h"
#include "support/temp_dir.h"
#include "sync_rows.h"

namespace talvex::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvex::testing::BackendProcess;
using talvex::testing::HistoryRowsJson;
using talvex::testing::ProviderStandIn;
using talvex::testing::ReturnLink;
using Clock = std::chrono::steady_clock;

constexpr const char* kAnon = "hostile-anon";

// The server under attack: the one built beside this test, or the program TALVEX_HOSTILE_BACKEND
// names (to run the suite against another build of it).
std::string Program() {
  const char* other = std::getenv("TALVEX_HOSTILE_BACKEND");
  return other != nullptr && *other != '\0' ? other : TALVEX_BACKEND;
}

// Polls `done` every 20 ms until it holds or `limit` passes; answers its last value.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A loopback connection from `source` (any 127.x address) to `port`; -1 when it cannot connect.
int Connect(int port, const char* source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends on `fd` until it closes the connection or `limit` passes.
struct Received {
  std::string bytes;
  bool closed = false;
};
Received ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
  Received out;
  const auto until = Clock::now() + limit;
  char chunk[4096];
  while (Clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// One exchange written byte for byte on a fresh connection.
Received Raw(int port, const std::string& request, std::chrono::milliseconds limit = 5s,
             const char* source = "127.0.0.1") {
  const int fd = Connect(port, source);
  if (fd < 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Received out = ReadUntilClosed(fd, limit);
  ::close(fd);
  return out;
}

// POST `body` to `path` on a fresh connection as a careful client sends one: the body goes out
// while the client watches for an answer, and once one comes (a server may refuse a body from
// its head alone and read no further) nothing more is sent. Answers what the server sent until
// it closed the connection.
Received PostWatchingForAnAnswer(int port, const std::string& path, const std::string& token,
                                 const std::string& body, std::chrono::milliseconds limit = 60s) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  const std::string head =
      "POST " + path + " HTTP/1.1\r\nHost: x\r\napikey: " + kAnon + "\r\nAuthorization: Bearer " +
      token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  const auto until = Clock::now() + limit;
  std::size_t sent = 0;  // of head and body together
  const std::size_t total = head.size() + body.size();
  while (sent < total && Clock::now() < until) {
    pollfd entry{fd, POLLIN | POLLOUT, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0) break;  // answered, or gone
    const bool in_head = sent < head.size();
    const char* from = in_head ? head.data() + sent : body.data() + (sent - head.size());
    const std::size_t left = in_head ? head.size() - sent : total - sent;
    const ssize_t n =
        ::send(fd, from, std::min<std::size_t>(left, 64 * 1024), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  Received out = ReadUntilClosed(fd, std::max(left, std::chrono::milliseconds(1)));
  ::close(fd);
  return out;
}

// `[` `depth` times around `inner`, closed again.
std::string Nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct Engine {
  const char* name;
  bool postgres;
};
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class HostileTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().postgres) {
      if (!talvex::testing::PostgresServerInstalled())
        GTEST_SKIP() << "PostgreSQL is not installed here";
      auto url =
          talvex::testing::PostgresUrl("hostile_" + root_.path().filename().string().substr(16));
      ASSERT_TRUE(url) << url.error().message;
      database_ = *url;
    }
    // The server's public address is in its OAuth configuration, so its port is chosen before
    // it starts: a port that was free a moment ago, which another process may take meanwhile.
    // Such a start fails at once, and the next attempt takes another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = talvex::testing::FreePort();
      const fs::path oauth = root_ / "oauth.json";
      std::ofstream(oauth) << DumpJson(Json{{"publicUrl", Url()},
                                            {"providers",
                                             {{"github",
                                               {{"clientId", "client-id"},
                                                {"clientSecret", "client-secret"},
                                                {"authorizeUrl", provider_.Url() + "/authorize"},
                                                {"tokenUrl", provider_.Url() + "/token"},
                                                {"userUrl", provider_.Url() + "/user"},
                                                {"emailsUrl", provider_.Url() + "/emails"}}}}}});
      fs::permissions(oauth, fs::perms::owner_read | fs::perms::owner_write);
      args_ = {"--anon-key",     kAnon,         "--listen", "127.0.0.1:" + std::to_string(port_),
               "--oauth-config", oauth.string()};
      if (!database_.empty()) args_.insert(args_.end(), {"--database", database_});
      server_.emplace(Program(), root_ / "server", args_);
      if (server_->port() == port_) break;
      server_->Stop();
    }
    ASSERT_EQ(server_->port(), port_) << server_->Output();
  }
  // The server again on the same port and data, with `extra` options.
  void Restart(const std::vector<std::string>& extra) {
    server_->Stop();
    std::vector<std::string> args = args_;
    args.insert(args.end(), extra.begin(), extra.end());
    server_.emplace(Program(), root_ / "server", args);
    ASSERT_EQ(server_->port(), port_) << server_->Output();
  }
  void TearDown() override {
    storage_.reset();
    if (server_) server_->Stop();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(60, 0);
    client->set_write_timeout(60, 0);
    return client;
  }
  static httplib::Headers As(const std::string& token) {
    return {{"apikey", kAnon}, {"Authorization", "Bearer " + token}};
  }
  static httplib::Headers Anon() { return As(kAnon); }
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers) {
    return Client()->Post(path.c_str(), headers, body, "application/json");
  }
  Json SignUp(const std::string& email, const std::string& password = "secret-pw") {
    auto res = Post("/functions/v1/auth-signup",
                    DumpJson(Json{{"email", email}, {"password", password}}), Anon());
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? Json::parse(res->body, nullptr, false) : Json();
  }
  static std::string Token(const Json& session) {
    return session["tokens"]["accessToken"].get<std::string>();
  }
  static std::string Id(const Json& session) { return session["user"]["id"].get<std::string>(); }
  // The storage the server writes, opened beside it.
  Storage& Stored() {
    if (!storage_) {
      auto opened = database_.empty() ? OpenSqliteStorage(root_ / "server" / "backend.db")
                                      : OpenPostgresStorage(database_);
      EXPECT_TRUE(opened) << opened.error().message;
      storage_ = std::move(*opened);
    }
    return *storage_;
  }

  // A browser's visit from the authorize page to the provider and back to the callback page,
  // carrying `cookie` there (its own, from the authorize page, when empty).
  struct Visit {
    std::string callback;  // the provider's return link to the server
    std::string cookie;    // what the authorize page set
  };
  Visit BeginSignIn() {
    Visit visit;
    auto authorize =
        Client()->Get("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback");
    if (!authorize || authorize->status != 302) return visit;
    const std::string set = authorize->get_header_value("Set-Cookie");
    visit.cookie = set.substr(0, set.find(';'));
    httplib::Client provider(provider_.Url());
    auto back = provider.Get(
        authorize->get_header_value("Location").substr(provider_.Url().size()).c_str());
    if (back) visit.callback = back->get_header_value("Location").substr(Url().size());
    return visit;
  }
  httplib::Result FinishSignIn(const std::string& callback, const std::string& cookie) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return Client()->Get(callback.c_str(), headers);
  }
  static std::string FragmentKey(const std::string& location, const std::string& key) {
    const auto at = location.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return location.substr(start, location.find('&', start) - start);
  }

  const talvex::testing::TempDir root_{"backend-hostile"};
  std::string database_;
  int port_ = 0;
  std::vector<std::string> args_;
  ProviderStandIn provider_;
  std::optional<BackendProcess> server_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(HostileTest, DeeplyNestedBodiesAreRefusedAndTheServerStaysUp) {
  const std::string token = Token(SignUp("ann@example.com"));
  const std::string deep = Nested(100000);
  struct Case {
    const char* path;
    std::string body;
    bool account;
  } cases[] = {
      {"/functions/v1/sync-settings", R"({"autoStart":true,"x":)" + Nested(30000) + "}", true},
      {"/functions/v1/sync-transcriptions", R"([{"x":)" + deep + "}]", true},
      {"/functions/v1/sync-daily-stats", R"([{"x":)" + deep + "}]", true},
      {"/functions/v1/sync-settings", Nested(5000), true},
      {"/functions/v1/auth-login",
       R"({"email":"ann@example.com","password":"x","y":)" + Nested(8000) + "}", false},
  };
  for (const auto& c : cases) {
    auto res = Post(c.path, c.body, c.account ? As(token) : Anon());
    ASSERT_TRUE(res) << c.path << ": no answer; the server "
                     << (server_->Running() ? "runs" : "died");
    EXPECT_EQ(res->status, 400) << c.path;
    EXPECT_LT(res->body.size(), 120u) << c.path << ": a short reason";
  }
  EXPECT_TRUE(server_->Running());
  auto fine = Post("/functions/v1/sync-settings", R"({"autoStart":true,"x":[[[1]]]})", As(token));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << "moderate nesting is still taken";
}

TEST_P(HostileTest, PeakMemoryStaysNearTheBodyLimitAndIsGivenBack) {
  const std::string token = Token(SignUp("ann@example.com"));
  std::string flood = "[";
  for (std::size_t i = 0; flood.size() < (60u << 20); ++i) flood += i == 0 ? "{}" : ",{}";
  flood += "]";
  const std::string at_limit = flood.substr(0, (4u << 20) - 1) + "]";

  server_->ResetPeakMemory();
  const long before = server_->StatusKb("VmHWM");
  std::vector<std::thread> pushes;
  pushes.reserve(4);
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i) {
    pushes.emplace_back([&] {
      // The server answers from the head and closes after a short linger; a client that sends
      // all 60 MB before it reads would lose that answer to the close on a busy machine.
      const Received got =
          PostWatchingForAnAnswer(port_, "/functions/v1/sync-daily-stats", token, flood);
      if (got.bytes.rfind("HTTP/1.1 413", 0) == 0) ++refused;
    });
  }
  for (auto& push : pushes) push.join();
  EXPECT_EQ(refused.load(), 4) << "a body beyond the route's bound is refused before it is read";
  auto limit = Post("/functions/v1/sync-daily-stats", at_limit, As(token));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->status, 400) << limit->body;
  const long growth_kb = server_->StatusKb("VmHWM") - before;
  std::printf("[ figure ] peak growth for four 60 MB and one 4 MB daily-stats body: %ld kB\n",
              growth_kb);
  EXPECT_LT(growth_kb, 64 * 1024) << "within a small multiple of the 4 MB bound";

  // A large history push: its heap goes back to the system afterwards.
  const long resident = server_->StatusKb("VmRSS");
  auto big = Post("/functions/v1/sync-transcriptions",
                  HistoryRowsJson(60000, std::string(300, 'w')), As(token));
  ASSERT_TRUE(big);
  ASSERT_EQ(big->status, 200) << big->body.substr(0, 200);
  long after = 0;
  EXPECT_TRUE(
      Eventually([&] { return (after = server_->StatusKb("VmRSS")) - resident < 48L * 1024; }, 10s))
      << "resident " << resident << " kB before, " << after << " kB after a "
      << (60000 * 0.5) / 1024 << " MB push";
}

// The descriptors the server holds open.
long OpenDescriptors(int pid) {
  std::error_code error;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  return std::distance(it, fs::directory_iterator());
}

TEST_P(HostileTest, SlowClientsDoNotStopOthersAndMeetADeadline) {
  constexpr int kSlow = 40;
  (void)Client()->Get("/auth/v1/user", Anon());  // what the server opens at its first request
  const long resting = OpenDescriptors(server_->pid());
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Each sends its request head one byte at a time, a byte a second, for as long as the probes
  // run. The first byte goes out before any probe, so that every slow socket has begun a request
  // (an idle one would be closed without an answer) however late the trickling thread starts.
  const std::string head = "GET /auth/v1/user HTTP/1.1\r\nHost: x\r\nX-Padding: ";
  for (int fd : slow) ASSERT_EQ(::send(fd, head.data(), 1, MSG_NOSIGNAL), 1);
  std::atomic<bool> probing{true};
  std::thread trickle([&] {
    for (std::size_t at = 1; probing && at < 30; ++at) {
      for (int wait = 0; probing && wait < 50; ++wait) std::this_thread::sleep_for(20ms);
      if (!probing) break;
      for (int fd : slow) (void)::send(fd, &head[at % head.size()], 1, MSG_NOSIGNAL);
    }
  });
  int served = 0;
  for (int i = 0; i < 4; ++i) {
    auto client = Client();
    client->set_read_timeout(5, 0);
    auto res = client->Get("/auth/v1/user", Anon());
    if (res && res->status == 401) ++served;
  }
  probing = false;
  trickle.join();
  std::printf("[ figure ] probes served under %d slow sockets: %d of 4\n", kSlow, served);
  EXPECT_EQ(served, 4);
  // The slow ones are answered and closed once their head deadline has passed, sending or not.
  int closed = 0;
  for (int fd : slow) {
    const Received got = ReadUntilClosed(fd, 15s);
    if (got.closed && got.bytes.rfind("HTTP/1.1 408", 0) == 0) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, kSlow);
  long held = 0;
  EXPECT_TRUE(Eventually([&] { return (held = OpenDescriptors(server_->pid())) <= resting; }, 10s))
      << "the server still holds " << held << " descriptors, " << resting << " before";
}

// Bodies sent a byte a second, which no idle time-out ends: each is cut off at its route's
// deadline (10 s for small bodies; the server's bound, here 3 s, for a history push), answered
// 408 and closed, and a body that arrives in time is still taken.
TEST_P(HostileTest, TrickledBodiesMeetADeadline) {
  const std::string token = Token(SignUp("ann@example.com"));
  struct Case {
    const char* what;
    std::string path;
    bool signed_in;
    std::chrono::seconds deadline;
  };
  auto trickle = [&](const std::vector<Case>& cases) {
    const auto start = Clock::now();
    std::vector<int> fds;
    for (const Case& c : cases) {
      const int fd = Connect(port_);
      EXPECT_GE(fd, 0);
      const std::string head =
          "POST " + c.path + " HTTP/1.1\r\nHost: x\r\napikey: " + kAnon +
          (c.signed_in ? "\r\nAuthorization: Bearer " + token : std::string()) +
          "\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{";
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      for (int second = 0; sending && second < 30; ++second) {
        for (int fd : fds) (void)::send(fd, " ", 1, MSG_NOSIGNAL);
        for (int wait = 0; sending && wait < 50; ++wait) std::this_thread::sleep_for(20ms);
      }
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
          start + cases[i].deadline + 8s - Clock::now());
      const Received got = ReadUntilClosed(fds[i], limit);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      EXPECT_EQ(got.bytes.rfind("HTTP/1.1 408", 0), 0u)
          << cases[i].what << ": " << got.bytes.substr(0, 80);
      EXPECT_TRUE(got.closed) << cases[i].what;
      EXPECT_GE(took, cases[i].deadline) << cases[i].what;
      std::printf("[ figure ] %s trickled a byte a second: answered after %lld ms\n", cases[i].what,
                  static_cast<long long>(took.count()));
    }
    sending = false;
    sender.join();
    for (int fd : fds) ::close(fd);
  };
  trickle({{"sign-in", "/functions/v1/auth-login", false, 10s},
           {"settings push", "/functions/v1/sync-settings", true, 10s}});

  ASSERT_NO_FATAL_FAILURE(Restart({"--body-deadline-seconds", "3"}));
  trickle({{"history push", "/functions/v1/sync-transcriptions", true, 3s}});
  auto pushed = Post("/functions/v1/sync-transcriptions",
                     HistoryRowsJson(2000, std::string(300, 'w')), As(token));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 200) << "a body sent at once is taken";
}

TEST_P(HostileTest, ABurstOfGuessesGetsNoMoreThanTheLimitVerifiedAndTheOwnerStillSignsIn) {
  SignUp("ann@example.com", "right-password");
  constexpr int kGuesses = 64;
  std::vector<int> status(kGuesses, 0);
  std::vector<std::thread> guessers;
  guessers.reserve(kGuesses);
  for (int i = 0; i < kGuesses; ++i) {
    guessers.emplace_back([&, i] {
      // Every guess is wrong: a right one among the first taken would succeed and forget the
      // client's failures, and whether it is among them is the scheduler's choice.
      const std::string password = "guess-" + std::to_string(i);
      auto res = Post("/functions/v1/auth-login",
                      DumpJson(Json{{"email", "ann@example.com"}, {"password", password}}), Anon());
      status[static_cast<std::size_t>(i)] = res ? res->status : -1;
    });
  }
  for (auto& guesser : guessers) guesser.join();
  const auto verified =
      std::count_if(status.begin(), status.end(), [](int s) { return s == 400 || s == 200; });
  const auto refused = std::count(status.begin(), status.end(), 429);
  std::printf("[ figure ] guesses verified in a burst of %d: %ld (refused %ld)\n", kGuesses,
              static_cast<long>(verified), static_cast<long>(refused));
  EXPECT_LE(verified, 5);
  EXPECT_EQ(verified + refused, kGuesses);

  // The owner, from another client, signs in all the same; the guesser stays refused.
  const std::string login = R"({"email":"ann@example.com","password":"right-password"})";
  const std::string request =
      "POST /functions/v1/auth-login HTTP/1.1\r\nHost: x\r\napikey: " + std::string(kAnon) +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
      std::to_string(login.size()) + "\r\n\r\n" + login;
  const Received owner = Raw(port_, request, 10s, "127.0.0.2");
  EXPECT_EQ(owner.bytes.rfind("HTTP/1.1 200", 0), 0u) << owner.bytes.substr(0, 200);
  EXPECT_EQ(Post("/functions/v1/auth-login", login, Anon())->status, 429);
}

TEST_P(HostileTest, AProviderSignInTakesOverAnAddressNobodyConfirmed) {
  Json squatter = SignUp("ann@example.com", "squatter-pw");
  ASSERT_EQ(
      Post("/functions/v1/sync-transcriptions", HistoryRowsJson(3, "planted "), As(Token(squatter)))
          ->status,
      200);

  const Visit visit = BeginSignIn();
  auto callback = FinishSignIn(visit.callback, visit.cookie);
  ASSERT_TRUE(callback);
  ASSERT_EQ(callback->status, 200) << callback->body;
  const std::string owner_token = FragmentKey(ReturnLink(callback->body), "access_token");
  auto owner = Client()->Get("/auth/v1/user", As(owner_token));
  ASSERT_EQ(owner->status, 200);
  const std::string owner_id = Json::parse(owner->body)["id"];
  EXPECT_NE(owner_id, Id(squatter)) << "a fresh account, not the squatter's";
  EXPECT_TRUE(Stored().Transcriptions(owner_id)->empty()) << "none of the squatter's rows";

  auto password = Post("/functions/v1/auth-login",
                       R"({"email":"ann@example.com","password":"squatter-pw"})", Anon());
  EXPECT_EQ(password->status, 400) << "the unconfirmed password signs in no more";
  EXPECT_EQ(Post("/functions/v1/sync-transcriptions", HistoryRowsJson(1, "overwrite "),
                 As(Token(squatter)))
                ->status,
            401)
      << "nor do its sessions";
  EXPECT_TRUE(Stored().Transcriptions(owner_id)->empty());

  // The owner signs in again through the provider: the same account.
  const Visit again = BeginSignIn();
  auto second = FinishSignIn(again.callback, again.cookie);
  EXPECT_EQ(Json::parse(Client()
                            ->Get("/auth/v1/user",
                                  As(FragmentKey(ReturnLink(second->body), "access_token")))
                            ->body)["id"],
            owner_id);
}

TEST_P(HostileTest, ASignInLinkFinishesOnlyInTheBrowserThatBeganIt) {
  const Visit attacker = BeginSignIn();
  ASSERT_FALSE(attacker.callback.empty());
  ASSERT_FALSE(attacker.cookie.empty());
  const Visit victim = BeginSignIn();  // the victim's own pending sign-in, with its own cookie
  for (const std::string& cookie : {std::string(), victim.cookie}) {
    auto res = FinishSignIn(attacker.callback, cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << "with cookie '" << cookie << "'";
    EXPECT_EQ(ReturnLink(res->body), "");
    EXPECT_NE(res->body.find("another browser"), std::string::npos);
  }
  auto own = FinishSignIn(attacker.callback, attacker.cookie);
  EXPECT_EQ(own->status, 200) << "the browser that began it finishes it";
  EXPECT_NE(ReturnLink(own->body), "");
}

TEST_P(HostileTest, SignInsBegunByOneClientAreBounded) {
  int redirected = 0;
  for (int i = 0; i < 30; ++i) {
    auto res =
        Client()->Get("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback");
    if (res && res->status == 302) ++redirected;
  }
  EXPECT_EQ(redirected, 30);
  auto over =
      Client()->Get("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback");
  EXPECT_EQ(over->status, 429);
  EXPECT_EQ(over->get_header_value("Location"), "");
}

TEST_P(HostileTest, OutsideTextCannotForgeALogLine) {
  auto res = Client()->Get("/auth/v1/user%0aGET%20/forged%20200%0d", Anon());
  ASSERT_TRUE(res);
  EXPECT_TRUE(Eventually(
      [&] { return server_->Output().find("\\x0aGET /forged 200\\x0d") != std::string::npos; }, 5s))
      << server_->Output();
  std::istringstream lines(server_->Output());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("GET /forged", 0), 0u) << line;
  }
}

TEST_P(HostileTest, AmbiguousBodyLengthsAreRefusedAndARefusedBodyIsNeverARequest) {
  const std::string body = R"({"email":"ann@example.com","password":"secret-pw"})";
  const std::string head =
      "POST /functions/v1/auth-login HTTP/1.1\r\nHost: x\r\napikey: " + std::string(kAnon) + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"two lengths", head + length + "Content-Length: 5\r\n\r\n" + body},
      {"the same length twice", head + length + length + "\r\n" + body},
      {"chunked and a length", head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + body},
      {"an encoding other than chunked",
       head + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"},
      {"a length that is not a number", head + "Content-Length: 5x\r\n\r\n" + body},
  };
  for (const auto& c : cases) {
    const Received got = Raw(port_, c.request);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 400", 0), 0u) << c.what << ": " << got.bytes.substr(0, 80);
    EXPECT_TRUE(got.closed) << c.what;
  }
  // A request refused before its body is read: the body is not served as a request of its own.
  const std::string hidden = "GET /hidden-request HTTP/1.1\r\nHost: x\r\n\r\n";
  const Received refused =
      Raw(port_, "POST /functions/v1/sync-settings HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
  EXPECT_EQ(refused.bytes.rfind("HTTP/1.1 401", 0), 0u) << refused.bytes.substr(0, 80);
  EXPECT_EQ(refused.bytes.find("HTTP/1.1 404"), std::string::npos) << refused.bytes;
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(Eventually(
      [&] {
        return server_->Output().find("/functions/v1/sync-settings 401") != std::string::npos;
      },
      5s));
  EXPECT_EQ(server_->Output().find("/hidden-request"), std::string::npos);
}

TEST_P(HostileTest, NulInTextsBecomesTheReplacementCharacterOnEveryEngine) {
  Json session = SignUp("ann@example.com");
  const std::string token = Token(session);
  Json rows = Json::parse(HistoryRowsJson(3, "row "));
  rows[1]["text"] = std::string("a\0b", 3);
  rows[2]["activeWindowTitle"] = std::string("\0", 1);
  auto pushed = Post("/functions/v1/sync-transcriptions", DumpJson(rows), As(token));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 200) << pushed->body;
  auto stored = *Stored().Transcriptions(Id(session));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].text,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(stored[2].active_window_title, "\xEF\xBF\xBD");
  EXPECT_EQ(
      Post("/functions/v1/sync-transcriptions", HistoryRowsJson(4, "next "), As(token))->status,
      200)
      << "the user's sync goes on";
  EXPECT_EQ(Stored().Transcriptions(Id(session))->size(), 4u);

  const std::string name = std::string("Ann\0Smith", 9);
  auto put = Client()->Put("/auth/v1/user", As(token), DumpJson(Json{{"data", {{"name", name}}}}),
                           "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(Json::parse(put->body)["user_metadata"]["name"], "Ann\xEF\xBF\xBDSmith")
      << "the answer is what was stored";
  EXPECT_EQ((*Stored().FindUserById(Id(session)))->name, "Ann\xEF\xBF\xBDSmith");

  auto profile = Client()->Patch(("/rest/v1/profiles?id=eq." + Id(session)).c_str(), As(token),
                                 DumpJson(Json{{"name", name}}), "application/json");
  ASSERT_EQ(profile->status, 204);
  EXPECT_EQ(*Stored().ProfileName(Id(session)), "Ann\xEF\xBF\xBDSmith");
}

// A request head for `path` with the key, `token` as bearer (none when empty) and a body of
// `length` bytes to come.
std::string PostHead(const std::string& path, const std::string& token, std::size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\napikey: " + kAnon +
         (token.empty() ? std::string() : "\r\nAuthorization: Bearer " + token) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// Connections that send their request's head and then its body a byte a second, for as long as
// they live; closed at the end.
class Tricklers {
 public:
  Tricklers() = default;
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;
  ~Tricklers() {
    sending_ = false;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  // From `source`: `head`, then the body's first byte.
  bool Add(int port, const char* source, const std::string& head) {
    const int fd = Connect(port, source);
    if (fd < 0) return false;
    fds_.push_back(fd);
    const std::string start = head + "[";
    return ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(start.size());
  }
  void Start() {
    thread_ = std::thread([this] {
      for (int second = 0; sending_ && second < 120; ++second) {
        for (int wait = 0; sending_ && wait < 50; ++wait) std::this_thread::sleep_for(20ms);
        for (int fd : fds_) (void)::send(fd, " ", 1, MSG_NOSIGNAL);
      }
    });
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> sending_{true};
  std::thread thread_;
};

// Probes of an account's record for `span` (at least `count` of them), one after another: the
// slowest answer's time, or a negative value when one was not answered 200.
double SlowestProbe(int port, const std::string& token, std::chrono::milliseconds span,
                    int count = 5) {
  double slowest = 0;
  const auto until = Clock::now() + span;
  for (int i = 0; i < count || Clock::now() < until; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto start = Clock::now();
    auto res =
        client.Get("/auth/v1/user", {{"apikey", kAnon}, {"Authorization", "Bearer " + token}});
    if (!res || res->status != 200) return -1;
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return slowest;
}

TEST_P(HostileTest, ATextBeyondItsBoundRefusesItsRowAndTheOthersAreStored) {
  Json session = SignUp("ann@example.com");
  Json rows = Json::parse(HistoryRowsJson(4, "row "));
  rows[1]["text"] = std::string(64 * 1024 + 1, 'x');
  rows[2]["activeWindowTitle"] = std::string(1 << 20, 't');
  rows[3]["text"] = std::string(64 * 1024, 'y');  // at the bound
  auto pushed = Post("/functions/v1/sync-transcriptions", DumpJson(rows), As(Token(session)));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 413) << pushed->body.substr(0, 200);
  EXPECT_EQ(pushed->body,
            "rows 1, 2: a text of a transcription holds at most 64 KB; the other rows of the push "
            "were stored");
  auto stored = *Stored().Transcriptions(Id(session));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].client_id, 1);
  EXPECT_EQ(stored[1].text.size(), 64u * 1024);
}

// Bodies trickled in a byte a second from other addresses: 32 history pushes of 500 KB and 32
// sign-ins, then two pushes of 10 MB. None holds a worker or a slot for large bodies while it
// comes, so another client's reads answer within a second, its large push is taken, and the
// server ends on SIGTERM at once.
TEST_P(HostileTest, TrickledBodiesHoldNoWorkerAndNoLargeBodySlot) {
  const std::string token = Token(SignUp("ann@example.com"));
  const std::string other = Token(SignUp("eve@example.com"));
  {
    Tricklers tricklers;
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                             "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(tricklers.Add(port_, sources[i % 4],
                                PostHead("/functions/v1/sync-transcriptions", other, 500000)));
      ASSERT_TRUE(
          tricklers.Add(port_, sources[4 + i % 4], PostHead("/functions/v1/auth-login", "", 400)));
    }
    tricklers.Start();
    const double slowest = SlowestProbe(port_, token, 3s);
    std::printf(
        "[ figure ] slowest of the probes under 32 trickled pushes and 32 sign-ins: %.3f s\n",
        slowest);
    EXPECT_GE(slowest, 0) << "every probe answered";
    EXPECT_LT(slowest, 1.0);
  }
  Tricklers large;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(large.Add(port_, "127.0.0.2",
                          PostHead("/functions/v1/sync-transcriptions", other, 10u << 20)));
  }
  large.Start();
  const double slowest = SlowestProbe(port_, token, 1s);
  const std::string body = HistoryRowsJson(5000, std::string(300, 'w'));
  const auto start = Clock::now();
  auto pushed = Post("/functions/v1/sync-transcriptions", body, As(token));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "[ figure ] under 2 trickled 10 MB bodies: slowest probe %.3f s, a %.1f MB push "
      "%.3f s (%d)\n",
      slowest, static_cast<double>(body.size()) / (1 << 20), took, pushed ? pushed->status : -1);
  EXPECT_GE(slowest, 0);
  EXPECT_LT(slowest, 1.0);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 200) << pushed->body;
  EXPECT_LT(took, 5.0);

  // Bodies still coming hold up no SIGTERM.
  const auto stopping = Clock::now();
  const auto code = server_->Stop();
  std::printf("[ figure ] SIGTERM under 2 trickled bodies: ended after %.3f s\n",
              std::chrono::duration<double>(Clock::now() - stopping).count());
  EXPECT_EQ(code, 0) << "ended by itself within 10 s";
}

// Idle connections, 300 from one address and 250 from each of 16 others (4,300 together): the
// oldest idle ones are closed to make room, and other clients are served within a second.
TEST_P(HostileTest, IdleConnectionsAreBoundedAndOthersAreServed) {
  const std::string token = Token(SignUp("ann@example.com"));
  std::vector<int> idle;
  std::vector<std::string> sources;
  for (int i = 2; i <= 18; ++i) sources.push_back("127.0.1." + std::to_string(i));
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (int i = 0; i < (s == 0 ? 300 : 250); ++i) {
      const int fd = Connect(port_, sources[s].c_str());
      ASSERT_GE(fd, 0) << "connection " << idle.size();
      idle.push_back(fd);
    }
  }
  const double slowest = SlowestProbe(port_, token, 2s);
  // Connections the server closed: their read end sees the close.
  int closed = 0;
  for (int fd : idle) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0) ++closed;
    ::close(fd);
  }
  std::printf("[ figure ] %zu idle connections: slowest probe %.3f s, %d closed by the server\n",
              idle.size(), slowest, closed);
  EXPECT_GE(slowest, 0) << "every probe answered";
  EXPECT_LT(slowest, 1.0);
  EXPECT_GE(closed, static_cast<int>(idle.size()) - 4096) << "no more than 4096 kept";
}

TEST_P(HostileTest, AnAddressWithAControlCharacterIsRefusedAndNamesNoAccount) {
  SignUp("ann@example.com", "right-password");
  const std::string refusal = "Unable to validate email address: invalid format";
  for (const std::string& email :
       {std::string("ann@example.com\0x", 17), std::string("ann@example.com\x01", 16),
        std::string("ann\x7f@example.com"), std::string("ann@example.com\xc2\x85")}) {
    auto up = Post("/functions/v1/auth-signup",
                   DumpJson(Json{{"email", email}, {"password", "secret-pw"}}), Anon());
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 400);
    EXPECT_EQ(up->body, refusal);
  }
  // Guesses through spellings of the address with U+0000 and a suffix: none is checked, and the
  // right password through one does not sign in.
  int verified = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string email = std::string("ann@example.com\0", 16) + std::to_string(i);
    auto res =
        Post("/functions/v1/auth-login",
             DumpJson(Json{{"email", email}, {"password", i == 29 ? "right-password" : "guess"}}),
             Anon());
    ASSERT_TRUE(res);
    if (res->body != refusal) ++verified;
  }
  std::printf("[ figure ] guesses verified through U+0000 spellings: %d of 30\n", verified);
  EXPECT_EQ(verified, 0);
  auto own = Post("/functions/v1/auth-login",
                  R"({"email":"ann@example.com","password":"right-password"})", Anon());
  EXPECT_EQ(own->status, 200) << "the address itself is not held up";
}

// Five wrong guesses from each of 64 addresses at once: the account's own count slows all of them
// down together, and its owner, from an address of its own, still signs in.
TEST_P(HostileTest, GuessesFromManyAddressesAreBoundedPerAccount) {
  SignUp("ann@example.com", "right-password");
  const std::string login = "/functions/v1/auth-login";
  std::atomic<int> verified{0};
  std::atomic<int> refused{0};
  const auto start = Clock::now();
  std::vector<std::thread> guessers;
  for (int a = 0; a < 64; ++a) {
    guessers.emplace_back([&, a] {
      const std::string source = "127.0.2." + std::to_string(a + 2);
      for (int i = 0; i < 5; ++i) {
        const std::string body = DumpJson(
            Json{{"email", "ann@example.com"}, {"password", "guess-" + std::to_string(i)}});
        const Received got =
            Raw(port_, PostHead(login, "", body.size()) + body, 30s, source.c_str());
        if (got.bytes.rfind("HTTP/1.1 400", 0) == 0) ++verified;
        if (got.bytes.rfind("HTTP/1.1 429", 0) == 0) ++refused;
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[ figure ] 320 guesses from 64 addresses in %.2f s: %d verified, %d refused\n", took,
              verified.load(), refused.load());
  EXPECT_EQ(verified + refused, 320);
  EXPECT_LE(verified, 10 + static_cast<int>(took / 3) + 1);

  const std::string right = R"({"email":"ann@example.com","password":"right-password"})";
  std::string answer;
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string request = PostHead(login, "", right.size());
        answer =
            Raw(port_, request.substr(0, request.size() - 2) + "Connection: close\r\n\r\n" + right,
                10s, "127.0.3.1")
                .bytes;
        return answer.rfind("HTTP/1.1 200", 0) == 0;
      },
      10s))
      << answer.substr(0, 200);
}

TEST_P(HostileTest, ReleaseFilesAreStreamedWithABoundOnDownloadsAtOnce) {
  const fs::path releases = root_ / "releases";
  fs::create_directories(releases);
  std::string package(50u << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(releases / "talvex.tar.gz", std::ios::binary) << package;
  ASSERT_NO_FATAL_FAILURE(Restart({"--releases", releases.string()}));
  server_->ResetPeakMemory();
  const long before = server_->StatusKb("VmHWM");
  std::atomic<int> whole{0};
  std::atomic<int> busy{0};
  std::vector<std::thread> downloads;
  for (int i = 0; i < 32; ++i) {
    downloads.emplace_back([&] {
      auto client = Client();
      auto res = client->Get("/storage/v1/object/public/releases/talvex.tar.gz");
      if (res && res->status == 200 && res->body == package) ++whole;
      if (res && res->status == 503) ++busy;
    });
  }
  for (auto& download : downloads) download.join();
  const long growth_kb = server_->StatusKb("VmHWM") - before;
  std::printf(
      "[ figure ] 32 downloads of a 50 MB package: %d whole, %d refused busy, peak +%ld kB\n",
      whole.load(), busy.load(), growth_kb);
  EXPECT_GE(whole, 8);
  EXPECT_EQ(whole + busy, 32);
  if (talvex::testing::kPeakMemoryIsMeaningful) {
    EXPECT_LT(growth_kb, 32 * 1024);
  }
}

// A request answered 200 whose body holds another request: one answer, and the body is never
// served, on a method that takes no body as on one that does.
TEST_P(HostileTest, ABodyOnAnyMethodIsNeverASecondRequest) {
  const std::string token = Token(SignUp("ann@example.com"));
  const std::string hidden = "GET /hidden-request HTTP/1.1\r\nHost: x\r\n\r\n";
  int answers = 0;
  for (const char* method : {"GET", "HEAD", "DELETE", "OPTIONS"}) {
    const Received got =
        Raw(port_,
            std::string(method) + " /auth/v1/user HTTP/1.1\r\nHost: x\r\napikey: " + kAnon +
                "\r\nAuthorization: Bearer " + token +
                "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
            1500ms);
    int here = 0;
    for (auto at = got.bytes.find("HTTP/1.1 "); at != std::string::npos;
         at = got.bytes.find("HTTP/1.1 ", at + 1))
      ++here;
    EXPECT_EQ(here, 1) << method << ": " << got.bytes.substr(0, 300);
    answers += here;
  }
  std::printf("[ figure ] answers to 4 requests with a body holding another: %d\n", answers);
  EXPECT_FALSE(Eventually(
      [&] { return server_->Output().find("/hidden-request") != std::string::npos; }, 500ms));
}

TEST_P(HostileTest, LenientHeadsAreRefusedAndClosed) {
  SignUp("ann@example.com", "right-password");
  const std::string body = R"({"email":"ann@example.com","password":"right-password"})";
  const std::string line = "POST /functions/v1/auth-login HTTP/1.1\r\n";
  const std::string key = std::string("apikey: ") + kAnon + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a space before the colon", line + "Host: x\r\n" + key +
                                       "Transfer-Encoding : chunked\r\n\r\n" + size + "\r\n" +
                                       body + "\r\n0\r\n\r\n"},
      {"a folded Transfer-Encoding beside a length",
       line + "Host: x\r\n" + key + length + "X-Note: a\r\n Transfer-Encoding: chunked\r\n\r\n" +
           body},
      {"a chunk size with a sign", line + "Host: x\r\n" + key +
                                       "Transfer-Encoding: chunked\r\n\r\n+" + size + "\r\n" +
                                       body + "\r\n0\r\n\r\n"},
      {"chunk lines ending in a bare LF", line + "Host: x\r\n" + key +
                                              "Transfer-Encoding: chunked\r\n\r\n" + size + "\n" +
                                              body + "\n0\n\n"},
      {"no Host", line + key + length + "\r\n" + body},
      {"two Host headers", line + "Host: x\r\nHost: y\r\n" + key + length + "\r\n" + body},
      {"NUL in a header name",
       line + "Host: x\r\n" + key + std::string("X-A\0B: 1\r\n", 10) + length + "\r\n" + body},
      {"a head ending in bare LFs",
       "POST /functions/v1/auth-login HTTP/1.1\nHost: x\n" + std::string("apikey: ") + kAnon +
           "\n" + "Content-Length: " + std::to_string(body.size()) + "\n\n" + body},
  };
  for (const auto& c : cases) {
    const Received got = Raw(port_, c.request);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 400", 0), 0u) << c.what << ": " << got.bytes.substr(0, 120);
    EXPECT_TRUE(got.closed) << c.what;
  }
  // The same sign-in, well formed, chunked: taken.
  const Received fine = Raw(port_, line + "Host: x\r\n" + key +
                                       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                       size + "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(fine.bytes.rfind("HTTP/1.1 200", 0), 0u) << fine.bytes.substr(0, 200);
}

TEST_P(HostileTest, ARestartOfTheDatabaseCostsNoRequest) {
  if (!GetParam().postgres) GTEST_SKIP() << "only a database server restarts";
  Json session = SignUp("ann@example.com");
  // Every pooled connection is used once before the restart, so that each is found broken after.
  std::vector<std::thread> warm;
  for (int i = 0; i < 16; ++i) {
    warm.emplace_back([&] { (void)Client()->Get("/auth/v1/user", As(Token(session))); });
  }
  for (auto& thread : warm) thread.join();
  ASSERT_TRUE(talvex::testing::RestartPostgres());
  int failed = 0;
  for (int i = 0; i < 24; ++i) {
    auto res = i % 2 == 0 ? Client()->Get("/auth/v1/user", As(Token(session)))
                          : Post("/functions/v1/sync-transcriptions", HistoryRowsJson(3, "after "),
                                 As(Token(session)));
    if (!res || res->status != 200) {
      ++failed;
      ADD_FAILURE() << "request " << i << ": " << (res ? res->body : "no answer");
    }
  }
  std::printf("[ figure ] requests failed after a database restart: %d of 24\n", failed);
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileTest,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(BackendFiles, TheDatabaseAndItsFolderArePrivate) {
  const talvex::testing::TempDir root("backend-files");
  const fs::path data = root / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0755));
  const fs::path outside = root / "elsewhere.db";
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--anon-key", kAnon},
        {"--anon-key", kAnon, "--database", "sqlite:" + outside.string()}}) {
    BackendProcess server(TALVEX_BACKEND, data, extra);
    ASSERT_GT(server.port(), 0) << server.Output();
    httplib::Client client("127.0.0.1", server.port());
    auto res =
        client.Post("/functions/v1/auth-signup", {{"apikey", kAnon}},
                    R"({"email":"ann@example.com","password":"secret-pw"})", "application/json");
    ASSERT_TRUE(res);
    const fs::path db = extra.size() > 2 ? outside : data / "backend.db";
    EXPECT_EQ(ModeOf(data), 0700u);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      const fs::path file = db.string() + suffix;
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
    server.Stop();
  }
  // A database found with wider rights is made private.
  fs::permissions(outside, fs::perms(0644));
  BackendProcess again(TALVEX_BACKEND, data,
                       {"--anon-key", kAnon, "--database", "sqlite:" + outside.string()});
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(ModeOf(outside), 0600u);
  again.Stop();
}

}  // namespace
}  // namespace talvex::backend
