/*
 * Acts as an ordinary X application on one xcb connection: it creates windows, gets them activated
 * or focused, and receives pastes. A paste runs from WaitForPaste, which sees the key press, to
 * ReadClipboard, which asks the selection owner to convert, to ReadProperty, which collects the
 * data in one piece or in chunks. These share one event queue, read through WaitForEvent, and each
 * drops the events it does not look for. One deadline limits the event waits of the whole chain.
 * Requests that must have taken effect before a method returns are followed by a round trip to the
 * server.
 */
#include "support/x_client.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace talvex::testing {
namespace {

struct FreeDeleter {
  // xcb allocates replies and events with malloc and leaves them to the caller, so they need free
  // and not delete.
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

Result<std::unique_ptr<XClient>> XClient::Connect() {
  auto client = std::unique_ptr<XClient>(new XClient());
  client->c_ = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for;
  // the destructor then disconnects that object too.
  if (xcb_connection_has_error(client->c_)) return Fail("cannot open the display");
  client->screen_ = xcb_setup_roots_iterator(xcb_get_setup(client->c_)).data;
  const xcb_setup_t* setup = xcb_get_setup(client->c_);
  // Both ends count: keycodes 8 to 255 give 248, which still fits the request's 8-bit count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      client->c_,
      xcb_get_keyboard_mapping(client->c_, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!mapping) return Fail("cannot read the keyboard mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  for (int i = 0; i < count && client->v_keycode_ == 0; ++i) {
    // The table holds keysyms_per_keycode entries for each key, the unshifted one first. With 7
    // per key and a lowest keycode of 8, i = 47 looks at entry 329 and stands for keycode 55. If
    // no key matches, v_keycode_ stays 0, which is no valid keycode, so WaitForPaste would only
    // time out.
    if (syms[static_cast<std::ptrdiff_t>(i) * mapping->keysyms_per_keycode] == 0x76) {
      client->v_keycode_ = static_cast<std::uint8_t>(setup->min_keycode + i);
    }
  }
  return client;
}

XClient::~XClient() { xcb_disconnect(c_); }

// Each call is a round trip to the server, and a name not known yet is created. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t XClient::Atom(std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t XClient::CreateWindow(const WindowSpec& spec) {
  const xcb_window_t window = xcb_generate_id(c_);
  // WaitForPaste depends on the key press events and incremental transfers in ReadProperty on the
  // property events; without them those waits run into their deadline.
  const std::uint32_t values[] = {screen_->white_pixel, XCB_EVENT_MASK_KEY_PRESS |
                                                            XCB_EVENT_MASK_KEY_RELEASE |
                                                            XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, 10, 10, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  if (spec.utf8_title) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_NAME"),
                        Atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(spec.title.size()),
                        spec.title.data());
  } else {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(spec.title.size()), spec.title.data());
  }
  // The caption and pid are set before the window is mapped, so a window manager finds them when
  // it first handles the window.
  if (spec.pid) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &*spec.pid);
  }
  xcb_map_window(c_, window);
  xcb_flush(c_);
  return window;
}

Result<void> XClient::Activate(xcb_window_t window) {
  const xcb_atom_t active = Atom("_NET_ACTIVE_WINDOW");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The request is sent anew in each round, since one sent before the window manager handles the
  // window may be lost. Only the root's property, which the window manager sets, counts as
  // success.
  while (std::chrono::steady_clock::now() < deadline) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2;  // from a pager: always honoured
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Window managers listen on the root with these two masks, so the message goes there although
    // it names another window.
    xcb_send_event(c_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // One window id is 4 bytes; a missing property has length 0 and must not be read.
    if (reply && xcb_get_property_value_length(reply.get()) == 4 &&
        *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get())) == window) {
      return Ok();
    }
  }
  return Fail("the window manager did not activate the window");
}

void XClient::Focus(xcb_window_t window) {
  // A window must be viewable to take the focus: wait for its map to be done.
  for (int i = 0; i < 100; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    // Gives up waiting after 100 x 10 ms = 1 s of pauses and tries the focus anyway; the server
    // refuses it for a window that is not viewable.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // The reply is not used. The server handles a connection's requests in order, so its arrival
  // shows that the focus request before it has been handled.
  Reply<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void XClient::ClearActiveWindow() {
  xcb_delete_property(c_, screen_->root, Atom("_NET_ACTIVE_WINDOW"));
  // Waits, as in Focus, until the server has handled the deletion.
  Reply<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

// Returns the next event, which the caller must free, or null once the deadline has passed or the
// connection has failed. The queue is looked at before the clock, so an event already there is
// returned even after the deadline.
xcb_generic_event_t* XClient::WaitForEvent(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return event;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c_)) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    // xcb may have moved events from the socket into its queue while reading a reply, where poll
    // cannot see them; the limit of 100 ms makes the loop look again. With 250 ms left it waits
    // for 100, 100 and 50.
    poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 100)));
  }
}

Result<XClient::Paste> XClient::WaitForPaste(xcb_window_t window,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Reply<xcb_generic_event_t> event{WaitForEvent(deadline)}) {
    // The top bit marks events sent by another client: 0x82 becomes 2, a key press, so synthetic
    // presses count like real ones.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) continue;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
    if (press->detail != v_keycode_ || press->event != window) continue;
    Paste paste{press->state, {}};
    // The clipboard gets only the time that is left, so the key press and the paste share one
    // timeout. The modifier state is handed to the caller unchecked.
    ASSIGN_OR_RETURN(paste.text,
                     ReadClipboard(window, "UTF8_STRING",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())));
    return paste;
  }
  return Fail("no v key press arrived");
}

Result<std::string> XClient::ReadClipboard(xcb_window_t window, std::string_view target,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const xcb_atom_t property = Atom("TALVEX_TEST_PASTE");
  // The owner answers by storing the data in `property` on `window` and then sending a
  // SelectionNotify. `window` should come from CreateWindow, whose event mask the incremental case
  // needs.
  xcb_convert_selection(c_, window, Atom("CLIPBOARD"), Atom(target), property, XCB_CURRENT_TIME);
  xcb_flush(c_);
  while (Reply<xcb_generic_event_t> event{WaitForEvent(deadline)}) {
    if ((event->response_type & ~0x80) != XCB_SELECTION_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    if (notify->property == XCB_ATOM_NONE) return Fail("the clipboard owner refused");
    return ReadProperty(window, property, deadline);
  }
  return Fail("no answer from the clipboard owner");
}

Result<std::string> XClient::ReadProperty(xcb_window_t window, xcb_atom_t property,
                                          std::chrono::steady_clock::time_point deadline) {
  auto take = [&](xcb_atom_t& type) {
    // The 1 here deletes the property once it has been read in full. The length counts 32-bit
    // units, so 1 << 28 allows 1 GiB in one reply.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 28),
        nullptr));
    if (!reply) return std::string();
    type = reply->type;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  };
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string data = take(type);
  xcb_flush(c_);
  // An INCR property holds only a size hint, which is dropped; take has already deleted it, and
  // that tells the owner to send the first chunk. If the reply failed, `type` is still NONE and
  // the result is an empty string.
  if (type != Atom("INCR")) return data;
  // Incremental: each deletion asks for the next chunk; an empty chunk ends the transfer.
  std::string whole;
  while (Reply<xcb_generic_event_t> event{WaitForEvent(deadline)}) {
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    // The deletions made by take cause events as well, with another state, and are skipped. The
    // event for the INCR property itself came before the SelectionNotify, so ReadClipboard has
    // already dropped it and it is not taken for a chunk.
    if (notify->atom != property || notify->state != XCB_PROPERTY_NEW_VALUE) continue;
    std::string chunk = take(type);
    xcb_flush(c_);
    // Chunks "ab", "c" and "" give "abc". Taking the empty one also deletes it, which completes
    // the exchange for the owner.
    if (chunk.empty()) return whole;
    whole += chunk;
  }
  return Fail("the incremental transfer stalled");
}

}  // namespace talvex::testing
