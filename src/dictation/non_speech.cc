/*
 * Sorts a recogniser's text by its trimmed, lowercased form: a table of exact annotations first,
 * then a few word searches, then the bracket shape, and the first match decides the message.
 * IsStatusMessage later spots such a message by its prefix alone, so a new message must begin with
 * one of kStatusPrefixes, or StopRecording would store it as dictation.
 */
#include "dictation/non_speech.h"

#include <array>
#include <utility>

#include "base/unicode_text.h"

namespace talvex::dictation {
namespace {

struct Annotation {
  std::string_view lowered;
  std::string_view message;
};

constexpr std::array<Annotation, 13> kExact = {{
    {"[music]", "Heard music, not speech"},
    {"(music)", "Heard music, not speech"},
    {"[noise]", "Too much background noise"},
    {"(noise)", "Too much background noise"},
    {"[background noise]", "Too much background noise"},
    {"[silence]", "No speech detected"},
    {"[ silence ]", "No speech detected"},
    {"[blank_audio]", "No speech detected"},
    {"[blank audio]", "No speech detected"},
    {"[laughter]", "Heard laughter, not speech"},
    {"(laughter)", "Heard laughter, not speech"},
    {"[applause]", "Heard applause, not speech"},
    {"(applause)", "Heard applause, not speech"},
}};

constexpr std::array<std::string_view, 6> kStatusPrefixes = {
    "Heard ", "Too much ", "Couldn't ", "No speech", "Recording too short", "["};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Needs at least two characters, which both callers check: "[door]" gives "door" and "()" gives an
// empty string.
std::string Inner(std::string_view t) { return std::string(t.substr(1, t.size() - 2)); }

}  // namespace

std::string FilterNonSpeech(std::string_view text) {
  const std::string_view t = text::TrimWhiteSpace(text);
  const std::string l = text::FullLowercase(t);
  for (const auto& annotation : kExact) {
    if (l == annotation.lowered) return std::string(annotation.message);
  }
  if (Contains(l, "[keyboard") || Contains(l, "[typing") || Contains(l, "(keyboard")) {
    return "Heard keyboard typing, not speech";
  }
  if (Contains(l, "mumbling") || Contains(l, "inaudible")) return "Couldn't make out the words";
  if (!t.empty()) {
    if (t.front() == '(') {
      if (t.size() >= 2 && t.back() == ')' && !Contains(t, " "))
        return "Couldn't transcribe: " + Inner(t);
    } else if (t.front() == '[' && t.size() >= 2 && t.back() == ']') {
      return "Couldn't transcribe: " + Inner(t);
    }
  }
  // The untrimmed original, since ResultText compares it with its input to tell whether anything
  // was filtered.
  return std::string(text);
}

bool IsStatusMessage(std::string_view text) {
  for (std::string_view prefix : kStatusPrefixes) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace talvex::dictation
