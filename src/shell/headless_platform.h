// HeadlessPlatform: a Platform without a display, for the unit tests and the test host.
//
// It keeps windows as plain records (visible, focused, maximized, minimized, position), records
// what the program asks of the platform (deliveries to pages, dialogs, opened addresses, the
// tray, the exit code) and lets the caller play the platform's part: answer dialogs from preset
// answers, click the tray, close a window, navigate a page, launch a second instance.
//
// Use with a Shell:
//   auto owned = std::make_unique<shell::HeadlessPlatform>();
//   shell::HeadlessPlatform& platform = *owned;
//   shell::Shell shell(std::move(owned), launch);
//   ... shell.Build(context); shell.Launch();
//   // Tests drive the main loop on their own thread:
//   shell.HandlePageCall("main", "plugin:event|listen", {...}, respond);
//   platform.RunUntil([&] { return answered; });
//   // The test host runs shell.Run() on its main thread instead and posts page calls with
//   // shell.PostToMain from its transport threads; SetPageSink forwards deliveries to them.
//
// Threads: the main thread is the thread that runs RunLoop / RunUntil / RunUntilIdle (before
// any of them ran, the thread that created the platform). Methods marked "main thread" must be
// called there; the recorders (Deliveries, Dialogs, Opened, ExitCode) may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"

namespace talvex::shell {

class HeadlessPlatform final : public Platform {
 public:
  struct Delivery {
    std::string label;
    std::uint64_t callback = 0;
    std::string data_json;  // {"event":…,"id":…,"payload":…}
  };
  using PageSink = std::function<void(const Delivery&)>;

  HeadlessPlatform();
  ~HeadlessPlatform() override;

  // Platform
  Result<void> Start(PlatformDelegate& delegate, const config::AppContext& context) override;
  void RunLoop() override;
  void QuitLoop() override;
  void WakeMain(std::function<void()> task) override;
  bool OnMainThread() const override;
  void ExitProcess(int code) override;
  Result<PlatformWindow*> CreateWindow(const config::WindowConfig& config) override;
  PlatformWindow* FindWindow(std::string_view label) override;
  std::vector<PlatformWindow*> Windows() override;
  std::optional<MonitorInfo> PrimaryMonitor() override;
  Result<void> CreateTray(const TrayConfig& tray) override;
  void ShowOpenDialog(const FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void ShowSaveDialog(const FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) override;
  void ShowMessageDialog(const MessageDialogOptions& options,
                         std::function<void(bool)> done) override;
  Result<void> OpenExternal(const std::string& target) override;
  SingleInstance& single_instance() override;

  // Runs main-thread tasks on the calling thread until `done` answers true (checked after each
  // task) or `timeout` passes; answers done(). Also returns when the loop was quit.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs the tasks queued so far, and those they queue, until none is left.
  void RunUntilIdle();

  // Pages. Every delivery is recorded; the sink, when set, also gets it (main thread).
  void SetPageSink(PageSink sink);
  std::vector<Delivery> Deliveries() const;
  void ClearDeliveries();
  // Main thread: the page of `label` now shows `uri` (a navigation or reload; listeners drop).
  void NavigatePage(std::string_view label, std::string uri);
  // Main thread: the page of `label` asks to leave for `uri` (a link click, window.open).
  void RequestExternalNavigation(std::string_view label, std::string_view uri);

  // Windows. Main thread.
  // {label: {"visible":…, "position":[x, y], "focused":…, "maximized":…, "minimized":…}}
  Json WindowsJson() const;
  // The system's close command on a window (title-bar button, Alt+F4).
  void RequestClose(std::string_view label);
  // The next CreateWindow fails with `error` (any thread).
  void FailNextWindowCreation(std::string error);
  void SetPrimaryMonitor(std::optional<MonitorInfo> monitor);
  void SetDarkTheme(bool dark) override { dark_theme_ = dark; }
  // What the pages last asked of the native parts' theme; nothing before they asked.
  std::optional<bool> DarkTheme() const { return dark_theme_; }

  // The label of the window that has the focus, if any.
  std::optional<std::string> FocusedWindow() const;
  // Another application takes the keyboard focus: no window of this program has it any more,
  // and the one that had it hears so.
  void FocusElsewhere();

  // Dialogs: answers used in order. File dialogs take a path text, a list of paths or null
  // (cancelled); confirmations take a boolean. Without a preset answer a file dialog is
  // cancelled and a confirmation answers false. Any thread.
  void PresetDialogAnswer(Json answer);
  // Every dialog shown: {"kind":"open"|"save"|"message"|"confirm", ...its options}.
  std::vector<Json> Dialogs() const;

  // The opener: every address handed to it, in order; SetOpenerFailure makes it fail. Any thread.
  std::vector<std::string> Opened() const;
  void SetOpenerFailure(std::optional<std::string> error);

  // The tray. Main thread.
  const std::optional<TrayConfig>& tray() const { return tray_; }
  void ClickTrayMenu(const std::string& item_id);
  void ClickTrayIcon(const TrayIconEvent& event);
  // Makes the next CreateTray fail (any thread).
  void FailTrayCreation(std::string error);

  // The code ExitProcess was called with, if it was. Any thread.
  std::optional<int> ExitCode() const;

  // A later launch of the program reaches the first one. Any thread; a no-op before Claim and
  // after Release.
  void SimulateSecondLaunch(LaunchInfo launch);
  // Whether the claim was released (and not made again since). Any thread.
  bool SingleInstanceReleased() const;

 private:
  class Window;
  class Instance;
  friend class Window;

  bool RunOne(std::chrono::steady_clock::time_point deadline);
  std::optional<bool> dark_theme_;
  void DestroyWindow(const std::string& label);
  // Notes a dialog of `kind` with `options` and takes the next queued answer (null when none).
  Json TakeDialogAnswer(std::string_view kind, const FileDialogOptions& options);

  PlatformDelegate* delegate_ = nullptr;
  std::atomic<std::thread::id> main_thread_;

  mutable std::mutex mutex_;  // guards everything below up to the windows
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::vector<Delivery> deliveries_;
  std::deque<Json> dialog_answers_;
  std::vector<Json> dialogs_;
  std::vector<std::string> opened_;
  std::optional<std::string> opener_failure_;
  std::optional<std::string> window_failure_;
  std::optional<std::string> tray_failure_;
  std::optional<int> exit_code_;
  std::function<void(LaunchInfo)> second_launch_;
  bool instance_released_ = false;

  // Main thread only.
  PageSink page_sink_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::unique_ptr<Window>> destroyed_;
  std::optional<MonitorInfo> primary_monitor_ = MonitorInfo{0, 0, 1920, 1080, 1.0};
  std::optional<TrayConfig> tray_;
  std::unique_ptr<Instance> instance_;
};

}  // namespace talvex::shell
