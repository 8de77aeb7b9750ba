// The route handlers called as functions, without a socket: their answers, and a storage
// failure coming back as an error rather than an answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/secrets.h"
#include "backend/server_impl.h"
#include "backend/sqlite_storage.h"
#include "sqlite/sqlite.h"

namespace talvex::backend {
namespace {

namespace fs = std::filesystem;

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitCrypto());
    std::string pattern = (fs::temp_directory_path() / "backend-handlers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto storage = OpenSqliteStorage(dir_ / "backend.db");
    ASSERT_TRUE(storage) << storage.error().message;
    storage_ = std::move(*storage);
    ServerConfig config;
    config.anon_key = "anon";
    config.jwt_secret = std::string(48, 's');
    config.password_cost = PasswordCost::Minimum();
    impl_ = std::make_unique<Server::Impl>(std::move(config), *storage_);
    auto created = storage_->CreateUser(user_);
    ASSERT_TRUE(created && *created);
  }
  void TearDown() override {
    impl_.reset();
    storage_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Result<Reply> Push(std::string_view text) {
    return impl_->PushDailyStats(Request{http_, text, nullptr, &user_});
  }

  fs::path dir_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Server::Impl> impl_;
  httplib::Request http_;
  UserRecord user_{"user-1", "one@example.com", std::nullopt, "", true};
};

TEST_F(HandlersTest, PushAnswersItsCountOrTheRefusal) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"[]", 200, R"({"success":true,"count":0})"},
      {R"([{"date":"2024-05-01","totalTranscriptions":2,"totalWords":9,"totalAudioDurationMs":30,)"
       R"("totalProcessingTimeMs":4}])",
       200, R"({"success":true,"count":1})"},
      {"{}", 400, "Daily stats must be a JSON array"},
      {R"([{"date":"May 1st","totalTranscriptions":2}])", 400,
       "row 0: date must be written YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    auto reply = Push(c.body);
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
  }
  auto stored = storage_->DailyStats(user_.id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0], (SyncedDailyStat{"2024-05-01", 2, 9, 30, 4}));
}

TEST_F(HandlersTest, AStorageFailureIsAnErrorNotAnAnswer) {
  auto other = sqlite::Connection::Open(dir_ / "backend.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(sqlite::Execute(*other, "DROP TABLE daily_stats"));
  auto reply = Push("[]");  // nothing to write: the transaction alone succeeds
  ASSERT_TRUE(reply);
  reply = Push(
      R"([{"date":"2024-05-01","totalTranscriptions":1,"totalWords":1,"totalAudioDurationMs":1,)"
      R"("totalProcessingTimeMs":1}])");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Database error: no such table: daily_stats");
}

// The profile is named in the query: a request for another account is refused for that, whatever
// its body holds.
TEST_F(HandlersTest, ProfileChangesCheckTheQueryBeforeTheBody) {
  struct Case {
    std::optional<std::string> id;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {std::nullopt, "{", 400, "The profile is chosen with the query id=eq.<user id>"},
      {"eq.someone-else", "{", 403, "A profile can only be changed by its own account"},
      {"eq.user-1", "{", 400, "Request body is not valid JSON"},
      {"eq.user-1", R"({"name":7})", 400, "name must be a text"},
      {"eq.user-1", R"({"name":"Ada"})", 204, ""},
  };
  for (const auto& c : cases) {
    httplib::Request http;
    if (c.id) http.params.emplace("id", *c.id);
    auto reply = impl_->UpdateProfile(Request{http, c.body, nullptr, &user_});
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
  }
  auto name = storage_->ProfileName(user_.id);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, std::optional<std::string>("Ada"));
}

}  // namespace
}  // namespace talvex::backend
