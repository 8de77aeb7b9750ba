/*
 * Appends a copy of each emitted event to one list under a mutex and hands out copies, so a test
 * can go through a result while other threads go on emitting.
 */
#include "support/recording_event_sink.h"

#include "base/events.h"

namespace talvex::testing {

void RecordingEventSink::Emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
}

std::vector<EmittedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> RecordingEventSink::Payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

// Takes no lock itself: Payloads() does, and the mutex is not recursive.
std::vector<std::string> RecordingEventSink::LogMessages() const {
  std::vector<std::string> out;
  for (const auto& p : Payloads(events::kBackendLog)) out.push_back(p.value("message", ""));
  return out;
}

void RecordingEventSink::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace talvex::testing
