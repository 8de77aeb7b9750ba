/*
 * Checks how account records are read from JSON text and written back. Reading goes through
 * ReadRecord, which gives a typed record or an error, or through ParseStrictJson where the shape
 * of the JSON itself is at issue; writing goes through ToJson and then DumpJson, compared as exact
 * text. The tests share no state beyond constants, so they can run in any order. The display texts
 * of AuthError are checked at the end.
 */
#include "account/records.h"

#include <gtest/gtest.h>

#include "account/auth_error.h"

namespace talvex::account {
namespace {

// One document and whether it must be readable. The name becomes part of the gtest name, so it
// must be unique and made of letters, digits or underscores.
struct LoginCase {
  const char* name;
  const char* document;
  bool readable;
};

// A fragment of an object, without outer braces, for splicing into a larger document.
constexpr const char* kTokens =
    R"("tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1700000000})";

// Empty, but TEST_P needs a class of its own to take the LoginCase parameter.
class LoginResponseReading : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginResponseReading, FollowsTheReadingRules) {
  auto read = ReadRecord<LoginResponse>(GetParam().document);
  // Only the outcome is compared; the reader's own message is printed when it differs, to show why
  // a document was refused.
  EXPECT_EQ(read.has_value(), GetParam().readable) << (read ? "read" : read.error().message);
}

// The expiry must be written as a plain integer in the signed 64-bit range, so `1.0` and `1e3` are
// refused although their values are whole. Unknown keys are ignored, but a key twice in one object
// is refused even when unknown; the same key in two sibling objects is fine. A name may be absent
// or null, while a null user or expiry is refused. The last argument turns each case's name into
// its test name.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoginResponseReading,
    ::testing::Values(
        LoginCase{
            "Good",
            R"({"user":{"id":"u1","email":"a@b.c","name":"Ann"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            true},
        LoginCase{
            "UnknownKeysEverywhere",
            R"({"extra":[1,{"x":null}],"user":{"id":"u1","email":"e","role":"admin","name":null},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":5,"type":"bearer"}})",
            true},
        LoginCase{
            "NoName",
            R"({"user":{"id":"u1","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":5}})",
            true},
        LoginCase{
            "NegativeExpiry",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":-5}})",
            true},
        LoginCase{
            "MaxExpiry",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":9223372036854775807}})",
            true},
        LoginCase{
            "MinExpiry",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":-9223372036854775808}})",
            true},
        LoginCase{
            "ExpiryTooLarge",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":9223372036854775808}})",
            false},
        LoginCase{
            "ExpiryWithFraction",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1.0}})",
            false},
        LoginCase{
            "ExpiryWithExponent",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1e3}})",
            false},
        LoginCase{
            "ExpiryAsText",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":"1"}})",
            false},
        LoginCase{
            "ExpiryNull",
            R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":null}})",
            false},
        LoginCase{
            "DuplicateTopLevelKey",
            R"({"user":{"id":"u","email":"e"},"user":{"id":"v","email":"f"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{
            "DuplicateNestedKey",
            R"({"user":{"id":"u","id":"v","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{
            "DuplicateUnknownKey",
            R"({"x":1,"x":2,"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{
            "SameKeyInSiblingObjectsIsFine",
            R"({"a":{"k":1},"b":{"k":2},"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            true},
        LoginCase{"NoTokens", R"({"user":{"id":"u","email":"e"}})", false},
        LoginCase{"UserNull",
                  R"({"user":null,"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
                  false},
        LoginCase{
            "IdNumber",
            R"({"user":{"id":7,"email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{
            "NameNumber",
            R"({"user":{"id":"u","email":"e","name":3},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{
            "EmailMissing",
            R"({"user":{"id":"u"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})",
            false},
        LoginCase{"TokensArray", R"({"user":{"id":"u","email":"e"},"tokens":[]})", false},
        LoginCase{"Html", "<html><body>Bad gateway</body></html>", false},
        LoginCase{"Empty", "", false},
        LoginCase{"Truncated", R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a)",
                  false},
        LoginCase{"TopLevelArray", "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, UnknownKeysAreDroppedAndTextsKeptExactly) {
  auto read = ReadRecord<LoginResponse>(
      R"({"user":{"id":" u1 ","email":"A@B.C","role":"x","name":"  Ann \"Q\" \u00e9"},)" +
      std::string(kTokens) + "}");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->user.id, " u1 ");
  EXPECT_EQ(read->user.email, "A@B.C");
  EXPECT_EQ(read->user.name, "  Ann \"Q\" \xC3\xA9");
  EXPECT_EQ(DumpJson(ToJson(read->user)),
            R"({"id":" u1 ","email":"A@B.C","name":"  Ann \"Q\" é"})");
  EXPECT_EQ(DumpJson(ToJson(read->tokens)),
            R"({"accessToken":"a","refreshToken":"r","expiresAt":1700000000})");
}

TEST(Records, UserWithoutNameIsWrittenWithNullName) {
  // The null is written out here, unlike in SignupRequest, where an absent name leaves the key
  // out.
  EXPECT_EQ(DumpJson(ToJson(User{"u", "e", std::nullopt})),
            R"({"id":"u","email":"e","name":null})");
}

TEST(Records, SignupResponseOptionalFields) {
  struct Case {
    const char* document;
    bool readable;
    bool confirmation;
    bool has_user;
    bool has_tokens;
  };
  // An absent requiresConfirmation reads as false, but an explicit null is refused, whereas user,
  // tokens and message take null as absent. A user that is present must be complete: one without
  // an email makes the whole response unreadable.
  const Case cases[] = {
      {R"({})", true, false, false, false},
      {R"({"requiresConfirmation":true,"message":"Check it"})", true, true, false, false},
      {R"({"requiresConfirmation":null})", false, false, false, false},
      {R"({"requiresConfirmation":"true"})", false, false, false, false},
      {R"({"user":null,"tokens":null,"message":null})", true, false, false, false},
      {R"({"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":2}})",
       true, false, true, true},
      {R"({"user":{"id":"u"}})", false, false, false, false},
      {R"({"message":5})", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto read = ReadRecord<SignupResponse>(c.document);
    ASSERT_EQ(read.has_value(), c.readable);
    if (!read) continue;
    EXPECT_EQ(read->requires_confirmation, c.confirmation);
    EXPECT_EQ(read->user.has_value(), c.has_user);
    EXPECT_EQ(read->tokens.has_value(), c.has_tokens);
  }
}

TEST(Records, RequestBodiesInFixedOrder) {
  EXPECT_EQ(DumpJson(ToJson(LoginRequest{"a@b.c", "pw"})), R"({"email":"a@b.c","password":"pw"})");
  // No name and an empty name are different: nullopt drops the key, while an empty string is
  // written as an empty string.
  EXPECT_EQ(DumpJson(ToJson(SignupRequest{"a@b.c", "pw", std::nullopt})),
            R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(DumpJson(ToJson(SignupRequest{"a@b.c", "pw", ""})),
            R"({"email":"a@b.c","password":"pw","name":""})");
  EXPECT_EQ(DumpJson(ToJson(OAuthCallbackRequest{"c0de"})), R"({"code":"c0de"})");
}

TEST(Records, DuplicateKeyIsReported) {
  // The message names the repeated key itself, not the path to it.
  auto parsed = ParseStrictJson(R"({"a":{"b":1,"b":2}})");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, "duplicate field `b`");
}

TEST(Records, StrictReadingRefusesDeepNestingAndDescribesSyntaxErrors) {
  // 100000 levels must end in an error, not in a stack overflow; 64 levels are still accepted
  // below.
  auto deep = ParseStrictJson(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "JSON nested deeper than 64 levels");
  auto truncated = ParseStrictJson(R"({"a":)");
  ASSERT_FALSE(truncated.has_value());
  // The text has five characters, so the error is placed at column 6, where a value should begin.
  // Only the start of the message is compared.
  EXPECT_EQ(truncated.error().message.rfind(
                "parse error at line 1, column 6: syntax error while parsing value", 0),
            0u)
      << truncated.error().message;
  // Within the bound, the value is read as it is.
  auto nested = ParseStrictJson(std::string(64, '[') + std::string(64, ']'));
  ASSERT_TRUE(nested.has_value()) << nested.error().message;
}

TEST(AuthErrorText, DisplayTexts) {
  // The sign-in tests compare whole messages that begin with these prefixes, so a change here
  // shows up there as well.
  EXPECT_EQ(AuthError::NotAuthenticated().Display(), "Not authenticated - please log in");
  EXPECT_EQ(AuthError::Network("x").Display(), "Network error: x");
  EXPECT_EQ(AuthError::InvalidResponse("y").Display(), "Invalid response: y");
  EXPECT_EQ(AuthError::AuthenticationFailed("z").Display(), "Authentication failed: z");
}

}  // namespace
}  // namespace talvex::account
