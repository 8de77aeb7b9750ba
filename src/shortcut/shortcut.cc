/*
 * Turns hotkey text into a key chord and a chord back into text. Parsing cuts the text at each
 * plus sign, lower-cases a part, tries it as a modifier and then as a key; MakeShortcut packs the
 * outcome into a Shortcut with its id. The way back starts from the key number: KeyName gives the
 * physical name, and ShortcutText shortens it and puts the modifiers in front. Both directions
 * rely on letters, digits and function keys having consecutive numbers in Key, so parsing computes
 * those by offset and keeps a name table for the rest.
 */
#include "shortcut/shortcut.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace talvex::shortcut {
namespace {

// Several names may share one key. Input is lower-cased before the comparison, so an entry with a
// capital letter would never match.
struct NamedKey {
  std::string_view name;  // lower case
  std::uint8_t key;
};

constexpr std::uint8_t K(Key key) { return static_cast<std::uint8_t>(key); }

// Names that are not a single letter, digit or F-key.
constexpr std::array kNamedKeys = {
    NamedKey{"`", K(Key::kBackquote)},
    NamedKey{"grave", K(Key::kBackquote)},
    NamedKey{"backquote", K(Key::kBackquote)},
    NamedKey{"backspace", K(Key::kBackspace)},
    NamedKey{"enter", K(Key::kEnter)},
    NamedKey{"return", K(Key::kEnter)},
    NamedKey{"space", K(Key::kSpace)},
    NamedKey{"tab", K(Key::kTab)},
    NamedKey{"del", K(Key::kDelete)},
    NamedKey{"delete", K(Key::kDelete)},
    NamedKey{"end", K(Key::kEnd)},
    NamedKey{"home", K(Key::kHome)},
    NamedKey{"ins", K(Key::kInsert)},
    NamedKey{"insert", K(Key::kInsert)},
    NamedKey{"pagedown", K(Key::kPageDown)},
    NamedKey{"pageup", K(Key::kPageUp)},
    NamedKey{"esc", K(Key::kEscape)},
    NamedKey{"escape", K(Key::kEscape)},
};

struct NamedModifier {
  std::string_view name;
  std::uint32_t bit;
};

// The logo key's names give kMeta, not kSuper. MakeShortcut swaps the bit, and ShortcutText prints
// only kSuper.
constexpr std::array kModifiers = {
    NamedModifier{"ctrl", kControl}, NamedModifier{"control", kControl},
    NamedModifier{"alt", kAlt},      NamedModifier{"shift", kShift},
    NamedModifier{"win", kMeta},     NamedModifier{"cmd", kMeta},
    NamedModifier{"meta", kMeta},    NamedModifier{"super", kMeta},
};

// Every character lower-cased. The only characters outside ASCII whose lower-case form is
// ASCII is the Kelvin sign (U+212A -> "k"); every other non-ASCII character stays non-ASCII,
// and so can never match a name, so it is left as it is.
std::string LowerCase(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (part.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      // The sign takes three bytes in UTF-8: this skips two, and the loop's own increment skips
      // the third.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Expects a lower-case name. Letters and digits are found by offset: "c" gives 19 + 2 = 21. An
// empty name passes every test and ends as nothing.
std::optional<std::uint8_t> LookUpKey(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    return static_cast<std::uint8_t>(K(Key::kKeyA) + (name[0] - 'a'));
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    return static_cast<std::uint8_t>(K(Key::kDigit0) + (name[0] - '0'));
  }
  // No entry of kNamedKeys starts with "f", so a short name that does can be refused here without
  // a look at the table. "f12" gives n = 12 and key 160 + 12 - 1 = 171.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // The test for a leading zero refuses "f05", which would otherwise pass as 5.
    if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return static_cast<std::uint8_t>(K(Key::kF1) + n - 1);
  }
  for (const auto& entry : kNamedKeys) {
    if (entry.name == name) return entry.key;
  }
  return std::nullopt;
}

}  // namespace

Result<ParsedHotkey> ParseHotkey(std::string_view text) {
  ParsedHotkey parsed;
  // A separate flag is needed because key number 0 is a real key, the backquote.
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string lower = LowerCase(part);
    bool known = false;
    for (const auto& modifier : kModifiers) {
      if (modifier.name == lower) {
        // Bits are or-ed in, so naming a modifier twice changes nothing.
        parsed.modifiers |= modifier.bit;
        known = true;
        break;
      }
    }
    if (!known) {
      auto key = LookUpKey(lower);
      if (!key) return Fail("Unknown key: {}", part);
      parsed.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    // After a trailing "+", start equals the text's length; the next part is then empty and fails
    // as an unknown key. The plus key itself therefore cannot be named by its character.
    start = plus + 1;
  }
  if (!have_key) return Fail("No key specified in hotkey");
  return parsed;
}

// The key fills the low 8 bits and the modifiers start at bit 16, so the two never overlap in the
// id. "Win+A" becomes modifiers 0x2000, key 19 and id 0x20000013.
Shortcut MakeShortcut(const ParsedHotkey& parsed) {
  std::uint32_t modifiers = parsed.modifiers;
  if (modifiers & kMeta) modifiers = (modifiers & ~kMeta) | kSuper;
  return Shortcut{modifiers, parsed.key, (modifiers << 16) | parsed.key};
}

Result<Shortcut> ParseShortcut(std::string_view text) {
  ASSIGN_OR_RETURN(auto parsed, ParseHotkey(text));
  return MakeShortcut(parsed);
}

std::optional<std::string_view> KeyName(std::uint8_t key) {
  static constexpr std::array<std::string_view, 10> kDigits = {
      "Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
      "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
  static constexpr std::array<std::string_view, 26> kLetters = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
      "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
      "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::array<std::string_view, 12> kFunctionKeys = {
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  // Each range check keeps its array index in bounds: key 14 gives index 9, "Digit9". The gaps
  // between ranges, such as 15 to 18, fall through to the switch and yield nothing.
  if (key >= K(Key::kDigit0) && key < K(Key::kDigit0) + 10) return kDigits[key - K(Key::kDigit0)];
  if (key >= K(Key::kKeyA) && key < K(Key::kKeyA) + 26) return kLetters[key - K(Key::kKeyA)];
  if (key >= K(Key::kF1) && key < K(Key::kF1) + 12) return kFunctionKeys[key - K(Key::kF1)];
  switch (static_cast<Key>(key)) {
    case Key::kBackquote: return "Backquote";
    case Key::kBackspace: return "Backspace";
    case Key::kEnter: return "Enter";
    case Key::kSpace: return "Space";
    case Key::kTab: return "Tab";
    case Key::kDelete: return "Delete";
    case Key::kEnd: return "End";
    case Key::kHome: return "Home";
    case Key::kInsert: return "Insert";
    case Key::kPageDown: return "PageDown";
    case Key::kPageUp: return "PageUp";
    case Key::kEscape: return "Escape";
    default: return std::nullopt;
  }
}

std::string ShortcutText(const Shortcut& shortcut) {
  std::string text;
  // This table fixes the order whatever order was typed: "shift+ctrl+a" comes back as
  // "Ctrl+Shift+A".
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kOrder = {
      {{kControl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}}};
  for (const auto& [bit, name] : kOrder) {
    if (shortcut.modifiers & bit) {
      text += name;
      text += '+';
    }
  }
  std::string_view key = KeyName(shortcut.key).value_or("");
  // Letters and digits read better as the character itself.
  if (key.starts_with("Key") && key.size() == 4) key.remove_prefix(3);
  if (key.starts_with("Digit")) key.remove_prefix(5);
  // Only a number without a name leaves the view empty here. Key 200 with Ctrl gives
  // "Ctrl+Key200", which ParseHotkey does not read back.
  if (key.empty()) return text + fmt::format("Key{}", shortcut.key);
  return text + std::string(key);
}

std::string ShortcutDebugText(const Shortcut& shortcut) {
  return fmt::format("{} (modifiers={:#x}, key={}, id={:#x})", ShortcutText(shortcut),
                     shortcut.modifiers, shortcut.key, shortcut.id);
}

}  // namespace talvex::shortcut
