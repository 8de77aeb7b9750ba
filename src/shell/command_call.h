// CommandCall: one call from a page, as the shell hands it to the program's dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace talvex::shell {

// Carries exactly one answer back to the page that made the call. Any thread; the first answer
// wins and later ones are ignored. A reply dropped without an answer rejects the call with
// "command was dropped without an answer", so a page never waits forever.
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void Resolve(Json value) const { Send(true, std::move(value)); }
  void Reject(std::string error) const { Send(false, Json(std::move(error))); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered.exchange(true) && sink)
        sink(false, Json("command was dropped without an answer"));
    }
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void Send(bool ok, Json value) const {
    if (!state_ || state_->answered.exchange(true) || !state_->sink) return;
    state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

// Bytes payloads are part of the call format, though no page of this program sends one.
using BytesPayload = std::vector<std::uint8_t>;
using Payload = std::variant<Json, BytesPayload>;

struct CommandCall {
  std::string name;  // exactly as the page sent it
  Payload payload = Json::object();
  std::string window_label;  // "main" or "overlay"
  Reply reply;
};

}  // namespace talvex::shell
