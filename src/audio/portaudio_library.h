// The PortAudio library's initialisation, private to the PortAudio source.
//
// Initialising the library scans every ALSA, OSS and JACK device (a tenth of a second and more
// through the sound server's ALSA plug-in), so one initialisation, a LibrarySession, is kept
// from one recording to the next by the source's SessionKeeper and shared by its devices,
// streams and tones. A session is set aside for a new scan when the default input is missing
// from it or when a device, stream or tone found on it fails (a device unplugged, a sound server
// restarted), so that the next capture, or the recorder's second try, looks at the devices
// present then. The library itself ends once the last session goes.
//
// Every library call except the stream callbacks is serialised by LibraryLock, because
// PortAudio's set-up calls are not thread-safe. The lock is recursive: a session released while
// the lock is held (the keeper replacing it) terminates the library under that same hold.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace talvex::audio {

// Guards every PortAudio call made outside the stream callbacks, and the keeper's state.
std::recursive_timed_mutex& LibraryLock();

// How long a caller waits for the library. A call that holds it longer is stuck (a client
// deadlocked by a sound server that died mid-transfer never returns), and the library is then of
// no use to this process: no device is offered rather than a capture that hangs.
inline constexpr std::chrono::seconds kLibraryWait{3};

// The library lock, or an empty lock after the warning "The audio library has been busy for 3 s;
// no device is used" when it could not be had within kLibraryWait.
std::unique_lock<std::recursive_timed_mutex> LockLibrary();

// One initialisation of the library, released when its last user (the keeper, a device, a
// stream, a tone) goes. Any thread.
class LibrarySession {
 public:
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Asks for a new scan before this session serves another capture: a device or stream found
  // on it failed.
  void SetAside() { set_aside_.store(true, std::memory_order_relaxed); }
  bool set_aside() const { return set_aside_.load(std::memory_order_relaxed); }

 private:
  friend class SessionKeeper;
  LibrarySession() = default;
  std::atomic<bool> set_aside_{false};
};

// The session kept between recordings. Its state is guarded by LibraryLock.
class SessionKeeper {
 public:
  struct Acquired {
    std::shared_ptr<LibrarySession> session;  // null when the library failed to initialise
    // True when this call initialised the library, so that the session's devices are the ones
    // present now.
    bool scanned = false;
  };

  // With the library lock held: the kept session, or a new one, which scans the devices, when
  // none is kept, the kept one was set aside, or `rescan` is set. The kept session
  // is released first, so that the library ends and the new initialisation scans afresh unless
  // a device, stream or tone still holds the old one (then it shares the old scan, and is set
  // aside at once, to be replaced by a real scan when that one has gone).
  Acquired AcquireLocked(bool rescan);

  // Whether a session is kept; with the library lock held.
  bool HasSessionLocked() const { return kept_ != nullptr; }

  // Releases the kept session (the library ends once no device, stream or tone holds it).
  // Waits at most kLibraryWait for the library lock, and leaves the session be when it is stuck.
  void End();

 private:
  std::shared_ptr<LibrarySession> kept_;
};

}  // namespace talvex::audio
