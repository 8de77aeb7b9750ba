// The GTK platform's main loop, web context and window bookkeeping.
#include "shell/platform_gtk.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "shell/single_instance.h"

namespace talvex::shell {
namespace {

// Written by the GtkPlatform constructor and again by Start, and read from other threads through
// OnGtkMainThread, hence atomic. Until the first platform is made it holds the id of no thread, so
// the check is false everywhere.
std::atomic<std::thread::id> gtk_main_thread;

// The configured folder wins, then the desktop's download folder. GLib gives null when the user
// has none set, and the last resort is "Downloads" under the home folder.
std::filesystem::path DownloadsDir(const std::filesystem::path& configured) {
  if (!configured.empty()) return configured;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The last name component of the name the page suggested; "download" when none is usable.
std::string DownloadFileName(const char* suggested) {
  // filename() cuts the directories off: "a/b/log.txt" gives "log.txt", while "logs/" gives an
  // empty name and so ends as "download". The null test comes first because a path cannot be built
  // from null.
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// A download of our page (a text it made, such as the log file) goes to the downloads folder
// under the name the page gave it; an existing file of that name is left alone.
gboolean OnDecideDestination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  const auto* dir = static_cast<const std::filesystem::path*>(data);
  std::error_code error;
  // The overload with an error code reports a failed creation without throwing, which matters in a
  // callback entered from C code.
  std::filesystem::create_directories(*dir, error);
  const std::filesystem::path target = *dir / DownloadFileName(suggested);
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  // No URI can be made of a path that is not absolute. The download is cancelled then, and TRUE
  // still tells WebKit that the signal was handled.
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  log::Console(log::kMain).info("saving a download of the page to {}", target.string());
  return TRUE;
}

// `data` is the address of the platform's downloads_dir_. It is passed on as it is, so the folder
// is read when the download asks for its destination.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), data);
}

// An exception must not unwind into GLib's C main loop, so it ends here as a log line.
// G_SOURCE_REMOVE makes the task run once; GLib then frees it through DeleteIdleTask.
gboolean RunIdleTask(gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    log::Console(log::kMain).error("main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

// The destroy notifier of the idle source, so the task is freed after its run and also when its
// source is removed without having run.
void DeleteIdleTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// GDK 3 reports an unbalanced thaw of a toplevel's updates when a status icon is embedded in
// an old-style (XEmbed) tray; the icon and the windows are drawn correctly all the same. That
// one report is dropped; every other GDK message, the other checks of the same function among
// them, goes on as usual.
constexpr const char* kUnbalancedThaw =
    "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > 0' "
    "failed";

// The whole text has to match, so a GDK message that differs by one character still reaches GLib's
// default handler.
void FilterGdkMessages(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strcmp(message, kUnbalancedThaw) == 0) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

bool OnGtkMainThread() { return gtk_main_thread.load() == std::this_thread::get_id(); }

GtkPlatformOptions DefaultGtkPlatformOptions() {
  GtkPlatformOptions options;
  if (auto data = paths::DataDir()) options.storage_dir = *data / "webview";
  // An empty variable counts as unset. XDG_CACHE_HOME=/tmp/c gives /tmp/c/Talvex; without it,
  // HOME=/home/u gives /home/u/.cache/Talvex. With neither, cache_dir stays empty and Start passes
  // null to WebKit, which then picks its own place.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && *cache) {
    options.cache_dir = std::filesystem::path(cache) / "Talvex";
  } else if (home && *home) {
    options.cache_dir = std::filesystem::path(home) / ".cache" / "Talvex";
  }
  return options;
}

// Appends the trim threshold to what is set already: "glibc.malloc.check=3" becomes
// "glibc.malloc.check=3:glibc.malloc.trim_threshold=131072". The search puts a colon in front of
// the value so that a first pair matches like a later one. A fixed threshold also stops glibc from
// raising it by itself as the program runs.
std::string WebProcessTunables(std::optional<std::string_view> current) {
  constexpr std::string_view kTrim = "glibc.malloc.trim_threshold=131072";
  if (!current || current->empty()) return std::string(kTrim);
  std::string value(*current);
  // Tunables are colon-separated name=value pairs; one the user chose is theirs to keep.
  if (fmt::format(":{}", value).find(":glibc.malloc.trim_threshold=") != std::string::npos)
    return value;
  return fmt::format("{}:{}", value, kTrim);
}

std::unique_ptr<Platform> MakeGtkPlatform(GtkPlatformOptions options) {
  // glibc reads its tunables at program start, so this changes nothing in the running process; it
  // reaches the child processes, which inherit the environment. It therefore has to happen before
  // WebKit launches a web process. The static makes it run once however many platforms are made.
  static const bool tuned = [] {
    const char* current = std::getenv("GLIBC_TUNABLES");
    const std::string value =
        WebProcessTunables(current ? std::optional<std::string_view>(current) : std::nullopt);
    return setenv("GLIBC_TUNABLES", value.c_str(), 1) == 0;
  }();
  (void)tuned;
  return std::make_unique<GtkPlatform>(std::move(options));
}

GtkPlatform::GtkPlatform(GtkPlatformOptions options) : options_(std::move(options)) {
  gtk_main_thread = std::this_thread::get_id();
  // single_instance() dereferences this pointer unchecked, and the shell claims the instance
  // before it calls Start, so the default has to be in place from construction on.
  if (!options_.single_instance) options_.single_instance = MakeSocketSingleInstance();
}

// Tasks still queued hold their own reference to the flag, so they can read it after the platform
// is gone and then do nothing.
GtkPlatform::~GtkPlatform() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  *alive_ = false;
}

// Keeps the addresses of `delegate` and `context`, so both must outlive the platform's use of
// them. A failure to open the display returns before the web context exists, and CreateWindow
// refuses to work without one.
Result<void> GtkPlatform::Start(PlatformDelegate& delegate, const config::AppContext& context) {
  delegate_ = &delegate;
  context_ = &context;
  gtk_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display");
  // GLib passes a message that is also fatal or recursive only to a handler registered with those
  // flags, hence all three.
  g_log_set_handler(
      "Gdk",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      &FilterGdkMessages, nullptr);

  // A folder that cannot be prepared is a warning and not a failure: the start goes on with the
  // same path.
  for (const auto* dir : {&options_.storage_dir, &options_.cache_dir}) {
    if (dir->empty()) continue;
    auto made = paths::EnsurePrivateDirectory(*dir);
    if (!made) log::Console(log::kMain).warn("web view storage: {}", made.error().text());
  }
  // One context for both windows: local storage is shared and kept across restarts.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", options_.storage_dir.empty() ? nullptr : options_.storage_dir.c_str(),
      "base-cache-directory", options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(),
      nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  RegisterAppScheme(web_context_.get(), context.assets);
  downloads_dir_ = DownloadsDir(options_.downloads_dir);
  // The signal keeps the address of the member, so downloads_dir_ must stay where it is while the
  // context can start downloads.
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(OnDownloadStarted),
                   &downloads_dir_);
  icon_.reset(PixbufFromIcon(context.default_window_icon));
  return Ok();
}

void GtkPlatform::RunLoop() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  gtk_main();
}

// Goes through WakeMain, so another thread may ask for it. A quit asked for before RunLoop waits
// in the main context and takes effect once the loop runs. gtk_main_quit is valid only inside a
// running gtk_main, hence the level test.
void GtkPlatform::QuitLoop() {
  WakeMain([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// The source owns the heap copy of the task. Default priority puts it ahead of GTK's redraws and
// ordinary idle work, and sources of one priority run in the order they were added.
void GtkPlatform::WakeMain(std::function<void()> task) {
  auto guarded = [alive = alive_, task = std::move(task)] {
    if (*alive) task();
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, &RunIdleTask, new std::function<void()>(std::move(guarded)),
                  &DeleteIdleTask);
}

bool GtkPlatform::OnMainThread() const { return OnGtkMainThread(); }

// _exit runs neither atexit handlers nor static destructors, so the loggers and the stdio buffers
// are flushed by hand first. A logger that throws must not keep the process from ending.
void GtkPlatform::ExitProcess(int code) {
  try {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
  }
  std::fflush(nullptr);
  _exit(code);
}

Result<PlatformWindow*> GtkPlatform::CreateWindow(const config::WindowConfig& config) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!web_context_) return Fail("the shell has not started");
  if (windows_.count(config.label))
    return Fail("a window with label `{}` already exists", config.label);
  // The window joins windows_ after its constructor has returned, so PageProcessPeer, asked during
  // construction, can find older windows but not this one. The map owns the object; the returned
  // pointer holds until ForgetWindow lets it go.
  auto window = std::make_unique<GtkPlatformWindow>(*this, config);
  PlatformWindow* raw = window.get();
  windows_.emplace(config.label, std::move(window));
  return raw;
}

GtkPlatformWindow* GtkPlatform::PageProcessPeer() const {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  // The map is ordered by label, so the peer is the first label in that order with a view, not
  // necessarily the oldest window.
  for (const auto& [label, window] : windows_) {
    if (window->web_view()) return window.get();
  }
  return nullptr;
}

PlatformWindow* GtkPlatform::FindWindow(std::string_view label) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<PlatformWindow*> GtkPlatform::Windows() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  std::vector<PlatformWindow*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

GtkWindow* GtkPlatform::ParentFor(const std::string& label) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->gtk_window();
}

void GtkPlatform::ForgetWindow(const std::string& label) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The object may be inside one of its own signal handlers; it is freed on a later turn.
  retired_.push_back(std::move(it->second));
  windows_.erase(it);
  WakeMain([this] { retired_.clear(); });
  // Reported after the erase, so a delegate that looks the label up finds nothing and may use it
  // for a new window. `label` may be the window's own string, which the object in retired_ keeps
  // alive.
  WindowEvent event{label, WindowEventKind::kDestroyed};
  delegate_->OnWindowEvent(event);
}

std::optional<MonitorInfo> GtkPlatform::PrimaryMonitor() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays, Wayland ones among them, name no primary monitor; the first one stands in.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK measures in logical pixels. At scale 2 a monitor of 1920 by 1080 is reported as 3840 by
  // 2160, its origin scaled likewise.
  return MonitorInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                     static_cast<double>(scale)};
}

Result<void> GtkPlatform::OpenExternal(const std::string& target) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (options_.opener) return options_.opener(target);
  // The address is one argument of the opener; no shell ever sees it.
  return process::Spawn({"xdg-open", target});
}

GdkPixbuf* PixbufFromIcon(const config::Icon& icon) {
  // Widening the width first keeps the product from wrapping in 32 bits. A 32 by 32 icon needs
  // 4096 bytes; a shorter buffer gives null instead of a read past its end.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `icon`. The pixbuf takes its
  // own reference to the bytes, and the caller owns the one returned.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace talvex::shell
