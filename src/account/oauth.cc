/*
 * Turns a sign-in made in the browser into a stored session. GetOAuthUrl registers a fresh binding
 * value with PendingSignIn and puts it into the authorize address; HandleDeepLink later unpacks
 * incoming links, and HandleCallbackUrl asks PendingSignIn::Take whether a link answers a waiting
 * sign-in. Only an accepted link posts CompleteOAuthLogin to the task pool, which looks the user
 * up, fills the session under its lock and saves it. One mutex guards the pending and ended lists,
 * the lifetime and the change counter, which the watch thread reads to end sign-ins nobody
 * answers. HandleOAuthCallback is a separate way in: it trades a code for tokens and does not
 * touch PendingSignIn.
 */
#include "account/oauth.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>

#include "account/user_account.h"
#include "base/events.h"
#include "base/log_bridge.h"
#include "base/url.h"
#include "records/account_fields.h"

namespace talvex::account {
namespace {

constexpr std::string_view kCategory = "OAuth";

// 32 random bytes as URL-safe base64 without padding.
std::string RandomUrlToken() {
  // A function-local static, so sodium_init runs once, before the first random bytes are drawn,
  // even when several threads come here together.
  [[maybe_unused]] static const bool ready = sodium_init() >= 0;
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes make 43 base64 characters without padding; the macro also counts the closing NUL, so
  // the array holds 44. The return below relies on that NUL to find the end of the text.
  char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// Equal texts, in a time that does not depend on where they differ. The length is no secret.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The size test comes first because sodium_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

void Log(const OAuthContext& context, LogLevel level, std::string_view message) {
  EmitBackendLog(*context.events, level, kCategory, message);
}

// The URLs of a deep-link payload: a JSON array of texts, each a valid absolute URL.
std::optional<std::vector<url::ParsedUrl>> PayloadUrls(std::string_view payload) {
  auto value = ParseJson(payload);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<url::ParsedUrl> urls;
  // One element that is not a text, or not an absolute URL, discards the whole payload, including
  // the good URLs before it. An empty array gives an empty list, not nullopt.
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    auto parsed = url::ParseAbsoluteUrl(element.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(*parsed));
  }
  return urls;
}

// A callback that signs nobody in, reported with its reason: in the log and, for the sign-in
// view, as oauth_error.
void Refuse(const OAuthContext& context, PendingSignIn::Outcome outcome) {
  using enum PendingSignIn::Outcome;
  struct Words {
    std::string_view log;
    std::string_view shown;
  };
  Words words;
  switch (outcome) {
    // Nothing to report, and the only case that leaves `words` unset, so it must return before the
    // log line below.
    case kAccepted: return;
    case kNone:
      words = {"OAuth callback refused: no sign-in is waiting for it",
               "No sign-in was waiting for this link - please sign in again"};
      break;
    case kExpired:
      words = {"OAuth callback refused: the sign-in request has expired", kSignInExpiredText};
      break;
    case kCancelled:
      words = {"OAuth callback refused: the sign-in was cancelled",
               "This sign-in was cancelled - please sign in again"};
      break;
    case kUsed:
      words = {"OAuth callback refused: the sign-in link was already used",
               "This sign-in link was already used"};
      break;
    case kAnswered:
      words = {"OAuth callback refused: another link already finished the sign-in",
               "This sign-in has already finished"};
      break;
    case kForeign:
      // Valid tokens, but not the answer to a sign-in this program started: someone else's
      // sign-in link. The program's own sign-in stays pending.
      words = {"OAuth callback refused: it does not belong to the sign-in started here",
               "This sign-in link was not started from this Talvex - please sign in again"};
      break;
  }
  Log(context, LogLevel::kWarn, words.log);
  context.events->Emit(events::kOauthError, Json(std::string(words.shown)));
}

// Checks run from cheap to final: prefix and fragment, whether anything waits, whether the tokens
// are complete, and last Take, which uses the sign-in up. A link with another prefix or without a
// fragment is logged and otherwise ignored.
void HandleCallbackUrl(const OAuthContext& context, const url::ParsedUrl& url) {
  Log(context, LogLevel::kInfo, "Deep link received: " + DeepLinkLogText(url.href) + "...");
  if (url.href.rfind(kCallbackPrefix, 0) != 0 || !url.fragment) return;

  const auto params = ParseCallbackParams(*url.fragment);
  // Answers a pointer into `params`, or nullptr for an absent key, so the results are good only
  // while `params` lives and stays unchanged.
  auto find = [&](std::string_view key) -> const std::string* {
    auto it = params.find(std::string(key));
    return it == params.end() ? nullptr : &it->second;
  };
  // Nothing waits: the link may still be one of an ended sign-in, which says why it came late.
  if (context.pending->Peek() == PendingSignIn::State::kNone)
    return Refuse(context, context.pending->Take(find(kBindingKey)));
  const std::string* access = find(records::account::kAccessToken.column);
  const std::string* refresh = find(records::account::kRefreshToken.column);
  const std::string* expires = find(records::account::kExpiresAt.column);
  // An expiry that is absent and one that does not parse both end as nullopt, so both are reported
  // as missing tokens.
  std::optional<std::int64_t> expires_at = expires ? ParseExpiresAt(*expires) : std::nullopt;
  // This stands before Take on purpose: a link with incomplete tokens returns here and leaves the
  // pending sign-in waiting for a proper one.
  if (access == nullptr || refresh == nullptr || !expires_at) {
    Log(context, LogLevel::kError, "Missing tokens in OAuth callback URL");
    context.events->Emit(events::kOauthError, Json("Missing tokens in callback URL"));
    return;
  }
  // The decision and the removal of the sign-in happen under one lock inside Take, so of two links
  // racing with the same binding only one is accepted.
  const PendingSignIn::Outcome outcome = context.pending->Take(find(kBindingKey));
  if (outcome != PendingSignIn::Outcome::kAccepted) return Refuse(context, outcome);
  // Emitted before the task is posted, so the end of the wait cannot come after the task's success
  // or error event.
  context.events->Emit(events::kOauthWaitEnded, Json(nullptr));
  AuthTokens tokens{*access, *refresh, *expires_at};
  // The task may run after this function has returned, so it owns its data: a copy of the context
  // and the moved tokens. `mutable` lets it move the tokens on.
  context.tasks->Post([context, tokens = std::move(tokens)]() mutable {
    CompleteOAuthLogin(context, std::move(tokens));
  });
}

}  // namespace

PendingSignIn::~PendingSignIn() {
  // Joined here by hand, while every member the watch uses is still alive. The stop request also
  // wakes a wait, since the waits take the stop token; a callback already running is waited for.
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
}

void PendingSignIn::SetLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mutex_);
  lifetime_ = lifetime;
  // The lifetime is not stored per sign-in, so a change also applies to those already waiting.
  // Raising the counter makes the watch leave its sleep and work out the due time again.
  ++generation_;
  changed_.notify_all();
}

std::chrono::milliseconds PendingSignIn::Lifetime() {
  std::lock_guard lock(mutex_);
  return lifetime_;
}

void PendingSignIn::WatchExpiry(std::function<void()> on_expired) {
  std::lock_guard lock(mutex_);
  // A second call changes nothing and its callback is dropped. on_expired_ is therefore written
  // only before the thread starts, which lets Watch call it without holding the lock.
  if (watch_.joinable()) return;
  on_expired_ = std::move(on_expired);
  watch_ = std::jthread([this](const std::stop_token& stop) { Watch(stop); });
}

// Sleeps until the oldest pending sign-in is due (or something changes), then ends what is due.
void PendingSignIn::Watch(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Taken under the lock before any wait. `woken` compares against it, so a change is noticed
    // even if its notification comes early, and a spurious wake goes back to sleep.
    const std::uint64_t seen = generation_;
    const auto woken = [&] { return generation_ != seen; };
    if (started_.empty()) {
      changed_.wait(lock, stop, woken);
      continue;
    }
    // Begin appends in time order and all share one lifetime, so the front entry is due first.
    // With 10 minutes and starts at minutes 0 and 4, the watch sleeps until minute 10, ends the
    // first, and then sleeps until minute 14.
    const auto due = started_.front().at + lifetime_;
    const auto now = clock_();
    if (now < due) {
      changed_.wait_for(lock, stop, due - now, woken);
      continue;
    }
    // True only when the last waiting sign-in ran out. In the example above nothing is reported
    // around minute 10, because the second sign-in still waits.
    if (ExpireDueLocked() && on_expired_) {
      // The mutex is not recursive, so the callback runs unlocked and may call back into this
      // object. Whatever changes meanwhile is seen, because the loop reads the state afresh.
      lock.unlock();
      on_expired_();
      lock.lock();
    }
  }
}

std::string PendingSignIn::Begin() {
  // The random value is made before the lock is taken; the start time is read under it, which
  // keeps started_ ordered oldest first.
  std::string binding = RandomUrlToken();
  std::lock_guard lock(mutex_);
  // The dropped sign-in is not moved to ended_, so Take no longer knows its binding.
  if (started_.size() >= kMaxPending) started_.erase(started_.begin());
  started_.push_back(Started{binding, clock_()});
  ++generation_;
  changed_.notify_all();
  return binding;
}

PendingSignIn::State PendingSignIn::Peek() {
  std::lock_guard lock(mutex_);
  if (started_.empty()) return State::kNone;
  const auto now = clock_();
  // Only looks and removes nothing. kExpired means that entries are still listed but all of them
  // are past their time, which can be seen before the watch has cleared them.
  for (const Started& s : started_) {
    if (now - s.at <= lifetime_) return State::kPending;
  }
  return State::kExpired;
}

// The caller must hold mutex_. The oldest record makes room for the new one, so ended_ stays
// within kMaxEnded.
void PendingSignIn::EndLocked(std::string binding, Outcome how) {
  if (ended_.size() >= kMaxEnded) ended_.pop_front();
  ended_.push_back(Ended{std::move(binding), how});
}

PendingSignIn::Outcome PendingSignIn::Take(const std::string* binding) {
  std::lock_guard lock(mutex_);
  if (binding != nullptr) {
    auto match = started_.end();
    // Runs through the whole list without stopping at a match, so the time taken does not tell
    // which entry matched.
    for (auto it = started_.begin(); it != started_.end(); ++it) {
      if (ConstantTimeEquals(it->binding, *binding)) match = it;
    }
    if (match != started_.end()) {
      ++generation_;
      changed_.notify_all();
      // Checked here too, because a link can arrive before the watch has acted, or with no watch
      // started. Only the matching sign-in ends; younger ones go on waiting.
      if (clock_() - match->at > lifetime_) {
        EndLocked(std::move(match->binding), Outcome::kExpired);
        started_.erase(match);
        return Outcome::kExpired;
      }
      // With A, B and C waiting and a link for B, B is remembered as kUsed and A and C as
      // kAnswered. The list is cleared only afterwards, because `match` must stay valid for the
      // comparison.
      for (auto it = started_.begin(); it != started_.end(); ++it)
        EndLocked(std::move(it->binding), it == match ? Outcome::kUsed : Outcome::kAnswered);
      started_.clear();
      return Outcome::kAccepted;
    }
    // kForeign serves as "not found" here: EndLocked is never given it, so it cannot be mistaken
    // for a remembered outcome.
    auto how = Outcome::kForeign;
    for (const Ended& e : ended_) {
      if (ConstantTimeEquals(e.binding, *binding)) how = e.how;
    }
    if (how != Outcome::kForeign) return how;
  }
  // Reached with no binding or an unknown one. Nothing was removed, so sign-ins still waiting can
  // be answered by their own link.
  return started_.empty() ? Outcome::kNone : Outcome::kForeign;
}

bool PendingSignIn::Cancel() {
  std::lock_guard lock(mutex_);
  if (started_.empty()) return false;
  // Each binding is remembered as cancelled, so a late link for it is refused with that reason
  // instead of as unknown.
  for (auto& s : started_) EndLocked(std::move(s.binding), Outcome::kCancelled);
  started_.clear();
  ++generation_;
  changed_.notify_all();
  return true;
}

bool PendingSignIn::ExpireDue() {
  std::lock_guard lock(mutex_);
  return ExpireDueLocked();
}

bool PendingSignIn::ExpireDueLocked() {
  // An empty list answers false, so a wait already ended by Take or Cancel is not reported as
  // expired as well.
  if (started_.empty()) return false;
  const auto now = clock_();
  std::erase_if(started_, [&](Started& s) {
    // The same bound as in Peek and Take: a sign-in exactly as old as the lifetime is still alive.
    if (now - s.at <= lifetime_) return false;
    EndLocked(std::move(s.binding), Outcome::kExpired);
    return true;
  });
  ++generation_;
  return started_.empty();
}

void CancelOAuthSignIn(PendingSignIn& pending, EventSink& events) {
  // Without a waiting sign-in there is no log line and no event, so cancelling twice reports once.
  if (!pending.Cancel()) return;
  EmitBackendLog(events, LogLevel::kInfo, kCategory, "OAuth sign-in cancelled");
  events.Emit(events::kOauthWaitEnded, Json(nullptr));
}

void ReportExpiredSignIn(EventSink& events) {
  EmitBackendLog(events, LogLevel::kWarn, kCategory,
                 "OAuth sign-in expired: no link came back from the browser in time");
  events.Emit(events::kOauthError, Json(std::string(kSignInExpiredText)));
  events.Emit(events::kOauthWaitEnded, Json(nullptr));
}

Result<std::string> GetOAuthUrl(const BackendConfig& config, SessionLock& session,
                                PendingSignIn& pending, const std::string& provider) {
  std::string url;
  {
    auto locked = session.Lock();
    // Refused before Begin is called, so a bad provider starts no sign-in. Only these two plain
    // words get through, which is why the provider can stand in the query unencoded.
    if (provider != "google" && provider != "github") {
      return tl::unexpected(
          AuthError::AuthenticationFailed("Invalid OAuth provider: " + provider).ToError());
    }
    url = config.backend_url + "/auth/v1/authorize?provider=" + provider +
          "&redirect_to=" + std::string(kCallbackPrefix);
  }
  // After the session lock is released: the two locks are never nested. The binding is
  // URL-safe base64, so it stands in the query unencoded.
  url += "&" + std::string(kBindingKey) + "=" + pending.Begin();
  return url;
}

Result<User> HandleOAuthCallback(const BackendConfig& config, SessionLock& session,
                                 const std::string& code) {
  // Held through the exchange and the save, so other users of the session wait for both. A failed
  // exchange returns before the session is changed.
  auto locked = session.Lock();
  auto response = CallAuthFunction<CallbackResponse>(config, "/auth-oauth-callback",
                                                     ToJson(OAuthCallbackRequest{code}));
  if (!response) return tl::unexpected(response.error().ToError());
  locked->tokens = response->tokens;
  locked->user = response->user;
  if (auto saved = SaveSession(*locked); !saved) return tl::unexpected(saved.error().ToError());
  return response->user;
}

void HandleDeepLink(const OAuthContext& context, std::string_view payload) {
  auto urls = PayloadUrls(payload);
  if (!urls) return;
  // Links are handled in order, and each sees what the one before it did: a second copy of an
  // accepted link in the same payload is refused as already used.
  for (const auto& url : *urls) HandleCallbackUrl(context, url);
}

void CompleteOAuthLogin(const OAuthContext& context, AuthTokens tokens) {
  // Kept to the end of the function, so nobody else can change the session between the lookup, the
  // save and the success event. The network wait happens here, on the task, and not on the thread
  // that delivered the link.
  auto session = context.session->Lock();
  // The user is looked up before anything is stored, so a token the backend does not know never
  // replaces the session.
  auto fail = [&](const AuthError& error) {
    Log(context, LogLevel::kError, "OAuth token storage failed: " + error.Display());
    context.events->Emit(events::kOauthError, Json(error.Display()));
  };
  auto user = FetchUser(*context.config, tokens.access_token);
  if (!user) return fail(user.error());
  // The lookup has three results: an error, an answer without a user, and a user. The second
  // counts as a failure too, and it guards the double dereference below.
  if (!*user) return fail(AuthError::InvalidResponse("No user data after validation"));
  session->tokens = std::move(tokens);
  session->user = **user;
  if (auto saved = SaveSession(*session); !saved) return fail(saved.error());

  Log(context, LogLevel::kInfo, "OAuth login successful: " + session->user->email);
  context.events->Emit(events::kOauthSuccess, ToJson(*session->user));
  if (context.bring_main_to_front) context.bring_main_to_front();
}

std::unordered_map<std::string, std::string> ParseCallbackParams(std::string_view text) {
  std::unordered_map<std::string, std::string> params;
  std::size_t start = 0;
  // `<=` allows one last empty piece, which has no '=' and is skipped. For "a=1&b=2" (7
  // characters) `start` goes 0, 4, 8 and the loop ends; an empty text takes one round and gives an
  // empty map.
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      params[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return params;
}

std::optional<std::int64_t> ParseExpiresAt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only one sign was removed, so "+-5" fails here on its second sign, and a lone "-" fails as
  // empty.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a leading '-' but no '+', so only the minus is put back. Parsing it with the
  // digits lets the lowest value, -9223372036854775808, through, which would overflow if parsed
  // first and negated later.
  const std::string digits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string DeepLinkLogText(std::string_view href) {
  href = href.substr(0, href.find_first_of("?#"));
  return std::string(href.substr(0, 80));
}

}  // namespace talvex::account
