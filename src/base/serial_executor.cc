/*
 * Runs queued work on one thread, with a mutex over the queue and its flags and one condition
 * variable for every change. Post, Release and the destructor change state under the lock and then
 * notify; Loop takes one item, runs it unlocked and reports back for WaitIdle.
 */
#include "base/serial_executor.h"

#include <pthread.h>

#include <exception>

#include "base/log.h"

namespace talvex {

SerialExecutor::SerialExecutor(std::string thread_name, bool start_held)
    : held_(start_held), name_(std::move(thread_name)), thread_([this] { Loop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Lifts the hold, or work queued before Release would keep Loop waiting and the join would
    // never return.
    held_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void SerialExecutor::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void SerialExecutor::Release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

void SerialExecutor::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_ && (queue_.empty() || held_); });
}

void SerialExecutor::Loop() {
  // Linux limits a thread name to 15 characters plus the terminator, and refuses longer ones.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock,
                  [this] { return (!held_ && !queue_.empty()) || (stopping_ && queue_.empty()); });
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      log::Console(log::kMain).error("{}: work failed: {}", name_, e.what());
    } catch (...) {
      log::Console(log::kMain).error("{}: work failed with an unknown error", name_);
    }
    // Destroys the captures while unlocked, since their destructors may call Post.
    work = nullptr;
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace talvex
