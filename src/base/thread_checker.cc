#include "base/thread_checker.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace talvex::thread_check {

void Failed(const char* function, const char* expected) {
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  // Plain stdio: the logger may itself be what runs on the wrong thread.
  std::fprintf(stderr,
               "Talvex: thread check failed: %s must run on %s, but ran on thread %s (%ld)\n",
               function, expected, name, static_cast<long>(syscall(SYS_gettid)));
  std::fflush(stderr);
  std::abort();
}

}  // namespace talvex::thread_check
