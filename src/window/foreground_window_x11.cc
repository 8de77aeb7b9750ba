// The foreground window on X11: the window manager's _NET_ACTIVE_WINDOW, its caption from
// _NET_WM_NAME (or WM_NAME), and its owner from _NET_WM_PID and /proc/<pid>/exe. Uses its own
// connection per probe, so errors come back as replies and never reach a process-wide handler.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "window/foreground_window.h"

namespace talvex::window {
namespace {

// Also closes a connection that failed to open, since xcb_connect returns an object in that case
// too.
struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The 0 creates the atom when it does not exist yet, so XCB_ATOM_NONE comes back only when the
// request itself fails.
xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes and type, or nothing when it is missing.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
};
// When the property exists with a type other than the one asked for, the server answers with the
// actual type and no bytes. The result is then a Property with empty bytes, not nothing, so
// callers must check the size as well. The limit counts 4-byte units: 65536 of them are 256 KiB,
// and a longer value is cut there.
std::optional<Property> GetProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return Property{reply->type, std::string(data, static_cast<std::size_t>(length))};
}

// Reads the first value and ignores further ones. The copy through memcpy avoids reading an
// integer from a character buffer that may not be aligned for it.
std::optional<std::uint32_t> GetCardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type) {
  auto property = GetProperty(c, window, name, type);
  if (!property || property->bytes.size() < 4) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, property->bytes.data(), 4);
  return value;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Bytes from 0x80 up become two UTF-8 bytes, as Latin-1 values equal their code points: 0xE9
      // gives 0xC3 and then 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// An empty _NET_WM_NAME counts as missing and falls through to WM_NAME. That one is read with any
// type, because the type decides the decoding: UTF8_STRING is used as it is, and everything else
// is taken as Latin-1.
std::string Caption(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  if (auto name = GetProperty(c, window, Atom(c, "_NET_WM_NAME"), utf8);
      name && !name->bytes.empty()) {
    return CaptionFromUtf8(name->bytes);
  }
  auto name = GetProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
  if (!name) return "";
  return CaptionFromUtf8(name->type == utf8 ? name->bytes : Latin1ToUtf8(name->bytes));
}

std::string ProcessName(xcb_connection_t* c, xcb_window_t window) {
  auto pid = GetCardinal(c, window, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
  if (!pid || *pid == 0) return "";
  const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts a long path without an error. A result that fills the
  // buffer may therefore be incomplete and is dropped, as is a failed read, for instance when the
  // process has ended.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "";
  target.resize(static_cast<std::size_t>(length));
  return ProcessNameFromPath(target, '/');
}

class X11ForegroundWindowProbe final : public ForegroundWindowProbe {
 public:
  // Failures up to finding the active window are errors. From then on the call succeeds, even if
  // the window closes meanwhile: the title or the process name just stays empty.
  Result<ActiveWindowInfo> GetForegroundWindow() override {
    int screen_number = 0;
    Connection c(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(c.get())) return Fail(std::string(kNoActiveWindow));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return Fail(std::string(kNoActiveWindow));
    auto active = GetCardinal(c.get(), screens.data->root, Atom(c.get(), "_NET_ACTIVE_WINDOW"),
                              XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE) return Fail(std::string(kNoActiveWindow));
    ActiveWindowInfo info;
    info.title = Caption(c.get(), *active);
    info.process_name = ProcessName(c.get(), *active);
    return info;
  }
};

}  // namespace

// Created once, on first use, and never deleted, so the reference stays valid while other static
// objects are being destroyed at exit.
ForegroundWindowProbe& SystemForegroundWindowProbe() {
  static X11ForegroundWindowProbe* probe = new X11ForegroundWindowProbe();
  return *probe;
}

}  // namespace talvex::window
