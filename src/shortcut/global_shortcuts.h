// GlobalShortcuts: system-wide key chords that work whichever application has the focus. A
// registered chord reports one press when it goes down and one release when its key comes up,
// however long it is held. A chord whose key is already down when it is registered reports
// nothing until that key has come up.
//
// Two kinds exist: the system's (OpenSystemShortcuts: X11 key grabs on a connection and thread
// of their own, global_shortcuts_x11.cc) and ManualShortcuts, whose presses the test host and the
// tests make by hand.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "shortcut/shortcut.h"

namespace talvex::shortcut {

enum class ShortcutState { kPressed, kReleased };

// "Pressed" or "Released".
std::string_view StateText(ShortcutState state);

// Called for every press and release of a registered chord, on the facility's own thread (the
// calling thread for ManualShortcuts). It must not wait for Register or Unregister.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Any thread; never waits for the handler. Fails when the chord is registered already (by
  // this program or, for the system's facility, by another one) or cannot be grabbed.
  [[nodiscard]] virtual Result<void> Register(const Shortcut& shortcut) = 0;
  // Any thread. Unregistering a chord that is not registered does nothing.
  virtual void Unregister(const Shortcut& shortcut) = 0;
  virtual bool IsRegistered(const Shortcut& shortcut) const = 0;
};

// The system's global shortcuts. Fails when there is no X11 display to grab keys on.
[[nodiscard]] Result<std::unique_ptr<GlobalShortcuts>> OpenSystemShortcuts(ShortcutHandler handler);

// A facility whose every registration fails with `reason` (no display to grab keys on).
std::unique_ptr<GlobalShortcuts> MakeUnavailableShortcuts(std::string reason);

// The facility that `open` makes, made on a thread of its own: the caller goes on at once, and
// every call waits for `open` to have finished. The system's facility connects to the display
// and reads the keyboard, round trips that the start need not wait for. `open` must not answer
// null; one that throws leaves a facility whose registrations fail.
std::unique_ptr<GlobalShortcuts> OpenInBackground(
    std::function<std::unique_ptr<GlobalShortcuts>()> open);

// Registrations kept in memory; Fire plays a press or release as the system would.
class ManualShortcuts final : public GlobalShortcuts {
 public:
  explicit ManualShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}
  [[nodiscard]] Result<void> Register(const Shortcut& shortcut) override;
  void Unregister(const Shortcut& shortcut) override;
  bool IsRegistered(const Shortcut& shortcut) const override;
  // Calls the handler on this thread when `shortcut` is registered; answers whether it was.
  bool Fire(const Shortcut& shortcut, ShortcutState state);
  // Makes the next Register calls fail with `error` (empty: succeed again).
  void FailRegistrationsWith(std::string error);
  std::vector<Shortcut> Registered() const;

 private:
  ShortcutHandler handler_;
  mutable std::mutex mutex_;
  std::vector<Shortcut> registered_;
  std::string forced_error_;
};

}  // namespace talvex::shortcut
