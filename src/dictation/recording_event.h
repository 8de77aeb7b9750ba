// The recording_event payload: {event_type, text, error}, absent values as null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "base/json.h"

namespace talvex::dictation {

Json RecordingEventPayload(std::string_view event_type,
                           const std::optional<std::string>& text = std::nullopt,
                           const std::optional<std::string>& error = std::nullopt);

// Emits recording_event; a failed emission is ignored. Any thread.
void EmitRecordingEvent(EventSink& events, std::string_view event_type,
                        const std::optional<std::string>& text = std::nullopt,
                        const std::optional<std::string>& error = std::nullopt);

}  // namespace talvex::dictation
