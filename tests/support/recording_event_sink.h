// RecordingEventSink: an EventSink that keeps every event, for assertions. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.h"

namespace talvex::testing {

struct EmittedEvent {
  std::string name;
  Json payload;
};

class RecordingEventSink final : public EventSink {
 public:
  void Emit(std::string_view event, const Json& payload) override;
  std::vector<EmittedEvent> events() const;
  // The payloads of the events called `name`, in order.
  std::vector<Json> Payloads(std::string_view name) const;
  // The "message" of every backend_log event, in order.
  std::vector<std::string> LogMessages() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

}  // namespace talvex::testing
