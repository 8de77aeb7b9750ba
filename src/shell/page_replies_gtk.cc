// The page calls that wait for their answer: see PageReplies in platform_gtk.h.
#include <thread>

#include "shell/platform_gtk.h"

namespace talvex::shell {
namespace {

constexpr const char* kDropped = R"({"ok":false,"error":"command was dropped without an answer"})";

}  // namespace

// WebKit's reply to one script message.
class PageReplies::Pending {
 public:
  explicit Pending(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ~Pending() {
    TALVEX_CHECK_CALLED_ON_VALID_THREAD(thread_);
    if (reply_) Send(kDropped);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Answers once; later answers are ignored.
  void Send(const std::string& envelope) {
    TALVEX_CHECK_CALLED_ON_VALID_THREAD(thread_);
    if (!reply_) return;
    // The envelope goes back as the reply's error message, which the bridge script reads as the
    // envelope. The other road, a value, must be made in the engine's shared script context of
    // the moment of answering, and nothing gets hold of that one then: the message's context is
    // it only while messages keep coming, since the engine lets it go after ten idle seconds. A
    // reply that kept it across a longer command (a dictation's transcription) made its answer in
    // a context no longer the shared one and then tore that context's engine down, which crashed
    // in the engine's string table (JSC::VM::~VM); a context of the process's own is not the
    // shared one either. Text needs no script context at all.
    webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  TALVEX_THREAD_CHECKER(thread_);
};

// What an answer function holds: the table, whether it still exists, and the call's id. Its last
// copy gone, the call is dropped on the main thread.
class PageReplies::Handle {
 public:
  Handle(PageReplies& table, std::uint64_t id)
      : table_(&table), alive_(table.alive_), id_(id), main_(std::this_thread::get_id()) {}
  ~Handle() {
    if (std::this_thread::get_id() == main_) {
      Drop(table_, *alive_, id_);
      return;
    }
    struct Job {
      PageReplies* table;
      std::shared_ptr<bool> alive;
      std::uint64_t id;
    };
    try {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer data) -> gboolean {
            const auto* job = static_cast<Job*>(data);
            Drop(job->table, *job->alive, job->id);
            return G_SOURCE_REMOVE;
          },
          new Job{table_, std::move(alive_), id_},
          +[](gpointer data) { delete static_cast<Job*>(data); });
    } catch (...) {
      // Out of memory: the call is rejected when the table goes.
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void Answer(const std::string& envelope) const {
    TALVEX_CHECK_GTK_MAIN_THREAD();
    if (*alive_) table_->Answer(id_, envelope);
  }

 private:
  static void Drop(PageReplies* table, bool alive, std::uint64_t id) {
    TALVEX_CHECK_GTK_MAIN_THREAD();
    if (alive) table->Answer(id, kDropped);
  }

  PageReplies* table_;
  std::shared_ptr<bool> alive_;
  std::uint64_t id_;
  std::thread::id main_;
};

PageReplies::PageReplies() = default;

PageReplies::~PageReplies() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  *alive_ = false;
  waiting_.clear();  // each rejects its call
}

std::function<void(std::string envelope)> PageReplies::Keep(WebKitScriptMessageReply* reply) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  const std::uint64_t id = next_id_++;
  waiting_.emplace(id, std::make_unique<Pending>(reply));
  return [handle = std::make_shared<const Handle>(*this, id)](const std::string& envelope) {
    handle->Answer(envelope);
  };
}

std::size_t PageReplies::waiting() const {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  return waiting_.size();
}

void PageReplies::Answer(std::uint64_t id, const std::string& envelope) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto entry = waiting_.extract(id);
  if (entry.empty()) return;
  entry.mapped()->Send(envelope);
}

}  // namespace talvex::shell
