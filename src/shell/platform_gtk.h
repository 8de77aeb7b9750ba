// Internal declarations shared by the *_gtk.cc files of the GTK platform.
//
// Threads: every GTK, GDK, WebKit and JavaScriptCore object here is made, used and released on
// the GTK main thread (the thread that started the platform), and every entry below checks it
// (TALVEX_CHECK_GTK_MAIN_THREAD) unless its comment says "any thread". What another thread may
// hold of a page call is its answer function, which keeps only an id (PageReplies).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_checker.h"
#include "shell/gtk_platform.h"

namespace talvex::shell {

// Whether the caller is on the GTK main thread: the thread that made or last started a GTK
// platform. Any thread.
bool OnGtkMainThread();

// The main-thread rule of the GTK platform's entries.
#define TALVEX_CHECK_GTK_MAIN_THREAD() \
  TALVEX_CHECK_ON_THREAD(OnGtkMainThread(), "the GTK main thread")

// Owns one GObject reference.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class GtkPlatform;

// Loads `url` into `view` once the page of `peer`, a view in the same web process, has finished
// loading, or `peer` has gone, or `bound` has passed, whichever comes first. Destroyed before,
// it loads nothing. Main thread only.
class DeferredPageLoad {
 public:
  DeferredPageLoad(WebKitWebView* view, WebKitWebView* peer, std::string url,
                   std::chrono::milliseconds bound);
  ~DeferredPageLoad();
  DeferredPageLoad(const DeferredPageLoad&) = delete;
  DeferredPageLoad& operator=(const DeferredPageLoad&) = delete;

  bool pending() const { return !url_.empty(); }

 private:
  void Start();
  void Detach();

  WebKitWebView* view_;  // a reference of its own
  WebKitWebView* peer_;  // not owned; null once detached
  std::string url_;      // empty once loaded
  gulong load_handler_ = 0;
  gulong destroy_handler_ = 0;
  guint bound_source_ = 0;
};

// The page calls of every window that wait for their answer (page_replies_gtk.cc). Each keeps
// WebKit's reply, an object of the main thread, under an id; the answer is sent as text, so no
// script context is kept or made for it. The answer function handed out for a
// call holds only that id: it and its copies may be kept and dropped on any thread, and none of
// them ever holds a WebKit or JavaScriptCore object. Calling it answers the call (main thread
// only); dropping its last copy unanswered rejects the call with "command was dropped without an
// answer" on the main thread (at once there, otherwise from the main loop). Destroyed, the table
// rejects every call still waiting. Main thread only.
class PageReplies {
 public:
  PageReplies();
  ~PageReplies();
  PageReplies(const PageReplies&) = delete;
  PageReplies& operator=(const PageReplies&) = delete;

  // Keeps `reply` and returns the function that answers it with an envelope text.
  std::function<void(std::string envelope)> Keep(WebKitScriptMessageReply* reply);
  // The calls waiting for their answer.
  std::size_t waiting() const;

 private:
  class Pending;
  class Handle;
  // Sends `envelope` as the answer of call `id` and releases it; nothing when it was answered.
  void Answer(std::uint64_t id, const std::string& envelope);

  std::map<std::uint64_t, std::unique_ptr<Pending>> waiting_;
  std::uint64_t next_id_ = 1;
  // False once the table is gone: a drop that reaches the main loop later then does nothing.
  // Read and written on the main thread only.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The tray icon and its menu (tray_gtk.cc).
struct GtkTray;
struct GtkTrayDeleter {
  void operator()(GtkTray* tray) const;
};

// One top-level window with its web view. Main thread only.
class GtkPlatformWindow final : public PlatformWindow {
 public:
  GtkPlatformWindow(GtkPlatform& owner, const config::WindowConfig& config);
  ~GtkPlatformWindow() override;

  const std::string& label() const override { return config_.label; }
  std::string CurrentUri() const override;
  WindowStatus Status() const override;
  void Show() override;
  void Hide() override;
  void Minimize() override;
  void Unminimize() override;
  void Maximize() override;
  void Unmaximize() override;
  void SetFocus() override;
  void SetPosition(int x, int y) override;
  void StartDragging() override;
  void Destroy() override;
  void DeliverToPage(std::uint64_t callback_id, const std::string& data_json) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const config::WindowConfig& config() const { return config_; }
  GtkPlatform& owner() { return owner_; }
  // Whether the window's first page load has finished (successfully or not).
  bool first_load_finished() const { return first_load_finished_; }
  void MarkLoadFinished() { first_load_finished_ = true; }

  // Main thread only. Whether a request for a new window with this address should reach the
  // opener: WebKit can report one window.open twice in quick succession, and a person who
  // clicked once must get one browser tab.
  bool TakeNewWindowRequest(const std::string& uri);

  // A drag asked for by the page starts once the pointer moves with the button held, so that a
  // double click on the drag region reaches the page instead of the window manager's move.
  struct PendingDrag {
    double x_root = 0;
    double y_root = 0;
  };
  std::optional<PendingDrag>& pending_drag() { return pending_drag_; }

  // Main thread only. Notes a key press the web view is handed.
  void NoteKeyPress(const GdkEventKey& event);
  // Whether the press noted last had been handed to the view before: WebKit's second pass of a
  // press the page left alone.
  bool key_press_came_back() const { return key_press_came_back_; }

 private:
  // The construction steps, in order: the toplevel and its hints, its see-through visual, the
  // content manager with the page bridge, the web view and its settings, the view in the window.
  void Build();
  void BuildToplevel();
  void ApplySizeHints();
  void ApplyTransparency();
  void BuildContentManager();
  void BuildWebView();
  void PlaceWebView();
  void ConnectSignals();
  // A transparent window on a screen without a compositing manager: drawn opaque and shaped.
  void ShapeForPlainScreen();

  GtkPlatform& owner_;
  config::WindowConfig config_;
  GtkWindow* window_ = nullptr;        // owned by GTK until destroyed
  WebKitWebView* web_view_ = nullptr;  // a child of window_
  std::optional<PendingDrag> pending_drag_;
  // The key presses the view was handed lately, oldest first (see OnViewKeyPassedOn).
  struct KeyStamp {
    guint32 time = 0;
    guint16 keycode = 0;
    guint keyval = 0;
    guint state = 0;
    bool operator==(const KeyStamp&) const = default;
  };
  std::deque<KeyStamp> recent_key_presses_;
  bool key_press_came_back_ = false;
  // Where the window was when it was last hidden: a window manager places a window that is
  // mapped again anew, and the window is meant to come back where the user left it.
  std::optional<std::pair<int, int>> hidden_at_;
  bool opaque_ = false;  // transparent in its configuration, but the screen cannot blend
  GObjectPtr<WebKitUserContentManager> content_;
  // The window whose view's web process this window's view joined; null for the first window.
  // Only looked at while the window is being made.
  GtkPlatformWindow* process_peer_ = nullptr;
  std::unique_ptr<DeferredPageLoad> pending_load_;
  bool first_load_finished_ = false;
  bool destroyed_ = false;
  std::string last_new_window_uri_;
  std::chrono::steady_clock::time_point last_new_window_at_{};
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkPlatformOptions options);
  ~GtkPlatform() override;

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
  void ShowFatalError(const std::string& title, const std::string& message) override;
  void SetDarkTheme(bool dark) override;
  Result<void> OpenExternal(const std::string& target) override;
  SingleInstance& single_instance() override { return *options_.single_instance; }

  PlatformDelegate& delegate() { return *delegate_; }
  const config::AppContext& context() const { return *context_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  // A window that exists already, whose view's web process a new window's view joins; null
  // when there is none.
  GtkPlatformWindow* PageProcessPeer() const;
  GdkPixbuf* icon() const { return icon_.get(); }
  std::chrono::milliseconds peer_load_wait() const { return options_.peer_load_wait; }
  GtkWindow* ParentFor(const std::string& label);
  // Called by a window whose GtkWindow is gone.
  void ForgetWindow(const std::string& label);
  PageReplies& page_replies() { return page_replies_; }

 private:
  GtkPlatformOptions options_;
  std::filesystem::path downloads_dir_;  // where OnDecideDestination saves; set by Start
  PlatformDelegate* delegate_ = nullptr;
  const config::AppContext* context_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<GdkPixbuf> icon_;
  std::map<std::string, std::unique_ptr<GtkPlatformWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<GtkPlatformWindow>> retired_;
  // Destroyed before the windows: the calls still waiting are rejected while their pages exist.
  PageReplies page_replies_;
  std::unique_ptr<GtkTray, GtkTrayDeleter> tray_;
  // False once the platform is destroyed. Tasks handed to WakeMain run in the process's main
  // loop, which outlives the platform; one still waiting then is dropped, since it would work on
  // the freed platform or shell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The talvex-app:// scheme over the context's asset table (scheme_gtk.cc).
void RegisterAppScheme(WebKitWebContext* context, const config::EmbeddedAssetTable* assets);

// A pixbuf copy of an RGBA icon; null when the icon is empty.
GdkPixbuf* PixbufFromIcon(const config::Icon& icon);

}  // namespace talvex::shell
