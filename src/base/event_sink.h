// EventSink: how a subsystem pushes a named event with a JSON payload to both windows and to the
// back end's own listeners, without knowing about the shell.
//
// Any thread. Emit never blocks on the pages and never throws; an event that cannot be delivered
// is dropped.
#pragma once

#include <string_view>

#include "base/json.h"

namespace talvex {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view event, const Json& payload) = 0;
};

// Drops everything; for callers that have nobody to tell.
class NullEventSink final : public EventSink {
 public:
  void Emit(std::string_view, const Json&) override {}
};

}  // namespace talvex
