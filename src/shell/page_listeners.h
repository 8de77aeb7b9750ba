// PageListeners: the event listeners that pages registered with plugin:event|listen.
//
// Main thread only (the shell registers, removes and matches listeners there). A listener belongs
// to the page of one window; the shell drops a page's listeners when it navigates, reloads or its
// window is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace talvex::shell {

// Which emissions a listener wants, or where an emission goes: any target, the pages of one
// label, or the program ("App"), which no page emission ever reaches.
struct EventTarget {
  enum class Kind { kAny, kLabel, kApp };
  Kind kind = Kind::kAny;
  std::string label;

  bool any() const { return kind == Kind::kAny; }
  // Reads the page's target record: {"kind":"Any"}, {"kind":"App"}, or a kind with a "label"
  // ("Window", "Webview", "WebviewWindow", "AnyLabel"). A missing or null record means any.
  static Result<EventTarget> FromJson(const Json& value);
};

// True for a usable event name: not empty, only ASCII letters, digits and - / : _.
bool IsValidEventName(std::string_view name);

struct PageDelivery {
  std::string page_label;
  std::uint64_t listener_id = 0;
  std::uint64_t handler = 0;  // the page's callback id
};

class PageListeners {
 public:
  // Registers a listener of `page_label`'s page and answers its id (ids are never reused).
  std::uint64_t Add(std::string page_label, std::string event, EventTarget target,
                    std::uint64_t handler);
  // Removes the listener `id` of that page and event; false when there is none.
  bool Remove(std::string_view page_label, std::string_view event, std::uint64_t id);
  // Removes every listener of that page.
  void DropPage(std::string_view page_label);
  // The listeners an emission of `event` to `target` reaches, in registration order. A
  // broadcast (any target) reaches every listener of the event; an emission to a label reaches
  // the listeners that asked for that label and the any-target listeners of that label's page.
  std::vector<PageDelivery> Match(std::string_view event, const EventTarget& target) const;
  std::size_t size() const { return listeners_.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::string page_label;
    std::string event;
    EventTarget target;
    std::uint64_t handler;
  };
  std::vector<Entry> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvex::shell
