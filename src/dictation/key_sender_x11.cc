// Keyboard simulation on X11 through the XTest extension, on a connection of its own.
//
// The paste chord must reach the target as exactly Ctrl+V. When the dictation shortcut's
// modifiers (Shift, Alt, Super...) are still held as the session opens, it first waits a moment
// for them to be let go, then releases the ones still down and presses them again when it closes,
// so the keyboard ends as the user holds it.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "dictation/key_sender.h"

namespace talvex::dictation {
namespace {

constexpr xcb_keysym_t kKeysymV = 0x0076;
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;
// Upper bound on how long opening a session can block its caller while the user's fingers leave
// the shortcut.
constexpr auto kModifierReleaseWait = std::chrono::milliseconds(1000);

// xcb allocates replies and errors with malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// One paste's worth of keyboard control. Open connects, reads the key tables and clears held
// modifiers; Press and Release then track what is down, and the destructor undoes whatever
// remains.
class X11KeyboardSession final : public KeyboardSession {
 public:
  static Result<std::unique_ptr<KeyboardSession>> Open() {
    auto session = std::unique_ptr<X11KeyboardSession>(new X11KeyboardSession());
    session->c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(session->c_)) return Fail("cannot open the display");
    // This reply belongs to xcb's own cache for the connection, so it stays a raw pointer and must
    // not be freed.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(session->c_, &xcb_test_id);
    if (xtest == nullptr || !xtest->present) return Fail("the XTest extension is not available");
    RETURN_IF_ERROR(session->ReadKeyboard());
    // Needs the modifier keycodes that ReadKeyboard has just collected.
    session->ClearHeldModifiers();
    return std::unique_ptr<KeyboardSession>(std::move(session));
  }

  // Also runs when Open fails part-way; both key lists are then still empty, so only the
  // disconnect has an effect.
  ~X11KeyboardSession() override {
    if (xcb_connection_has_error(c_) == 0) {
      // The session's own keys go up before the user's modifiers come back down, so the target
      // never sees the two mixed.
      for (xcb_keycode_t code : held_) Fake(XCB_KEY_RELEASE, code);
      for (xcb_keycode_t code : cleared_) Fake(XCB_KEY_PRESS, code);
      Sync();
    }
    xcb_disconnect(c_);
  }

  Result<void> Press(Key key) override {
    ASSIGN_OR_RETURN(xcb_keycode_t code, Code(key));
    RETURN_IF_ERROR(Send(XCB_KEY_PRESS, code));
    // Recorded only once the server has accepted the press, so the destructor releases no key that
    // never went down.
    held_.insert(code);
    return Ok();
  }

  Result<void> Release(Key key) override {
    ASSIGN_OR_RETURN(xcb_keycode_t code, Code(key));
    RETURN_IF_ERROR(Send(XCB_KEY_RELEASE, code));
    held_.erase(code);
    return Ok();
  }

  // If the release fails, the key stays in held_ and the destructor tries it again.
  Result<void> Click(Key key) override {
    RETURN_IF_ERROR(Press(key));
    return Release(key);
  }

 private:
  X11KeyboardSession() = default;

  Result<void> ReadKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_keycode_ = setup->min_keycode;
    // Both ends are included: keycodes 8 to 255 give 248 entries.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping) return Fail("cannot read the keyboard mapping");
    per_code_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // Copied because the reply that owns the array is freed when this method returns.
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (!modifiers) return Fail("cannot read the modifier mapping");
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int per_modifier = modifiers->keycodes_per_modifier;
    // Rows: Shift, Lock, Control, Mod1..Mod5. Lock is a toggle and Control is part of the chord.
    for (int row = 0; row < 8; ++row) {
      if (row == 1 || row == 2) continue;
      for (int i = 0; i < per_modifier; ++i) {
        // Each row has per_modifier slots, and zero marks an unused one. With 4 slots per row, row
        // 3 covers indexes 12 to 15.
        if (codes[row * per_modifier + i] != 0)
          chord_breakers_.insert(codes[row * per_modifier + i]);
      }
    }
    return Ok();
  }

  std::set<xcb_keycode_t> HeldChordBreakers() {
    std::set<xcb_keycode_t> held;
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
    // Without an answer nothing counts as held, which also ends the wait in ClearHeldModifiers.
    if (!keymap) return held;
    for (xcb_keycode_t code : chord_breakers_) {
      // The keymap is a bit per keycode, lowest bit first: keycode 50 is bit 2 of byte 6.
      if (keymap->keys[code / 8] & (1 << (code % 8))) held.insert(code);
    }
    return held;
  }

  // Polls about every 10 ms and leaves as soon as no chord breaker is down, so with none held
  // there is no delay. The last reading decides which keys are released by force.
  void ClearHeldModifiers() {
    const auto deadline = std::chrono::steady_clock::now() + kModifierReleaseWait;
    std::set<xcb_keycode_t> held = HeldChordBreakers();
    while (!held.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held = HeldChordBreakers();
    }
    for (xcb_keycode_t code : held) {
      Fake(XCB_KEY_RELEASE, code);
      cleared_.push_back(code);
    }
    Sync();
  }

  Result<xcb_keycode_t> Code(Key key) {
    const xcb_keysym_t wanted = key == Key::kControl ? kKeysymControlL : kKeysymV;
    // The unshifted column first, then any other column of the first group pair.
    for (int column = 0; column < per_code_; ++column) {
      // Walks all keys for one column before trying the next, so a key that types the symbol
      // unshifted wins over a lower keycode that has it in a later column. With 4 columns and a
      // lowest keycode of 8, a match at index 188 is i = 47, keycode 55.
      for (std::size_t i = 0; i * per_code_ + column < keysyms_.size(); ++i) {
        if (keysyms_[i * per_code_ + column] == wanted) {
          return static_cast<xcb_keycode_t>(min_keycode_ + i);
        }
      }
    }
    return key == Key::kControl ? Fail("no key on this keyboard is Control")
                                : Fail("no key types 'v' on the current keyboard layout");
  }

  // Unchecked and possibly still buffered on return; callers follow a batch with Sync, which
  // pushes it out.
  void Fake(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  }

  // Makes sure the server has handled every event sent so far.
  void Sync() {
    // The server handles one connection's requests in order, so a reply to this harmless query
    // proves the earlier events were processed. The destructor relies on that before it
    // disconnects.
    Reply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  Result<void> Send(std::uint8_t type, xcb_keycode_t code) {
    xcb_void_cookie_t cookie =
        xcb_test_fake_input_checked(c_, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // Waits for the server's verdict, so key events sent through here take effect one after
    // another.
    if (Reply<xcb_generic_error_t> error{xcb_request_check(c_, cookie)}) {
      return Fail("the key event was refused (X error {})", error->error_code);
    }
    // A broken connection also yields no error object above, so it has to be tested separately.
    if (xcb_connection_has_error(c_)) return Fail("the display connection was lost");
    return Ok();
  }

  xcb_connection_t* c_ = nullptr;
  xcb_keycode_t min_keycode_ = 0;
  int per_code_ = 0;
  // Flat table of per_code_ keysyms for each keycode, starting at min_keycode_.
  std::vector<xcb_keysym_t> keysyms_;
  std::set<xcb_keycode_t> chord_breakers_;
  std::set<xcb_keycode_t> held_;
  // User-held modifiers that were released by force and are owed a press at close.
  std::vector<xcb_keycode_t> cleared_;
};

class X11KeySender final : public KeySender {
 public:
  Result<std::unique_ptr<KeyboardSession>> Open() override { return X11KeyboardSession::Open(); }
};

}  // namespace

KeySender& SystemKeySender() {
  // Never deleted, so the reference stays usable even while other statics are being destroyed.
  static X11KeySender* sender = new X11KeySender();
  return *sender;
}

}  // namespace talvex::dictation
