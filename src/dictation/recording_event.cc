/*
 * Builds the three-key payload of a recording event and hands it to the event sink, swallowing
 * whatever is thrown on the way.
 */
#include "dictation/recording_event.h"

#include "base/events.h"

namespace talvex::dictation {

Json RecordingEventPayload(std::string_view event_type, const std::optional<std::string>& text,
                           const std::optional<std::string>& error) {
  Json payload = Json::object();
  payload["event_type"] = event_type;
  payload["text"] = OptionalJson(text);
  payload["error"] = OptionalJson(error);
  return payload;
}

void EmitRecordingEvent(EventSink& events, std::string_view event_type,
                        const std::optional<std::string>& text,
                        const std::optional<std::string>& error) {
  // The payload is built inside the try too, so an exception from building the JSON is dropped
  // like a failed emission.
  try {
    events.Emit(events::kRecordingEvent, RecordingEventPayload(event_type, text, error));
  } catch (...) {
  }
}

}  // namespace talvex::dictation
