/*
 * Runs tasks on threads that are created on demand up to a limit and kept until the pool is
 * destroyed. Post, under the mutex, either adds a worker or wakes one; each worker loops through
 * WorkerLoop, holding the lock except while a task runs.
 */
#include "base/task_pool.h"

#include <exception>

#include "base/log.h"

namespace talvex {

// A limit of zero would leave tasks queued with no thread to run them, so it becomes one.
TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Spawn a worker when nobody is free to pick the task up at once.
  if (idle_workers_ < queue_.size() && workers_.size() < max_threads_) {
    // A woken worker counts as idle until it has the lock again. With one idle and two tasks
    // queued, 1 < 2 adds a thread instead of relying on that worker twice.
    workers_.emplace_back([this] { WorkerLoop(); });
  } else {
    work_ready_.notify_one();
  }
}

void TaskPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    // Stopping alone does not end a worker; the queue must be empty too.
    if (queue_.empty()) return;  // stopping and nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::Console(log::kMain).error("task failed: {}", e.what());
    } catch (...) {
      log::Console(log::kMain).error("task failed with an unknown error");
    }
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

TaskPool& TaskPool::Shared() {
  // Leaked on purpose: with no destructor run at exit, a blocked task cannot hold up the end of
  // the process.
  static auto* pool = new TaskPool();
  return *pool;
}

}  // namespace talvex
