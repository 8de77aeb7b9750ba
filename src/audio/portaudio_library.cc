#include "audio/portaudio_library.h"

#include <portaudio.h>

#include "audio/portaudio_source.h"
#include "base/log.h"

namespace talvex::audio {
namespace {

// Sessions alive in this process. A new initialisation scans the devices only when none is:
// PortAudio counts nested initialisations and keeps the first one's devices.
std::atomic<int> live_sessions{0};

// The library lock, waited for at most kLibraryWait. The deadline is on the system clock: a
// steady-clock deadline takes the lock through pthread_mutex_clocklock, which the thread
// sanitizer of this toolchain does not see, so that every section under the lock would look
// unguarded to it.
std::unique_lock<std::recursive_timed_mutex> TryLockLibrary() {
  return std::unique_lock(LibraryLock(), std::chrono::system_clock::now() + kLibraryWait);
}

}  // namespace

std::recursive_timed_mutex& LibraryLock() {
  static auto* lock = new std::recursive_timed_mutex();
  return *lock;
}

std::unique_lock<std::recursive_timed_mutex> LockLibrary() {
  auto lock = TryLockLibrary();
  if (!lock.owns_lock()) {
    log::Console(log::kAudio)
        .warn("The audio library has been busy for {} s; no device is used", kLibraryWait.count());
  }
  return lock;
}

LibrarySession::~LibrarySession() {
  live_sessions.fetch_sub(1, std::memory_order_relaxed);
  // A library stuck in a call of another thread keeps its initialisation: the process cannot
  // use it any more either way.
  auto lock = TryLockLibrary();
  if (lock.owns_lock()) Pa_Terminate();
}

SessionKeeper::Acquired SessionKeeper::AcquireLocked(bool rescan) {
  if (kept_ && !rescan && !kept_->set_aside()) return {kept_, false};
  kept_.reset();
  const bool scans = live_sessions.load(std::memory_order_relaxed) == 0;
  QuietAudioBackendDiagnostics();
  if (scans) log::Console(log::kAudio).debug("Scanning the audio devices");
  if (const PaError error = Pa_Initialize(); error != paNoError) {
    log::Console(log::kAudio)
        .debug("The audio library failed to initialise: {}", Pa_GetErrorText(error));
    return {};
  }
  live_sessions.fetch_add(1, std::memory_order_relaxed);
  kept_ = std::shared_ptr<LibrarySession>(new LibrarySession());
  // Sharing the scan of a session still in use, it is replaced by the first acquisition after
  // that session has gone.
  if (!scans) kept_->SetAside();
  return {kept_, scans};
}

void SessionKeeper::End() {
  auto lock = TryLockLibrary();
  if (!lock.owns_lock()) return;
  kept_.reset();
}

}  // namespace talvex::audio
