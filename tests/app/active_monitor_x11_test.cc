// The X11 probe on the test run's X server: the test plays the window manager's part by
// setting the root window's _NET_ACTIVE_WINDOW and _NET_WORKAREA itself.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "window/active_monitor.h"

namespace talvex::window {
namespace {

// Keeps one connection open for the whole run: an X server resets when its last client leaves,
// and a connection attempt during the reset fails.
class KeepDisplayAlive : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr) keeper_ = xcb_connect(nullptr, nullptr);
  }
  void TearDown() override {
    if (keeper_ != nullptr) xcb_disconnect(keeper_);
  }

 private:
  xcb_connection_t* keeper_ = nullptr;
};
const auto* const kKeepDisplayAlive = ::testing::AddGlobalTestEnvironment(new KeepDisplayAlive);

class X11ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  void TearDown() override {
    if (c_ == nullptr) return;
    xcb_delete_property(c_, screen_->root, Atom("_NET_ACTIVE_WINDOW"));
    xcb_delete_property(c_, screen_->root, Atom("_NET_WORKAREA"));
    xcb_delete_property(c_, screen_->root, Atom("_NET_CURRENT_DESKTOP"));
    xcb_aux_sync();
    xcb_disconnect(c_);
  }
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_atom_t Atom(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
  }
  xcb_window_t MakeWindow(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    xcb_window_t window = xcb_generate_id(c_);
    std::uint32_t override_redirect = 1;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    xcb_map_window(c_, window);
    return window;
  }
  void SetRoot(std::string_view name, xcb_atom_t type, std::vector<std::uint32_t> values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, Atom(name), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    xcb_aux_sync();
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(X11ProbeTest, WorkAreaOfTheActiveWindowsMonitor) {
  auto probe = MakeSystemActiveMonitorProbe();
  xcb_window_t window = MakeWindow(1000, 500, 200, 100);
  SetRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1});
  SetRoot("_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 100, 100, 0, 30, 1920, 1050});
  EXPECT_EQ(probe->WorkAreaOfActiveWindow(), std::nullopt);  // nobody has the focus yet

  SetRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
  EXPECT_EQ(probe->WorkAreaOfActiveWindow(), (PixelRect{0, 30, screen_->width_in_pixels, 1050}));

  // Without a work area the whole monitor counts.
  xcb_delete_property(c_, screen_->root, Atom("_NET_WORKAREA"));
  xcb_aux_sync();
  EXPECT_EQ(probe->WorkAreaOfActiveWindow(),
            (PixelRect{0, 0, screen_->width_in_pixels, screen_->height_in_pixels}));

  // A window that is gone, or no window: nothing.
  xcb_destroy_window(c_, window);
  xcb_aux_sync();
  EXPECT_EQ(probe->WorkAreaOfActiveWindow(), std::nullopt);
  SetRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0});
  EXPECT_EQ(probe->WorkAreaOfActiveWindow(), std::nullopt);
}

}  // namespace
}  // namespace talvex::window
