// The real overlay: a GTK window under a real window manager (openbox) on an X server of its own
// (Xvfb, started here, so the window manager never disturbs other tests of the run). It must land
// where the placement rules say, on the work area of the monitor of the window the user works in,
// and must never take the keyboard focus from that window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "config/app_config.h"
#include "desktop/overlay.h"
#include "shell/gtk_platform.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/webkit_children.h"
#include "support/x_server.h"
#include "window/active_monitor.h"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status
#undef True
#undef False
#undef Success

namespace talvex::desktop {
namespace {

using namespace std::chrono_literals;

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The real GTK platform, with the page calls that reach it counted by name on the way in. Main
// thread, as the platform's delegate is.
class CountingPlatform final : public shell::Platform, private shell::PlatformDelegate {
 public:
  explicit CountingPlatform(std::unique_ptr<shell::Platform> inner) : inner_(std::move(inner)) {}

  // How many calls of `command` the page of window `label` has made.
  int Calls(const std::string& label, const std::string& command) const {
    auto found = calls_.find({label, command});
    return found == calls_.end() ? 0 : found->second;
  }

  Result<void> Start(shell::PlatformDelegate& delegate,
                     const config::AppContext& context) override {
    delegate_ = &delegate;
    return inner_->Start(*this, context);
  }
  void RunLoop() override { inner_->RunLoop(); }
  void QuitLoop() override { inner_->QuitLoop(); }
  void WakeMain(std::function<void()> task) override { inner_->WakeMain(std::move(task)); }
  bool OnMainThread() const override { return inner_->OnMainThread(); }
  void ExitProcess(int code) override { inner_->ExitProcess(code); }
  Result<shell::PlatformWindow*> CreateWindow(const config::WindowConfig& config) override {
    return inner_->CreateWindow(config);
  }
  shell::PlatformWindow* FindWindow(std::string_view label) override {
    return inner_->FindWindow(label);
  }
  std::vector<shell::PlatformWindow*> Windows() override { return inner_->Windows(); }
  std::optional<shell::MonitorInfo> PrimaryMonitor() override { return inner_->PrimaryMonitor(); }
  Result<void> CreateTray(const shell::TrayConfig& tray) override {
    return inner_->CreateTray(tray);
  }
  void ShowOpenDialog(const shell::FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
    inner_->ShowOpenDialog(options, std::move(done));
  }
  void ShowSaveDialog(const shell::FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) override {
    inner_->ShowSaveDialog(options, std::move(done));
  }
  void ShowMessageDialog(const shell::MessageDialogOptions& options,
                         std::function<void(bool)> done) override {
    inner_->ShowMessageDialog(options, std::move(done));
  }
  void ShowFatalError(const std::string& title, const std::string& message) override {
    inner_->ShowFatalError(title, message);
  }
  Result<void> OpenExternal(const std::string& target) override {
    return inner_->OpenExternal(target);
  }
  shell::SingleInstance& single_instance() override { return inner_->single_instance(); }

 private:
  // Counted once the shell has handled the call, so that what the call does has been done.
  void OnPageMessage(std::string_view label, std::string_view message,
                     std::function<void(std::string envelope)> respond) override {
    delegate_->OnPageMessage(label, message, std::move(respond));
    auto parsed = ParseJson(message);
    if (parsed && parsed->is_object() && parsed->contains("cmd") && (*parsed)["cmd"].is_string())
      ++calls_[{std::string(label), (*parsed)["cmd"].get<std::string>()}];
  }
  void OnPageLoadStarted(std::string_view label) override { delegate_->OnPageLoadStarted(label); }
  void OnExternalNavigation(std::string_view label, std::string_view uri) override {
    delegate_->OnExternalNavigation(label, uri);
  }
  void OnWindowEvent(shell::WindowEvent& event) override { delegate_->OnWindowEvent(event); }

  std::unique_ptr<shell::Platform> inner_;
  shell::PlatformDelegate* delegate_ = nullptr;
  std::map<std::pair<std::string, std::string>, int> calls_;
};

class OverlayGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own display, reported by Xvfb itself (-displayfd), within a bound made for a loaded
    // machine.
    auto x_server = testing::XServer::Start("1920x1080x24");
    ASSERT_TRUE(x_server) << x_server.error().message;
    x_server_ = std::move(*x_server);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    std::filesystem::create_directories(root_ / "runtime");
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    auto window_manager = x_server_->StartWindowManager();
    ASSERT_TRUE(window_manager) << window_manager.error().message;
  }
  void TearDown() override {
    // The test's shell is gone; its folder goes only after the shell's WebKit processes have
    // ended, as the network process writes its local storage's origin files as it ends.
    EXPECT_TRUE(testing::WaitForWebKitChildren())
        << "the WebKit processes of the test's shell did not end";
    if (c_) xcb_disconnect(c_);
    x_server_.reset();  // the window manager first, then the server
  }

  xcb_atom_t Atom(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  std::optional<std::uint32_t> RootWindowProperty(std::string_view name) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, Atom(name), XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  // The user's window: an ordinary top-level window that has the focus.
  xcb_window_t OpenUserWindow() {
    xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, 300, 200, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    std::string_view title = "user window";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c_, window);
    xcb_flush(c_);
    EXPECT_TRUE(Pump([&] { return ManagedAndViewable(window); }, 10s))
        << "the window manager did not take the user window";
    Capture("xdotool windowactivate --sync " + std::to_string(window) + " 2>/dev/null");
    return window;
  }

  // The ICCCM state the window manager gives `window` (0: withdrawn, 1: normal, 3: iconic);
  // nothing when no window manager has set one.
  std::optional<std::uint32_t> WmState(xcb_window_t window) {
    const xcb_atom_t wm_state = Atom("WM_STATE");
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, wm_state, wm_state, 0, 2), nullptr);
    std::optional<std::uint32_t> value;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }
  // The window manager has placed `window` and shown its frame: the window is in the normal
  // state and the X server draws it.
  bool ManagedAndViewable(xcb_window_t window) {
    if (WmState(window) != 1u) return false;
    auto* attributes =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  // This process's top-level window titled `title` while the X server draws it; 0 otherwise.
  // Asked of GTK and the X server directly, not of a child program: the waits below look again
  // and again while they turn the GTK loop, and a child started for every look would leave the
  // loop stopped for most of a wait on a busy machine.
  xcb_window_t ViewableOwnWindow(std::string_view title) {
    const xcb_window_t window = OwnXWindow(title);
    if (window == 0) return 0;
    auto* attributes =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable ? window : 0;
  }

  // Where the X server really has the overlay: its top-left corner in root coordinates.
  std::optional<std::pair<int, int>> OverlayOnScreen() {
    const xcb_window_t window = ViewableOwnWindow("Recording");
    if (window == 0) return std::nullopt;
    auto* reply = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr);
    if (!reply) return std::nullopt;
    std::pair<int, int> corner{reply->dst_x, reply->dst_y};
    std::free(reply);
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    if (geometry) {
      size_ = {geometry->width, geometry->height};
      std::free(geometry);
    }
    return corner;
  }

  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // All that is ready is handled before the next look (a bounded round: a source that is
      // always ready must not hold the wait past its deadline).
      int handled = 0;
      while (handled < 100 && g_main_context_iteration(nullptr, FALSE)) ++handled;
      if (handled == 0) g_usleep(1000);
    }
    return done();
  }

  // Runs `body` on a worker, as the task pool would, while the GTK loop turns here.
  Result<void> OffMain(std::function<Result<void>()> body) {
    std::optional<Result<void>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = body();
      done = true;
    });
    Pump([&] { return done.load(); }, 20s);
    worker.join();
    return result.value_or(Fail("no answer"));
  }

  // The screen's pixel at root coordinates (x, y) as 0xRRGGBB.
  std::uint32_t PixelAt(int x, int y) {
    auto* image = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, 1, 0xFFFFFFFFu),
        nullptr);
    std::uint32_t pixel = 0;
    if (image && xcb_get_image_data_length(image) >= 4) {
      pixel = *reinterpret_cast<std::uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFFu;
    }
    std::free(image);
    return pixel;
  }

  // A plain window in one colour, for what lies behind a window under test.
  xcb_window_t OpenColouredWindow(int x, int y, int width, int height, std::uint32_t rgb) {
    xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[] = {rgb};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    // A desktop window: undecorated, kept below the others, and placed where the user asked.
    const xcb_atom_t desktop = Atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &desktop);
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c_, window);
    xcb_flush(c_);
    return window;
  }

  // A shell on this display with the built-in windows whose labels are in `labels`; it notes
  // when the main page has started (its first reset_recording call).
  std::unique_ptr<shell::Shell> LaunchShell(std::initializer_list<std::string_view> labels) {
    shell::GtkPlatformOptions options;
    options.storage_dir = root_ / "storage";
    options.cache_dir = root_ / "cache";
    options.single_instance = shell::MakeSocketSingleInstance(root_ / "runtime");
    auto platform = std::make_unique<CountingPlatform>(shell::MakeGtkPlatform(std::move(options)));
    platform_ = platform.get();
    auto shell =
        std::make_unique<shell::Shell>(std::move(platform), shell::LaunchInfo{{"talvex"}, "/"});
    shell->SetCommandHandler([this](const shell::CommandCall& call) {
      if (call.name == "reset_recording") page_started_ = true;
      return false;
    });
    auto context = config::BuildAppContext(config::BuiltinAssets(),
                                           config::BuildValues{"http://127.0.0.1:9", ""});
    if (!context) return nullptr;
    std::erase_if(context->config.windows, [&](const config::WindowConfig& w) {
      return std::find(labels.begin(), labels.end(), w.label) == labels.end();
    });
    if (!shell->Build(std::move(*context)).value_or(false) || !shell->Launch()) return nullptr;
    return shell;
  }

  // The position and size of the top-level X window named `title`, in root coordinates.
  std::optional<std::array<int, 4>> WindowRect(std::string_view title) {
    const xcb_window_t window = ViewableOwnWindow(title);
    if (window == 0) return std::nullopt;
    auto* at = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr);
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    std::optional<std::array<int, 4>> rect;
    if (at && geometry)
      rect = std::array<int, 4>{at->dst_x, at->dst_y, geometry->width, geometry->height};
    std::free(at);
    std::free(geometry);
    return rect;
  }

  // The X window of this process's top-level GTK window titled `title`; 0 while it has none.
  static xcb_window_t OwnXWindow(std::string_view title) {
    xcb_window_t id = 0;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      const char* name = gtk_window_get_title(window);
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      if (name && title == name && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        id = static_cast<xcb_window_t>(gdk_x11_window_get_xid(gdk_window));
    }
    g_list_free(list);
    return id;
  }
  // GTK has heard back that its window titled `title` is mapped.
  static bool OwnWindowMapped(std::string_view title) {
    bool mapped = false;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      const char* name = gtk_window_get_title(window);
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      if (name && title == name && gdk_window)
        mapped = !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN);
    }
    g_list_free(list);
    return mapped;
  }

  std::atomic<bool> page_started_{false};
  CountingPlatform* platform_ = nullptr;  // of the shell of LaunchShell
  testing::TempDir root_{"talvex-overlay-gtk"};
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<testing::XServer> x_server_;
  std::pair<int, int> size_;  // of the overlay, as last seen on screen
};

TEST_F(OverlayGtkTest, AppearsAtEveryPlacementWithoutTakingTheFocus) {
  shell::GtkPlatformOptions options;
  options.storage_dir = root_ / "storage";
  options.cache_dir = root_ / "cache";
  options.single_instance = shell::MakeSocketSingleInstance(root_ / "runtime");
  shell::Shell shell(shell::MakeGtkPlatform(std::move(options)),
                     shell::LaunchInfo{{"talvex"}, "/"});
  shell.SetCommandHandler([](const shell::CommandCall&) { return false; });
  auto context = config::BuildAppContext(config::BuiltinAssets(),
                                         config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context);
  context->config.windows.clear();  // only the overlay in this test
  ASSERT_TRUE(shell.Build(std::move(*context)).value_or(false));
  ASSERT_TRUE(shell.Launch());

  xcb_window_t user_window = OpenUserWindow();
  ASSERT_EQ(RootWindowProperty("_NET_ACTIVE_WINDOW"), user_window)
      << "the window manager did not focus it";

  talvex::testing::RecordingEventSink events;
  auto probe = window::MakeSystemActiveMonitorProbe();
  runtime::AppHandle handle;
  handle.events = &events;
  handle.shell = &shell;
  handle.active_monitor = probe.get();
  auto work_area = probe->WorkAreaOfActiveWindow();
  ASSERT_TRUE(work_area.has_value());
  ScreenArea area{static_cast<double>(work_area->x), static_cast<double>(work_area->y),
                  static_cast<double>(work_area->width), static_cast<double>(work_area->height)};

  ASSERT_TRUE(OffMain([&] { return BuildOverlayWindow(handle); }));
  for (std::string position : {"top-left", "top-center", "top-right", "center", "bottom-left",
                               "bottom-center", "bottom-right"}) {
    ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle, position); })) << position;
    OverlayPoint expected = OverlayPosition(area, position);
    std::pair<int, int> want{ToPhysicalPixel(expected.x), ToPhysicalPixel(expected.y)};
    std::optional<std::pair<int, int>> seen;
    Pump(
        [&] {
          seen = OverlayOnScreen();
          return seen == want;
        },
        5s);
    EXPECT_EQ(seen, want) << position;
    EXPECT_EQ(size_, (std::pair<int, int>{160, 44})) << position;
    EXPECT_EQ(RootWindowProperty("_NET_ACTIVE_WINDOW"), user_window)
        << position << ": the overlay took the focus";
    ASSERT_TRUE(OffMain([&]() -> Result<void> {
      HideOverlay(handle);
      return Ok();
    }));
    Pump([&] { return !OverlayOnScreen().has_value(); }, 5s);
    EXPECT_FALSE(OverlayOnScreen().has_value()) << position << ": still shown after hiding";
  }
}

// openbox composites nothing: the overlay cannot be see-through, so it is an opaque pill in a
// window shaped like one, whatever state it shows. What lies behind its corners shows through.
TEST_F(OverlayGtkTest, OnAScreenWithoutCompositingIsAnOpaquePillShapedWindow) {
  auto shell = LaunchShell({});
  ASSERT_TRUE(shell);
  talvex::testing::RecordingEventSink events;
  runtime::AppHandle handle;
  handle.events = &events;
  handle.shell = shell.get();
  auto probe = window::MakeSystemActiveMonitorProbe();
  handle.active_monitor = probe.get();
  ASSERT_TRUE(OffMain([&] { return BuildOverlayWindow(handle); }));
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle, "center"); }));
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(Pump([&] { return (at = OverlayOnScreen()).has_value(); }, 10s));
  const int x = at->first;
  const int y = at->second;
  // A window in one colour behind the overlay.
  constexpr std::uint32_t kBehind = 0x3366CC;
  ASSERT_TRUE(OffMain([&]() -> Result<void> {
    HideOverlay(handle);
    return Ok();
  }));
  OpenColouredWindow(x - 200, y - 150, 560, 344, kBehind);
  ASSERT_TRUE(Pump([&] { return PixelAt(x, y) == kBehind; }, 10s));
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle, "center"); }));
  ASSERT_TRUE(Pump([&] { return OverlayOnScreen() == at; }, 10s));

  const char* const states[] = {"started", "completed", "idle"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    if (std::string_view(state) != "idle")
      shell->Emit("recording_event", Json{{"event_type", state}, {"text", "Done it"}});
    // The page paints the whole pill: inside it nothing is black, outside it is what is behind.
    auto pill = [&](int px, int py) {
      const std::uint32_t pixel = PixelAt(x + px, y + py);
      return pixel != 0 && pixel != kBehind;
    };
    bool painted =
        Pump([&] { return pill(80, 4) && pill(20, 22) && pill(140, 22) && pill(80, 22); }, 20s);
    EXPECT_TRUE(painted) << std::hex << PixelAt(x + 20, y + 22) << " " << PixelAt(x + 80, y + 4);
    EXPECT_EQ(PixelAt(x, y), kBehind);  // the corners are shaped away
    EXPECT_EQ(PixelAt(x + 159, y + 43), kBehind);
    EXPECT_NE(PixelAt(x + 80, y + 22), kBehind);  // the middle is the pill
    EXPECT_NE(PixelAt(x + 3, y + 22), kBehind);   // its rounded end reaches the edge
  }
}

// The main window on the same display and window manager.
class MainWindowGtkTest : public OverlayGtkTest {};

// The main window, hidden (closed to the tray) and shown again, comes back where the user left
// it; openbox would otherwise place it anew.
TEST_F(MainWindowGtkTest, TheMainWindowComesBackWhereItWas) {
  auto shell = LaunchShell({"main"});
  ASSERT_TRUE(shell);
  std::optional<std::array<int, 4>> rect;
  ASSERT_TRUE(Pump([&] { return (rect = WindowRect("Talvex")).has_value(); }, 20s));
  shell->WithWindow("main", [](shell::PlatformWindow& window) { window.SetPosition(333, 222); });
  ASSERT_TRUE(Pump(
      [&] {
        rect = WindowRect("Talvex");
        return rect && (*rect)[0] >= 333 && (*rect)[0] < 343 && (*rect)[1] >= 222 &&
               (*rect)[1] < 262;
      },
      10s))
      << (rect ? (*rect)[0] : -1) << "," << (rect ? (*rect)[1] : -1);
  const auto placed = *rect;
  for (int round = 0; round < 2; ++round) {
    shell->WithWindow("main", [](shell::PlatformWindow& window) { window.Hide(); });
    // Let go of by the window manager too, so that the next showing is a new placement.
    ASSERT_TRUE(Pump(
        [&] {
          const xcb_window_t id = OwnXWindow("Talvex");
          return id != 0 && !WindowRect("Talvex").has_value() && WmState(id).value_or(0) == 0;
        },
        10s))
        << "round " << round << ": still managed after hiding";
    shell->WithWindow("main", [](shell::PlatformWindow& window) {
      window.Show();
      window.SetFocus();
    });
    // The window manager places a window before it shows the frame and marks it normal; GTK's
    // own map notice tells that the window's configuration has come back to the shell.
    ASSERT_TRUE(Pump(
        [&] {
          return ManagedAndViewable(OwnXWindow("Talvex")) && OwnWindowMapped("Talvex") &&
                 WindowRect("Talvex").has_value();
        },
        10s))
        << "round " << round << ": not shown again";
    EXPECT_EQ(WindowRect("Talvex"), placed) << "round " << round;
  }
}

// A double click on the title bar's drag region maximizes the real window and a second one
// restores it; pressing there and moving still drags the window.
TEST_F(MainWindowGtkTest, TheTitleBarDragRegionMaximizesOnADoubleClickAndDrags) {
  auto shell = LaunchShell({"main"});
  ASSERT_TRUE(shell);
  ASSERT_TRUE(Pump([&] { return page_started_.load(); }, 60s)) << "the page did not start";
  // The title bar is one and the same element on the splash and on the sign-in screen after it;
  // once drawn, its buttons ask whether the window is maximized, and they ask again whenever the
  // page is resized.
  const auto asked = [&] { return platform_->Calls("main", "plugin:window|is_maximized"); };
  ASSERT_TRUE(Pump([&] { return asked() >= 1 && WindowRect("Talvex").has_value(); }, 60s))
      << "the title bar was not drawn";
  // Maximized: the window covers the whole screen (openbox's work area without panels), and the
  // shell knows it, which is what the next double click asks.
  const auto shell_says_maximized = [&] {
    shell::PlatformWindow* window = shell->platform().FindWindow("main");
    return window && window->Status().maximized;
  };
  auto maximized = [&] {
    auto now = WindowRect("Talvex");
    return now && (*now)[2] >= 1900 && (*now)[3] >= 1000;
  };
  // Presses at one spot of the window closer together than the double-click time are one click
  // sequence (a third is not a double click), so each sequence starts that long after the last
  // press of the one before: the pace of the input, as a person's hand would keep it.
  int double_click_ms = 0;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
  auto last_press = std::chrono::steady_clock::now();
  const auto new_sequence = [&] {
    const auto from = last_press + std::chrono::milliseconds(double_click_ms) + 200ms;
    Pump([&] { return std::chrono::steady_clock::now() >= from; }, 10s);
  };
  auto double_click = [&] {
    new_sequence();
    auto now = WindowRect("Talvex");
    Capture("xdotool mousemove " + std::to_string((*now)[0] + 300) + " " +
            std::to_string((*now)[1] + 20) + " click --repeat 2 --delay 120 1");
    last_press = std::chrono::steady_clock::now();
  };
  int asked_before = asked();
  double_click();
  EXPECT_TRUE(
      Pump([&] { return maximized() && shell_says_maximized() && asked() > asked_before; }, 10s))
      << "a double click did not maximize";
  asked_before = asked();
  double_click();
  EXPECT_TRUE(
      Pump([&] { return !maximized() && !shell_says_maximized() && asked() > asked_before; }, 10s))
      << "a second double click did not restore";

  new_sequence();
  const auto before = *WindowRect("Talvex");
  const int drags_before = platform_->Calls("main", "plugin:window|start_dragging");
  Capture("xdotool mousemove " + std::to_string(before[0] + 300) + " " +
          std::to_string(before[1] + 20) + " mousedown 1");
  ASSERT_TRUE(Pump(
      [&] { return platform_->Calls("main", "plugin:window|start_dragging") > drags_before; }, 10s))
      << "the page did not ask for the drag";
  for (int step = 1; step <= 10; ++step) {  // at a hand's pace
    Capture("xdotool mousemove " + std::to_string(before[0] + 300 + step * 10) + " " +
            std::to_string(before[1] + 20 + step * 5));
    Pump([] { return false; }, 50ms);
  }
  Capture("xdotool mouseup 1");
  std::optional<std::array<int, 4>> after;
  EXPECT_TRUE(Pump(
      [&] {
        after = WindowRect("Talvex");
        return after && (*after)[0] > before[0] + 50 && (*after)[1] > before[1] + 20;
      },
      10s))
      << "the drag did not move the window";
  EXPECT_FALSE(maximized());
}

}  // namespace
}  // namespace talvex::desktop
