/*
 * Runs the recogniser and model downloads against a local HTTP server and checks the files, events
 * and log lines they leave. A test registers content with Serve, builds sources that point at the
 * server, starts a download with a recording sink, then inspects the sink and the data directory.
 * The server's handlers share a request counter with the tests, which shows when a download was
 * answered from disk. Other tests call the unpacking, size bound and deletion steps directly.
 */
#include "whisper/downloads.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/hostile_server.h"
#include "support/loopback_server.h"
#include "support/recording_event_sink.h"
#include "whisper/archive_unpack.h"
#include "whisper/installs.h"
#include "whisper_fixture.h"
#include "zip_builder.h"

namespace talvex::whisper {
namespace {

using talvex::testing::LoopbackServer;
using talvex::testing::RecordingEventSink;
using testing::ZipBuilder;
using testing::ZipMethod;
namespace fs = std::filesystem;

// Gives lower-case hex with two digits for each byte, so a byte of 10 becomes "0a" and a SHA-256
// hash always has 64 characters.
std::string Sha256(const std::string& data) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), hash, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", hash[i]);
  return hex;
}

// kWithLength announces the size and sends it all, kChunked announces no size, and kFailsHalfway
// announces the full size but breaks off after half of it.
enum class Body { kWithLength, kChunked, kFailsHalfway };

class DownloadTest : public testing::DataDirTest {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a server.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_GT(server_.Start(), 0);
  }

  // Serves `content` at `path` in pieces of 4096 bytes.
  void Serve(const std::string& path, std::string content, Body body = Body::kWithLength,
             int delay_ms = 0) {
    // The handler runs after Serve has returned, so it and each response writer share ownership of
    // the content instead of referring to the parameter.
    auto shared = std::make_shared<std::string>(std::move(content));
    server_.server().Get(
        path, [this, shared, body, delay_ms](const httplib::Request&, httplib::Response& res) {
          // Counted before the delay, so a test can see that a request has arrived while its
          // answer is still held back.
          ++requests_;
          if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          auto writer = [shared, body](size_t offset, httplib::DataSink& sink) {
            // For a body of 30000 bytes that fails halfway the limit is 15000, although 30000 were
            // announced.
            const size_t limit = body == Body::kFailsHalfway ? shared->size() / 2 : shared->size();
            if (offset >= limit) {
              // Returning false makes httplib drop the connection, which the client sees as a body
              // shorter than announced.
              if (body == Body::kFailsHalfway) return false;
              // A chunked body has no length to tell its end, so it must be closed explicitly or
              // the client would keep waiting.
              if (body == Body::kChunked) sink.done();
              return true;
            }
            // A body of 10000 bytes goes out as 4096, 4096 and 1808.
            const size_t n = std::min<size_t>(4096, limit - offset);
            return sink.write(shared->data() + offset, n);
          };
          // httplib's two provider types differ in signature: only the one with a known length is
          // passed a length. The lambdas adapt both to the same writer.
          if (body == Body::kChunked) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [writer](size_t offset, httplib::DataSink& sink) { return writer(offset, sink); });
          } else {
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [writer](size_t offset, size_t, httplib::DataSink& sink) {
                                       return writer(offset, sink);
                                     });
          }
        });
  }

  // The expected hash comes from the archive passed here, not from what is served, so passing
  // another string produces a mismatch. Tests that only fetch models pass a path that is not
  // served and an empty archive.
  DownloadSources Sources(const std::string& archive_path, const std::string& archive) {
    return DownloadSources{.release_url = server_.Url(archive_path),
                           .archive_sha256 = Sha256(archive),
                           .model_base_url = server_.Url("/resolve/main/")};
  }

  // A release with nested folders, several compression methods, and two entries, main and
  // README.md, that must not be unpacked.
  std::string Release() const {
    return ZipBuilder()
        .File("whisper-bin-x64/Release/whisper-cli", "#!/bin/sh\necho hi\n")
        .File("whisper-bin-x64/Release/libggml-base.so", std::string(20000, 'g'), ZipMethod::kZstd)
        .File("whisper-bin-x64/Release/libwhisper.so.1", std::string(9000, 'w'), ZipMethod::kBzip2)
        .File("whisper-bin-x64/Release/ggml-cpu.dll", "dll", ZipMethod::kStore)
        .File("whisper-bin-x64/Release/main", "old program")
        .File("whisper-bin-x64/README.md", "read me")
        .Build();
  }

  // Keeps the order in which the events were emitted, so callers can compare the whole sequence.
  std::vector<std::string> Statuses(const RecordingEventSink& sink, std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& p : sink.Payloads(event)) out.push_back(p["status"]);
    return out;
  }

  // A download of unknown size: every progress event says 0 of 0, and each has its debug line.
  static void ExpectUnsizedProgressEachLogged(const RecordingEventSink& sink,
                                              std::string_view event) {
    std::size_t progress_events = 0;
    for (const auto& p : sink.Payloads(event)) {
      if (p["status"] != "progress") continue;
      ++progress_events;
      EXPECT_EQ(p["total"], 0);
      EXPECT_EQ(p["progress"], 0);
    }
    std::size_t debug_lines = 0;
    for (const auto& log : sink.Payloads("backend_log")) {
      if (log["level"] == "debug") ++debug_lines;
    }
    // Without this check the test would also pass when no progress was reported at all.
    EXPECT_GT(progress_events, 0u);
    EXPECT_EQ(debug_lines, progress_events);
  }

  LoopbackServer server_;
  // Atomic because the handlers increment it on the server's threads while the test reads it.
  std::atomic<int> requests_{0};
};

// A total of zero gives 0 instead of a division by zero. The result is rounded down, so 999 of
// 1000 is 99, and it is not capped at 100, so 150 of 100 is 150. What does not fit into 32 bits
// becomes the largest 32-bit value.
TEST(DownloadPercentTest, Rules) {
  struct Case {
    std::uint64_t received, total;
    std::uint32_t percent;
  } cases[] = {{0, 0, 0},       {5000, 0, 0}, {0, 100, 0},     {50, 100, 50},
               {999, 1000, 99}, {1, 3, 33},   {150, 100, 150}, {~0ull, 1, 4294967295u}};
  for (const auto& c : cases)
    EXPECT_EQ(DownloadPercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  EXPECT_EQ(StatusText(404), "404 Not Found");
  EXPECT_EQ(StatusText(503), "503 Service Unavailable");
  EXPECT_EQ(StatusText(599), "599 <unknown status code>");
}

// An override replaces only the addresses it names. The unrelated key is ignored, and the checksum
// stays the one from the build configuration, so it cannot be changed this way.
TEST(DownloadSourcesTest, TestHostOverrides) {
  const auto sources = DownloadSources::WithOverrides(Json::parse(
      R"({"whisperReleaseUrl":"http://127.0.0.1:1/r.zip","modelBaseUrl":"http://127.0.0.1:1/m/","backendUrl":"x"})"));
  EXPECT_EQ(sources.release_url, "http://127.0.0.1:1/r.zip");
  EXPECT_EQ(sources.model_base_url, "http://127.0.0.1:1/m/");
  EXPECT_EQ(sources.archive_sha256, DownloadSources::FromBuildConfig().archive_sha256);
}

TEST_F(DownloadTest, RecogniserUnpacksFlatWithEvents) {
  const std::string zip = Release();
  Serve("/release.zip", zip);
  RecordingEventSink sink;
  auto answer = DownloadWhisperCli(sink, Sources("/release.zip", zip));
  ASSERT_TRUE(answer.has_value()) << answer.error().text();

  EXPECT_TRUE(IsWhisperCliInstalled());
  struct stat info {};
  ASSERT_EQ(::stat(CliPath().c_str(), &info), 0);
  // The file must be made executable after unpacking, or the installed recogniser could not be
  // started.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // The two libraries use different compression methods, and their full sizes show that both were
  // decoded.
  EXPECT_EQ(fs::file_size(WhisperDir() / "libggml-base.so"), 20000u);
  EXPECT_EQ(fs::file_size(WhisperDir() / "libwhisper.so.1"), 9000u);
  EXPECT_TRUE(fs::exists(WhisperDir() / "ggml-cpu.dll"));
  EXPECT_FALSE(fs::exists(WhisperDir() / "main"));
  EXPECT_FALSE(fs::exists(WhisperDir() / "README.md"));
  EXPECT_FALSE(fs::exists(WhisperDir() / "whisper.zip"));
  // Entries must not be left under a temporary name once the download has succeeded.
  for (const auto& entry : fs::directory_iterator(WhisperDir())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }

  const auto payloads = sink.Payloads("whisper_cli_download");
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(payloads.front().dump(), R"({"status":"started","progress":0})");
  EXPECT_EQ(payloads.back().dump(), R"({"status":"completed","progress":100})");
  std::uint64_t last = 0;
  // Skips the first and last events, which are "started" and "completed". Between them the
  // received count must grow strictly and end at the size of the archive, so no step is reported
  // twice and the last one is not lost.
  for (std::size_t i = 1; i + 1 < payloads.size(); ++i) {
    const auto& p = payloads[i];
    EXPECT_EQ(p["status"], "progress");
    EXPECT_EQ(p["total"], zip.size());
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"];
    EXPECT_EQ(p["progress"], DownloadPercent(last, zip.size()));
    // Compares the keys by position, because reading the fields by name would not show a changed
    // order.
    EXPECT_EQ(
        std::vector<std::string>({"status", "progress", "downloaded", "total"}),
        std::vector<std::string>({p.begin().key(), std::next(p.begin()).key(),
                                  std::next(p.begin(), 2).key(), std::next(p.begin(), 3).key()}));
  }
  EXPECT_EQ(last, zip.size());
  const auto logs = sink.LogMessages();
  EXPECT_EQ(logs.front(), "Starting Whisper CLI download...");
  EXPECT_EQ(logs.back(), "Whisper CLI downloaded successfully");
  // The archive is so small that both sizes round to 0.0, and only the percentage shows that it is
  // complete.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Whisper CLI: 0.0/0.0 MB (100%)"), logs.end());
}

// Just the last part of an entry name counts, and a backslash separates parts as a slash does:
// "..\\..\\ggml-win.dll" becomes ggml-win.dll inside the folder. Entries that cannot be unpacked
// as files are passed over without failing the download, so the recogniser at the end still gets
// installed.
TEST_F(DownloadTest, HostileEntryNamesStayInsideTheFolder) {
  const std::string zip = ZipBuilder()
                              .File("../ggml-up.so", "up")
                              .File("/etc/abs/libggml-abs.so", "abs")
                              .File("..\\..\\ggml-win.dll", "win")
                              .File("release/ggml/..", "dots")
                              .File("ggml", "")
                              .File("release/libggml-\xC3\xBCn\xC3\xAF.so", "umlaut")
                              .Directory("release/ggml-folder/")
                              .Symlink("release/libggml-link.so", "/etc/passwd")
                              .File("bin/whisper-cli", "#!/bin/sh\n")
                              .Build();
  Serve("/hostile.zip", zip);
  RecordingEventSink sink;
  ASSERT_TRUE(DownloadWhisperCli(sink, Sources("/hostile.zip", zip)).has_value());
  EXPECT_EQ(fs::file_size(WhisperDir() / "ggml-up.so"), 2u);
  EXPECT_TRUE(fs::exists(WhisperDir() / "libggml-abs.so"));
  EXPECT_TRUE(fs::exists(WhisperDir() / "ggml-win.dll"));
  // A UTF-8 name unpacks whatever the locale; tests run in the C locale.
  EXPECT_EQ(fs::file_size(WhisperDir() / "libggml-\xC3\xBCn\xC3\xAF.so"), 6u);
  EXPECT_TRUE(fs::is_regular_file(WhisperDir() / "ggml-folder"));  // a folder entry: an empty file
  EXPECT_EQ(fs::file_size(WhisperDir() / "ggml-folder"), 0u);
  EXPECT_FALSE(fs::exists(WhisperDir() / "libggml-link.so"));  // links are never unpacked
  // This is where "../ggml-up.so" would have landed if it had been joined to the whisper folder as
  // it stands.
  EXPECT_FALSE(fs::exists(root() / "ggml-up.so"));
  EXPECT_FALSE(fs::exists("/etc/abs"));
  EXPECT_TRUE(IsWhisperCliInstalled());
}

// The archive path is not served, so a download that tried to fetch it would fail instead of
// answering with success. The old program "main" is still cleared away, even when there is nothing
// to install.
TEST_F(DownloadTest, AlreadyInstalledNeedsNoRequest) {
  InstallScriptCli("true");
  std::ofstream(WhisperDir() / "main") << "stub";
  RecordingEventSink sink;
  ASSERT_TRUE(DownloadWhisperCli(sink, Sources("/nothing.zip", "")).has_value());
  EXPECT_EQ(Statuses(sink, "whisper_cli_download"),
            (std::vector<std::string>{"started", "completed"}));
  EXPECT_EQ(requests_, 0);
  EXPECT_FALSE(fs::exists(WhisperDir() / "main"));
}

// The size of the archive is unknown until the end, yet its checksum is still verified and the
// installation succeeds.
TEST_F(DownloadTest, WithoutContentLengthEveryChunkLogs) {
  const std::string zip = Release();
  Serve("/chunked.zip", zip, Body::kChunked);
  RecordingEventSink sink;
  ASSERT_TRUE(DownloadWhisperCli(sink, Sources("/chunked.zip", zip)).has_value());
  ExpectUnsizedProgressEachLogged(sink, "whisper_cli_download");
}

TEST_F(DownloadTest, RecogniserFailures) {
  const std::string good = Release();
  const std::string no_program = ZipBuilder().File("rel/libggml.so", "lib").Build();
  // The damaged entry comes last on purpose: the program and one library have already been read
  // when the failure occurs, so there is something to clean up.
  const std::string bad_after_program = ZipBuilder()
                                            .File("rel/whisper-cli", "#!/bin/sh\n")
                                            .File("rel/libggml-a.so", "a")
                                            .CorruptFile("rel/libggml-b.so", "bbbbbbbb")
                                            .Build();
  Serve("/good.zip", good);
  Serve("/no-program.zip", no_program);
  Serve("/corrupt.zip", bad_after_program);
  Serve("/garbage.zip", std::string(5000, 'z'));
  Serve("/halfway.zip", good, Body::kFailsHalfway);
  server_.server().Get("/missing.zip",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // /hop1 leads to the archive and each later hop to the one before it, so /hopN takes N
  // redirects. Ten are followed and the eleventh is refused.
  for (int i = 1; i <= 11; ++i) {
    server_.server().Get("/hop" + std::to_string(i),
                         [i](const httplib::Request&, httplib::Response& res) {
                           res.set_redirect(i == 1 ? "/good.zip" : "/hop" + std::to_string(i - 1));
                         });
  }

  // Only a transfer that breaks off leaves its archive behind. When the server refuses, the
  // checksum does not match or the unpacking fails, whisper.zip must be gone.
  struct Case {
    const char* name;
    DownloadSources sources;
    std::string error_prefix;  // empty: success
    bool archive_left;
    bool installed;
  } cases[] = {
      {"404", Sources("/missing.zip", good), "Download failed: HTTP error: 404 Not Found", false,
       false},
      {"wrong hash", Sources("/good.zip", "other"),
       "Download failed: Archive checksum mismatch: expected ", false, false},
      {"no hash configured",
       {server_.Url("/good.zip"), "", ""},
       "Download failed: No checksum is configured",
       false,
       false},
      {"no program", Sources("/no-program.zip", no_program),
       "Download failed: Failed to extract whisper CLI from archive", false, false},
      {"bad entry after the program", Sources("/corrupt.zip", bad_after_program),
       "IO error: ", false, false},
      {"not a zip", Sources("/garbage.zip", std::string(5000, 'z')), "Download failed: Failed to ",
       false, false},
      {"cut halfway", Sources("/halfway.zip", good), "Download failed: ", true, false},
      {"eleven redirects", Sources("/hop11", good), "Download failed: ", false, false},
      {"ten redirects", Sources("/hop10", good), "", false, true},
  };
  for (const auto& c : cases) {
    // Each case needs an empty folder: a program already there would end the download early with
    // success, and an archive left by an earlier case would falsify the check for whisper.zip.
    fs::remove_all(WhisperDir());
    RecordingEventSink sink;
    auto answer = DownloadWhisperCli(sink, c.sources);
    EXPECT_EQ(IsWhisperCliInstalled(), c.installed) << c.name;
    EXPECT_EQ(fs::exists(WhisperDir() / "whisper.zip"), c.archive_left) << c.name;
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of some messages, such as the hashes, is left open.
    EXPECT_EQ(answer.error().text().rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << answer.error().text();
    const auto payloads = sink.Payloads("whisper_cli_download");
    ASSERT_FALSE(payloads.empty());
    // The error event, the last log line and the returned error must all carry the same text.
    EXPECT_EQ(payloads.back()["status"], "error") << c.name;
    EXPECT_EQ(payloads.back()["error"], answer.error().text()) << c.name;
    EXPECT_EQ(sink.LogMessages().back(),
              "Failed to download Whisper CLI: " + answer.error().text());
  }
  // A failed unpacking leaves nothing of the release behind: no library, no program.
  fs::remove_all(WhisperDir());
  RecordingEventSink sink;
  ASSERT_FALSE(DownloadWhisperCli(sink, Sources("/corrupt.zip", bad_after_program)).has_value());
  EXPECT_FALSE(fs::exists(WhisperDir() / "libggml-a.so"));
  EXPECT_FALSE(fs::exists(WhisperDir() / "libggml-b.so"));
  EXPECT_FALSE(fs::exists(CliPath()));
  ASSERT_TRUE(DownloadWhisperCli(sink, Sources("/good.zip", good))
                  .has_value());  // a new request starts over
  EXPECT_TRUE(IsWhisperCliInstalled());
}

// An archive is unpacked only up to a size bound: what would go beyond it fails the unpacking,
// which leaves nothing behind, neither the libraries unpacked before the bound was reached nor
// a temporary file.
TEST_F(DownloadTest, UnpackingStopsAtTheSizeBound) {
  // The entries unpack to 300, 300, 10 and 5000 bytes, 5610 in all. The first three fit into a
  // bound of 1000 with 610, and the last one goes beyond it. That one is compressed to far less,
  // so the bound has to count unpacked bytes, not the size of the archive.
  const std::string archive =
      ZipBuilder()
          .File("rel/libggml-base.so", std::string(300, 'g'))
          .File("rel/libggml-cpu.so", std::string(300, 'c'))
          .File("rel/whisper-cli", "#!/bin/sh\n")
          .File("rel/libwhisper.so", std::string(5000, 'w'), ZipMethod::kZstd)
          .Build();
  fs::create_directories(WhisperDir());
  const fs::path zip = WhisperDir() / "release.zip";
  std::ofstream(zip, std::ios::binary) << archive;
  // Called directly, without a download, because the bound is a parameter here.
  auto refused = UnpackRecogniser(zip, WhisperDir(), 1000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "Download failed: Failed to extract whisper CLI from archive: it unpacks to more than "
            "1000 bytes");
  std::uint64_t left_bytes = 0;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(WhisperDir())) {
    // The archive belongs to the caller and stays in place; everything else in the folder would be
    // a remnant.
    if (entry.path() == zip) continue;
    left.push_back(entry.path().filename().string());
    left_bytes += fs::file_size(entry.path());
  }
  std::printf("refused unpacking left %zu files, %llu bytes in whisper/\n", left.size(),
              static_cast<unsigned long long>(left_bytes));
  EXPECT_TRUE(left.empty()) << left.front();
  // 5800 leaves room for all 5610 bytes, so the same archive now unpacks, and the refused attempt
  // has left nothing that gets in the way.
  ASSERT_TRUE(UnpackRecogniser(zip, WhisperDir(), 5800).has_value());
  EXPECT_TRUE(fs::exists(CliPath()));
}

TEST_F(DownloadTest, StaleArchiveIsRemovedAtStart) {
  fs::create_directories(WhisperDir());
  std::ofstream(WhisperDir() / "whisper.zip") << "left by a killed download";
  RemoveStaleArchive();
  EXPECT_FALSE(fs::exists(WhisperDir() / "whisper.zip"));
  RemoveStaleArchive();  // nothing there: nothing happens
}

// A model download goes through a .tmp file that must have become the .bin file by the end. Events
// and log lines use the catalogue's display name, whatever letter case the caller used.
TEST_F(DownloadTest, ModelDownloadWithEvents) {
  const std::string model(50000, 'm');
  Serve("/resolve/main/ggml-base.en.bin", model);
  RecordingEventSink sink;
  auto answer = DownloadWhisperModel(sink, Sources("/x", ""), "Base");
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(fs::file_size(ModelsDir() / "ggml-base.en.bin"), model.size());
  EXPECT_FALSE(fs::exists(ModelsDir() / "ggml-base.en.tmp"));
  const auto payloads = sink.Payloads("whisper_download");
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(payloads.front().dump(), R"({"status":"started","model":"Base","progress":0})");
  EXPECT_EQ(payloads.back().dump(), R"({"status":"completed","model":"Base","progress":100})");
  const auto& last_progress = payloads[payloads.size() - 2];
  // The doubled braces stand for literal ones in the format string, and {0} appears twice because
  // the last progress event must report as many bytes received as expected.
  EXPECT_EQ(
      last_progress.dump(),
      fmt::format(
          R"({{"status":"progress","model":"Base","progress":100,"downloaded":{0},"total":{0}}})",
          model.size()));
  const auto logs = sink.LogMessages();
  // The 142 MB come from the catalogue, not from the 50000 bytes that are served.
  EXPECT_EQ(logs.front(), "Starting download of Whisper model: Base (142 MB)");
  EXPECT_EQ(logs.back(), "Whisper model Base downloaded successfully");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Base: 0.0/0.0 MB (100%)"), logs.end());

  // Present already: started and completed, no request.
  const int before = requests_;
  RecordingEventSink again;
  // Another spelling of the name must find the same file. The "completed" event is sent here too,
  // so a listener need not treat a model that is already present as a special case.
  ASSERT_TRUE(DownloadWhisperModel(again, Sources("/x", ""), "BASE").has_value());
  EXPECT_EQ(Statuses(again, "whisper_download"),
            (std::vector<std::string>{"started", "completed"}));
  EXPECT_EQ(requests_, before);
}

TEST_F(DownloadTest, ModelArrivesOnDiskAndInEventsInPiecesOfAtLeastAQuarterMegabyte) {
  std::string model;
  // The running numbers make the content differ from place to place, so a piece that was lost,
  // repeated or written out of order shows up in the comparison below.
  for (int i = 0; model.size() < (1 << 20) + 1000; ++i) model += std::to_string(i * 7919) + ",";
  Serve("/resolve/main/ggml-base.en.bin", model);  // delivered 4096 bytes at a time
  RecordingEventSink sink;
  ASSERT_TRUE(DownloadWhisperModel(sink, Sources("/x", ""), "base").has_value());
  std::ifstream in(ModelsDir() / "ggml-base.en.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), model);
  std::vector<std::uint64_t> received;
  for (const auto& p : sink.Payloads("whisper_download")) {
    if (p["status"] == "progress") received.push_back(p["downloaded"].get<std::uint64_t>());
  }
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.back(), model.size());
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    // The last piece is exempt because it holds only the remainder. A little over 1 MiB gives at
    // most four pieces of 262144 bytes and a rest, so at most five progress events for some 257
    // network writes.
    if (i + 1 < received.size()) {
      EXPECT_GE(received[i] - before, 256u * 1024) << i;
    }
    before = received[i];
  }
}

// The name is checked before "started" is sent, so a listener never sees a download begin that has
// no model. The log repeats the name as given, including a leading space.
TEST_F(DownloadTest, UnknownModelNameEmitsNoEvent) {
  for (const std::string name : {"auto", "AUTO", " base", "ggml-base.en.bin"}) {
    RecordingEventSink sink;
    auto answer = DownloadWhisperModel(sink, Sources("/x", ""), name);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "Unknown model: " + name);
    EXPECT_EQ(sink.LogMessages(), std::vector<std::string>{"Unknown model requested: " + name});
    EXPECT_TRUE(sink.Payloads("whisper_download").empty());
  }
}

TEST_F(DownloadTest, FailedModelDownloadKeepsOnlyTheTemporaryFile) {
  const std::string model(30000, 't');
  Serve("/resolve/main/ggml-tiny.en.bin", model, Body::kFailsHalfway);
  RecordingEventSink sink;
  auto answer = DownloadWhisperModel(sink, Sources("/x", ""), "tiny");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text().rfind("Download failed: ", 0), 0u);
  // Of the 30000 announced bytes at most 15000 arrive. They stay under the temporary name, which
  // does not count as a model.
  EXPECT_TRUE(fs::exists(ModelsDir() / "ggml-tiny.en.tmp"));
  EXPECT_FALSE(ModelFileExists(WhisperModel::kTiny));
  EXPECT_EQ(WhisperModelsJson()[0]["is_downloaded"], false);
  const auto last = sink.Payloads("whisper_download").back();
  EXPECT_EQ(last["status"], "error");
  EXPECT_EQ(last["model"], "Tiny");
  EXPECT_EQ(sink.LogMessages().back(),
            "Failed to download Whisper model Tiny: " + answer.error().text());

  // Registered under a new path because httplib uses the first handler that matches, so a second
  // one for the old path would never be reached.
  server_.server().Get("/fixed/ggml-tiny.en.bin",
                       [&](const httplib::Request&, httplib::Response& res) {
                         res.set_content(model, "application/octet-stream");
                       });
  DownloadSources fixed = Sources("/x", "");
  fixed.model_base_url = server_.Url("/fixed/");
  ASSERT_TRUE(DownloadWhisperModel(sink, fixed, "tiny").has_value());
  // The exact size shows that the new download replaced the old temporary file and did not append
  // to it.
  EXPECT_EQ(fs::file_size(ModelsDir() / "ggml-tiny.en.bin"), model.size());
  EXPECT_FALSE(fs::exists(ModelsDir() / "ggml-tiny.en.tmp"));

  server_.server().Get("/resolve/main/ggml-large-v3.bin",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  auto http_error = DownloadWhisperModel(sink, Sources("/x", ""), "large");
  ASSERT_FALSE(http_error.has_value());
  EXPECT_EQ(http_error.error().text(), "Download failed: HTTP error: 500 Internal Server Error");
  // An HTTP error is noticed before the temporary file is created, unlike a transfer that breaks
  // off.
  EXPECT_FALSE(fs::exists(ModelsDir() / "ggml-large-v3.tmp"));
}

// A server that answers a model without end, or announces more than the model can be, is cut off
// at the model's bound: the step's error, no temporary file, no model, and the next download
// starts afresh.
TEST_F(DownloadTest, ModelDownloadStopsAtTheModelsBound) {
  const std::uint64_t bound = ModelDownloadBound(WhisperModel::kTiny);
  // The bound is one and a half times the catalogue size: 75 MiB become 112.5 MiB, or 117964800
  // bytes.
  EXPECT_EQ(bound, (std::uint64_t{75} << 20) * 3 / 2);
  talvex::testing::SentBytes endless, declared;
  // Declared after the two counters and therefore destroyed before them, so they are still alive
  // while the server shuts down.
  LoopbackServer hostile;
  talvex::testing::ServeEndless(hostile.server(), "/endless/ggml-tiny.en.bin", endless, bound * 4);
  talvex::testing::ServeDeclared(hostile.server(), "/declared/ggml-tiny.en.bin", declared,
                                 std::uint64_t{4} << 30, bound * 4);
  ASSERT_GT(hostile.Start(), 0);
  for (auto [base, sent] : {std::pair{"/endless/", &endless}, {"/declared/", &declared}}) {
    DownloadSources sources = Sources("/x", "");
    sources.model_base_url = hostile.Url(base);
    std::uint64_t written = 0;
    // This inner step emits no events; the callback is the only way to learn how much has been
    // written.
    auto answer =
        DownloadModelFile(WhisperModel::kTiny, sources,
                          [&](std::uint64_t received, std::uint64_t) { written = received; });
    std::printf("model %s: server sent %.1f MiB, %.1f MiB written before the stop\n", base,
                talvex::testing::Mib(sent->bytes), talvex::testing::Mib(written));
    ASSERT_FALSE(answer.has_value()) << base;
    EXPECT_EQ(answer.error().Text(),
              "Download failed: The answer is larger than " + std::to_string(bound) + " bytes");
    EXPECT_LE(written, bound) << base;
    EXPECT_FALSE(fs::exists(ModelsDir() / "ggml-tiny.en.tmp")) << base;
    EXPECT_FALSE(ModelFileExists(WhisperModel::kTiny)) << base;
  }
  // Counting received bytes would stop the transfer only near 112.5 MiB. Less than 32 MiB sent
  // means that the announced 4 GiB were already enough to refuse it.
  EXPECT_LT(declared.bytes, std::uint64_t{32} << 20) << "refused on its announced length";
}

// The catalogue knows a size of 466 MB for this model, but it is not used in place of the missing
// length: the events report a total of 0.
TEST_F(DownloadTest, ModelWithoutContentLength) {
  Serve("/resolve/main/ggml-small.en.bin", std::string(20000, 's'), Body::kChunked);
  RecordingEventSink sink;
  ASSERT_TRUE(DownloadWhisperModel(sink, Sources("/x", ""), "small").has_value());
  ExpectUnsizedProgressEachLogged(sink, "whisper_download");
}

TEST_F(DownloadTest, SecondDownloadOfTheSameModelWaitsAndFindsTheFile) {
  Serve("/resolve/main/ggml-medium.en.bin", std::string(10000, 'x'), Body::kWithLength, 300);
  RecordingEventSink first, second;
  std::thread other(
      [&] { EXPECT_TRUE(DownloadWhisperModel(first, Sources("/x", ""), "medium").has_value()); });
  // The second one starts while the server holds the first one's answer back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the first request to reach the server, so the first download is surely under way.
  // The deadline keeps a failed start from hanging the test.
  while (requests_ == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT and not ASSERT, because returning here with the thread not yet joined would terminate
  // the whole program.
  EXPECT_EQ(requests_, 1);
  // Blocks until the first download has finished, then finds the file. Had it fetched the model
  // itself, the count below would be 2.
  EXPECT_TRUE(DownloadWhisperModel(second, Sources("/x", ""), "medium").has_value());
  other.join();
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(ModelFileExists(WhisperModel::kMedium));
}

TEST_F(DownloadTest, Deletion) {
  EngineSlot slot;
  AddModel(WhisperModel::kBase);
  InstallFakeCli();
  // Puts an engine into the slot, so the checks below can tell whether a deletion released it.
  slot.Lock()->emplace(CliPath(), ModelsDir() / "ggml-base.en.bin");

  RecordingEventSink sink;
  auto unknown = DeleteWhisperModel(sink, slot, "Auto");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "Unknown model: Auto");
  EXPECT_EQ(sink.LogMessages(), std::vector<std::string>{"Unknown model to delete: Auto"});
  // An unknown name is refused before the slot is touched, so the loaded engine survives.
  EXPECT_TRUE(slot.Lock()->has_value());

  sink.Clear();
  auto missing =
      DeleteWhisperModel(sink, slot, "tiny");  // not present; the engine goes all the same
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Model not found: Model file not found: " +
                                        (ModelsDir() / "ggml-tiny.en.bin").string());
  // The engine is dropped before the file is looked for, and even when another model is named, so
  // a failed deletion also empties the slot.
  EXPECT_FALSE(slot.Lock()->has_value());
  EXPECT_EQ(sink.LogMessages(), (std::vector<std::string>{"Deleting Whisper model: Tiny",
                                                          "Failed to delete Whisper model Tiny: " +
                                                              missing.error().text()}));

  sink.Clear();
  // The failed deletion above emptied the slot, so it has to be filled again to show that a
  // successful one releases the engine too.
  slot.Lock()->emplace(CliPath(), ModelsDir() / "ggml-base.en.bin");
  ASSERT_TRUE(DeleteWhisperModel(sink, slot, "base").has_value());
  EXPECT_FALSE(ModelFileExists(WhisperModel::kBase));
  EXPECT_FALSE(slot.Lock()->has_value());
  EXPECT_EQ(sink.LogMessages(),
            (std::vector<std::string>{"Deleting Whisper model: Base",
                                      "Whisper model Base deleted successfully"}));

  AddModel(WhisperModel::kLarge);
  EngineSlot poisoned;
  poisoned.PoisonForTesting();
  auto answer = DeleteWhisperModel(sink, poisoned, "large");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "poisoned lock: another task failed inside");
  // The lock is taken before the file is removed, so when the lock fails the model stays on disk.
  EXPECT_TRUE(ModelFileExists(WhisperModel::kLarge));
}

}  // namespace
}  // namespace talvex::whisper
