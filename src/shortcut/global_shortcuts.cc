/*
 * Supplies three facilities behind one interface: one that refuses each registration with a fixed
 * reason, one that forwards to a facility being opened on another thread, and one that keeps
 * chords in a list and is fired by hand. The background one falls back to the refusing one when
 * opening throws, so callers see a failed Register, not an exception.
 */
#include "shortcut/global_shortcuts.h"

#include <algorithm>
#include <exception>
#include <future>

namespace talvex::shortcut {
namespace {

class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  Result<void> Register(const Shortcut&) override { return Fail(reason_); }
  void Unregister(const Shortcut&) override {}
  bool IsRegistered(const Shortcut&) const override { return false; }

 private:
  std::string reason_;
};

}  // namespace

std::string_view StateText(ShortcutState state) {
  return state == ShortcutState::kPressed ? "Pressed" : "Released";
}

std::unique_ptr<GlobalShortcuts> MakeUnavailableShortcuts(std::string reason) {
  return std::make_unique<UnavailableShortcuts>(std::move(reason));
}

namespace {

class BackgroundShortcuts final : public GlobalShortcuts {
 public:
  explicit BackgroundShortcuts(std::function<std::unique_ptr<GlobalShortcuts>()> open)
      : opened_(std::async(std::launch::async, [open = std::move(open)] {
          // An exception left in the future would be rethrown by each later get(), even from
          // Unregister and IsRegistered, which have no way to report an error.
          try {
            return open();
          } catch (const std::exception& e) {
            return MakeUnavailableShortcuts(e.what());
          } catch (...) {
            return MakeUnavailableShortcuts("the global shortcuts could not be opened");
          }
        })) {}
  // The future's end waits for the opening thread; the facility it made goes with it.

  Result<void> Register(const Shortcut& shortcut) override { return Facility().Register(shortcut); }
  void Unregister(const Shortcut& shortcut) override { Facility().Unregister(shortcut); }
  bool IsRegistered(const Shortcut& shortcut) const override {
    return Facility().IsRegistered(shortcut);
  }

 private:
  // Blocks until the opening thread has finished; later calls get the same object at once.
  GlobalShortcuts& Facility() const { return *opened_.get(); }

  // Shared because get() runs once per forwarded call, while a plain std::future gives up its
  // result on the first.
  std::shared_future<std::unique_ptr<GlobalShortcuts>> opened_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> OpenInBackground(
    std::function<std::unique_ptr<GlobalShortcuts>()> open) {
  return std::make_unique<BackgroundShortcuts>(std::move(open));
}

Result<void> ManualShortcuts::Register(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Checked before the duplicate search, so a forced error wins even for a chord already in the
  // list.
  if (!forced_error_.empty()) return Fail(forced_error_);
  if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
    return Fail("Shortcut {} is already registered", ShortcutText(shortcut));
  }
  registered_.push_back(shortcut);
  return Ok();
}

void ManualShortcuts::Unregister(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  std::erase(registered_, shortcut);
}

bool ManualShortcuts::IsRegistered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

bool ManualShortcuts::Fire(const Shortcut& shortcut, ShortcutState state) {
  // The lock is released again before the handler runs, so the handler may call Register or
  // Unregister, which take the same non-recursive mutex.
  if (!IsRegistered(shortcut)) return false;
  if (handler_) handler_(shortcut, state);
  return true;
}

void ManualShortcuts::FailRegistrationsWith(std::string error) {
  std::lock_guard lock(mutex_);
  forced_error_ = std::move(error);
}

std::vector<Shortcut> ManualShortcuts::Registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

}  // namespace talvex::shortcut
