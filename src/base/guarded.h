// Guarded<T>: a value behind a mutex that remembers when a holder failed while holding it.
//
// Any thread. A holder "fails" when an exception leaves the scope of its Access while it is held;
// the lock is then marked poisoned. Later holders still get the value and can ask whether it is
// poisoned; command bodies answer kPoisonedLockText in that case and leave the value alone.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace talvex {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

inline tl::unexpected<Error> PoisonedLockError() { return Fail(std::string(kPoisonedLockText)); }

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Access(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  template <typename... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the lock is free. Check poisoned() before using the value.
  Access Lock() { return Access(this); }

  // Locks, and answers the poisoned-lock error instead of the access when the lock is poisoned.
  Result<Access> LockOrError() {
    Access access(this);
    if (access.poisoned()) return PoisonedLockError();
    return Result<Access>(std::move(access));
  }

  // Marks the lock poisoned; for tests that force the failure path.
  void PoisonForTesting() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace talvex
