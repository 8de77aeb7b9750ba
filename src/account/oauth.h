// OAuth sign-in through the system browser and the talvex://auth/callback deep link, and the
// code exchange command.
//
// A callback is only accepted while a sign-in started by GetOAuthUrl is pending: at most once,
// within kSignInLifetime of the start, and only when it carries back the random binding value
// that GetOAuthUrl put into the authorize address (the server echoes it as `client_state`). A
// valid token link that some other browser or program obtained therefore cannot sign this
// program in. Any other callback changes nothing and is refused with its reason (oauth_error and
// the log); the wait ends on its own when its time is up, or when the person cancels it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "account/backend.h"
#include "account/session.h"
#include "base/event_sink.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task_pool.h"

namespace talvex::account {

inline constexpr std::string_view kCallbackPrefix = "talvex://auth/callback";
inline constexpr std::chrono::minutes kSignInLifetime{10};
// The query key of the authorize address and the fragment key of the callback that carry the
// sign-in's binding value.
inline constexpr std::string_view kBindingKey = "client_state";
// oauth_error's text for a sign-in whose time ran out.
inline constexpr std::string_view kSignInExpiredText = "Sign-in request expired - please try again";

// The sign-ins started in the browser and not yet answered, each with its own random binding
// value. A few are kept, so that starting again (with the same provider or the other) still lets
// any of them return; the one that returns ends them all. Each waits kSignInLifetime unless told
// otherwise; the watch (WatchExpiry) tells the program when the last one has run out. How the
// latest sign-ins ended is remembered, so that a link that comes after its sign-in ended (a
// replay, a cancelled or an expired sign-in) is refused with the reason. Any thread; its lock is
// a leaf (never held while another lock is taken).
class PendingSignIn {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class State { kNone, kPending, kExpired };
  enum class Outcome {
    kAccepted,   // the binding belongs to a live sign-in; nothing is pending any more
    kNone,       // nothing is pending, and the binding is not one of an ended sign-in
    kExpired,    // the binding's sign-in ran out of time
    kCancelled,  // the binding's sign-in was cancelled
    kUsed,       // the binding's sign-in was answered already by a link with this binding
    kAnswered,   // another sign-in of the same wait was answered, which ended this one
    kForeign,    // missing, or not a binding handed out here; the pending sign-ins stay
  };
  static constexpr std::size_t kMaxPending = 4;
  static constexpr std::size_t kMaxEnded = 16;

  explicit PendingSignIn(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}
  // Ends the watch.
  ~PendingSignIn();
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;

  // How long a sign-in waits for its link; kSignInLifetime unless set.
  void SetLifetime(std::chrono::milliseconds lifetime);
  std::chrono::milliseconds Lifetime();

  // Starts the watch, once: `on_expired` runs on the watch's own thread each time the wait ends
  // because its last live sign-in has run out of time. Uses the real clock's pace.
  void WatchExpiry(std::function<void()> on_expired);

  // A new sign-in starts: answers its fresh binding value (43 URL-safe characters), whose
  // lifetime counts from now. The oldest sign-in is dropped when kMaxPending are kept.
  std::string Begin();
  State Peek();
  // Answers a callback that carries `binding` (nullptr when it carries none). Values are
  // compared in constant time.
  Outcome Take(const std::string* binding);
  // Ends every pending sign-in; answers whether one was waiting.
  bool Cancel();
  // Ends the sign-ins that have run out of time; answers whether that ended the wait (one was
  // pending, and none is any more). The watch calls it when one is due.
  bool ExpireDue();

 private:
  struct Started {
    std::string binding;
    std::chrono::steady_clock::time_point at;
  };
  struct Ended {
    std::string binding;
    Outcome how;
  };
  void EndLocked(std::string binding, Outcome how);
  bool ExpireDueLocked();
  void Watch(const std::stop_token& stop);

  Clock clock_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::chrono::milliseconds lifetime_ = kSignInLifetime;
  std::vector<Started> started_;  // oldest first
  std::deque<Ended> ended_;       // latest last, at most kMaxEnded
  std::uint64_t generation_ = 0;  // counts the changes the watch must look at
  std::function<void()> on_expired_;
  std::jthread watch_;  // last: ends first
};

// What the deep-link handler and the completion task use of the running application. Every
// pointer outlives the tasks (they point into the application state and handle).
struct OAuthContext {
  const BackendConfig* config = nullptr;
  SessionLock* session = nullptr;
  PendingSignIn* pending = nullptr;
  EventSink* events = nullptr;
  TaskPool* tasks = nullptr;
  // Shows, un-minimises and focuses window main; posts and returns. May be empty.
  std::function<void()> bring_main_to_front;
};

// Command get_oauth_url: the authorize page of "google" or "github" with the binding value of the
// pending sign-in it starts.
Result<std::string> GetOAuthUrl(const BackendConfig& config, SessionLock& session,
                                PendingSignIn& pending, const std::string& provider);

// Command cancel_oauth_sign_in: the sign-ins waiting for their link end; a link that comes for
// one of them later is refused. When one was waiting, logs "OAuth sign-in cancelled" and emits
// oauth_wait_ended.
void CancelOAuthSignIn(PendingSignIn& pending, EventSink& events);

// What the watch of `pending` does when the wait runs out: logs it, emits oauth_error with
// kSignInExpiredText and then oauth_wait_ended.
void ReportExpiredSignIn(EventSink& events);

// Command handle_oauth_callback: exchanges an authorization code for a user and tokens, stores
// them and answers the user.
Result<User> HandleOAuthCallback(const BackendConfig& config, SessionLock& session,
                                 const std::string& code);

// The listener of "deep-link://new-url". Runs on the emitting thread and returns at once: it
// never waits for the session lock or the network. An accepted callback emits oauth_wait_ended
// before its completion starts.
void HandleDeepLink(const OAuthContext& context, std::string_view payload);

// The background completion of an accepted callback: looks the token's user up, stores tokens
// and user, saves, and emits oauth_success (bringing window main to the front) or oauth_error.
void CompleteOAuthLogin(const OAuthContext& context, AuthTokens tokens);

// "a=1&b=2" as a map: split at '&', then at the first '='; pieces without '=' are skipped, later
// keys replace earlier ones, nothing is decoded.
std::unordered_map<std::string, std::string> ParseCallbackParams(std::string_view text);

// An optional sign and one or more ASCII digits, in the signed 64-bit range.
std::optional<std::int64_t> ParseExpiresAt(std::string_view text);

// The deep link as it is logged: cut before any '?' or '#' (they carry tokens), at most 80
// characters.
std::string DeepLinkLogText(std::string_view href);

}  // namespace talvex::account
