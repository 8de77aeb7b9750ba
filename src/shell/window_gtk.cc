// One GTK window with its web view: the window's properties from WindowConfig, the page bridge
// (injected script and message handler with reply), navigation policy, zoom keys and the resize
// edges of an undecorated window.
#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "shell/bridge_script.h"
#include "shell/platform_gtk.h"

namespace talvex::shell {
namespace {

constexpr const char* kChannel = "talvex";
constexpr int kResizeEdge = 5;  // pixels of the border that resize an undecorated window

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto* window = static_cast<GtkPlatformWindow*>(data);
  // The reply stays in the platform's table; the shell gets a function that holds its id.
  auto respond = window->owner().page_replies().Keep(reply);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  window->owner().delegate().OnPageMessage(window->label(), text, std::move(respond));
  return TRUE;
}

// A page's first load leaves much of what the start allocated free again (the served files,
// the parsed settings, the engine's start-up work); a while after it, when nothing else is
// waiting, the free memory goes back to the system instead of staying in the heap.
gboolean ReturnFreeMemory(gpointer) {
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) window->owner().delegate().OnPageLoadStarted(window->label());
  if (event == WEBKIT_LOAD_FINISHED) {
    if (!window->first_load_finished())
      g_timeout_add_seconds_full(G_PRIORITY_LOW, 2, ReturnFreeMemory, nullptr, nullptr);
    window->MarkLoadFinished();
  }
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Let it through to "create", which makes no view and hands the address on. window.open
    // reaches "create" with or without this decision first, so "create" is the one place a
    // new-window address goes to the opener, exactly once.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A file that the page made in its own blob store (a link with "download") is saved through
  // the download handling, never shown in place of the page.
  constexpr std::string_view kBlob = "blob:";
  if (uri.starts_with(kBlob) && IsAppUri(std::string_view(uri).substr(kBlob.size()))) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (IsAppUri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page never leaves our origin and never opens a window of its own; the address goes to
  // the system's opener instead, which takes only web, mail and telephone addresses.
  webkit_policy_decision_ignore(decision);
  window->owner().delegate().OnExternalNavigation(window->label(), uri);
  return TRUE;
}

// Every request for a new web view (a link for a new window, window.open) ends here: no view is
// made, and its address goes to the system's opener.
GtkWidget* OnCreateWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri && window->TakeNewWindowRequest(uri)) {
    window->owner().delegate().OnExternalNavigation(window->label(), uri);
  }
  return nullptr;
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  log::Console(log::kMain).error("the page's web process ended; reloading");
  webkit_web_view_reload(view);
}

gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Zoom shortcuts do nothing when the configuration turns them off.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  if (window->config().zoom_hotkeys_enabled || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0: return TRUE;
    default: return FALSE;
  }
}

// WebKit hands a key press to the page and, when the page leaves it alone, back to GTK
// (gtk_main_do_event on a copy of it) with a mark that makes the view's handler pass the next
// press on to the window's own key bindings. GTK drops a press whose window is no longer on
// screen before any handler sees it, so a press the page answers after the window was hidden
// (the Alt of an Alt+F4 that closed it) leaves the mark behind, and the next press, perhaps
// minutes later in the shown window, would go to the key bindings instead of the page (a
// person's first Tab after showing the window again would do nothing). Every press the view is
// handed is noted here, before WebKit's handler.
gboolean OnViewKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  static_cast<GtkPlatformWindow*>(data)->NoteKeyPress(*event);
  return FALSE;
}

// Runs after WebKit's handler, which stops every press that it gives to the page; so this sees
// only a press the view passed on. Its second pass goes on to the key bindings; a press passed
// on at its first arrival never reached the page, and goes there now (the mark is spent).
gboolean OnViewKeyPassedOn(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (static_cast<GtkPlatformWindow*>(data)->key_press_came_back()) return FALSE;
  GTK_WIDGET_GET_CLASS(widget)->key_press_event(widget, event);
  return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  return !window->config().zoom_hotkeys_enabled && (event->state & GDK_CONTROL_MASK);
}

// The resize edge under a point of the window, if any.
std::optional<GdkWindowEdge> EdgeAt(GtkWindow* window, double x, double y) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  bool left = x < kResizeEdge, right = x >= width - kResizeEdge;
  bool top = y < kResizeEdge, bottom = y >= height - kResizeEdge;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* CursorName(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

bool ResizeEdgesActive(GtkPlatformWindow* window) {
  return !window->config().decorations && window->config().resizable &&
         !gtk_window_is_maximized(window->gtk_window());
}

gboolean OnEdgeMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  if (!ResizeEdgesActive(window)) return FALSE;
  auto edge = EdgeAt(window->gtk_window(), event->x, event->y);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!edge) {
    if (g_object_get_data(G_OBJECT(widget), "talvex-edge-cursor")) {
      gdk_window_set_cursor(gdk_window, nullptr);
      g_object_set_data(G_OBJECT(widget), "talvex-edge-cursor", nullptr);
    }
    return FALSE;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), CursorName(*edge));
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor) g_object_unref(cursor);
  g_object_set_data(G_OBJECT(widget), "talvex-edge-cursor", GINT_TO_POINTER(1));
  return TRUE;  // the page does not see moves on the edge, so its cursor does not replace ours
}

// Starts the drag that the page asked for once the pointer has moved past the threshold with
// the first button held; a release first (a click, or the first half of a double click) drops it.
gboolean OnDragMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  auto& pending = window->pending_drag();
  if (!pending) return FALSE;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    pending.reset();
    return FALSE;
  }
  if (!gtk_drag_check_threshold(widget, static_cast<int>(pending->x_root),
                                static_cast<int>(pending->y_root), static_cast<int>(event->x_root),
                                static_cast<int>(event->y_root))) {
    return FALSE;
  }
  pending.reset();
  gtk_window_begin_move_drag(window->gtk_window(), 1, static_cast<int>(event->x_root),
                             static_cast<int>(event->y_root), event->time);
  return TRUE;
}

gboolean OnDragRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == 1) static_cast<GtkPlatformWindow*>(data)->pending_drag().reset();
  return FALSE;
}

gboolean OnEdgePress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !ResizeEdgesActive(window))
    return FALSE;
  auto edge = EdgeAt(window->gtk_window(), event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(window->gtk_window(), *edge, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  WindowEvent event{window->label(), WindowEventKind::kCloseRequested};
  window->owner().delegate().OnWindowEvent(event);
  return event.close_prevented;  // TRUE keeps the window
}

gboolean OnFocusChange(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* window = static_cast<GtkPlatformWindow*>(data);
  WindowEvent report{window->label(),
                     event->in ? WindowEventKind::kFocused : WindowEventKind::kUnfocused};
  window->owner().delegate().OnWindowEvent(report);
  return FALSE;
}

}  // namespace

GtkPlatformWindow::GtkPlatformWindow(GtkPlatform& owner, const config::WindowConfig& config)
    : owner_(owner), config_(config) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  Build();
  ConnectSignals();
  // An opaque page fills its whole window (see ShapeForPlainScreen).
  std::string url = AppUrlFor(config_.url);
  if (opaque_) url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("opaque=1");
  // The pages of one web process run on its one thread. A page loaded while the first window's
  // page is still loading would hold that one up, and the first window is what a person waits
  // for at start-up, so the later page waits for it.
  if (process_peer_ && !process_peer_->first_load_finished()) {
    pending_load_ = std::make_unique<DeferredPageLoad>(web_view_, process_peer_->web_view(),
                                                       std::move(url), owner_.peer_load_wait());
  } else {
    webkit_web_view_load_uri(web_view_, url.c_str());
  }
  if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

GtkPlatformWindow::~GtkPlatformWindow() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_ && window_) {
    destroyed_ = true;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void GtkPlatformWindow::Build() {
  BuildToplevel();
  ApplyTransparency();
  BuildContentManager();
  BuildWebView();
  PlaceWebView();
}

void GtkPlatformWindow::BuildToplevel() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config_.width),
                              static_cast<int>(config_.height));
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_keep_below(window_, config_.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  // A window that must not take the focus when it appears (the overlay) keeps the user's window
  // focused; one that is not focusable never takes it.
  gtk_window_set_focus_on_map(window_, config_.focus);
  gtk_window_set_accept_focus(window_, config_.focusable);
  ApplySizeHints();
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.x && config_.y)
    gtk_window_move(window_, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  if (owner_.icon()) gtk_window_set_icon(window_, owner_.icon());
}

void GtkPlatformWindow::ApplySizeHints() {
  if (!config_.min_width && !config_.min_height && !config_.max_width && !config_.max_height)
    return;
  GdkGeometry hints{};
  int mask = 0;
  if (config_.min_width || config_.min_height) {
    hints.min_width = static_cast<int>(config_.min_width.value_or(0));
    hints.min_height = static_cast<int>(config_.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    hints.max_width = static_cast<int>(config_.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(config_.max_height.value_or(G_MAXINT16));
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

void GtkPlatformWindow::ApplyTransparency() {
  if (!config_.transparent) return;
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Without a compositing manager nothing blends the window's see-through pixels with what is
  // behind it: they show as black, and what the page drew before stays on screen. Such a
  // screen gets an opaque page in a window shaped like it.
  opaque_ = visual == nullptr || !gdk_screen_is_composited(screen);
  if (!opaque_) {
    gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  } else {
    ShapeForPlainScreen();
  }
}

// The page bridge is injected into the top frame of our own origin's pages, before their
// scripts run, and answers on the channel's message handler.
void GtkPlatformWindow::BuildContentManager() {
  content_.reset(webkit_user_content_manager_new());
  static const char* const kAllowed[] = {"talvex-app://localhost/*", nullptr};
  const std::string source = BridgeScriptFor(config_.label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllowed, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kChannel,
                                                                         nullptr);
}

void GtkPlatformWindow::BuildWebView() {
  // Every window's page runs in one web process, that of the first window's view: the pages are
  // of one origin and one context, and a process of its own for the small overlay page would
  // cost tens of megabytes and a second compilation of the same script. A view made with a
  // related view takes that view's context; its content manager (which carries the window's
  // label) and its settings stay its own.
  process_peer_ = owner_.PageProcessPeer();
  if (process_peer_) {
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                             process_peer_->web_view(), "user-content-manager",
                                             content_.get(), nullptr));
  } else {
    web_view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", owner_.web_context(),
                                     "user-content-manager", content_.get(), nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // For debugging the pages: the inspector, and console messages on standard output.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TALVEX_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("TALVEX_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a user agent of its own the view keeps the engine's.
  if (config_.user_agent) webkit_settings_set_user_agent(settings, config_.user_agent->c_str());
  if (config_.transparent && !opaque_) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
}

void GtkPlatformWindow::PlaceWebView() {
  // A window that cannot be resized takes its page's size request, not its default size, and a
  // web view asks for 200 x 200 of its own; give the page exactly the configured size.
  if (!config_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), static_cast<int>(config_.width),
                                static_cast<int>(config_.height));
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);
}

// The window's shape: a rectangle with fully rounded ends over its configured size, the outline
// of the page's pill (a page loaded with opaque=1 draws its content to fill the window).
void GtkPlatformWindow::ShapeForPlainScreen() {
  const int width = static_cast<int>(config_.width);
  const int height = static_cast<int>(config_.height);
  if (width <= 0 || height <= 0) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  const double radius = std::min(width, height) / 2.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, G_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, G_PI / 2, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

void GtkPlatformWindow::ConnectSignals() {
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(OnScriptMessage), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(OnCreateWebView), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(web_view_, "key-press-event", G_CALLBACK(OnViewKeyPress), this);
  g_signal_connect_after(web_view_, "key-press-event", G_CALLBACK(OnViewKeyPassedOn), this);
  g_signal_connect(web_view_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(web_view_, "motion-notify-event", G_CALLBACK(OnEdgeMotion), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(OnEdgePress), this);
  g_signal_connect(web_view_, "motion-notify-event", G_CALLBACK(OnDragMotion), this);
  g_signal_connect(web_view_, "button-release-event", G_CALLBACK(OnDragRelease), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocusChange), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(OnFocusChange), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<GtkPlatformWindow*>(data);
                     if (window->destroyed_) return;
                     window->destroyed_ = true;
                     window->pending_load_.reset();
                     window->owner_.ForgetWindow(window->config_.label);
                   }),
                   this);
}

bool GtkPlatformWindow::TakeNewWindowRequest(const std::string& uri) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  constexpr auto kSameRequest = std::chrono::seconds(1);
  auto now = std::chrono::steady_clock::now();
  bool repeated = uri == last_new_window_uri_ && now - last_new_window_at_ < kSameRequest;
  last_new_window_uri_ = uri;
  last_new_window_at_ = now;
  return !repeated;
}

void GtkPlatformWindow::NoteKeyPress(const GdkEventKey& event) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  // Enough for the presses that can be on their way through the page at once; a press the page
  // handled never comes back, and later ones push it out.
  constexpr std::size_t kRemembered = 32;
  const KeyStamp stamp{event.time, event.hardware_keycode, event.keyval, event.state};
  key_press_came_back_ = std::find(recent_key_presses_.begin(), recent_key_presses_.end(), stamp) !=
                         recent_key_presses_.end();
  recent_key_presses_.push_back(stamp);
  if (recent_key_presses_.size() > kRemembered) recent_key_presses_.pop_front();
}

std::string GtkPlatformWindow::CurrentUri() const {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return {};
  const char* uri = webkit_web_view_get_uri(web_view_);
  return uri ? uri : "";
}

WindowStatus GtkPlatformWindow::Status() const {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  WindowStatus status;
  if (destroyed_) return status;
  GtkWidget* widget = GTK_WIDGET(window_);
  int scale = gtk_widget_get_scale_factor(widget);
  status.visible = gtk_widget_get_visible(widget);
  status.focused = gtk_window_is_active(window_);
  status.maximized = gtk_window_is_maximized(window_);
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
    status.minimized = (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  gtk_window_get_position(window_, &status.x, &status.y);
  gtk_window_get_size(window_, &status.width, &status.height);
  status.x *= scale;
  status.y *= scale;
  status.width *= scale;
  status.height *= scale;
  status.scale_factor = scale;
  const char* title = gtk_window_get_title(window_);
  status.title = title ? title : "";
  return status;
}

void GtkPlatformWindow::Show() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return;
  if (hidden_at_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
    gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
  }
  hidden_at_.reset();
  gtk_widget_show(GTK_WIDGET(window_));
}
void GtkPlatformWindow::Hide() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    hidden_at_ = std::make_pair(x, y);
  }
  gtk_widget_hide(GTK_WIDGET(window_));
}
void GtkPlatformWindow::Minimize() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_) gtk_window_iconify(window_);
}
void GtkPlatformWindow::Unminimize() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_) gtk_window_deiconify(window_);
}
void GtkPlatformWindow::Maximize() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_) gtk_window_maximize(window_);
}
void GtkPlatformWindow::Unmaximize() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_) gtk_window_unmaximize(window_);
}

void GtkPlatformWindow::SetFocus() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
  }
}

void GtkPlatformWindow::SetPosition(int x, int y) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  hidden_at_.reset();  // an explicit place wins over the remembered one
  gtk_window_move(window_, x / scale, y / scale);
}

void GtkPlatformWindow::StartDragging() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!pointer || !gdk_window) return;
  // The call arrives after the press; a button already released was a click, not a drag.
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(gdk_get_default_root_window(), pointer, &x, &y, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  pending_drag_ = PendingDrag{x, y};
}

void GtkPlatformWindow::Destroy() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkPlatformWindow::DeliverToPage(std::uint64_t callback_id, const std::string& data_json) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (destroyed_) return;
  std::string script = DispatchScript(callback_id, data_json);
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace talvex::shell
