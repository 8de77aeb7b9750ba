/*
 * Checks the updater up to the point of installing: which versions it offers, which manifests and
 * signatures it refuses, and how a package download reports progress. The main fixture serves one
 * manifest that a test swaps between checks; a mutex guards it, because the server answers on
 * other threads. Two tests face servers that send or announce far too much and measure both the
 * bytes sent and the memory used. The last fixture sends a package in steps paced by the client's
 * own progress calls.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "support/hostile_server.h"
#include "support/loopback_server.h"
#include "support/update_fixtures.h"

namespace talvex::update {
namespace {

using testing::LoopbackServer;

// Dereferences without a check, so it is only for version texts known to parse.
config::SemVer Version(std::string_view text) { return *config::SemVer::Parse(text); }

// The signer of every offer the tests make (one key pair for the whole binary).
const testing::MinisignSigner& Signer() {
  // Made on first use and then kept, so the keys that sign the offers and the key put into the
  // configuration always match.
  static const testing::MinisignSigner signer;
  return signer;
}

// A manifest offering `version` at `url`, signed for that version and file unless `signature`
// is given.
Json ManifestOffering(std::string_view version, const std::string& url,
                      std::optional<std::string> signature = std::nullopt) {
  // The signed content is just a placeholder. The tests that use this helper stop at the check,
  // where only the key and the version and file named in the signature matter.
  if (!signature) signature = Signer().SignRelease("package", version, url);
  Json manifest = {{"version", version},
                   {"notes", "Notes"},
                   {"pub_date", "2025-02-15T10:30:00Z"},
                   {"platforms", {{"linux-x86_64", {{"signature", *signature}, {"url", url}}}}}};
  return manifest;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Test code changes these fields between requests, so the handler takes the same mutex and
      // holds it until the answer is filled in.
      std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      // The raw text wins whenever it is set, whatever Offer has stored.
      res.set_content(raw_manifest_ ? *raw_manifest_ : manifest_.dump(), "application/json");
    });
    ASSERT_GT(server_.Start(), 0);
  }

  Updater Build(std::string_view current = "1.0.0-beta.4") {
    config::UpdaterConfig config;
    config.endpoints = {server_.Url("/latest.json")};
    config.pubkey = Signer().public_key();
    auto updater = Updater::Build(config, Version(current));
    EXPECT_TRUE(updater.has_value());
    return std::move(*updater);
  }

  // Changes manifest and status under one lock, so a request cannot see the new one with the old
  // other. It leaves raw_manifest_ alone, so a test that set that must reset it before its offer
  // is served.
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
  // Numeric parts compare as numbers, so beta.10 is newer than beta.4 although "10" sorts before
  // "4" as text. A release is newer than its own pre-releases, 1.0.1-alpha is newer than any
  // 1.0.0, and build metadata such as +build.7 does not count.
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
    // An offer that is not newer is a successful check with an empty answer, not an error.
    ASSERT_TRUE(found.has_value()) << c.offered << ": " << found.error().text();
    EXPECT_EQ(found->has_value(), c.newer) << c.current << " vs " << c.offered;
  }
}

TEST_F(UpdaterTest, OlderOfferWithoutOurPlatformIsNoUpdate) {
  Json manifest = ManifestOffering("0.1.0", "https://example.test/p.tar.gz");
  // Replaces the whole platforms object, so no entry for linux-x86_64 is left.
  manifest["platforms"] = {{"darwin-aarch64", {{"signature", "c2ln"}, {"url", "https://x.test/"}}}};
  Offer(manifest);
  auto found = Build().Check();
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->has_value());

  // Only the version changes. The same manifest is now an error, which shows that versions are
  // compared first and the platform entry is looked up only for a newer offer.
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
  // A plain http address on a host that is not loopback. The expected message names the address
  // and no network failure, so the scheme alone decides.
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
    // The inner block ends the lock before Check runs. The handler needs the same mutex, so
    // holding it here would block the answer.
    std::lock_guard lock(mutex_);
    // Joined as text, because a Json value of this depth would first have to be built and printed
    // in this process. The version 9.9.9 rules out that the offer is merely too old.
    raw_manifest_ = R"({"version":"9.9.9","notes":)" + std::string(kDepth, '[') +
                    std::string(kDepth, ']') + R"(,"platforms":{}})";
  }
  auto found = Build().Check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "Invalid update manifest: JSON nested deeper than 64 levels");

  {
    // Offer locks the mutex itself and std::mutex cannot be locked twice by one thread, so this
    // block has to end before that call.
    std::lock_guard lock(mutex_);
    raw_manifest_.reset();
  }
  Offer(ManifestOffering("2.0.0", "https://example.test/p.tar.gz"));
  found = Build().Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdaterTest, ServerThatIsDownFailsTheCheck) {
  // The address is taken while the server still runs, because it contains the port.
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
  // The first path has no handler and is answered with 404. One failed endpoint must not end the
  // check while another is left.
  config.endpoints = {server_.Url("/missing.json"), server_.Url("/latest.json")};
  config.pubkey = Signer().public_key();
  auto found = Updater::Build(config, Version("1.0.0"))->Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.0.0");
}

TEST(ProgressTest, PercentRule) {
  // The percentage is rounded down: 2 of 3 gives 66. An unknown or zero total gives 0, which
  // avoids a division by zero. Receiving more than announced is not capped at 100, so 300 of 100
  // gives 300, but a result too large for 32 bits stops at 4294967295.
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
  // The server's own reason is used when there is one; otherwise the standard text for the number.
  // A number without a standard text stands alone, with no trailing space.
  EXPECT_EQ(StatusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(StatusText(404, ""), "404 Not Found");
  EXPECT_EQ(StatusText(503, "Busy Now"), "503 Busy Now");
  EXPECT_EQ(StatusText(599, ""), "599");
}

// The signature must vouch for the offer: an old release's signature, or one for another file,
// fails the check with what it names, before anything is downloaded.
TEST_F(UpdaterTest, OfferMustBeTheReleaseItsSignatureNames) {
  const std::string url = "https://example.test/talvex-2.0.0-linux-x86_64.tar.gz";
  const testing::MinisignSigner other;
  // Each signature is well made except the last, but speaks for something other than this offer.
  // In the "unreadable version" case the comment is written by hand, and its version appears in
  // the message as it stands.
  struct Case {
    std::string name, signature, error;
  } cases[] = {
      {"an old release's signature",
       Signer().SignRelease("old", "0.9.0",
                            "https://example.test/talvex-0.9.0-linux-x86_64.tar.gz"),
       "The update signature is for version 0.9.0, not 2.0.0"},
      {"another file", Signer().SignRelease("p", "2.0.0", "https://example.test/other.tar.gz"),
       "The update signature is for other.tar.gz, not talvex-2.0.0-linux-x86_64.tar.gz"},
      {"no release named", Signer().Sign("p"), "The update signature names no version"},
      {"unreadable version",
       Signer().Sign("p", false, "file:talvex-2.0.0-linux-x86_64.tar.gz\tversion:two"),
       "The update signature is for version two, not 2.0.0"},
      {"another key", other.SignRelease("p", "2.0.0", url),
       "The update package was signed with another key"},
      {"not a signature", "c2ln", "Invalid update signature: expected four lines"},
  };
  for (const auto& c : cases) {
    Offer(ManifestOffering("2.0.0", url, c.signature));
    auto found = Build().Check();
    ASSERT_FALSE(found.has_value()) << c.name;
    // Compares only the start of the message, so further detail after it is allowed.
    EXPECT_EQ(found.error().text().rfind(c.error, 0), 0u) << c.name << ": " << found.error().text();
  }
  Offer(ManifestOffering("2.0.0", url + "?token=1"));
  auto found = Build().Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_TRUE(found->has_value()) << "the query is not part of the file name";
}

// Whoever serves the manifest cannot fill the program's memory: an endless manifest, or one that
// announces a huge length, is refused at the manifest's bound.
TEST(HostileUpdateServerTest, ManifestIsRefusedPastItsBound) {
  testing::SentBytes endless, declared;
  testing::LoopbackServer server;
  // 256 MiB, far above both the manifest's bound of 1 MiB and the 64 MiB allowed below, so a
  // client that did not stop early would clearly fail the checks.
  constexpr std::uint64_t kCap = std::uint64_t{256} << 20;
  // Served as bytes: a text type would be compressed by the server, whose encoder state would
  // then count in this process's memory. (A compressed answer is bounded as it is decoded.)
  testing::ServeEndless(server.server(), "/endless.json", endless, kCap,
                        R"({"version":"9.9.9","notes":")");
  // Announces 8 GiB, so this answer can be refused from its length alone, while the endless one
  // has to be counted as it arrives.
  testing::ServeDeclared(server.server(), "/declared.json", declared, std::uint64_t{8} << 30, kCap);
  server.server().Get("/warm-up", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ASSERT_GT(server.Start(), 0);
  // The first request loads the HTTP and TLS libraries: not part of what an answer costs.
  http::Request warm_up;
  warm_up.url = server.Url("/warm-up");
  // The loopback server speaks plain http, which this request has to permit explicitly.
  warm_up.allow_plain_http = true;
  ASSERT_TRUE(http::Perform(warm_up).has_value());
  // Pairs each path with the counter its handler fills, so every round reads the bytes sent for
  // its own request.
  for (auto [path, sent] : {std::pair{"/endless.json", &endless}, {"/declared.json", &declared}}) {
    config::UpdaterConfig config;
    config.endpoints = {server.Url(path)};
    // Created right before the check, so that growth is measured from here and not from the start
    // of the test.
    testing::PeakMemory memory;
    auto found = Updater::Build(config, Version("1.0.0"))->Check();
    std::printf("manifest %s: server sent %.1f MiB, peak memory grew %.1f MiB\n", path,
                testing::Mib(sent->bytes), testing::Mib(memory.GrowthBytes()));
    ASSERT_FALSE(found.has_value()) << path;
    // 1048576 is 2^20 bytes, or 1 MiB. Both ways of passing the bound must end in the same
    // message.
    EXPECT_EQ(found.error().text(),
              "Failed to fetch the update manifest: The answer is larger than 1048576 bytes");
    // Far looser than the 1 MiB bound, because the server can go on writing into socket buffers
    // after the client has stopped reading.
    EXPECT_LT(sent->bytes, std::uint64_t{64} << 20) << path;  // what the sockets took in
    // Some builds cannot measure this usefully, so there only the bytes sent and the error are
    // checked.
    if (talvex::testing::kPeakMemoryIsMeaningful) {
      EXPECT_LT(memory.GrowthBytes(), std::uint64_t{16} << 20) << path;
    }
  }
}

// A package goes to disk, never to memory, and no further than its bound.
TEST(HostileUpdateServerTest, EndlessPackageStopsAtItsBoundWithoutGrowingMemory) {
  testing::SentBytes endless, declared;
  testing::LoopbackServer server;
  // The server is ready to send twice the bound, so if the transfer ends near the bound, it was
  // the client that ended it.
  testing::ServeEndless(server.server(), "/endless.tar.gz", endless, kMaxPackageBytes * 2);
  // One byte past the bound is the smallest announced length that must be refused.
  testing::ServeDeclared(server.server(), "/declared.tar.gz", declared, kMaxPackageBytes + 1,
                         kMaxPackageBytes * 2);
  ASSERT_GT(server.Start(), 0);
  for (auto [path, sent] :
       {std::pair{"/endless.tar.gz", &endless}, {"/declared.tar.gz", &declared}}) {
    config::UpdaterConfig config;
    config.endpoints = {server.Url("/latest.json")};
    // Only the address is filled in: Download is called directly, and that is enough to reach the
    // transfer.
    UpdateRecord record;
    record.url = server.Url(path);
    testing::PeakMemory memory;
    auto package = Updater::Build(config, Version("1.0.0"))->Download(record, nullptr);
    std::printf("package %s: server sent %.1f MiB, peak memory grew %.1f MiB\n", path,
                testing::Mib(sent->bytes), testing::Mib(memory.GrowthBytes()));
    ASSERT_FALSE(package.has_value()) << path;
    EXPECT_EQ(package.error().text(), "Failed to download the update: The answer is larger than " +
                                          std::to_string(kMaxPackageBytes) + " bytes");
    // The extra 32 MiB leave room for data that was already on its way when the client stopped.
    EXPECT_LT(sent->bytes, kMaxPackageBytes + (std::uint64_t{32} << 20)) << path;
    if (talvex::testing::kPeakMemoryIsMeaningful) {
      EXPECT_LT(memory.GrowthBytes(), std::uint64_t{32} << 20) << path;
    }
  }
  // No package bound is added here, unlike in the loop: an announced length over the bound must
  // end the transfer before the body is taken in.
  EXPECT_LT(declared.bytes, std::uint64_t{32} << 20) << "an announced length past the bound";
}

// Serves a package in pieces: each piece goes out once the client has received the one before,
// so the client sees exactly the pieces the server sent.
class ChunkedDownloadTest : public ::testing::Test {
 protected:
  // Four pieces of 256 bytes make a package of 1024 bytes, so each piece is exactly a quarter.
  static constexpr std::size_t kPiece = 256;
  static constexpr int kPieces = 4;

  void SetUp() override {
    package_ = std::string(kPiece * kPieces, '\0');
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 7);
    auto send_piece = [this](std::size_t offset, httplib::DataSink& sink) {
      // Piece `index` may go out once `index` pieces have been received: offset 512 gives index 2
      // and waits for two, while the first piece waits for none.
      const int index = static_cast<int>(offset / kPiece);
      std::unique_lock lock(mutex_);
      // Bounded: a client that stalls makes the test fail, not hang.
      if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_ >= index; })) {
        // False makes the server give up the transfer, so the client sees a failed download.
        return false;
      }
      // Unlocked before writing, because the client's progress callback takes the same mutex and
      // could otherwise be held up by a slow write.
      lock.unlock();
      sink.write(package_.data() + offset, kPiece);
      return true;
    };
    server_.server().Get(
        "/sized.tar.gz", [this, send_piece](const httplib::Request&, httplib::Response& res) {
          // Passing the size makes the server announce the length, which gives the progress
          // callback its total.
          res.set_content_provider(package_.size(), "application/octet-stream",
                                   [send_piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     return send_piece(offset, sink);
                                   });
        });
    server_.server().Get("/unsized.tar.gz", [this, send_piece](const httplib::Request&,
                                                               httplib::Response& res) {
      // Kept on the heap and shared, because the provider runs after this handler has returned and
      // must remember its position between calls.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, sent, send_piece](size_t, httplib::DataSink& sink) {
                                         // With no length announced, the end has to be signalled
                                         // by done(); the client could not know otherwise that the
                                         // package is complete.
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
    auto package =
        updater->Download(record, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
          // The callback gets the size of the newest chunk, not the sum, so the sum is kept here.
          total_received += chunk;
          progress.push_back(ProgressPercent(total_received, total));
          std::lock_guard lock(mutex_);
          // Counts whole pieces only: 300 bytes would still be one piece. This number is what lets
          // the server send the next one.
          received_ = static_cast<int>(total_received / kPiece);
          changed_.notify_all();
        });
    if (!package) return tl::unexpected(package.error());
    // Copied into a string of its own, because `package` ends with this function.
    return std::string(package->bytes());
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
  // Each step follows from the rounding rule: 256 of 1024 is 25, 512 is 50, 768 is 75.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{25, 50, 75, 100}));
}

TEST_F(ChunkedDownloadTest, WithoutLengthEveryPieceIsZero) {
  std::vector<std::uint32_t> progress;
  auto bytes = Download("/unsized.tar.gz", progress);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(*bytes, package_);
  // Without a total every percentage is 0, but there must still be one call for each piece.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST_F(ChunkedDownloadTest, FailedStatusNamesNumberAndReason) {
  std::vector<std::uint32_t> progress;
  auto bytes = Download("/gone.tar.gz", progress);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().text(), "Download request failed with status: 404 Not Found");
  // An error answer must not be reported as progress, so the callback is not called at all.
  EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace talvex::update
