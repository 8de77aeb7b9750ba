// The account records as the server writes them, read back by the program's own readers: the
// two sides name the fields from one table, so a spelling that drifts fails here.
#include "backend/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/records.h"

namespace talvex::backend {
namespace {

TEST(WireRecords, UserAndTokensAreSpelledAsTheProgramReadsThem) {
  struct Case {
    const char* name;
    UserRecord user;
    std::string expected_user;
  };
  const Case cases[] = {
      {"with a name",
       {"u1", "ann@example.com", "Ann", "hash", true},
       R"({"id":"u1","email":"ann@example.com","name":"Ann"})"},
      {"without a name",
       {"u2", "bob@example.com", std::nullopt, "", false},
       R"({"id":"u2","email":"bob@example.com","name":null})"},
  };
  const SessionTokens tokens{"access", "refresh", -9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(UserJson(c.user)), c.expected_user) << "no stored-only field is answered";
    EXPECT_EQ(DumpJson(TokensJson(tokens)),
              R"({"accessToken":"access","refreshToken":"refresh","expiresAt":-9})");

    Json answer = Json::object();
    answer["user"] = UserJson(c.user);
    answer["tokens"] = TokensJson(tokens);
    auto read = account::ReadRecord<account::LoginResponse>(DumpJson(answer));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->user, (account::User{c.user.id, c.user.email, c.user.name}));
    EXPECT_EQ(read->tokens, (account::AuthTokens{"access", "refresh", -9}));
  }
}

}  // namespace
}  // namespace talvex::backend
