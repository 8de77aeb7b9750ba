/*
 * Turns a page's JSON target record into an EventTarget and keeps the listener entries in one
 * vector. Add appends an entry, Remove and DropPage erase entries, and Match scans the vector to
 * work out which listeners an emission reaches. Match only returns deliveries; the caller has to
 * send them. Nothing here locks, so calls must not overlap.
 */
#include "shell/page_listeners.h"

#include <algorithm>

namespace talvex::shell {

Result<EventTarget> EventTarget::FromJson(const Json& value) {
  if (value.is_null()) return EventTarget{};
  if (!value.is_object()) return Fail("invalid event target: expected an object");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return Fail("invalid event target: missing kind");
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "Any") return EventTarget{};
  if (name == "App") return EventTarget{Kind::kApp, {}};
  // The four kinds collapse into kLabel, so a listener for "Window" and one for "Webview" with the
  // same label match alike.
  if (name == "Window" || name == "Webview" || name == "WebviewWindow" || name == "AnyLabel") {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string() ||
        label->get_ref<const std::string&>().empty()) {
      return Fail("invalid event target: missing label");
    }
    return EventTarget{Kind::kLabel, label->get<std::string>()};
  }
  return Fail("invalid event target kind: {}", name);
}

bool IsValidEventName(std::string_view name) {
  if (name.empty()) return false;
  // Explicit ranges keep the test independent of the locale; "app.ready" fails because of its
  // point.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t PageListeners::Add(std::string page_label, std::string event, EventTarget target,
                                 std::uint64_t handler) {
  std::uint64_t id = next_id_++;
  listeners_.push_back(
      Entry{id, std::move(page_label), std::move(event), std::move(target), handler});
  return id;
}

bool PageListeners::Remove(std::string_view page_label, std::string_view event, std::uint64_t id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Entry& entry) {
    // The id alone would identify the entry, but requiring page and event too means a page passing
    // another page's id removes nothing.
    return entry.id == id && entry.page_label == page_label && entry.event == event;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void PageListeners::DropPage(std::string_view page_label) {
  std::erase_if(listeners_, [&](const Entry& entry) { return entry.page_label == page_label; });
}

std::vector<PageDelivery> PageListeners::Match(std::string_view event,
                                               const EventTarget& target) const {
  std::vector<PageDelivery> out;
  for (const Entry& entry : listeners_) {
    // Without the kApp test, a broadcast would reach these listeners too, since kAny accepts
    // whatever gets past this line.
    if (entry.event != event || entry.target.kind == EventTarget::Kind::kApp) continue;
    bool reaches = false;
    switch (target.kind) {
      case EventTarget::Kind::kAny: reaches = true; break;
      case EventTarget::Kind::kLabel:
        // For target "overlay", an any-target listener on page "main" is skipped, while a listener
        // on "main" registered for "overlay" is reached.
        reaches = entry.target.any() ? entry.page_label == target.label
                                     : entry.target.label == target.label;
        break;
      case EventTarget::Kind::kApp: break;
    }
    if (reaches) out.push_back(PageDelivery{entry.page_label, entry.id, entry.handler});
  }
  return out;
}

}  // namespace talvex::shell
