// The thread checks: a checker answers for the thread it is bound to, a detached one binds to the
// next thread that asks, and a failed check ends the process naming the function.
#include "base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvex {
namespace {

// Asks the checker from a new thread and returns its answer. The join comes before the read, so
// valid is written and read without a race.
bool CheckedOn(const ThreadChecker& checker) {
  bool valid = false;
  std::thread([&] { valid = checker.CalledOnValidThread(); }).join();
  return valid;
}

TEST(ThreadCheckerTest, AnswersForTheThreadItIsBoundTo) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  EXPECT_FALSE(CheckedOn(checker));
  // The refused question from the other thread has not rebound the checker.
  EXPECT_TRUE(checker.CalledOnValidThread());
}

TEST(ThreadCheckerTest, ADetachedCheckerBindsToTheNextThreadThatAsks) {
  ThreadChecker checker;
  checker.DetachFromThread();
  std::thread([&] {
    EXPECT_TRUE(checker.CalledOnValidThread());
    // Asking twice shows that the first question bound the checker to this thread, which is why
    // the creating thread is refused after the join.
    EXPECT_TRUE(checker.CalledOnValidThread());
  }).join();
  EXPECT_FALSE(checker.CalledOnValidThread());
}

class MainThreadOnly {
 public:
  void Touch() { TALVEX_CHECK_CALLED_ON_VALID_THREAD(thread_); }

 private:
  TALVEX_THREAD_CHECKER(thread_);
};

void TouchOnAnotherThread(MainThreadOnly& object) {
  std::thread([&] { object.Touch(); }).join();
}

TEST(ThreadCheckerDeathTest, ACheckOnTheWrongThreadEndsTheProcessNamingTheFunction) {
  if (!TALVEX_THREAD_CHECKS_ON) GTEST_SKIP() << "built without thread checks";
  // This style runs the statement in a process that starts the test program afresh rather than in
  // a plain fork, which matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainThreadOnly object;
  // The call on the creating thread passes, so the death below is due to the thread alone.
  object.Touch();
  EXPECT_DEATH(TouchOnAnotherThread(object),
               "thread check failed: void talvex::.*MainThreadOnly::Touch\\(\\) must run on the "
               "thread it belongs to, but ran on thread ");
}

TEST(ThreadCheckerDeathTest, AConditionCheckNamesTheThreadItExpects) {
  if (!TALVEX_THREAD_CHECKS_ON) GTEST_SKIP() << "built without thread checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(TALVEX_CHECK_ON_THREAD(false, "the main thread"),
               "must run on the main thread, but ran on thread ");
}

}  // namespace
}  // namespace talvex
