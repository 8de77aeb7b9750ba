// Platform: the half of the shell that talks to the windowing system (windows with their web
// pages, tray, dialogs, the system opener, single instance and the main loop). The neutral Shell
// (shell.h) does the shared work; a Platform only carries out what the Shell asks of the system,
// and reports what happens there back through PlatformDelegate.
//
// Two platforms exist: the GTK3 + WebKitGTK one of the real program (MakeGtkPlatform in
// gtk_platform.h) and HeadlessPlatform (headless_platform.h), which records everything and is used
// by the unit tests and the test host.
//
// Threads: every method is main thread only unless its comment says "any thread". The main
// thread is the thread that runs RunLoop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/app_config.h"

namespace talvex::shell {

// The address every page of this program is served from: a custom scheme, registered secure and
// CORS-enabled. A page URL is kAppUrlPrefix followed by a path inside the embedded assets.
inline constexpr std::string_view kAppScheme = "talvex-app";
inline constexpr std::string_view kAppUrlPrefix = "talvex-app://localhost/";

// True when `uri` is a page of our own origin.
bool IsAppUri(std::string_view uri);

// The page address of a window's configured url ("index.html?window=overlay").
std::string AppUrlFor(std::string_view configured_url);

// One launch of the program: its arguments (program path first) and working directory.
struct LaunchInfo {
  std::vector<std::string> args;
  std::string cwd;
};

struct WindowStatus {
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  int x = 0, y = 0;           // outer position, physical pixels
  int width = 0, height = 0;  // inner size, physical pixels
  double scale_factor = 1.0;
  std::string title;
};

struct MonitorInfo {
  int x = 0, y = 0;
  int width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
};

// A window with its one web page. Owned by the platform; the pointer stays valid until the
// window is destroyed (PlatformDelegate::OnWindowDestroyed). Main thread only.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual const std::string& label() const = 0;
  // The web view's current page address, as the engine reports it (not as the page claims).
  virtual std::string CurrentUri() const = 0;
  virtual WindowStatus Status() const = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimize() = 0;
  virtual void Unminimize() = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual void SetFocus() = 0;
  virtual void SetPosition(int x, int y) = 0;
  // Starts a window move with the pointer (the page's drag region).
  virtual void StartDragging() = 0;
  // Destroys the window; OnWindowDestroyed follows.
  virtual void Destroy() = 0;

  // Calls window.__TALVEX_IPC__.__dispatch(callback_id, data) in the page. `data_json` is
  // compact JSON text; the platform never builds script from anything else.
  virtual void DeliverToPage(std::uint64_t callback_id, const std::string& data_json) = 0;
};

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kUnfocused, kMoved, kResized };

// One event of a window, handed to the program's window-event handler on the main thread.
struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::kCloseRequested;
  // For kCloseRequested: set by the handler to keep the window (it then usually hides it).
  bool close_prevented = false;
  void PreventClose() { close_prevented = true; }
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayIconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  config::Icon icon;
  std::vector<TrayMenuItem> items;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
  std::function<void(const TrayIconEvent&)> on_icon;        // main thread
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the point
};

struct FileDialogOptions {
  std::string parent_label;  // the calling window, when it exists
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

enum class MessageKind { kMessage, kConfirm };

struct MessageDialogOptions {
  std::string parent_label;
  MessageKind kind = MessageKind::kMessage;
  std::string message;
  std::optional<std::string> title;
};

// The single-instance facility: one running process per user; later launches hand their
// arguments to it and end.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // `identifier` names the program (its system objects are derived from it). True: this
  // process is the first; each later launch reaches `on_second_launch` (any thread). False:
  // `self` was handed over to the running process, which now has it; this one should end with
  // status 0. Fails when neither is possible. Any thread.
  [[nodiscard]] virtual Result<bool> Claim(std::string_view identifier, const LaunchInfo& self,
                                           std::function<void(LaunchInfo)> on_second_launch) = 0;
  // Gives the claim up, so that a process started next is the first: later launches are no
  // longer heard and the system objects are let go. Returns once they are. Any thread; doing it
  // again, or before a claim, does nothing.
  virtual void Release() = 0;
};

// What the platform reports to the Shell. Main thread only.
class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;
  // A message from a window's page. `respond` must be called exactly once, on the main thread,
  // with the answer envelope text.
  virtual void OnPageMessage(std::string_view label, std::string_view message,
                             std::function<void(std::string envelope)> respond) = 0;
  // The page of `label` starts loading a new document (navigation or reload).
  virtual void OnPageLoadStarted(std::string_view label) = 0;
  // The page asked to leave our origin or to open a new window; `uri` is the address it wanted.
  virtual void OnExternalNavigation(std::string_view label, std::string_view uri) = 0;
  // A window event; for kCloseRequested the platform destroys the window afterwards unless the
  // event was marked close_prevented.
  virtual void OnWindowEvent(WindowEvent& event) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Connects the delegate and the context (asset table for the app scheme). Called once, on the
  // main thread, before any window exists.
  [[nodiscard]] virtual Result<void> Start(PlatformDelegate& delegate,
                                           const config::AppContext& context) = 0;

  // Main loop. RunLoop returns after QuitLoop. WakeMain is any thread: `task` runs on the main
  // thread soon. OnMainThread is any thread.
  virtual void RunLoop() = 0;
  virtual void QuitLoop() = 0;
  virtual void WakeMain(std::function<void()> task) = 0;
  virtual bool OnMainThread() const = 0;
  // Ends the process at once with `code`, closing nothing (the headless platform records it and
  // quits the loop instead).
  virtual void ExitProcess(int code) = 0;

  // Windows. CreateWindow loads AppUrlFor(config.url) into the new window's page.
  [[nodiscard]] virtual Result<PlatformWindow*> CreateWindow(
      const config::WindowConfig& config) = 0;
  virtual PlatformWindow* FindWindow(std::string_view label) = 0;
  virtual std::vector<PlatformWindow*> Windows() = 0;
  virtual std::optional<MonitorInfo> PrimaryMonitor() = 0;

  [[nodiscard]] virtual Result<void> CreateTray(const TrayConfig& tray) = 0;

  // Dialogs. Each answers once, later, on the main thread: the chosen paths or nothing when
  // cancelled; for messages, true when confirmed (a plain message answers true when closed).
  virtual void ShowOpenDialog(
      const FileDialogOptions& options,
      std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void ShowSaveDialog(const FileDialogOptions& options,
                              std::function<void(std::optional<std::string>)> done) = 0;
  virtual void ShowMessageDialog(const MessageDialogOptions& options,
                                 std::function<void(bool)> done) = 0;

  // Main thread. Hides every window and shows `message` in a modal error dialog titled `title`;
  // returns once the user has closed it. For a start that cannot go on: nothing else runs while
  // it shows. Platforms without a screen show nothing and return at once.
  virtual void ShowFatalError(const std::string& title, const std::string& message) {
    (void)title;
    (void)message;
  }

  // Main thread. Whether the program's own native parts (its dialogs) take the dark form of the
  // system's theme, to match the pages. Platforms without a screen keep it as a record only.
  virtual void SetDarkTheme(bool dark) { (void)dark; }

  // Hands an address (already checked by the caller) to the system's opener.
  [[nodiscard]] virtual Result<void> OpenExternal(const std::string& target) = 0;

  virtual SingleInstance& single_instance() = 0;
};

}  // namespace talvex::shell
