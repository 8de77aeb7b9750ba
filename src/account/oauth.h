// OAuth sign-in through the system browser and the talvex://auth/callback deep link, and the
// code exchange command.
//
// A callback is only accepted while a sign-in started by GetOAuthUrl is pending: at most once,
// within kSignInLifetime of the start, and only when it carries back the random binding value
// that GetOAuthUrl put into the authorize address (the server echoes it as `client_state`). A
// valid token link that some other browser or program obtained therefore cannot sign this
// program in. Anything else that arrives on the deep link changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "account/backend.h"
#include "account/session.h"
#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task_pool.h"

namespace talvex::account {

inline constexpr std::string_view kCallbackPrefix = "talvex://auth/callback";
inline constexpr std::chrono::minutes kSignInLifetime{10};
// The query key of the authorize address and the fragment key of the callback that carry the
// sign-in's binding value.
inline constexpr std::string_view kBindingKey = "client_state";

// The sign-ins started in the browser and not yet answered, each with its own random binding
// value. A few are kept, so that starting with one provider and then choosing the other still
// lets either return; the one that returns ends them all. Any thread; its lock is a leaf (never
// held while another lock is taken).
class PendingSignIn {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class State { kNone, kPending, kExpired };
  enum class Outcome {
    kAccepted,  // the binding belongs to a live sign-in; nothing is pending any more
    kNone,      // nothing was pending
    kExpired,   // the binding belongs to a sign-in older than kSignInLifetime (now dropped)
    kForeign,   // missing, or not a binding handed out here; the pending sign-ins stay
  };
  static constexpr std::size_t kMaxPending = 4;

  explicit PendingSignIn(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // A new sign-in starts: answers its fresh binding value (43 URL-safe characters), whose
  // lifetime counts from now. The oldest sign-in is dropped when kMaxPending are kept.
  std::string Begin();
  State Peek();
  // Answers a callback that carries `binding` (nullptr when it carries none). Values are
  // compared in constant time.
  Outcome Take(const std::string* binding);

 private:
  struct Started {
    std::string binding;
    std::chrono::steady_clock::time_point at;
  };
  Clock clock_;
  Guarded<std::vector<Started>> started_;  // oldest first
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

// Command handle_oauth_callback: exchanges an authorization code for a user and tokens, stores
// them and answers the user.
Result<User> HandleOAuthCallback(const BackendConfig& config, SessionLock& session,
                                 const std::string& code);

// The listener of "deep-link://new-url". Runs on the emitting thread and returns at once: it
// never waits for the session lock or the network.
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
