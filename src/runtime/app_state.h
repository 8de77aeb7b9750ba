// AppState: the one application state, built by the setup hook and handed to every command body
// and handler. Each field sits behind its own lock.
//
// Lock order: a lock further down may be taken while one higher up is held, never the reverse.
//   0. settings_save  save_settings holds it across storing the record and the autostart step,
//                     so that two saves never interleave; taken before db, never inside a lock
//   1. is_recording   start, stop and reset hold it for their whole run
//   2. recorder       taken inside is_recording
//   3. whisper        stop_recording holds it from engine preparation to the end of its run
//   4. hotkeys        update_hotkey holds it across unregister, register and persist
//   5. db             held for the queries of one operation, never across a network request
//   6. active_window, recording_mode
// clipboard_ready and session are never nested with another lock. Users of session copy what
// they need and release it before they take db. session is taken on task-pool threads only
// (sign-in holds it across its bounded requests; the pool grows, so nobody starves behind it).
// oauth_pending is a leaf: nothing else is taken while it is held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/backend.h"
#include "account/oauth.h"
#include "account/session.h"
#include "audio/audio_recorder.h"
#include "base/guarded.h"
#include "database/api_key_cipher.h"
#include "database/database.h"
#include "settings/save_hooks.h"
#include "shortcut/shortcut.h"
#include "whisper/whisper_engine.h"
#include "window/foreground_window.h"

namespace talvex::runtime {

struct AppState {
  Guarded<std::string> recording_mode{std::string("toggle")};
  Guarded<shortcut::HotkeyState> hotkeys;  // the two shortcuts held as registered
  Guarded<std::optional<window::ActiveWindowInfo>> active_window;
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder;  // created by the first start
  Guarded<bool> is_recording{false};
  whisper::EngineSlot whisper;  // the cached recogniser and model pair
  Guarded<bool> clipboard_ready{false};
  // The one connection; not open until the setup hook stores the opened database here.
  Guarded<database::Database> db;

  std::mutex settings_save;
  // Set by the setup hook before the first command runs, read-only afterwards.
  settings::SaveHooks settings_hooks;
  // The cipher of the stored API key; null = database::DefaultApiKeyCipher().
  const database::ApiKeyCipher* api_key_cipher = nullptr;
  // Account: the backend's addresses (set before the state is shared, read-only afterwards), the
  // stored session and the browser sign-in waiting for its deep link.
  account::BackendConfig backend = account::BackendConfig::FromBuild();
  account::SessionLock session;
  account::PendingSignIn oauth_pending;
};

}  // namespace talvex::runtime
