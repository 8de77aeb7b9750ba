#include "update/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "support/loopback_server.h"

namespace talvex::update {
namespace {

using testing::LoopbackServer;

config::SemVer Version(std::string_view text) { return *config::SemVer::Parse(text); }

Json ManifestOffering(std::string_view version, const std::string& url) {
  Json manifest = {{"version", version},
                   {"notes", "Notes"},
                   {"pub_date", "2025-02-15T10:30:00Z"},
                   {"platforms", {{"linux-x86_64", {{"signature", "c2ln"}, {"url", url}}}}}};
  return manifest;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      res.set_content(raw_manifest_ ? *raw_manifest_ : manifest_.dump(), "application/json");
    });
    ASSERT_GT(server_.Start(), 0);
  }

  Updater Build(std::string_view current = "1.0.0-beta.4") {
    config::UpdaterConfig config;
    config.endpoints = {server_.Url("/latest.json")};
    auto updater = Updater::Build(config, Version(current));
    EXPECT_TRUE(updater.has_value());
    return std::move(*updater);
  }

  void Offer(Json manifest, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
    manifest_status_ = status;
  }

  LoopbackServer server_;
  std::mutex mutex_;
  Json manifest_;
  std::optional<std::string> raw_manifest_;  // served as it is in place of manifest_
  int manifest_status_ = 200;
};

TEST_F(UpdaterTest, BuildFailsWithoutEndpoint) {
  auto updater = Updater::Build(config::UpdaterConfig{}, Version("1.0.0"));
  ASSERT_FALSE(updater.has_value());
  EXPECT_EQ(updater.error().text(), "Updater endpoints are not configured");
}

TEST_F(UpdaterTest, OffersOnlyNewerVersionsWithPreReleasePrecedence) {
  struct Case {
    std::string_view current, offered;
    bool newer;
  } cases[] = {
      {"1.0.0-beta.4", "1.0.0-beta.10", true}, {"1.0.0-beta.4", "1.0.0", true},
      {"1.0.0-beta.4", "1.0.1-alpha", true},   {"1.0.0-beta.4", "1.0.0-beta.4", false},
      {"1.0.0-beta.4", "1.0.0-beta.3", false}, {"1.0.0-beta.4", "1.0.0-alpha.9", false},
      {"1.0.0-beta.4", "0.9.9", false},        {"1.0.0", "1.0.0-rc.1", false},
      {"1.0.0", "1.0.0+build.7", false},
  };
  for (const auto& c : cases) {
    Offer(ManifestOffering(c.offered, "https://example.test/p.tar.gz"));
    auto found = Build(c.current).Check();
    ASSERT_TRUE(found.has_value()) << c.offered << ": " << found.error().text();
    EXPECT_EQ(found->has_value(), c.newer) << c.current << " vs " << c.offered;
  }
}

TEST_F(UpdaterTest, OlderOfferWithoutOurPlatformIsNoUpdate) {
  Json manifest = ManifestOffering("0.1.0", "https://example.test/p.tar.gz");
  manifest["platforms"] = {{"darwin-aarch64", {{"signature", "c2ln"}, {"url", "https://x.test/"}}}};
  Offer(manifest);
  auto found = Build().Check();
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->has_value());

  manifest["version"] = "2.0.0";
  Offer(manifest);
  found = Build().Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "The update manifest has no entry for platform linux-x86_64");
}

TEST_F(UpdaterTest, CheckFailures) {
  Offer(ManifestOffering("2.0.0", "https://example.test/p.tar.gz"), 404);
  auto found = Build().Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "Update manifest request failed with status: 404 Not Found");

  // A package address that leaves https is refused, except on loopback in tests.
  Offer(ManifestOffering("2.0.0", "http://downloads.example.test/p.tar.gz"));
  found = Build().Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().text().find("must use https"), std::string::npos);

  config::UpdaterConfig plain;
  plain.endpoints = {"http://updates.example.test/latest.json"};
  found = Updater::Build(plain, Version("1.0.0"))->Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(),
            "The update endpoint must use https: http://updates.example.test/latest.json");
}

// Whoever serves the manifest cannot end the program with nesting: the text is refused before
// a value is built, and the next check works as before.
TEST_F(UpdaterTest, DeeplyNestedManifestFailsTheCheck) {
  const int kDepth = 100000;
  {
    std::lock_guard lock(mutex_);
    raw_manifest_ = R"({"version":"9.9.9","notes":)" + std::string(kDepth, '[') +
                    std::string(kDepth, ']') + R"(,"platforms":{}})";
  }
  auto found = Build().Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "Invalid update manifest: JSON nested deeper than 64 levels");

  {
    std::lock_guard lock(mutex_);
    raw_manifest_.reset();
  }
  Offer(ManifestOffering("2.0.0", "https://example.test/p.tar.gz"));
  found = Build().Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdaterTest, ServerThatIsDownFailsTheCheck) {
  const std::string url = server_.Url("/latest.json");
  server_.Stop();
  config::UpdaterConfig config;
  config.endpoints = {url};
  auto found = Updater::Build(config, Version("1.0.0"))->Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().text().find("Failed to fetch the update manifest: "), std::string::npos)
      << found.error().text();
}

TEST_F(UpdaterTest, LaterEndpointAnswersWhenTheFirstFails) {
  Offer(ManifestOffering("2.0.0", server_.Url("/p.tar.gz")));
  config::UpdaterConfig config;
  config.endpoints = {server_.Url("/missing.json"), server_.Url("/latest.json")};
  auto found = Updater::Build(config, Version("1.0.0"))->Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.0.0");
}

TEST(ProgressTest, PercentRule) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::uint32_t percent;
  } cases[] = {
      {0, 100, 0},           {1, 3, 33}, {2, 3, 66},      {3, 3, 100},
      {10, std::nullopt, 0}, {10, 0, 0}, {300, 100, 300}, {std::uint64_t{1} << 62, 1, 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.received, c.total), c.percent) << c.received;
  }
  EXPECT_EQ(StatusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(StatusText(404, ""), "404 Not Found");
  EXPECT_EQ(StatusText(503, "Busy Now"), "503 Busy Now");
  EXPECT_EQ(StatusText(599, ""), "599");
}

// Serves a package in pieces: each piece goes out once the client has received the one before,
// so the client sees exactly the pieces the server sent.
class ChunkedDownloadTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kPiece = 256;
  static constexpr int kPieces = 4;

  void SetUp() override {
    package_ = std::string(kPiece * kPieces, '\0');
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 7);
    auto send_piece = [this](std::size_t offset, httplib::DataSink& sink) {
      const int index = static_cast<int>(offset / kPiece);
      std::unique_lock lock(mutex_);
      // Bounded: a client that stalls makes the test fail, not hang.
      if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_ >= index; })) {
        return false;
      }
      lock.unlock();
      sink.write(package_.data() + offset, kPiece);
      return true;
    };
    server_.server().Get(
        "/sized.tar.gz", [this, send_piece](const httplib::Request&, httplib::Response& res) {
          res.set_content_provider(package_.size(), "application/octet-stream",
                                   [send_piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     return send_piece(offset, sink);
                                   });
        });
    server_.server().Get("/unsized.tar.gz", [this, send_piece](const httplib::Request&,
                                                               httplib::Response& res) {
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, sent, send_piece](size_t, httplib::DataSink& sink) {
                                         if (*sent == package_.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         const bool ok = send_piece(*sent, sink);
                                         *sent += kPiece;
                                         return ok;
                                       });
    });
    server_.server().Get("/gone.tar.gz",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    ASSERT_GT(server_.Start(), 0);
  }

  // Downloads `path`, answering the progress of every piece.
  Result<std::string> Download(const std::string& path, std::vector<std::uint32_t>& progress) {
    config::UpdaterConfig config;
    config.endpoints = {server_.Url("/latest.json")};
    auto updater = Updater::Build(config, Version("1.0.0"));
    UpdateRecord record;
    record.url = server_.Url(path);
    std::uint64_t total_received = 0;
    return updater->Download(record, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      total_received += chunk;
      progress.push_back(ProgressPercent(total_received, total));
      std::lock_guard lock(mutex_);
      received_ = static_cast<int>(total_received / kPiece);
      changed_.notify_all();
    });
  }

  std::string package_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  // Last, so that it is stopped first: its threads may still be sending from `package_`.
  LoopbackServer server_;
};

TEST_F(ChunkedDownloadTest, FourEqualPiecesWithLengthGiveQuarterSteps) {
  std::vector<std::uint32_t> progress;
  auto bytes = Download("/sized.tar.gz", progress);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(*bytes, package_);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{25, 50, 75, 100}));
}

TEST_F(ChunkedDownloadTest, WithoutLengthEveryPieceIsZero) {
  std::vector<std::uint32_t> progress;
  auto bytes = Download("/unsized.tar.gz", progress);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(*bytes, package_);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST_F(ChunkedDownloadTest, FailedStatusNamesNumberAndReason) {
  std::vector<std::uint32_t> progress;
  auto bytes = Download("/gone.tar.gz", progress);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().text(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace talvex::update
