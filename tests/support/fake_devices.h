// Fakes of the dictation's platform facilities: a clipboard and a key sender that record what
// they were asked to do (a paste is the clipboard's text at the moment v is typed with Control
// down), and a foreground-window probe with a preset answer. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/clipboard.h"
#include "dictation/devices.h"
#include "dictation/key_sender.h"
#include "support/fake_audio_source.h"
#include "window/foreground_window.h"

namespace talvex::testing {

class FakeClipboard final : public dictation::Clipboard {
 public:
  Result<void> SetText(std::string_view text) override;
  // The next writes fail with this text (until cleared with nullopt).
  void SetFailure(std::optional<std::string> text);
  std::optional<std::string> text() const;  // nothing until the first write
  int writes() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> failure_;
  int writes_ = 0;
};

class FakeKeySender final : public dictation::KeySender {
 public:
  explicit FakeKeySender(const FakeClipboard& clipboard) : clipboard_(clipboard) {}

  enum class Step { kOpen, kPress, kRelease, kClick };
  struct Failure {
    Step step;
    dictation::Key key = dictation::Key::kControl;
    std::string text;
  };
  void SetFailure(std::optional<Failure> failure);

  Result<std::unique_ptr<dictation::KeyboardSession>> Open() override;

  // The key events in order, as "press Control", "release Control", "click v".
  std::vector<std::string> events() const;
  // The clipboard's text at every Ctrl+V.
  std::vector<std::string> pastes() const;
  // Keys still held after the last session closed (should always be empty).
  std::vector<std::string> held() const;

 private:
  friend class FakeKeyboardSession;
  const FakeClipboard& clipboard_;
  mutable std::mutex mutex_;
  std::optional<Failure> failure_;
  std::vector<std::string> events_;
  std::vector<std::string> pastes_;
  std::vector<dictation::Key> held_;
};

class FakeWindowProbe final : public window::ForegroundWindowProbe {
 public:
  // nullopt answers "No active window".
  void SetWindow(std::optional<window::ActiveWindowInfo> window);
  Result<window::ActiveWindowInfo> GetForegroundWindow() override;
  int calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<window::ActiveWindowInfo> window_;
  int calls_ = 0;
};

// One set of fakes, wired as Devices.
struct FakeDevices {
  FakeDevices();
  std::shared_ptr<FakeAudioSource> audio;
  FakeClipboard clipboard;
  FakeKeySender keys{clipboard};
  FakeWindowProbe window;
  dictation::Devices devices;
};

}  // namespace talvex::testing
