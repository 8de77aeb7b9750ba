// The system's global shortcuts on X11: passive key grabs on the root window, made and read on
// an XCB connection of their own, with an event thread of their own.
//
// - Each chord is grabbed once per combination of the lock modifiers (Caps Lock, Num Lock,
//   Scroll Lock), so that a lit lock key does not hide it.
// - XKB's detectable autorepeat is asked for, so a held key sends one press and no release until
//   it really comes up; where the server cannot, a release immediately followed by a press of the
//   same key at the same time is taken as a repeat and dropped.
// - The release is matched by key code alone: letting go of Ctrl before Space still ends the
//   chord, because the release of Space is what counts.
// - A chord whose key is already down when it is grabbed (the person still holds the chord that
//   a shortcut capture has just taken) starts nothing until that key has come up: the key's
//   autorepeat would otherwise reach the new grab as a press. The event thread looks at the
//   keyboard every few milliseconds while such a key is down, since its release goes to the
//   focused window, not to the grab, when no repeat has activated the grab.
//
// XCB connections are thread-safe, so Register and Unregister send their requests on the calling
// thread and never wait for the event thread (which may be inside the handler).
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/log.h"
#include "base/scoped_fd.h"
#include "shortcut/global_shortcuts.h"
#include "shortcut/xcb_xkb.h"

namespace talvex::shortcut {
namespace {

using KeySym = std::uint32_t;

std::optional<KeySym> KeySymFor(std::uint8_t key) {
  auto k = [](Key value) { return static_cast<std::uint8_t>(value); };
  if (key >= k(Key::kDigit0) && key < k(Key::kDigit0) + 10) return XK_0 + (key - k(Key::kDigit0));
  if (key >= k(Key::kKeyA) && key < k(Key::kKeyA) + 26) return XK_a + (key - k(Key::kKeyA));
  if (key >= k(Key::kF1) && key < k(Key::kF1) + 12) return XK_F1 + (key - k(Key::kF1));
  switch (static_cast<Key>(key)) {
    case Key::kBackquote: return XK_grave;
    case Key::kBackspace: return XK_BackSpace;
    case Key::kEnter: return XK_Return;
    case Key::kSpace: return XK_space;
    case Key::kTab: return XK_Tab;
    case Key::kDelete: return XK_Delete;
    case Key::kEnd: return XK_End;
    case Key::kHome: return XK_Home;
    case Key::kInsert: return XK_Insert;
    case Key::kPageDown: return XK_Page_Down;
    case Key::kPageUp: return XK_Page_Up;
    case Key::kEscape: return XK_Escape;
    default: return std::nullopt;
  }
}

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

constexpr std::uint8_t kBadAccess = 10;

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(xcb_connection_t* connection, xcb_window_t root, ShortcutHandler handler)
      : connection_(connection), root_(root), handler_(std::move(handler)) {}

  ~X11Shortcuts() override {
    stopping_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
  }

  Result<void> Start() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("Failed to create a wake pipe");
    wake_read_.Reset(ends[0]);
    wake_write_.Reset(ends[1]);
    detectable_autorepeat_ = EnableDetectableAutorepeat();
    LoadKeyboard();
    thread_ = std::thread([this] { EventLoop(); });
    return Ok();
  }

  Result<void> Register(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    for (const auto& grab : grabs_) {
      if (grab.shortcut == shortcut) {
        return Fail("Shortcut {} is already registered", ShortcutText(shortcut));
      }
    }
    auto keysym = KeySymFor(shortcut.key);
    auto keycode = keysym ? KeyCodeFor(*keysym) : std::nullopt;
    if (!keycode) return Fail("Shortcut {} has no key on this keyboard", ShortcutText(shortcut));
    Grab grab{shortcut, *keycode, ModifierMask(shortcut.modifiers), false};

    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : LockVariants()) {
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, grab.mask | variant,
                                             grab.keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::uint8_t> error_code;
    for (auto cookie : cookies) {
      XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
      if (error && !error_code) error_code = error->error_code;
    }
    if (!error_code && xcb_connection_has_error(connection_)) error_code = 0;
    if (error_code) {
      Ungrab(grab);
      Wake();
      if (*error_code == kBadAccess) {
        return Fail("Shortcut {} is already taken by another program", ShortcutText(shortcut));
      }
      return Fail("Failed to grab shortcut {} (X error {})", ShortcutText(shortcut), *error_code);
    }
    // Asked after the grab: a key that comes up in between is seen up here.
    grab.waits_for_release = KeyDown(grab.keycode);
    grabs_.push_back(grab);
    Wake();  // the checks may have read events that the event thread has not seen
    return Ok();
  }

  void Unregister(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->shortcut == shortcut) {
        Ungrab(*it);
        grabs_.erase(it);
        break;
      }
    }
    Wake();
  }

  bool IsRegistered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    for (const auto& grab : grabs_) {
      if (grab.shortcut == shortcut) return true;
    }
    return false;
  }

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t mask;
    bool waits_for_release;  // the key was down when the chord was grabbed, and still is
  };

  // How often the event thread looks at the keyboard while a grabbed chord's key that was down
  // at its grab is still down.
  static constexpr std::chrono::milliseconds kReleaseLook{10};

  // Whether `keycode` is down now, as the server's key map says (a round trip). False when the
  // server does not answer.
  bool KeyDown(xcb_keycode_t keycode) {
    XcbReply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
    return keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
  }

  // Lets the chords whose keys have come up since their grab start again; answers whether one
  // still waits. Event thread.
  bool SettleHeldAtGrab() {
    std::lock_guard lock(mutex_);
    bool waiting = false;
    for (auto& grab : grabs_) {
      if (grab.waits_for_release && !KeyDown(grab.keycode)) grab.waits_for_release = false;
      waiting = waiting || grab.waits_for_release;
    }
    return waiting;
  }

  bool EnableDetectableAutorepeat() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (ext == nullptr || !ext->present) return false;
    XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
    if (!use || !use->supported) return false;
    constexpr std::uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection_,
        xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0),
        nullptr));
    return flags && (flags->value & kFlag);
  }

  // Reads the key map and finds which modifier bits Alt, Super, Num Lock and Scroll Lock are on.
  void LoadKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    min_keycode_ = setup->min_keycode;
    int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, min_keycode_, count), nullptr));
    if (mapping) {
      per_keycode_ = mapping->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
      keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
    }
    XcbReply<xcb_get_modifier_mapping_reply_t> modifiers(xcb_get_modifier_mapping_reply(
        connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!modifiers) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    int per_modifier = modifiers->keycodes_per_modifier;
    for (int index = 3; index < 8; ++index) {  // Mod1 .. Mod5
      std::uint16_t bit = static_cast<std::uint16_t>(1u << index);
      for (int i = 0; i < per_modifier; ++i) {
        xcb_keycode_t code = codes[index * per_modifier + i];
        if (code == 0) continue;
        for (KeySym sym : KeySymsOf(code)) {
          if (sym == XK_Num_Lock) num_lock_mask_ = bit;
          if (sym == XK_Scroll_Lock) scroll_lock_mask_ = bit;
          if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt_found_)
            alt_mask_ = bit, alt_found_ = true;
          if ((sym == XK_Super_L || sym == XK_Super_R) && !super_found_) {
            super_mask_ = bit;
            super_found_ = true;
          }
        }
      }
    }
  }

  std::vector<KeySym> KeySymsOf(xcb_keycode_t code) const {
    std::vector<KeySym> out;
    if (per_keycode_ == 0 || code < min_keycode_) return out;
    std::size_t start = static_cast<std::size_t>(code - min_keycode_) * per_keycode_;
    for (std::size_t i = start; i < start + per_keycode_ && i < keysyms_.size(); ++i) {
      out.push_back(keysyms_[i]);
    }
    return out;
  }

  // The key that carries `keysym`, preferring the unshifted column.
  std::optional<xcb_keycode_t> KeyCodeFor(KeySym keysym) const {
    if (per_keycode_ == 0) return std::nullopt;
    std::size_t keys = keysyms_.size() / per_keycode_;
    for (std::size_t column = 0; column < per_keycode_; ++column) {
      for (std::size_t i = 0; i < keys; ++i) {
        if (keysyms_[i * per_keycode_ + column] == keysym) {
          return static_cast<xcb_keycode_t>(min_keycode_ + i);
        }
      }
    }
    return std::nullopt;
  }

  std::uint16_t ModifierMask(std::uint32_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kAlt) mask |= alt_mask_;
    if (modifiers & kSuper) mask |= super_mask_;
    return mask;
  }

  std::uint16_t LockMask() const {
    return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask_ | scroll_lock_mask_);
  }

  // Every combination of the lock modifiers this keyboard has.
  std::vector<std::uint16_t> LockVariants() const {
    std::vector<std::uint16_t> bits = {XCB_MOD_MASK_LOCK};
    if (num_lock_mask_) bits.push_back(num_lock_mask_);
    if (scroll_lock_mask_ && scroll_lock_mask_ != num_lock_mask_) bits.push_back(scroll_lock_mask_);
    std::vector<std::uint16_t> variants;
    for (unsigned combo = 0; combo < (1u << bits.size()); ++combo) {
      std::uint16_t mask = 0;
      for (std::size_t i = 0; i < bits.size(); ++i) {
        if (combo & (1u << i)) mask |= bits[i];
      }
      variants.push_back(mask);
    }
    return variants;
  }

  // Returns once the server has let go (a round trip), so another client that grabs the chord
  // next, such as the program started by an update, finds it free.
  void Ungrab(const Grab& grab) {
    for (std::uint16_t variant : LockVariants()) {
      xcb_ungrab_key(connection_, grab.keycode, root_, grab.mask | variant);
    }
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  void Wake() {
    if (!wake_write_.is_valid()) return;
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wake_write_.get(), &byte, 1);
  }

  void EventLoop() {
    int fd = xcb_get_file_descriptor(connection_);
    while (!stopping_) {
      while (auto* raw = xcb_poll_for_event(connection_)) {
        XcbReply<xcb_generic_event_t> event(raw);
        HandleEvent(std::move(event));
      }
      if (xcb_connection_has_error(connection_)) {
        log::Console(log::kMain).error("Global shortcuts: the X11 connection was lost");
        return;
      }
      const int timeout = SettleHeldAtGrab() ? static_cast<int>(kReleaseLook.count()) : -1;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
        }
      }
    }
  }

  void HandleEvent(XcbReply<xcb_generic_event_t> event) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
      OnPress(press->detail, press->state);
    } else if (type == XCB_KEY_RELEASE) {
      auto* release = reinterpret_cast<xcb_key_release_event_t*>(event.get());
      if (!detectable_autorepeat_ && IsAutorepeat(*release)) return;
      OnRelease(release->detail);
    }
  }

  // Without detectable autorepeat, a repeat is a release and a press of the same key with the
  // same time stamp, sent together. Looks at the next event; a press that is not the repeat's is
  // handled here.
  bool IsAutorepeat(const xcb_key_release_event_t& release) {
    XcbReply<xcb_generic_event_t> next(xcb_poll_for_event(connection_));
    if (!next) return false;
    if ((next->response_type & 0x7f) == XCB_KEY_PRESS) {
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(next.get());
      if (press->detail == release.detail && press->time == release.time) return true;
    }
    OnRelease(release.detail);
    HandleEvent(std::move(next));
    return true;  // both handled
  }

  void OnPress(xcb_keycode_t keycode, std::uint16_t state) {
    if (held_.count(keycode)) return;  // a repeat of a held chord
    std::uint16_t mask = state & ~LockMask() & 0xff;
    std::optional<Shortcut> fired;
    {
      std::lock_guard lock(mutex_);
      for (const auto& grab : grabs_) {
        // A repeat of a key held since before the grab is no press of the chord.
        if (grab.keycode == keycode && grab.mask == mask && !grab.waits_for_release)
          fired = grab.shortcut;
      }
    }
    if (!fired) return;
    held_.emplace(keycode, *fired);
    Deliver(*fired, ShortcutState::kPressed);
  }

  void OnRelease(xcb_keycode_t keycode) {
    {
      std::lock_guard lock(mutex_);
      for (auto& grab : grabs_) {
        if (grab.keycode == keycode) grab.waits_for_release = false;
      }
    }
    auto it = held_.find(keycode);
    if (it == held_.end()) return;
    Shortcut shortcut = it->second;
    held_.erase(it);
    Deliver(shortcut, ShortcutState::kReleased);
  }

  void Deliver(const Shortcut& shortcut, ShortcutState state) {
    if (!handler_) return;
    try {
      handler_(shortcut, state);
    } catch (const std::exception& e) {
      log::Console(log::kMain).error("Global shortcut handler failed: {}", e.what());
    } catch (...) {
      log::Console(log::kMain).error("Global shortcut handler failed");
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  ShortcutHandler handler_;
  ScopedFd wake_read_;  // the wake pipe, written by Wake, drained by the event loop
  ScopedFd wake_write_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  bool detectable_autorepeat_ = false;

  // Key map, read once at start.
  xcb_keycode_t min_keycode_ = 8;
  std::size_t per_keycode_ = 0;
  std::vector<KeySym> keysyms_;
  std::uint16_t alt_mask_ = XCB_MOD_MASK_1, super_mask_ = XCB_MOD_MASK_4;
  bool alt_found_ = false, super_found_ = false;
  std::uint16_t num_lock_mask_ = 0, scroll_lock_mask_ = 0;

  mutable std::mutex mutex_;  // guards grabs_ and the requests that change them
  std::vector<Grab> grabs_;
  std::map<xcb_keycode_t, Shortcut> held_;  // event thread only
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> OpenSystemShortcuts(ShortcutHandler handler) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return Fail("Global shortcuts need an X11 display (DISPLAY is not set)");
  }
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return Fail("Cannot connect to the X11 display {}", display);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return Fail("The X11 display {} has no screen {}", display, screen_number);
  }
  auto shortcuts = std::make_unique<X11Shortcuts>(connection, it.data->root, std::move(handler));
  RETURN_IF_ERROR(shortcuts->Start());
  return std::unique_ptr<GlobalShortcuts>(std::move(shortcuts));
}

}  // namespace talvex::shortcut
