// The clipboard on X11. A text on the clipboard is only a promise: the program that owns the
// CLIPBOARD selection must answer every request for it. One owner thread with its own connection
// takes the selection and serves it (large texts through the INCR protocol) until another program
// takes it over, so a paste that reads the text late still gets it. Errors come back on this
// connection as events and are ignored there, never through a process-wide handler.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_fd.h"
#include "dictation/clipboard.h"

namespace talvex::dictation {
namespace {

constexpr std::size_t kIncrChunk = std::size_t{256} * 1024;
constexpr auto kStaleTransfer = std::chrono::seconds(30);
constexpr auto kOwnerAnswerBound = std::chrono::seconds(3);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
  std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned value = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(value < 0x100 ? static_cast<char>(value) : '?');
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// One incremental transfer of a large text to one requestor.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  std::chrono::steady_clock::time_point last_activity;
};

class Owner {
 public:
  // Runs the owner until its connection fails. Returns the failure text when it cannot start.
  static std::unique_ptr<Owner> Connect(std::string& error) {
    auto owner = std::unique_ptr<Owner>(new Owner());
    owner->c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(owner->c_)) {
      error = "cannot open the display";
      return nullptr;
    }
    int ends[2];
    if (pipe(ends) != 0) {
      error = "cannot create a wake-up pipe";
      return nullptr;
    }
    owner->wake_read_.Reset(ends[0]);
    owner->wake_write_.Reset(ends[1]);
    owner->Setup();
    return owner;
  }

  ~Owner() {
    if (c_) xcb_disconnect(c_);
  }

  // Hands the text to the owner thread and waits for the selection to be ours. Any thread.
  Result<void> Take(std::string_view text) {
    std::unique_lock lock(mutex_);
    if (dead_) return Fail("the display connection was lost");
    const std::uint64_t id = ++last_request_;
    pending_ = Pending{id, std::make_shared<const std::string>(text)};
    const char byte = 1;
    if (write(wake_write_.get(), &byte, 1) != 1) return Fail("cannot wake the clipboard owner");
    if (!answered_.wait_for(lock, kOwnerAnswerBound, [&] { return answer_id_ == id || dead_; })) {
      return Fail("the clipboard owner does not respond");
    }
    if (answer_id_ != id) return Fail("the display connection was lost");
    if (!answer_error_.empty()) return Fail(answer_error_);
    return Ok();
  }

  bool dead() {
    std::lock_guard lock(mutex_);
    return dead_;
  }

  // The owner thread's loop.
  void Run() {
    while (!xcb_connection_has_error(c_)) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        Handle(event);
        std::free(event);
      }
      xcb_flush(c_);
      DropStaleTransfers();
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        (void)!read(wake_read_.get(), buffer, sizeof buffer);
        StartPendingTake();
      }
    }
    std::lock_guard lock(mutex_);
    dead_ = true;
    answered_.notify_all();
  }

 private:
  struct Pending {
    std::uint64_t id;
    std::shared_ptr<const std::string> text;
  };

  Owner() = default;

  void Setup() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = InternAtom(c_, "CLIPBOARD");
    targets_ = InternAtom(c_, "TARGETS");
    timestamp_ = InternAtom(c_, "TIMESTAMP");
    utf8_ = InternAtom(c_, "UTF8_STRING");
    text_atom_ = InternAtom(c_, "TEXT");
    mime_utf8_ = InternAtom(c_, "text/plain;charset=utf-8");
    mime_plain_ = InternAtom(c_, "text/plain");
    incr_ = InternAtom(c_, "INCR");
    stamp_ = InternAtom(c_, "_TALVEX_CLIPBOARD_STAMP");
    const std::uint32_t max_request = xcb_get_maximum_request_length(c_);
    chunk_ = std::min<std::size_t>(kIncrChunk, static_cast<std::size_t>(max_request) * 4 - 64);
    xcb_flush(c_);
  }

  // A server time stamp is needed to take the selection: a zero-length append to a property of
  // our own window answers with a PropertyNotify that carries one.
  void StartPendingTake() {
    std::lock_guard lock(mutex_);
    if (!pending_) return;
    taking_ = pending_;
    pending_.reset();
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, stamp_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c_);
  }

  void FinishTake(xcb_timestamp_t time) {
    if (!taking_) return;
    xcb_set_selection_owner(c_, window_, clipboard_, time);
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    std::string error;
    if (!reply || reply->owner != window_) {
      error = "another program holds the clipboard";
    } else {
      text_ = taking_->text;
      owned_since_ = time;
    }
    std::lock_guard lock(mutex_);
    answer_id_ = taking_->id;
    answer_error_ = error;
    taking_.reset();
    answered_.notify_all();
  }

  void Handle(xcb_generic_event_t* event) {
    switch (event->response_type & ~0x80) {
      case 0:  // an error: a requestor that went away; nothing to do
        break;
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == window_ && e->atom == stamp_) {
          FinishTake(e->time);
        } else if (e->state == XCB_PROPERTY_DELETE) {
          ContinueTransfer(e->window, e->atom);
        }
        break;
      }
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        if (e->selection == clipboard_) text_.reset();
        break;
      }
      case XCB_SELECTION_REQUEST:
        Serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      default: break;
    }
  }

  void Serve(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    const bool ours = request.selection == clipboard_ && text_ &&
                      (request.time == XCB_CURRENT_TIME || request.time >= owned_since_);
    if (!ours || !Answer(request, property)) property = XCB_ATOM_NONE;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c_);
  }

  // Writes the text as the request's target asks for it into `property`; false for a target
  // that is not offered.
  bool Answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    if (request.target == targets_) {
      const xcb_atom_t list[] = {targets_,        timestamp_, utf8_,      mime_utf8_,
                                 XCB_ATOM_STRING, text_atom_, mime_plain_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          std::size(list), list);
    } else if (request.target == timestamp_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER,
                          32, 1, &owned_since_);
    } else if (request.target == utf8_ || request.target == mime_utf8_ ||
               request.target == text_atom_) {
      Send(request.requestor, property, utf8_, text_);
    } else if (request.target == XCB_ATOM_STRING || request.target == mime_plain_) {
      Send(request.requestor, property, XCB_ATOM_STRING,
           std::make_shared<const std::string>(Latin1(*text_)));
    } else {
      return false;
    }
    return true;
  }

  void Send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
            std::shared_ptr<const std::string> data) {
    if (data->size() <= chunk_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t size = static_cast<std::uint32_t>(data->size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    transfers_.push_back(
        {requestor, property, type, std::move(data), 0, std::chrono::steady_clock::now()});
  }

  // The requestor deleted the property: it wants the next chunk (an empty one ends the transfer).
  void ContinueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      const std::size_t length = std::min(chunk_, it->data->size() - it->offset);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, it->type, 8,
                          static_cast<std::uint32_t>(length), it->data->data() + it->offset);
      xcb_flush(c_);
      if (length == 0) {
        transfers_.erase(it);
      } else {
        it->offset += length;
        it->last_activity = std::chrono::steady_clock::now();
      }
      return;
    }
  }

  void DropStaleTransfers() {
    const auto now = std::chrono::steady_clock::now();
    transfers_.remove_if([&](const Transfer& t) { return now - t.last_activity > kStaleTransfer; });
  }

  xcb_connection_t* c_ = nullptr;
  ScopedFd wake_read_;  // the wake pipe: Take writes a byte, the owner thread drains it
  ScopedFd wake_write_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, text_atom_ = 0,
             mime_utf8_ = 0, mime_plain_ = 0, incr_ = 0, stamp_ = 0;
  std::size_t chunk_ = kIncrChunk;
  // Owner thread only.
  std::shared_ptr<const std::string> text_;
  xcb_timestamp_t owned_since_ = 0;
  std::optional<Pending> taking_;
  std::list<Transfer> transfers_;
  // Shared with callers of Take.
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Pending> pending_;
  std::uint64_t last_request_ = 0;
  std::uint64_t answer_id_ = 0;
  std::string answer_error_;
  bool dead_ = false;
};

class X11Clipboard final : public Clipboard {
 public:
  Result<void> SetText(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (!owner_ || owner_->dead()) {
      std::string error;
      auto owner = Owner::Connect(error);
      if (!owner) return Fail(error);
      // The owner lives for the rest of the process (its thread serves the clipboard), and a
      // replaced owner is kept, not freed, since its thread may still be leaving its loop.
      if (owner_) retired_.push_back(std::move(owner_));
      try {
        std::thread([owner = owner.get()] { owner->Run(); }).detach();
      } catch (const std::exception& e) {
        return Fail("cannot start the clipboard owner: {}", e.what());
      }
      owner_ = std::move(owner);
    }
    return owner_->Take(text);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Owner> owner_;
  std::vector<std::unique_ptr<Owner>> retired_;
};

}  // namespace

Clipboard& SystemClipboard() {
  static X11Clipboard* clipboard = new X11Clipboard();
  return *clipboard;
}

}  // namespace talvex::dictation
