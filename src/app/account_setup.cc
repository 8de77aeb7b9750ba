#include "app/account_setup.h"

#include "account/oauth.h"
#include "account/session.h"
#include "base/events.h"

namespace talvex::app {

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
  shell.Listen(std::string(events::kDeepLinkNewUrl), [context](const Json& payload) {
    account::HandleDeepLink(context,
                            payload.is_string() ? payload.get<std::string>() : DumpJson(payload));
  });
}

}  // namespace talvex::app
