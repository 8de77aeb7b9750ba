/*
 * Pins down the two text rules applied to a recogniser's answer: how bracketed annotations become
 * readable messages, and how such messages are told apart from dictated words. Both tests walk a
 * table and print the failing input in quotes, so stray spaces show.
 */
#include "dictation/non_speech.h"

#include <gtest/gtest.h>

namespace talvex::dictation {
namespace {

// Known annotations match exactly: "[ silence ]" has its own message, while "[silence ]" falls to
// the generic one, inner space included. Keyboard and inaudible words also match in the middle of
// a sentence. Text left alone comes back untrimmed.
TEST(NonSpeechTest, FilterTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  [Music]  ", "Heard music, not speech"},
      {"(music)", "Heard music, not speech"},
      {"[NOISE]", "Too much background noise"},
      {"[background noise]", "Too much background noise"},
      {"[BLANK_AUDIO]", "No speech detected"},
      {"[ silence ]", "No speech detected"},
      {"[silence ]", "Couldn't transcribe: silence "},
      {"(Laughter)", "Heard laughter, not speech"},
      {"[applause]", "Heard applause, not speech"},
      {"[typing]", "Heard keyboard typing, not speech"},
      {"[Keyboard clicking]", "Heard keyboard typing, not speech"},
      {"I said (keyboard) twice", "Heard keyboard typing, not speech"},
      {"[\xE2\x84\xAA"
       "EYBOARD]",
       "Heard keyboard typing, not speech"},  // Kelvin sign lower-cases to k
      {"(mumbling)", "Couldn't make out the words"},
      {"something INAUDIBLE here", "Couldn't make out the words"},
      {"(laughs)", "Couldn't transcribe: laughs"},
      {"(upbeat music)", "(upbeat music)"},
      {"[Door Slams Shut]", "Couldn't transcribe: Door Slams Shut"},
      {"()", "Couldn't transcribe: "},
      {"[]", "Couldn't transcribe: "},
      {"(", "("},
      {"  Hello there.  ", "  Hello there.  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterNonSpeech(c.in), c.out) << "'" << c.in << "'";
}

// Only the start of the text counts, case included: "No speechless" passes, but "Heard" without
// the following space and " [x]" do not.
TEST(NonSpeechTest, StatusMessages) {
  struct Case {
    std::string text;
    bool status;
  } cases[] = {
      {"[anything", true},
      {"Heard music, not speech", true},
      {"Heard x", true},
      {"heard x", false},
      {"Heard", false},
      {"Too much noise", true},
      {"Too much", false},
      {"Couldn't transcribe: x", true},
      {"No speech detected", true},
      {"No speechless", true},
      {"Recording too short", true},
      {"recording too short", false},
      {"Hello world", false},
      {" [x]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStatusMessage(c.text), c.status) << "'" << c.text << "'";
}

}  // namespace
}  // namespace talvex::dictation
