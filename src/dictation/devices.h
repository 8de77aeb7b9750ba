// Devices: the platform facilities that the dictation commands use. The program runs with the
// system's own (SystemDevices); the test host and tests hand in fakes.
#pragma once

#include <memory>

#include "audio/audio_source.h"
#include "dictation/clipboard.h"
#include "dictation/key_sender.h"
#include "window/foreground_window.h"

namespace talvex::dictation {

struct Devices {
  std::shared_ptr<audio::AudioSource> audio;
  window::ForegroundWindowProbe* window = nullptr;
  Clipboard* clipboard = nullptr;
  KeySender* keys = nullptr;
};

// PortAudio, and the window system's probe, clipboard and keyboard. Built on first use and kept
// for the life of the process. Any thread.
const Devices& SystemDevices();

}  // namespace talvex::dictation
