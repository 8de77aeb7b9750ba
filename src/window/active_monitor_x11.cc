// The active window's monitor on X11, read on a connection of its own for each question:
// _NET_ACTIVE_WINDOW names the focused window, RandR lists the monitors, and _NET_WORKAREA of
// the current desktop gives the area that panels leave free.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "window/active_monitor.h"

namespace talvex::window {
namespace {

// xcb allocates its replies with malloc, so they must be released with free and not with delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Closes the connection on every return path. xcb_connect gives back an object even when
// connecting failed, and that one has to be disconnected too.
struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

// The 1 asks only for an atom that already exists. A name no client has used yet gives
// XCB_ATOM_NONE, which Cardinals turns into an empty list.
xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit values of a property of `window`.
std::vector<std::uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  if (property == XCB_ATOM_NONE) return values;
  // The length limit counts 32-bit units, so at most 1024 values are read; for work areas of four
  // values each that covers 256 desktops.
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
  // A property that is not set answers with format 0 and no type, so it ends here as an empty
  // list, just like one of an unexpected type.
  if (!reply || reply->format != 32 || reply->type != type) return values;
  auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / 4;
  values.assign(data, data + count);
  return values;
}

// The list is never empty: without RandR, or when it fails or reports nothing, the whole screen
// stands in as a single monitor. The 1 in the request leaves out inactive monitors.
std::vector<PixelRect> Monitors(xcb_connection_t* c, const xcb_screen_t& screen) {
  std::vector<PixelRect> monitors;
  // This data belongs to the connection's cache and must not be freed, hence the plain pointer
  // instead of a Reply.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext != nullptr && ext->present) {
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen.root, 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
      }
    }
  }
  if (monitors.empty()) monitors.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
  return monitors;
}

class X11ActiveMonitorProbe final : public ActiveMonitorProbe {
 public:
  std::optional<PixelRect> WorkAreaOfActiveWindow() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::nullopt;
    int screen_number = 0;
    Connection connection{xcb_connect(nullptr, &screen_number)};
    xcb_connection_t* c = connection.c;
    if (xcb_connection_has_error(c)) return std::nullopt;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name. If it is beyond the last screen, the iterator
    // runs out and rem is 0, which the next check catches.
    for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return std::nullopt;
    const xcb_screen_t& screen = *roots.data;

    auto active = Cardinals(c, screen.root, Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::nullopt;
    xcb_window_t window = active[0];
    // A window's own geometry gives its position relative to its parent, which may be a frame
    // added by the window manager. Only the size is taken from it; the position comes from
    // translating the window's corner (0, 0) to root coordinates.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, screen.root, 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;  // the window went away
    PixelRect window_rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};

    auto monitor = NearestMonitor(Monitors(c, screen), window_rect);
    if (!monitor) return std::nullopt;

    std::optional<PixelRect> work_area;
    auto areas = Cardinals(c, screen.root, Atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    auto desktop = Cardinals(c, screen.root, Atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    std::size_t index = desktop.empty() ? 0 : desktop[0];
    // The work areas lie end to end, as x, y, width and height for each desktop. Desktop 2 needs
    // at least 12 values and starts at index 8. A shorter list leaves the work area unset, and
    // WorkAreaOn then returns the whole monitor.
    if (areas.size() >= (index + 1) * 4) {
      const std::uint32_t* a = &areas[index * 4];
      work_area = PixelRect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
                            static_cast<int>(a[3])};
    }
    return WorkAreaOn(*monitor, work_area);
  }
};

}  // namespace

std::unique_ptr<ActiveMonitorProbe> MakeSystemActiveMonitorProbe() {
  return std::make_unique<X11ActiveMonitorProbe>();
}

}  // namespace talvex::window
