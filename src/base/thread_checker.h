// Thread rules checked in code: which thread may run a function, asserted where it starts.
//
// A class whose methods run on one thread only holds a ThreadChecker, bound to the thread that
// made it (or, once detached, to the first thread that checks it), and checks it at the top of
// each such method:
//
//   class Window {
//    public:
//     void Show() { TALVEX_CHECK_CALLED_ON_VALID_THREAD(thread_); ... }
//    private:
//     TALVEX_THREAD_CHECKER(thread_);
//   };
//
// Where the thread is known some other way (the shell's main thread is the backend's), the
// condition itself is checked: TALVEX_CHECK_ON_THREAD(OnMainThread(), "the main thread").
//
// A failed check ends the process at once (abort, so a core and the sanitizers' reports show the
// caller), after one line on standard error that names the function, the thread it belongs to
// and the thread it ran on. The checks are on in every build but one configured with
// TALVEX_THREAD_CHECKS=OFF (the release build), which defines TALVEX_NO_THREAD_CHECKS: there
// they compile to nothing, the checker members vanish and the conditions are never evaluated.
#pragma once

#include <atomic>
#include <thread>

#if defined(TALVEX_NO_THREAD_CHECKS)
#define TALVEX_THREAD_CHECKS_ON 0
#else
#define TALVEX_THREAD_CHECKS_ON 1
#endif

namespace talvex {

// Remembers one thread and answers whether the caller is on it. Any thread.
class ThreadChecker {
 public:
  ThreadChecker() : bound_(std::this_thread::get_id()) {}
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // True on the bound thread; a detached checker binds to the caller and answers true.
  bool CalledOnValidThread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    if (bound_.compare_exchange_strong(expected, self)) return true;
    return expected == self;
  }
  // The next check binds the checker to its thread (an object made on one thread and handed to
  // the thread that uses it).
  void DetachFromThread() { bound_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> bound_;
};

namespace thread_check {

// Writes "<function> must run on <expected>, but ran on thread <name> (<id>)" to standard error
// and aborts.
[[noreturn]] void Failed(const char* function, const char* expected);

}  // namespace thread_check
}  // namespace talvex

#if TALVEX_THREAD_CHECKS_ON

#define TALVEX_THREAD_CHECKER(name) ::talvex::ThreadChecker name
#define TALVEX_CHECK_CALLED_ON_VALID_THREAD(name) \
  TALVEX_CHECK_ON_THREAD((name).CalledOnValidThread(), "the thread it belongs to")
#define TALVEX_DETACH_FROM_THREAD(name) (name).DetachFromThread()
#define TALVEX_CHECK_ON_THREAD(condition, expected)                                    \
  do {                                                                                 \
    if (!(condition)) ::talvex::thread_check::Failed(__PRETTY_FUNCTION__, (expected)); \
  } while (0)

#else

#define TALVEX_THREAD_CHECKER(name) static_assert(true, "")
#define TALVEX_CHECK_CALLED_ON_VALID_THREAD(name) ((void)0)
#define TALVEX_DETACH_FROM_THREAD(name) ((void)0)
// The condition is compiled (so it cannot rot) but never evaluated.
#define TALVEX_CHECK_ON_THREAD(condition, expected) ((void)sizeof(!(condition)))

#endif
