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

// The settings push as the program sends it (sorted keys, no API key) is kept as it came; each
// known key holding a value of another type is refused by its name, and unknown keys pass.
TEST(WireRecords, SettingsPushIsCheckedKeyByKey) {
  const std::string pushed =
      R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
      R"("llmCleanupEnabled":true,"llmProvider":"groq","overlayDurationMs":3000,)"
      R"("overlayPosition":"bottom-center","theme":[1],"whisperModel":"auto"})";
  auto kept = ReadSettings(Json::parse(pushed));
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(*kept, pushed);

  struct Case {
    const char* key;
    Json wrong;
  };
  const Case cases[] = {
      {"autoStart", "false"},     {"hotkeyPushToTalk", 1},
      {"hotkeyToggle", nullptr},  {"llmCleanupEnabled", 1},
      {"llmProvider", false},     {"overlayDurationMs", "3000"},
      {"overlayDurationMs", 2.5}, {"overlayPosition", Json::array()},
      {"whisperModel", 0},
  };
  for (const auto& c : cases) {
    Json body = Json::parse(pushed);
    body[c.key] = c.wrong;
    auto read = ReadSettings(body);
    ASSERT_FALSE(read.has_value()) << c.key;
    EXPECT_EQ(read.error().message, fmt::format("Settings: {} has the wrong type", c.key));
  }
}

}  // namespace
}  // namespace talvex::backend
