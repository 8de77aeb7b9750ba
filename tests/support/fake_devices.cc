/*
 * Plays the clipboard, keyboard and foreground window for tests by keeping state in memory. Open()
 * hands out a session that owns no record: it writes events, held keys and pastes into the sender
 * that made it, under that sender's mutex, so the sender must outlive it. A click of v with
 * Control held also reads the clipboard, taking the clipboard's mutex inside the sender's; the
 * clipboard never calls back, so the two locks have one order. Failures are preset and stay in
 * force until replaced or cleared.
 */
#include "support/fake_devices.h"

#include <algorithm>

namespace talvex::testing {
namespace {

// Every key but kControl reads as "v", so another key needs a branch here to be told apart in the
// events.
std::string KeyName(dictation::Key key) {
  return key == dictation::Key::kControl ? "Control" : "v";
}

}  // namespace

Result<void> FakeClipboard::SetText(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Checked before anything is stored, so a failed write leaves the previous text and the count as
  // they were.
  if (failure_) return Fail(*failure_);
  text_ = std::string(text);
  ++writes_;
  return Ok();
}

void FakeClipboard::SetFailure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

int FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

class FakeKeyboardSession final : public dictation::KeyboardSession {
 public:
  explicit FakeKeyboardSession(FakeKeySender& owner) : owner_(owner) {}
  // Lets go of what is still held, in the order pressed, without asking Check(), so a preset
  // release failure cannot leave a key down. Press(kControl) followed by destruction records
  // "press Control", "release Control".
  ~FakeKeyboardSession() override {
    std::lock_guard lock(owner_.mutex_);
    for (dictation::Key key : owner_.held_) owner_.events_.push_back("release " + KeyName(key));
    owner_.held_.clear();
  }

  Result<void> Press(dictation::Key key) override {
    std::lock_guard lock(owner_.mutex_);
    RETURN_IF_ERROR(Check(FakeKeySender::Step::kPress, key));
    owner_.events_.push_back("press " + KeyName(key));
    owner_.held_.push_back(key);
    return Ok();
  }

  Result<void> Release(dictation::Key key) override {
    std::lock_guard lock(owner_.mutex_);
    // A failed release returns before the key leaves held_, so the destructor still releases it.
    RETURN_IF_ERROR(Check(FakeKeySender::Step::kRelease, key));
    owner_.events_.push_back("release " + KeyName(key));
    // Removes every entry of this key, so one release undoes repeated presses.
    std::erase(owner_.held_, key);
    return Ok();
  }

  Result<void> Click(dictation::Key key) override {
    std::lock_guard lock(owner_.mutex_);
    RETURN_IF_ERROR(Check(FakeKeySender::Step::kClick, key));
    owner_.events_.push_back("click " + KeyName(key));
    const bool control_down = std::find(owner_.held_.begin(), owner_.held_.end(),
                                        dictation::Key::kControl) != owner_.held_.end();
    if (key == dictation::Key::kV && control_down) {
      // Read at the moment of the click, so a later SetText() does not alter a recorded paste. A
      // clipboard never written counts as an empty paste.
      owner_.pastes_.push_back(owner_.clipboard_.text().value_or(""));
    }
    return Ok();
  }

 private:
  // Reads failure_ without locking: callers already hold the owner's mutex, which is not
  // recursive.
  Result<void> Check(FakeKeySender::Step step, dictation::Key key) {
    const auto& failure = owner_.failure_;
    if (failure && failure->step == step && failure->key == key) return Fail(failure->text);
    return Ok();
  }
  FakeKeySender& owner_;
};

void FakeKeySender::SetFailure(std::optional<Failure> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

Result<std::unique_ptr<dictation::KeyboardSession>> FakeKeySender::Open() {
  {
    std::lock_guard lock(mutex_);
    // Only the step counts here; the failure's key is ignored.
    if (failure_ && failure_->step == Step::kOpen) return Fail(failure_->text);
  }
  return std::unique_ptr<dictation::KeyboardSession>(std::make_unique<FakeKeyboardSession>(*this));
}

std::vector<std::string> FakeKeySender::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeKeySender::pastes() const {
  std::lock_guard lock(mutex_);
  return pastes_;
}

std::vector<std::string> FakeKeySender::held() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto key : held_) out.push_back(KeyName(key));
  return out;
}

void FakeWindowProbe::SetWindow(std::optional<window::ActiveWindowInfo> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

Result<window::ActiveWindowInfo> FakeWindowProbe::GetForegroundWindow() {
  std::lock_guard lock(mutex_);
  // Counted before the answer is chosen, so failed queries count too.
  ++calls_;
  if (!window_) return Fail(std::string(window::kNoActiveWindow));
  return *window_;
}

int FakeWindowProbe::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

FakeDevices::FakeDevices() : audio(std::make_shared<FakeAudioSource>()) {
  window.SetWindow(window::ActiveWindowInfo{"Editor", "editor"});
  // Points at this object's own members, so `devices` is usable only while this object lives.
  devices = dictation::Devices{audio, &window, &clipboard, &keys};
}

}  // namespace talvex::testing
