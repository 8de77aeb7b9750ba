#include "app/account_setup.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "account/oauth.h"
#include "account/session.h"
#include "base/events.h"
#include "build_config.h"

namespace talvex::app {
namespace {

// How long a browser sign-in waits for its link: ten minutes. A build with tests lets its tests
// shorten the wait with TALVEX_TEST_SIGN_IN_WAIT_SECONDS (a positive number of seconds); a build
// without them has no such setting.
std::chrono::milliseconds SignInWait() {
  if constexpr (build_config::kTestSettings) {
    if (const char* text = std::getenv("TALVEX_TEST_SIGN_IN_WAIT_SECONDS")) {
      const std::string_view digits(text);
      int seconds = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (error == std::errc() && end == digits.data() + digits.size() && seconds > 0)
        return std::chrono::seconds(seconds);
    }
  }
  return account::kSignInLifetime;
}

}  // namespace

Result<void> LoadStoredSession(runtime::AppState& state) {
  ASSIGN_OR_RETURN(account::StoredSession loaded, account::LoadSession());
  *state.session.Lock() = std::move(loaded);
  return Ok();
}

void BringMainToFront(shell::Shell& shell) {
  shell.WithWindow("main", [](shell::PlatformWindow& window) {
    window.Show();
    window.Unminimize();
    window.SetFocus();
  });
}

void ListenForDeepLinks(shell::Shell& shell, runtime::AppState& state, runtime::AppHandle& handle) {
  account::OAuthContext context;
  context.config = &state.backend;
  context.session = &state.session;
  context.pending = &state.oauth_pending;
  context.events = handle.events;
  context.tasks = handle.tasks;
  context.bring_main_to_front = [&shell] { BringMainToFront(shell); };
  state.oauth_pending.SetLifetime(SignInWait());
  EventSink* events = handle.events;
  state.oauth_pending.WatchExpiry([events] { account::ReportExpiredSignIn(*events); });
  shell.Listen(std::string(events::kDeepLinkNewUrl), [context](const Json& payload) {
    account::HandleDeepLink(context,
                            payload.is_string() ? payload.get<std::string>() : DumpJson(payload));
  });
}

}  // namespace talvex::app
