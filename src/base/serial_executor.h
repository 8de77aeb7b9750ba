// SerialExecutor: one thread that runs posted work one item at a time, in the order posted.
// It starts held: work posted before Release() waits until then. The synchronous commands run
// here, so the GTK main thread stays free to present frames while a long command runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace talvex {

class SerialExecutor {
 public:
  explicit SerialExecutor(std::string thread_name, bool start_held = false);
  ~SerialExecutor();  // finishes the queued work, then joins
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Any thread. Never runs `work` on the calling thread. Exceptions that escape `work` are logged.
  void Post(std::function<void()> work);
  // Any thread. Lets held work run.
  void Release();
  // Blocks until everything posted so far has run (or the executor is held and idle). For tests.
  void WaitIdle();
  // Whether the caller is this executor's thread. Any thread.
  bool RunsTasksOnCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool held_;
  bool busy_ = false;
  bool stopping_ = false;
  std::string name_;
  std::thread thread_;
};

}  // namespace talvex
