/*
 * Checks that the task pool and the serial executor keep working while tasks block or throw, and
 * that the serial executor keeps its order. The tests post lambdas which capture locals by
 * reference, so each test waits for its tasks before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/serial_executor.h"
#include "base/task_pool.h"

namespace talvex {
namespace {

TEST(TaskPoolTest, BlockedTasksDoNotStarveLaterOnes) {
  TaskPool pool(64);
  std::promise<void> release;
  // A shared future can be copied into every task, so one set_value frees all sixteen.
  auto released = release.get_future().share();
  // More blocked tasks than the machine has cores: the pool must grow to run the last one.
  for (int i = 0; i < 16; ++i) pool.Post([released] { released.wait(); });
  std::promise<void> ran;
  pool.Post([&ran] { ran.set_value(); });
  // A failed expectation does not leave the test here, so the blocked tasks are still released;
  // otherwise WaitIdle would not return.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  pool.WaitIdle();
}

TEST(TaskPoolTest, ThrowingTaskLeavesThePoolWorking) {
  TaskPool pool(2);
  pool.Post([] { throw std::runtime_error("task error"); });
  std::atomic<int> count{0};
  for (int i = 0; i < 10; ++i) pool.Post([&count] { ++count; });
  pool.WaitIdle();
  EXPECT_EQ(count.load(), 10);
}

TEST(SerialExecutorTest, RunsInOrderOnlyAfterRelease) {
  SerialExecutor executor("test-serial", /*start_held=*/true);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    executor.Post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  // Gives the executor time to run something too early, which would show as a non-empty order.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  executor.Release();
  // The throwing task sits between 49 and 50, so finding 50 at the end proves that the queue went
  // on.
  executor.Post([] { throw std::runtime_error("ignored"); });
  executor.Post([&] {
    std::lock_guard lock(mutex);
    order.push_back(50);
  });
  executor.WaitIdle();
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace talvex
