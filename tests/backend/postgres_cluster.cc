#include "postgres_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "base/process.h"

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

class Cluster {
 public:
  ~Cluster() {
    if (started_)
      (void)process::Run(
          As({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "immediate", "stop"}));
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  Result<void> Start() {
    auto bin = ServerBin();
    if (!bin)
      return Fail("the PostgreSQL server is not installed (no /usr/lib/postgresql/*/bin/initdb)");
    bin_ = *bin;
    std::string pattern = (fs::temp_directory_path() / "talvex-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Fail("cannot make a folder for the cluster");
    root_ = pattern;
    data_ = root_ / "data";
    if (::geteuid() == 0) {
      const passwd* postgres = ::getpwnam("postgres");
      if (postgres == nullptr)
        return Fail("we are root and there is no postgres user to run the cluster as");
      user_ = "postgres";
      if (::chown(root_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
        return Fail("cannot hand the folder to postgres");
    }
    auto init = process::Run(As({(bin_ / "initdb").string(), "-D", data_.string(), "-A", "trust",
                                 "-U", "postgres", "-E", "UTF8", "--no-sync"}));
    if (!init || !init->Succeeded()) {
      return Fail("initdb failed: {}", init ? init->stderr_bytes : init.error().message);
    }
    auto start = process::Run(
        As({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-w", "-l",
            (root_ / "server.log").string(), "-o",
            "-c listen_addresses= -c fsync=off -c max_connections=200 -k " + root_.string(),
            "start"}));
    if (!start || !start->Succeeded()) {
      return Fail("the PostgreSQL server did not start: {}",
                  start ? start->stdout_bytes + start->stderr_bytes : start.error().message);
    }
    started_ = true;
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
  std::vector<std::string> As(std::vector<std::string> argv) const {
    if (user_.empty()) return argv;
    argv.insert(argv.begin(), {"runuser", "-u", user_, "--"});
    return argv;
  }
  std::string Url(const std::string& name) const {
    return "postgresql:///" + name + "?host=" + root_.string() + "&user=postgres";
  }

  fs::path bin_, root_, data_;
  std::string user_;
  bool started_ = false;
};

}  // namespace

bool PostgresServerInstalled() { return ServerBin().has_value(); }

Result<std::string> PostgresUrl(const std::string& database) {
  static std::mutex mutex;
  static Cluster* cluster = nullptr;
  static std::optional<Error> failure;
  std::lock_guard lock(mutex);
  if (failure) return tl::unexpected(*failure);
  if (cluster == nullptr) {
    static Cluster instance;
    if (auto started = instance.Start(); !started) {
      failure = started.error();
      return tl::unexpected(*failure);
    }
    cluster = &instance;
  }
  return cluster->Database(database);
}

}  // namespace talvex::testing
