// talvex-backend: the account and sync server of Talvex.
//
// Prints "LISTENING <host>:<port>" as its first line on standard output once it accepts
// connections, logs requests (method, path, status) on standard error, and ends cleanly on
// SIGTERM or SIGINT: requests in flight finish, then the storage is closed; requests still
// running after the drain time (30 s) are given up and the process ends.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "backend/options.h"
#include "backend/server.h"
#include "backend/wire.h"
#include "base/paths.h"

namespace {

using namespace talvex;
using namespace talvex::backend;

constexpr std::chrono::seconds kDrainTime{30};

int Die(const std::string& text) {
  std::cerr << "talvex-backend: " << text << "\n";
  return 1;
}

int Confirm(Storage& storage, const std::string& email) {
  auto confirmed = storage.ConfirmUser(NormaliseEmail(email));
  if (!confirmed.has_value()) return Die(confirmed.error().message);
  if (!*confirmed) return Die("no account with that e-mail address");
  std::cout << "confirmed\n";
  return 0;
}

int Serve(const Options& options) {
  const std::filesystem::path data_dir = options.data_dir;
  if (auto made = paths::EnsurePrivateDirectory(data_dir); !made) return Die(made.error().message);
  // The folder holds the secrets and the database: private, also when it was there before.
  if (::chmod(data_dir.c_str(), 0700) != 0)
    return Die("cannot make " + data_dir.string() + " private");
  if (auto ready = InitCrypto(); !ready) return Die(ready.error().message);
  auto storage = OpenStorage(options.database, options.data_dir);
  if (!storage) return Die(storage.error().message);
  if (options.confirm_email) return Confirm(**storage, *options.confirm_email);

  ServerConfig config;
  auto secret = LoadOrCreateSecretFile(data_dir / "jwt.secret", [] { return RandomToken(48); });
  if (!secret) return Die(secret.error().message);
  config.jwt_secret = *secret;
  if (options.anon_key) {
    config.anon_key = *options.anon_key;
  } else {
    const TokenSigner signer(config.jwt_secret);
    auto key = LoadOrCreateSecretFile(data_dir / "anon.key",
                                      [&] { return MakeAnonKey(signer, UnixNow()); });
    if (!key) return Die(key.error().message);
    config.anon_key = *key;
  }
  config.token_lifetime = options.token_lifetime;
  config.require_confirmation = options.require_confirmation;
  config.body_deadline = options.body_deadline;
  if (options.releases_dir) config.releases_dir = *options.releases_dir;
  if (options.oauth_config) {
    auto oauth = LoadOAuthSettings(*options.oauth_config);
    if (!oauth) return Die(oauth.error().message);
    config.oauth = std::move(*oauth);
  }

  auto server = Server::Create(std::move(config), **storage);
  if (!server) return Die(server.error().message);
  auto port = (*server)->Bind(options.host, options.port);
  if (!port) return Die(port.error().message);

  std::mutex ran_mutex;
  std::condition_variable ran_changed;
  bool ran = false;
  std::thread stopper([&] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    int received = 0;
    sigwait(&signals, &received);
    (*server)->Stop();
    // Requests in flight may finish within the drain time; after it the server ends regardless.
    std::unique_lock lock(ran_mutex);
    if (!ran_changed.wait_for(lock, kDrainTime, [&] { return ran; })) {
      std::cerr << "talvex-backend: requests still running after " << kDrainTime.count()
                << " s; ending without them" << std::endl;
      std::_Exit(1);
    }
  });
  const bool v6 = options.host.find(':') != std::string::npos;
  std::cout << "LISTENING " << (v6 ? "[" + options.host + "]" : options.host) << ":" << *port
            << std::endl;
  std::cerr << "talvex-backend: serving on port " << *port << ", data in " << data_dir.string()
            << (options.anon_key ? "" : ", anonymous key in " + (data_dir / "anon.key").string())
            << std::endl;
  (*server)->Run();
  {
    std::lock_guard lock(ran_mutex);
    ran = true;
  }
  ran_changed.notify_all();
  // Run also ends when listening fails; the stopper is then still waiting for its signal. The
  // signal is blocked in every thread, so it only wakes the stopper's sigwait.
  pthread_kill(stopper.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  stopper.join();
  server->reset();
  storage->reset();
  std::cerr << "talvex-backend: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread started from here on inherits the blocked signals; the stopper takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  ::umask(077);  // everything the server writes is its own user's alone

  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "talvex-backend: " << options.error().message << "\n" << kUsage;
    return 2;
  }
  try {
    return Serve(*options);
  } catch (const std::exception& e) {
    return Die(std::string("unexpected failure: ") + e.what());
  }
}
