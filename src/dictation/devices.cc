/*
 * Builds the system's device set once, on first call, and never destroys it, so references stay
 * valid during process exit.
 */
#include "dictation/devices.h"

#include "audio/portaudio_source.h"

namespace talvex::dictation {

const Devices& SystemDevices() {
  static const Devices* devices =
      new Devices{audio::MakePortAudioSource(), &window::SystemForegroundWindowProbe(),
                  &SystemClipboard(), &SystemKeySender()};
  return *devices;
}

}  // namespace talvex::dictation
