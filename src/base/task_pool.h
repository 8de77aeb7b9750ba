// TaskPool: the asynchronous runtime. Runs posted tasks on worker threads and grows when every
// worker is busy, so a few tasks that block (a network call, a lock held across a request) never
// starve the others.
//
// Any thread may Post. Every task runs inside a catch-all: an exception that escapes a task is
// written to the console log and the worker carries on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvex {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 256);
  ~TaskPool();  // lets queued tasks finish, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; never blocks and never runs the task on the calling thread.
  void Post(std::function<void()> task);

  // Blocks until the queue is empty and no task runs. For tests.
  void WaitIdle();

  // The process-wide pool of the application. Never destroyed.
  static TaskPool& Shared();

 private:
  void WorkerLoop();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace talvex
