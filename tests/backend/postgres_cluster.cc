#include "postgres_cluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "base/process.h"
#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> ServerBin() {
  std::error_code error;
  std::optional<fs::path> best;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    if (fs::exists(entry.path() / "bin" / "initdb") && (!best || entry.path() > *best))
      best = entry.path() / "bin";
  }
  return best;
}

// The server runs as a child of a thread of ours that waits for it, and the kernel sends it
// SIGQUIT (PostgreSQL's immediate shutdown) when that thread ends, which it does only with the
// server or with the whole process: a test that crashes, is killed at its time bound or is stopped
// with ctest leaves no server behind. (pg_ctl would start the server in a session of its own,
// which outlives us.)
class Cluster {
 public:
  ~Cluster() { Stop(); }

  Result<void> Start() {
    auto bin = ServerBin();
    if (!bin)
      return Fail("the PostgreSQL server is not installed (no /usr/lib/postgresql/*/bin/initdb)");
    bin_ = *bin;
    try {
      root_ = folder_.emplace("talvex-pg").path();
    } catch (const std::exception&) {
      return Fail("cannot make a folder for the cluster");
    }
    data_ = root_ / "data";
    std::optional<std::pair<uid_t, gid_t>> run_as;
    if (::geteuid() == 0) {
      const passwd* postgres = ::getpwnam("postgres");
      if (postgres == nullptr)
        return Fail("we are root and there is no postgres user to run the cluster as");
      user_ = "postgres";
      run_as = {postgres->pw_uid, postgres->pw_gid};
      if (::chown(root_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
        return Fail("cannot hand the folder to postgres");
    }
    auto init = process::Run(As({(bin_ / "initdb").string(), "-D", data_.string(), "-A", "trust",
                                 "-U", "postgres", "-E", "UTF8", "--no-sync"}));
    if (!init || !init->Succeeded()) {
      return Fail("initdb failed: {}", init ? init->stderr_bytes : init.error().message);
    }
    run_as_ = run_as;
    return Up();
  }

  // An immediate shutdown, then the server again on the same data.
  Result<void> Restart() {
    Stop();
    ended_ = false;
    server_ = 0;
    return Up();
  }

  // Launches the server and waits until it takes connections.
  Result<void> Up() {
    RETURN_IF_ERROR(Launch(run_as_));
    // Up once it takes connections on its socket; a server that ends early (a taken socket, a
    // bad setting) says why in its log.
    const std::string ping = "host=" + root_.string() + " user=postgres dbname=postgres";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::PQping(ping.c_str()) != PQPING_OK) {
      if (Ended() || std::chrono::steady_clock::now() >= deadline) {
        const bool ended = Ended();
        Stop();
        return Fail("the PostgreSQL server {}: {}",
                    ended ? "ended at its start" : "did not start within 60 s", Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Ok();
  }

  Result<std::string> Database(const std::string& name) {
    const std::string admin = Url("postgres");
    PGconn* conn = PQconnectdb(admin.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      return Fail("cannot connect to the test cluster: {}", message);
    }
    const char* values[] = {name.c_str()};
    PGresult* found = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr,
                                   values, nullptr, nullptr, 0);
    const bool exists = PQntuples(found) > 0;
    PQclear(found);
    if (!exists) {
      char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
      PGresult* made = PQexec(conn, ("CREATE DATABASE " + std::string(quoted)).c_str());
      PQfreemem(quoted);
      const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
      PQclear(made);
      if (!ok) {
        PQfinish(conn);
        return Fail("cannot create the database {}", name);
      }
    }
    PQfinish(conn);
    return Url(name);
  }

 private:
  // Starts the server on its own thread, which then waits for it to end.
  Result<void> Launch(std::optional<std::pair<uid_t, gid_t>> run_as) {
    const std::string log = (root_ / "server.log").string();
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return Fail("cannot open {}", log);
    if (run_as && ::fchown(log_fd, run_as->first, run_as->second) != 0) {
      ::close(log_fd);
      return Fail("cannot hand {} to postgres", log);
    }
    // Everything the child needs is made before the fork: between the fork and the exec of a
    // process with threads only async-signal-safe calls are allowed.
    std::vector<std::string> args = {(bin_ / "postgres").string(), "-D", data_.string(), "-c",
                                     "listen_addresses=",          "-c", "fsync=off",    "-c",
                                     "max_connections=200",        "-k", root_.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    keeper_ = std::thread([&, log_fd] {
      const pid_t child = ::fork();
      if (child == 0) {
        // Credentials first: changing them clears the parent-death signal.
        if (run_as && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                       ::syscall(SYS_setgid, run_as->second) != 0 ||
                       ::syscall(SYS_setuid, run_as->first) != 0))
          ::_exit(126);
        if (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent) ::_exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0)
          ::_exit(126);
        // No descriptor of the test (a pipe another child's reader waits on) stays open in the
        // server.
        ::close_range(3, ~0u, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      fork_error_ = errno;
      server_ = child;
      server_.notify_one();
      if (child < 0) return;
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
    });
    server_.wait(0);
    ::close(log_fd);
    if (server_ < 0) {
      keeper_.join();
      return Fail("cannot start the PostgreSQL server: {}", std::strerror(fork_error_));
    }
    return Ok();
  }

  bool Ended() const { return ended_; }

  // Immediate shutdown, as `pg_ctl -m immediate stop`; a server that does not end within 10 s is
  // killed.
  void Stop() {
    if (!keeper_.joinable()) return;
    // The keeper reaps the server only after it has ended, so until ended_ the pid is its own.
    if (!ended_) ::kill(server_, SIGQUIT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended_) ::kill(server_, SIGKILL);
    keeper_.join();
  }

  std::string Log() const {
    std::ifstream in(root_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> As(std::vector<std::string> argv) const {
    if (user_.empty()) return argv;
    argv.insert(argv.begin(), {"runuser", "-u", user_, "--"});
    return argv;
  }
  std::string Url(const std::string& name) const {
    return "postgresql:///" + name + "?host=" + root_.string() + "&user=postgres";
  }

  std::optional<TempDir> folder_;  // removed after the server has ended
  fs::path bin_, root_, data_;
  std::string user_;
  std::optional<std::pair<uid_t, gid_t>> run_as_;
  std::thread keeper_;
  std::atomic<pid_t> server_{0};  // 0 until the keeper has forked, -1 when it could not
  int fork_error_ = 0;
  std::atomic<bool> ended_{false};
};

}  // namespace

bool PostgresServerInstalled() { return ServerBin().has_value(); }

namespace {

std::mutex cluster_mutex;

// The one cluster of this process, started at the first call (under cluster_mutex).
Result<Cluster*> TheCluster() {
  static Cluster* cluster = nullptr;
  static std::optional<Error> failure;
  if (failure) return tl::unexpected(*failure);
  if (cluster == nullptr) {
    static Cluster instance;
    if (auto started = instance.Start(); !started) {
      failure = started.error();
      return tl::unexpected(*failure);
    }
    cluster = &instance;
  }
  return cluster;
}

}  // namespace

Result<std::string> PostgresUrl(const std::string& database) {
  std::lock_guard lock(cluster_mutex);
  ASSIGN_OR_RETURN(Cluster * cluster, TheCluster());
  return cluster->Database(database);
}

Result<void> RestartPostgres() {
  std::lock_guard lock(cluster_mutex);
  ASSIGN_OR_RETURN(Cluster * cluster, TheCluster());
  return cluster->Restart();
}

}  // namespace talvex::testing
