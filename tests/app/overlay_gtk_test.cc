// The real overlay: a GTK window under a real window manager (openbox) on an X server of its own
// (Xvfb, started here, so the window manager never disturbs other tests of the run). It must land where the placement rules say, on the work area of the monitor
// of the window the user works in, and must never take the keyboard focus from that window.
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/active_monitor.h"
#include "app/overlay.h"
#include "config/app_config.h"
#include "shell/gtk_backend.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/recording_event_sink.h"

namespace talvex::app {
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

class OverlayGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartXServer();
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    root_ = std::filesystem::temp_directory_path() / ("talvex-overlay-gtk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "runtime");
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    StartWindowManager();
  }
  void TearDown() override {
    if (wm_ > 0) {
      ::kill(wm_, SIGTERM);
      ::waitpid(wm_, nullptr, 0);
    }
    if (c_) xcb_disconnect(c_);
    if (x_server_ > 0) {
      ::kill(x_server_, SIGTERM);
      ::waitpid(x_server_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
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

  // Starts Xvfb on a free display and points DISPLAY at it.
  void StartXServer() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    x_server_ = ::fork();
    if (x_server_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd fd{fds[0], POLLIN, 0};
    while (::poll(&fd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  void StartWindowManager() {
    wm_ = ::fork();
    if (wm_ == 0) {
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(Pump([&] { return RootWindowProperty("_NET_SUPPORTING_WM_CHECK").has_value(); }, 10s))
        << "openbox did not start";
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
    Pump([] { return false; }, 300ms);
    Capture("xdotool windowactivate --sync " + std::to_string(window) + " 2>/dev/null");
    return window;
  }

  // Where the X server really has the overlay: its top-left corner in root coordinates.
  std::optional<std::pair<int, int>> OverlayOnScreen() {
    std::string id = Capture("xdotool search --onlyvisible --name '^Recording$' 2>/dev/null | head -n1");
    if (id.empty()) return std::nullopt;
    xcb_window_t window = static_cast<xcb_window_t>(std::stoul(id));
    auto* reply = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0),
                                                  nullptr);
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
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return done();
  }

  // Runs `body` on a worker, as the task pool would, while the GTK loop turns here.
  Result<Json> OffMain(std::function<Result<Json>()> body) {
    std::optional<Result<Json>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = body();
      done = true;
    });
    Pump([&] { return done.load(); }, 20s);
    worker.join();
    return result.value_or(Fail("no answer"));
  }

  std::filesystem::path root_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  pid_t wm_ = -1;
  pid_t x_server_ = -1;
  std::pair<int, int> size_;  // of the overlay, as last seen on screen
};

TEST_F(OverlayGtkTest, AppearsAtEveryPlacementWithoutTakingTheFocus) {
  shell::GtkBackendOptions options;
  options.storage_dir = root_ / "storage";
  options.cache_dir = root_ / "cache";
  options.single_instance = shell::MakeSocketSingleInstance(root_ / "runtime");
  shell::Shell shell(shell::MakeGtkBackend(std::move(options)), shell::LaunchInfo{{"talvex"}, "/"});
  shell.SetCommandHandler([](shell::CommandCall) { return false; });
  auto context = config::BuildAppContext(config::BuiltinAssets(), config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context);
  context->config.windows.clear();  // only the overlay in this test
  ASSERT_TRUE(shell.Build(std::move(*context)).value_or(false));
  ASSERT_TRUE(shell.Launch());

  xcb_window_t user_window = OpenUserWindow();
  ASSERT_EQ(RootWindowProperty("_NET_ACTIVE_WINDOW"), user_window) << "the window manager did not focus it";

  talvex::testing::RecordingEventSink events;
  auto probe = MakeSystemActiveMonitorProbe();
  AppHandle handle;
  handle.events = &events;
  handle.shell = &shell;
  handle.active_monitor = probe.get();
  auto work_area = probe->WorkAreaOfActiveWindow();
  ASSERT_TRUE(work_area.has_value());
  ScreenArea area{static_cast<double>(work_area->x), static_cast<double>(work_area->y),
                  static_cast<double>(work_area->width), static_cast<double>(work_area->height)};

  ASSERT_TRUE(OffMain([&]() -> Result<Json> {
    RETURN_IF_ERROR(BuildOverlayWindow(handle));
    return Json(nullptr);
  }));
  for (std::string position : {"top-left", "top-center", "top-right", "center", "bottom-left", "bottom-center",
                               "bottom-right"}) {
    ASSERT_EQ(OffMain([&] { return ShowOverlay(handle, position); }), Json(nullptr)) << position;
    OverlayPoint expected = OverlayPosition(area, position);
    std::pair<int, int> want{ToPhysicalPixel(expected.x), ToPhysicalPixel(expected.y)};
    std::optional<std::pair<int, int>> seen;
    Pump([&] {
      seen = OverlayOnScreen();
      return seen == want;
    }, 5s);
    EXPECT_EQ(seen, want) << position;
    EXPECT_EQ(size_, (std::pair<int, int>{160, 44})) << position;
    EXPECT_EQ(RootWindowProperty("_NET_ACTIVE_WINDOW"), user_window) << position << ": the overlay took the focus";
    ASSERT_EQ(OffMain([&] { return HideOverlay(handle); }), Json(nullptr));
    Pump([&] { return !OverlayOnScreen().has_value(); }, 5s);
    EXPECT_FALSE(OverlayOnScreen().has_value()) << position << ": still shown after hiding";
  }
}

}  // namespace
}  // namespace talvex::app
