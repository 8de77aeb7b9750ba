// Slows down password guessing: after `max_failures` failed sign-ins for one address within
// `window`, further attempts for that address are refused until the oldest failure is older
// than the window. Unknown addresses count like known ones, so the answer tells nothing.
//
// Any thread.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace talvex::backend {

class SignInLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  SignInLimiter(int max_failures, std::chrono::seconds window)
      : max_failures_(static_cast<std::size_t>(max_failures)), window_(window) {}

  bool Allowed(const std::string& email, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(email);
    if (it == failures_.end()) return true;
    Prune(it->second, now);
    return it->second.size() < max_failures_;
  }

  void Failed(const std::string& email, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (failures_.size() > kSweepAbove) Sweep(now);
    auto& times = failures_[email];
    Prune(times, now);
    times.push_back(now);
  }

  void Succeeded(const std::string& email) {
    std::lock_guard lock(mutex_);
    failures_.erase(email);
  }

 private:
  static constexpr std::size_t kSweepAbove = 10000;

  void Prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && now - times.front() >= window_) times.pop_front();
  }
  // Forgets addresses whose failures have all aged out, so the map cannot grow without bound.
  void Sweep(Clock::time_point now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      Prune(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }

  const std::size_t max_failures_;
  const std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace talvex::backend
