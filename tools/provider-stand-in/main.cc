// provider-stand-in: a GitHub-like OAuth provider on loopback (client "client-id" with secret
// "client-secret", one account). Prints "LISTENING <base address>" once it answers, and ends on
// SIGTERM or SIGINT. The backend's provider settings for it:
//   "authorizeUrl": "<base>/authorize", "tokenUrl": "<base>/token", "userUrl": "<base>/user",
//   "emailsUrl": "<base>/emails"
#include <signal.h>

#include <cstdio>
#include <string>

#include "provider_stand_in.h"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start

  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: provider-stand-in [--email ADDRESS] [--name NAME]\n");
    return 2;
  }
  talvex::testing::ProviderStandIn provider;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--email") {
      provider.email = argv[i + 1];
    } else if (option == "--name") {
      provider.name = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: provider-stand-in [--email ADDRESS] [--name NAME]\n");
      return 2;
    }
  }
  std::printf("LISTENING %s\n", provider.Url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
