// Command bodies of the account area, bound to their rows of the command table.
#include "account/account_commands.h"

#include "account/oauth.h"
#include "commands/command_table.h"

namespace talvex::commands {

void BindAccountCommands(CommandRegistry& registry) {
  registry.Bind("login", [](CommandContext& c) {
    return account::Login(c.state->backend, c.state->session, c.args.Text("email"),
                          c.args.Text("password"));
  });
  registry.Bind("signup", [](CommandContext& c) {
    return account::Signup(c.state->backend, c.state->session, c.args.Text("email"),
                           c.args.Text("password"), c.args.OptionalText("name"));
  });
  registry.Bind("logout", [](CommandContext& c) { return account::Logout(c.state->session); });
  registry.Bind("get_current_user",
                [](CommandContext& c) { return account::GetCurrentUser(c.state->session); });
  registry.Bind("get_oauth_url", [](CommandContext& c) {
    return account::GetOAuthUrl(c.state->backend, c.state->session, c.state->oauth_pending,
                                c.args.Text("provider"));
  });
  registry.Bind("handle_oauth_callback", [](CommandContext& c) {
    return account::HandleOAuthCallback(c.state->backend, c.state->session, c.args.Text("code"));
  });
  registry.Bind("update_user_name", [](CommandContext& c) {
    return account::UpdateUserName(c.state->backend, c.state->session, c.args.Text("name"));
  });
  registry.Bind("get_account_url", [](CommandContext& c) {
    return account::GetAccountUrl(c.state->backend, c.state->session);
  });
}

}  // namespace talvex::commands
