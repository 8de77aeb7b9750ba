/*
 * Pins down when a Guarded value counts as poisoned: when an exception starts while the lock is
 * held, not when the lock is taken during an unwinding already under way. The value stays readable
 * through Lock() in either case, while LockOrError() turns poisoning into an error.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace talvex {
namespace {

TEST(GuardedTest, ExceptionWhileHeldPoisonsAndKeepsValue) {
  Guarded<std::string> text(std::string("before"));
  EXPECT_FALSE(text.Lock().poisoned());
  try {
    // Unwinding destroys this access before the catch clause runs, so the later Lock() finds the
    // lock free.
    auto access = text.Lock();
    *access = "during";
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto access = text.Lock();
  EXPECT_TRUE(access.poisoned());
  EXPECT_EQ(*access, "during");
}

TEST(GuardedTest, LockOrErrorAnswersThePoisonedText) {
  Guarded<int> value(5);
  ASSERT_TRUE(value.LockOrError().has_value());
  value.PoisonForTesting();
  auto result = value.LockOrError();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "poisoned lock: another task failed inside");
  // The lock was released again: it can be taken.
  EXPECT_EQ(*value.Lock(), 5);
}

TEST(GuardedTest, ExceptionAlreadyInFlightWhenLockedDoesNotPoison) {
  Guarded<int> value(1);
  struct LocksInDestructor {
    Guarded<int>& v;
    // Runs while "unwinding" is in flight, yet the lock is taken and released normally. Testing
    // merely for an active exception would poison the value here.
    ~LocksInDestructor() { *v.Lock() = 2; }
  };
  try {
    LocksInDestructor guard{value};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  auto access = value.Lock();
  EXPECT_FALSE(access.poisoned());
  EXPECT_EQ(*access, 2);
}

}  // namespace
}  // namespace talvex
