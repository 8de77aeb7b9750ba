// Shortcut: one global key chord, the text form the settings carry ("Ctrl+Alt+Space"), and the
// parser that turns that text into a chord. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::shortcut {

// Modifier bits of a chord.
inline constexpr std::uint32_t kAlt = 0x1;
inline constexpr std::uint32_t kControl = 0x8;
inline constexpr std::uint32_t kMeta = 0x40;  // only in parse results; a Shortcut holds kSuper
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kSuper = 0x2000;  // the logo ("Windows") key

// Key numbers of the keys a shortcut may use, named after the physical keys.
enum class Key : std::uint8_t {
  kBackquote = 0,
  kDigit0 = 5,  // Digit0 .. Digit9 are 5 .. 14
  kKeyA = 19,   // KeyA .. KeyZ are 19 .. 44
  kBackspace = 52,
  kEnter = 57,
  kSpace = 62,
  kTab = 63,
  kDelete = 72,
  kEnd = 73,
  kHome = 75,
  kInsert = 76,
  kPageDown = 77,
  kPageUp = 78,
  kEscape = 114,
  kF1 = 160,  // F1 .. F12 are 160 .. 171
};

// What ParseHotkey finds: the modifier set (may be empty, may hold kMeta) and the key.
struct ParsedHotkey {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;
  bool operator==(const ParsedHotkey&) const = default;
};

// One key chord. Build it with MakeShortcut so that `id` matches the other two fields.
struct Shortcut {
  std::uint32_t modifiers = 0;  // kAlt | kControl | kShift | kSuper
  std::uint8_t key = 0;
  std::uint32_t id = 0;  // modifiers << 16 | key
  bool operator==(const Shortcut&) const = default;
};

// The two dictation shortcuts that the program holds as registered.
struct HotkeyState {
  Shortcut toggle;
  Shortcut push_to_talk;
  // True while the settings page records a new shortcut: both chords are let go so that every
  // key reaches the page, and presses still in flight are dropped.
  bool suspended = false;
};

// Splits `text` at every "+" (parts are not trimmed) and reads each part, case-insensitively, as
// a modifier name or a key name; the last key named wins. Errors: "Unknown key: {part}" with the
// part as typed (an empty part too), "No key specified in hotkey" when no part names a key.
[[nodiscard]] Result<ParsedHotkey> ParseHotkey(std::string_view text);

// Replaces Meta by Super and computes the id.
Shortcut MakeShortcut(const ParsedHotkey& parsed);

// ParseHotkey followed by MakeShortcut.
[[nodiscard]] Result<Shortcut> ParseShortcut(std::string_view text);

// The physical key's name ("Space", "KeyA", "F12"); nothing for a number outside the key table.
std::optional<std::string_view> KeyName(std::uint8_t key);

// A readable form, modifiers in the order Ctrl, Alt, Shift, Super: "Ctrl+Alt+Space".
std::string ShortcutText(const Shortcut& shortcut);

// The diagnostic form of log lines: "Ctrl+Alt+Space (modifiers=0x9, key=62, id=0x9003e)".
std::string ShortcutDebugText(const Shortcut& shortcut);

}  // namespace talvex::shortcut
