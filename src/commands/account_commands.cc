// Command bodies of the account area, bound to their rows of the command table. The account calls
// answer their own values; the bodies write them as the pages read them.
#include <optional>
#include <string>

#include "account/oauth.h"
#include "account/records.h"
#include "account/user_account.h"
#include "commands/command_table.h"

namespace talvex::commands {
namespace {

Result<Json> UserAnswer(const Result<account::User>& user) {
  if (!user) return tl::unexpected(user.error());
  return account::ToJson(*user);
}

Json UserOrNull(const std::optional<account::User>& user) {
  return user ? account::ToJson(*user) : Json(nullptr);
}

}  // namespace

void BindAccountCommands(CommandRegistry& registry) {
  registry.Bind("login", [](CommandContext& c) {
    return UserAnswer(account::Login(c.state->backend, c.state->session, c.args.Text("email"),
                                     c.args.Text("password")));
  });
  registry.Bind("signup", [](CommandContext& c) {
    return UserAnswer(account::Signup(c.state->backend, c.state->session, c.args.Text("email"),
                                      c.args.Text("password"), c.args.OptionalText("name")));
  });
  registry.Bind("logout",
                [](CommandContext& c) { return NullAnswer(account::Logout(c.state->session)); });
  registry.Bind("get_current_user", [](CommandContext& c) -> Result<Json> {
    return UserOrNull(account::GetCurrentUser(c.state->session));
  });
  registry.Bind("get_oauth_url", [](CommandContext& c) {
    return TextAnswer(account::GetOAuthUrl(c.state->backend, c.state->session,
                                           c.state->oauth_pending, c.args.Text("provider")));
  });
  registry.Bind("cancel_oauth_sign_in", [](CommandContext& c) -> Result<Json> {
    account::CancelOAuthSignIn(c.state->oauth_pending, *c.handle->events);
    return Json(nullptr);
  });
  registry.Bind("handle_oauth_callback", [](CommandContext& c) {
    return UserAnswer(
        account::HandleOAuthCallback(c.state->backend, c.state->session, c.args.Text("code")));
  });
  // Null when the account has the new name; a notice when only this computer keeps it.
  registry.Bind("update_user_name", [](CommandContext& c) -> Result<Json> {
    ASSIGN_OR_RETURN(auto kept, account::UpdateUserName(c.state->backend, c.state->session,
                                                        c.args.Text("name")));
    if (kept == account::NameKept::kOnTheAccount) return Json(nullptr);
    return Json(std::string(account::kNameKeptHereOnly));
  });
  registry.Bind("get_account_url", [](CommandContext& c) -> Result<Json> {
    return Json(account::GetAccountUrl(c.state->backend, c.state->session));
  });
}

}  // namespace talvex::commands
