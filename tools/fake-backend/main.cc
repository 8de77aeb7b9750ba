// fake-backend: the loopback stand-in for the hosted backend, for tests in other processes.
//
//   fake-backend [--port N]   (N = 0, the default, picks a free port)
//
// Prints "PORT <n>" on standard output once it listens on 127.0.0.1, then serves until it
// receives SIGINT or SIGTERM, or its standard input (when it is a pipe) closes. Scripted through
// /__control/ (see fake_backend.h).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "fake_backend.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-backend [--port N]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  talvex::testing::FakeBackend backend;
  const int bound = backend.Start(port);
  if (bound == 0) {
    std::cerr << "fake-backend: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "PORT " << bound << std::endl;

  // Ends on a signal, or when a parent that feeds our standard input through a pipe closes it.
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
    std::thread stdin_watch([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    stdin_watch.detach();
  }
  int received = 0;
  sigwait(&signals, &received);
  backend.Stop();
  return 0;
}
