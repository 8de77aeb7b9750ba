// XClient: a small real X client for tests: it makes top-level windows with a caption and an
// owner pid, focuses them, and acts as a paste target that reads the clipboard when Ctrl+V
// arrives, the way an editor does (INCR transfers included).
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace talvex::testing {

class XClient {
 public:
  static Result<std::unique_ptr<XClient>> Connect();
  ~XClient();

  struct WindowSpec {
    std::string title;
    bool utf8_title = true;  // _NET_WM_NAME; false: WM_NAME only, as Latin-1 STRING
    std::optional<std::uint32_t> pid;
  };
  xcb_window_t CreateWindow(const WindowSpec& spec);
  // Asks the window manager to activate the window and waits until it has.
  Result<void> Activate(xcb_window_t window);
  // Gives the window the keyboard focus directly (no window manager needed).
  void Focus(xcb_window_t window);
  // Deletes the root's _NET_ACTIVE_WINDOW.
  void ClearActiveWindow();

  struct Paste {
    std::uint16_t state;  // the modifier state of the v key press
    std::string text;     // what the clipboard gave
  };
  // Waits for a press of v on `window` and reads the clipboard as UTF8_STRING.
  Result<Paste> WaitForPaste(xcb_window_t window, std::chrono::milliseconds timeout);
  // Reads the clipboard as `target` ("UTF8_STRING", "STRING", "TARGETS").
  Result<std::string> ReadClipboard(xcb_window_t window, std::string_view target,
                                    std::chrono::milliseconds timeout);

 private:
  XClient() = default;
  xcb_atom_t Atom(std::string_view name);
  xcb_generic_event_t* WaitForEvent(std::chrono::steady_clock::time_point deadline);
  Result<std::string> ReadProperty(xcb_window_t window, xcb_atom_t property,
                                   std::chrono::steady_clock::time_point deadline);
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::uint8_t v_keycode_ = 0;
};

}  // namespace talvex::testing
