// Slows down guessing: at most `max_attempts` attempts for one key within `window` that have not
// succeeded; with a `spacing`, one more attempt each `spacing` after those (a slow-down rather
// than a stop, so that a key shared by many, such as an account, is never closed). An attempt is
// taken before the work it guards (a password hash) begins, so attempts made at once count as much
// as attempts made one after another; further attempts are refused until the oldest is older than
// the window. Sign-ins are keyed by address and client, so others guessing at an address do not
// lock its owner out; unknown addresses count like known ones, so the answer tells nothing.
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

  SignInLimiter(int max_attempts, std::chrono::seconds window,
                std::chrono::milliseconds spacing = std::chrono::milliseconds(0))
      : max_failures_(static_cast<std::size_t>(max_attempts)), window_(window), spacing_(spacing) {}

  // Takes an attempt for `key`; false, and nothing taken, when its attempts are used up. A taken
  // attempt counts as failed until Succeeded.
  bool Reserve(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (failures_.size() > kSweepAbove) Sweep(now);
    auto& times = failures_[key];
    Prune(times, now);
    if (times.size() >= max_failures_ && (spacing_.count() == 0 || now - times.back() < spacing_))
      return false;
    times.push_back(now);
    return true;
  }

  // The attempt taken last for `key` was not made after all (another bound refused it): given
  // back.
  void GiveBack(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(key);
    if (it != failures_.end() && !it->second.empty()) it->second.pop_back();
  }

  // The attempt succeeded: the key's attempts are forgotten.
  void Succeeded(const std::string& key) {
    std::lock_guard lock(mutex_);
    failures_.erase(key);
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
  const std::chrono::milliseconds spacing_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace talvex::backend
