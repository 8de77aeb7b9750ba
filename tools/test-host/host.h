// Host: the test host's protocol over the running back end. One protocol object is either a
// call of a page ({"id","label","cmd","args"}, through the shell's origin and permission checks
// and the program's dispatcher, exactly as a page's call) or a host control ({"id","host",...})
// that plays the platform's part. Every object gets exactly one answer object with its "id".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/headless_platform.h"
#include "shell/shell.h"

namespace talvex::testing {
struct FakeDevices;
}
#include "shortcut/global_shortcuts.h"

namespace talvex::test_host {

class Host {
 public:
  using Answer = std::function<void(Json answer)>;

  // `shortcuts` is the program's global-shortcut facility as the host plays it (may be null:
  // the shortcut control then fails).
  // `devices`: the fake clipboard and key sender whose effects the "effects" control reports.
  Host(shell::Shell& shell, shell::HeadlessPlatform& platform, shortcut::ManualShortcuts* shortcuts,
       const testing::FakeDevices* devices = nullptr)
      : shell_(shell), platform_(platform), shortcuts_(shortcuts), devices_(devices) {}

  // Any thread. `answer` runs once, on the main thread or the calling thread.
  void HandleLine(std::string_view line, Answer answer);
  void Handle(const Json& message, Answer answer);

  // Any thread. Runs one page call of window `label`; `respond` gets ok and the value or text.
  void Call(std::string label, std::string cmd, Json args, shell::Shell::Respond respond);

 private:
  void Control(const Json& id, const std::string& control, const Json& message, Answer answer);
  Json Effects();
  // Runs `done` on the main thread after `hops` rounds of main-thread work queued behind each
  // other.
  void AfterMainWork(int hops, std::function<void()> done);
  void Shortcut(const Json& id, const Json& message, const Answer& answer);

  shell::Shell& shell_;
  shell::HeadlessPlatform& platform_;
  shortcut::ManualShortcuts* shortcuts_;
  const testing::FakeDevices* devices_;
};

// The tray icon event of a "tray_icon" control: "kind" (click), "button" (left), "state" (up).
Result<shell::TrayIconEvent> TrayIconEventOf(const Json& message);

// {"enabled": bool, "entry": the autostart entry's text or null}.
Json AutostartEffects();

// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"text"}.
Json AnswerObject(const Json& id, bool ok, Json value);

}  // namespace talvex::test_host
