/*
 * Opens a short-lived X connection, enables XKB on it, and copies the repeat switch and times out
 * of the keyboard controls. Each step that fails returns its own error, and the connection and
 * replies are freed on every path.
 */
#include "support/x_autorepeat.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "shortcut/xcb_xkb.h"

namespace talvex::testing {

Result<Autorepeat> ReadAutorepeat() {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                 &xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return Fail("cannot connect to the X server");
  std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&std::free)> xkb(
      xcb_xkb_use_extension_reply(c.get(), xcb_xkb_use_extension(c.get(), 1, 0), nullptr),
      &std::free);
  if (!xkb || !xkb->supported) return Fail("the X server has no XKB");
  std::unique_ptr<xcb_xkb_get_controls_reply_t, decltype(&std::free)> controls(
      xcb_xkb_get_controls_reply(c.get(), xcb_xkb_get_controls(c.get(), XCB_XKB_ID_USE_CORE_KBD),
                                 nullptr),
      &std::free);
  if (!controls) return Fail("cannot read the keyboard's XKB controls");
  Autorepeat repeat;
  // The switch is one bit in a mask of many controls; both times are already in milliseconds.
  repeat.enabled = (controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS) != 0;
  repeat.delay = std::chrono::milliseconds(controls->repeatDelay);
  repeat.interval = std::chrono::milliseconds(controls->repeatInterval);
  return repeat;
}

}  // namespace talvex::testing
