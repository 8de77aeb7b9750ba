/*
 * Checks how a signed-in session is kept on disk: the exact text and permission bits a save
 * leaves, which contents a load accepts, and how logout clears both memory and file. Most tests
 * put something at SessionPath(), load it with LoadSessionFrom and compare tokens and user. A
 * refused file does not come back as an error but as an empty session that still carries its path.
 * The logout tests change the fixture's shared session_ through Lock(), then look at the file and
 * at GetCurrentUser.
 */
#include "account/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "account/user_account.h"
#include "base/paths.h"
#include "fixture.h"

namespace talvex::account {
namespace {

using SessionFile = BackendFixture;

// The name is left empty so that a save has to write it as null. Equal values come out of every
// call, so a test can build the expected session again instead of keeping the saved one.
StoredSession SignedIn(const std::filesystem::path& path) {
  StoredSession session;
  session.path = path;
  session.tokens = AuthTokens{"acc", "ref", 1700000000};
  session.user = User{"u1", "ann@example.com", std::nullopt};
  return session;
}

TEST_F(SessionFile, WrittenPrettyInFixedOrderWith0600AndReadBack) {
  ASSERT_TRUE(SaveSession(SignedIn(SessionPath())).has_value());
  EXPECT_EQ(ReadFile(SessionPath()),
            "{\n"
            "  \"tokens\": {\n"
            "    \"accessToken\": \"acc\",\n"
            "    \"refreshToken\": \"ref\",\n"
            "    \"expiresAt\": 1700000000\n"
            "  },\n"
            "  \"user\": {\n"
            "    \"id\": \"u1\",\n"
            "    \"email\": \"ann@example.com\",\n"
            "    \"name\": null\n"
            "  }\n"
            "}");
  // st_mode also holds the file type, so the mask 0777 keeps just the permission bits: 0600 for
  // the file and 0700 for the folder that the save created.
  struct stat info {};
  ASSERT_EQ(::stat(SessionPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(SessionPath().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  StoredSession loaded = LoadSessionFrom(SessionPath());
  EXPECT_EQ(loaded.tokens, SignedIn(SessionPath()).tokens);
  EXPECT_EQ(loaded.user, SignedIn(SessionPath()).user);
  EXPECT_EQ(loaded.path, SessionPath());
  // Only the file itself is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(SessionPath().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SessionFile, UnreadableOrMalformedFilesLoadSignedOut) {
  // The cases go from broken syntax to well-formed JSON of the wrong shape: the fourth lacks
  // expiresAt, the sixth has a fractional one, and the seventh holds bytes that are not UTF-8. The
  // fifth names "user" twice, and the earlier record must not win over the later null.
  const char* documents[] = {
      "",
      "{\"tokens\": {\"accessToken\": \"a\", \"refreshToken\": \"r\", \"expiresAt\": 1}, \"user\": "
      "{\"id\": \"u\"",
      "not json",
      "{\"tokens\": {\"accessToken\": \"a\", \"refreshToken\": \"r\"}, \"user\": null}",
      "{\"tokens\": null, \"user\": {\"id\": \"u\", \"email\": \"e\"}, \"user\": null}",
      "{\"tokens\": {\"accessToken\": \"a\", \"refreshToken\": \"r\", \"expiresAt\": 1.5}, "
      "\"user\": null}",
      "{\"user\": {\"id\": \"u\", \"email\": \"\xff\xfe\"}}",
      "[]",
  };
  std::filesystem::create_directories(SessionPath().parent_path());
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    WriteFile(SessionPath(), document);
    StoredSession loaded = LoadSessionFrom(SessionPath());
    EXPECT_FALSE(loaded.tokens.has_value());
    EXPECT_FALSE(loaded.user.has_value());
    EXPECT_EQ(loaded.path, SessionPath());
    EXPECT_EQ(ReadFile(SessionPath()), document) << "the file stays untouched until the next save";
  }
}

// Only a regular file of a session's size is read; anything else loads signed out at once.
TEST_F(SessionFile, FilesThatAreNotASessionsFileLoadSignedOut) {
  namespace fs = std::filesystem;
  fs::create_directories(SessionPath().parent_path());
  const std::string valid = R"({"tokens":null,"user":{"id":"u","email":"e"}})";
  const fs::path real = SessionPath().parent_path() / "elsewhere.json";
  WriteFile(real, valid);
  // The user record ahead of "extra" is valid by itself, so a refusal has to come from what
  // follows it: 100000 opened and closed brackets.
  std::string deep = R"({"tokens":null,"user":{"id":"u","email":"e"},"extra":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  // Each make() puts one thing at the session path. Opening a FIFO for reading normally blocks
  // until a writer comes, and /dev/zero has no end, so a plain read of either would hang the test.
  // The oversized case appends kMaxSessionFileBytes spaces to a valid record; trailing spaces are
  // legal JSON, so size is the sole reason to refuse it.
  struct Case {
    const char* name;
    std::function<void()> make;
    bool signed_in;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(SessionPath().c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", SessionPath()); }, false},
      {"a folder", [&] { fs::create_directory(SessionPath()); }, false},
      {"larger than a session",
       [&] { WriteFile(SessionPath(), valid + std::string(kMaxSessionFileBytes, ' ')); }, false},
      {"nested beyond any record", [&] { WriteFile(SessionPath(), deep); }, false},
      {"a link to a session file", [&] { fs::create_symlink(real, SessionPath()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a symbolic link leaves its target alone, so elsewhere.json is still there when the
    // last case links to it.
    fs::remove_all(SessionPath());
    c.make();
    StoredSession loaded = LoadSessionFrom(SessionPath());
    // Only the user tells the outcomes apart, because the valid record has null tokens.
    EXPECT_EQ(loaded.user.has_value(), c.signed_in);
    EXPECT_EQ(loaded.path, SessionPath());
  }
  fs::remove_all(SessionPath());
}

TEST_F(SessionFile, PartialAndExtraKeys) {
  std::filesystem::create_directories(SessionPath().parent_path());
  WriteFile(SessionPath(), "{}");
  EXPECT_FALSE(LoadSessionFrom(SessionPath()).user.has_value());

  WriteFile(SessionPath(),
            R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":3},"user":null})");
  StoredSession tokens_only = LoadSessionFrom(SessionPath());
  EXPECT_TRUE(tokens_only.tokens.has_value());
  EXPECT_FALSE(tokens_only.user.has_value());

  // Unknown keys do not spoil a load, at the top level or inside the user, but they are not
  // carried along either: saving the loaded session back writes the known fields alone.
  WriteFile(SessionPath(),
            R"({"version":2,"tokens":null,"user":{"id":"u","email":"e","avatar":"x"}})");
  StoredSession extra = LoadSessionFrom(SessionPath());
  ASSERT_TRUE(extra.user.has_value());
  ASSERT_TRUE(SaveSession(extra).has_value());
  EXPECT_EQ(ReadFile(SessionPath()).find("avatar"), std::string::npos);
  EXPECT_EQ(ReadFile(SessionPath()).find("version"), std::string::npos);
}

TEST_F(SessionFile, MissingFileLoadsEmptyAndWritesNothing) {
  StoredSession loaded = LoadSessionFrom(SessionPath());
  EXPECT_FALSE(loaded.user.has_value());
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
}

// The load itself repairs the mode: the file goes from 0644 to 0600 with no save in between, and
// its user is still read.
TEST_F(SessionFile, WorldReadableFileIsMadePrivateOnLoad) {
  ASSERT_TRUE(SaveSession(SignedIn(SessionPath())).has_value());
  ASSERT_EQ(::chmod(SessionPath().c_str(), 0644), 0);
  EXPECT_TRUE(LoadSessionFrom(SessionPath()).user.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(SessionPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SessionFile, LoadSessionUsesTheDataDirectory) {
  paths::SetDataDirOverride(dir_ / "Talvex");
  auto loaded = LoadSession();
  // The override is cleared before the first assertion, since a failing ASSERT leaves the test at
  // once and later tests would keep using this folder.
  paths::SetDataDirOverride(std::nullopt);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->path, SessionPath());
}

TEST_F(SessionFile, SaveIntoAPathBlockedByAFileFails) {
  // The folder cannot be created: a plain file stands where it should be. Works as root too.
  WriteFile(dir_ / "Talvex", "not a folder");
  auto saved = SaveSession(SignedIn(SessionPath()));
  ASSERT_FALSE(saved.has_value());
  // A failure to write locally is reported under the same kind as a bad backend answer.
  EXPECT_EQ(saved.error().kind, AuthError::Kind::kInvalidResponse);
}

TEST_F(SessionFile, LogoutWritesBothKeysNull) {
  // Only memory is filled here and nothing is saved, so the file read below is the one Logout
  // writes.
  session_.Lock()->user = User{"u", "e", std::nullopt};
  auto answer = Logout(session_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(ReadFile(SessionPath()), "{\n  \"tokens\": null,\n  \"user\": null\n}");
  EXPECT_FALSE(GetCurrentUser(session_).has_value());
}

TEST_F(SessionFile, LogoutThatCannotRewriteRemovesTheFile) {
  ASSERT_TRUE(SaveSession(SignedIn(SessionPath())).has_value());
  *session_.Lock() = LoadSessionFrom(SessionPath());
  FailSavesForTesting("No space left on device (os error 28)");
  auto answer = Logout(session_);
  // Saving is made to work again before any assertion can end the test early.
  FailSavesForTesting(std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // When the null record cannot be written, Logout deletes the file and still answers success.
  // Otherwise the old tokens would stay on disk and sign the user in again at the next start.
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
  EXPECT_FALSE(GetCurrentUser(session_).has_value());
  EXPECT_FALSE(LoadSessionFrom(SessionPath()).tokens.has_value()) << "the next start is signed out";
}

TEST_F(SessionFile, LogoutThatCanNeitherRewriteNorRemoveAnswersTheSaveError) {
  session_.Lock()->user = User{"u", "e", std::nullopt};
  // A non-empty folder where the file should be: it can be neither replaced nor unlinked.
  std::filesystem::path blocked = dir_ / "blocked";
  std::filesystem::create_directories(blocked / kSessionFileName / "inner");
  session_.Lock()->path = blocked / kSessionFileName;
  auto failed = Logout(session_);
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 can match nowhere but at the start, so this is a prefix check that
  // leaves the rest of the message open.
  EXPECT_EQ(failed.error().message.rfind("Invalid response: Failed to replace ", 0), 0u)
      << failed.error().message;
  EXPECT_FALSE(GetCurrentUser(session_).has_value()) << "signed out in memory all the same";
}

}  // namespace
}  // namespace talvex::account
