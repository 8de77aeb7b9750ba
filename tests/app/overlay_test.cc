/*
 * Checks where the overlay goes, how its window is set up, and what the show and hide commands do
 * to it. The placement tests call the pure arithmetic directly: a screen area and a position name
 * give a point in doubles, which is then cut to whole pixels or printed as text. The command tests
 * run the same arithmetic through a shell on a headless platform, and read the outcome back from
 * the window's state and the logged messages. There the screen area comes from a probe the test
 * controls, then from the primary monitor, then from a fixed default. The last test covers
 * choosing a monitor and trimming it to its work area.
 */
#include "desktop/overlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "app/headless_shell_fixture.h"
#include "config/app_config.h"

namespace talvex::desktop {
namespace {

TEST(OverlayPlacementTest, EveryPositionOnAWorkArea) {
  const ScreenArea area{0, 0, 1920, 1040};
  struct Case {
    std::string position;
    double x, y;
  };
  // The expected points follow from a 160 x 44 window with margins of 20 at the top and sides and
  // 80 at the bottom: right is 1920 - 160 - 20 = 1740, bottom is 1040 - 44 - 80 = 916, and the
  // centre is (1760 / 2, 996 / 2) = (880, 498). Names match exactly, so an empty name, another
  // case or a trailing space all end up at bottom-center.
  const std::vector<Case> cases = {
      {"center", 880, 498},        {"top-left", 20, 20},     {"top-right", 1740, 20},
      {"top-center", 880, 20},     {"bottom-left", 20, 916}, {"bottom-right", 1740, 916},
      {"bottom-center", 880, 916}, {"", 880, 916},           {"Top-Left", 880, 916},
      {"middle", 880, 916},        {"top-right ", 880, 916},
  };
  for (const auto& c : cases) {
    OverlayPoint p = OverlayPosition(area, c.position);
    EXPECT_EQ(p.x, c.x) << c.position;
    EXPECT_EQ(p.y, c.y) << c.position;
  }
}

TEST(OverlayPlacementTest, OffsetMonitorsAndHalfPixels) {
  // An odd width leaves half a pixel: (1365 - 160) / 2 = 602.5. The point and its text keep the
  // fraction; only the conversion to physical pixels drops it.
  OverlayPoint p = OverlayPosition({0, 0, 1365, 768}, "center");
  EXPECT_EQ(p.x, 602.5);
  EXPECT_EQ(ToPhysicalPixel(p.x), 602);
  EXPECT_EQ(FormatPixels(p.x), "602.5");
  EXPECT_EQ(OverlayPosition({0, 0, 1365, 768}, "top-center").x, 602.5);

  // The area's origin is added after centring, so a monitor left of the primary gives -1365 +
  // 602.5 = -762.5.
  p = OverlayPosition({-1365, 0, 1365, 768}, "center");
  EXPECT_EQ(p.x, -762.5);
  EXPECT_EQ(ToPhysicalPixel(p.x), -762);  // toward zero

  p = OverlayPosition({0, 0, 2560, 1440}, "bottom-right");
  EXPECT_EQ(ToPhysicalPixel(p.x), 2380);
  EXPECT_EQ(ToPhysicalPixel(p.y), 1316);

  p = OverlayPosition({1920, 200, 1280, 1024}, "top-left");  // a second monitor, lower down
  EXPECT_EQ(p.x, 1940);
  EXPECT_EQ(p.y, 220);
}

TEST(OverlayPlacementTest, PixelConversionAndNumberText) {
  // NaN and values beyond 32 bits have no defined result in a plain C++ cast, so the conversion
  // must settle them itself: NaN becomes 0 and the rest stop at the nearest limit.
  EXPECT_EQ(ToPhysicalPixel(std::nan("")), 0);
  EXPECT_EQ(ToPhysicalPixel(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ToPhysicalPixel(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ToPhysicalPixel(-0.9), 0);
  EXPECT_EQ(ToPhysicalPixel(2380.99), 2380);

  EXPECT_EQ(FormatPixels(0), "0");
  EXPECT_EQ(FormatPixels(1920), "1920");
  EXPECT_EQ(FormatPixels(-762.5), "-762.5");
  // The text carries enough digits to read back as the same double, and the next two cases show
  // that very large and very small values are written out without an exponent.
  EXPECT_EQ(FormatPixels(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FormatPixels(1e20), "100000000000000000000");
  EXPECT_EQ(FormatPixels(1.5e-7), "0.00000015");
}

TEST(OverlayWindowTest, ParametersKeepItSmallOnTopAndOutOfTheFocus) {
  config::WindowConfig w = OverlayWindowConfig();
  EXPECT_EQ(w.label, "overlay");
  EXPECT_EQ(w.url, "index.html?window=overlay");
  EXPECT_EQ(w.title, "Recording");
  EXPECT_EQ(w.width, 160);
  EXPECT_EQ(w.height, 44);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_FALSE(w.always_on_bottom);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.shadow);
  EXPECT_FALSE(w.focus);
  EXPECT_FALSE(w.focusable);
  EXPECT_FALSE(w.visible);
  // With no stored position and no centring, placement is left entirely to the point computed when
  // the overlay is shown.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.center);
}

class FixedProbe final : public window::ActiveMonitorProbe {
 public:
  // Empty until a test sets it, which stands for having no active window and sends the commands to
  // the primary monitor.
  std::optional<window::PixelRect> area;
  std::optional<window::PixelRect> WorkAreaOfActiveWindow() override { return area; }
};

// The overlay commands against a shell on the headless platform.
class OverlayCommandsTest : public testing::HeadlessShellTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and only then is the probe put into its handle.
    HeadlessShellTest::SetUp();
    handle_.active_monitor = &probe_;
  }
  Result<void> OffMain(std::function<Result<void>()> body) {
    return HeadlessShellTest::OffMain(std::move(body));
  }
  Json OverlayState() { return Window("overlay"); }

  FixedProbe probe_;
};

TEST_F(OverlayCommandsTest, AMissingOverlayIsBuiltHiddenThenShownByTheNextCall) {
  probe_.area = window::PixelRect{0, 0, 1365, 728};
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle_, "center"); }));
  EXPECT_EQ(OverlayState()["visible"], false);
  EXPECT_EQ(OverlayState()["position"], Json::array({602, 342}));
  // The whole list is compared, so the order counts too. The logged position keeps the half pixel,
  // 602.5, while the window itself sits at 602.
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{
                "Showing overlay at position: center",
                "Active monitor work area: origin=(0,0), size=1365x728",
                "Screen: origin=(0,0), size=1365x728", "Overlay position: (602.5, 342)",
                "Overlay window created (hidden, waiting for frontend to show)"}));
  EXPECT_EQ(events_.Payloads("backend_log")[0]["category"], "Overlay");
  EXPECT_EQ(events_.Payloads("backend_log")[0]["level"], "info");

  events_.Clear();
  probe_.area = window::PixelRect{-1365, 0, 1365, 728};
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle_, "top-center"); }));
  EXPECT_EQ(OverlayState()["visible"], true);
  // Showing the existing overlay must not take the focus from the window the user is working in.
  EXPECT_EQ(OverlayState()["focused"], false);
  EXPECT_EQ(OverlayState()["position"], Json::array({-762, 20}));
  EXPECT_EQ(events_.LogMessages().back(), "Existing overlay repositioned and shown");

  ASSERT_TRUE(OffMain([&]() -> Result<void> {
    HideOverlay(handle_);
    return Ok();
  }));
  EXPECT_EQ(OverlayState()["visible"], false);
}

TEST_F(OverlayCommandsTest, WithoutAnActiveWindowThePrimaryMonitorIsUsedWhole) {
  // Building the window beforehand makes the later calls take the path that moves an existing
  // overlay.
  ASSERT_TRUE(OffMain([&] { return BuildOverlayWindow(handle_); }));
  platform_->SetPrimaryMonitor(shell::MonitorInfo{0, 0, 2560, 1440, 1.0});
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle_, "bottom-right"); }));
  EXPECT_EQ(OverlayState()["position"], Json::array({2380, 1316}));
  // Index 1 is the screen line because no active monitor line is logged when the probe is empty.
  EXPECT_EQ(events_.LogMessages()[1], "Screen: origin=(0,0), size=2560x1440");

  // No main window: a 1920 x 1080 screen at the origin.
  platform_->RequestClose("main");
  platform_->RunUntilIdle();
  // Without clearing, index 1 below would still be the screen line of the earlier call. The 2560 x
  // 1440 primary monitor is still set, so the 1920 x 1080 result shows that it isn't consulted
  // once the main window is gone.
  events_.Clear();
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle_, "top-right"); }));
  EXPECT_EQ(OverlayState()["position"], Json::array({1740, 20}));
  EXPECT_EQ(events_.LogMessages()[1], "Screen: origin=(0,0), size=1920x1080");
}

TEST_F(OverlayCommandsTest, NoPrimaryMonitorFallsBackToTheDefaultScreen) {
  platform_->SetPrimaryMonitor(std::nullopt);
  ASSERT_TRUE(OffMain([&] { return ShowOverlay(handle_, "bottom-center"); }));
  // The default screen is 1920 x 1080, which gives 1080 - 44 - 80 = 956.
  EXPECT_EQ(OverlayState()["position"], Json::array({880, 956}));
}

TEST_F(OverlayCommandsTest, ABuildFailureIsTheAnswer) {
  platform_->FailNextWindowCreation("no display");
  auto result = OffMain([&] { return ShowOverlay(handle_, "center"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no display");
  // The position is logged before the window is built, so it is the last message when building
  // fails.
  EXPECT_EQ(events_.LogMessages().back(), "Overlay position: (880, 518)");
}

TEST_F(OverlayCommandsTest, HidingAMissingOverlayStillAnswersAndLogs) {
  ASSERT_TRUE(OffMain([&]() -> Result<void> {
    HideOverlay(handle_);
    return Ok();
  }));
  EXPECT_EQ(events_.LogMessages(), std::vector<std::string>{"Hiding overlay"});
}

TEST(ActiveMonitorTest, NearestMonitorAndWorkArea) {
  std::vector<window::PixelRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(window::NearestMonitor(monitors, {100, 100, 800, 600}), monitors[0]);
  // This window starts on the left monitor, but its centre is at x = 1800 + 400 = 2200, past the
  // border at 1920.
  EXPECT_EQ(window::NearestMonitor(monitors, {1800, 100, 800, 600}),
            monitors[1]);  // centre on the right
  EXPECT_EQ(window::NearestMonitor(monitors, {4000, 50, 100, 100}),
            monitors[1]);  // off every screen
  EXPECT_EQ(window::NearestMonitor({}, {0, 0, 1, 1}), std::nullopt);

  window::PixelRect desktop{0, 27, 3200, 1053};  // a top panel of 27 pixels across both monitors
  EXPECT_EQ(window::WorkAreaOn(monitors[0], desktop), (window::PixelRect{0, 27, 1920, 1053}));
  // The work area is the overlap of monitor and desktop: the top moves down to 27, leaving 1024 -
  // 27 = 997 rows.
  EXPECT_EQ(window::WorkAreaOn(monitors[1], desktop), (window::PixelRect{1920, 27, 1280, 997}));
  EXPECT_EQ(window::WorkAreaOn(monitors[0], std::nullopt), monitors[0]);
  // A desktop area that doesn't touch the monitor is ignored like a missing one, so the result is
  // the whole monitor and never an empty rectangle.
  EXPECT_EQ(window::WorkAreaOn(monitors[0], window::PixelRect{5000, 0, 10, 10}), monitors[0]);
}

}  // namespace
}  // namespace talvex::desktop
