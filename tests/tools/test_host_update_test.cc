// The update check and installation through the test host's JSON lines, against the fake
// backend's release manifest and package in this process, with packages signed by minisign. The
// installation replaces a stand-in program in a folder of the test's own (updateInstallDir),
// never the host itself.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.h"
#include "host_process.h"
#include "support/hostile_server.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/update_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using talvex::testing::FakeBackend;
using talvex::testing::FakeRelease;
using talvex::testing::HostProcess;
using talvex::testing::MarkerProgram;
using talvex::testing::MinisignSigner;
using talvex::testing::ReadFile;
using talvex::testing::Snapshot;
using Lines = std::vector<std::pair<std::string, std::string>>;

// The (level, message) of the "Update" lines among `logs` (backend_log payloads).
Lines UpdateLines(const std::vector<json>& logs) {
  Lines out;
  for (const json& payload : logs) {
    if (payload.value("category", "") == "Update")
      out.emplace_back(payload["level"], payload["message"]);
  }
  return out;
}

// The JSON text of `key` in the first line of the host's output that `wanted` accepts, with its
// members in the order the host wrote them.
std::string OrderedText(const HostProcess& host,
                        const std::function<bool(const nlohmann::ordered_json&)>& wanted,
                        const std::string& key) {
  for (const auto& line : host.lines()) {
    const auto message = nlohmann::ordered_json::parse(line, nullptr, false);
    if (message.is_object() && wanted(message)) return message[key].dump();
  }
  return "<no such line>";
}

// The value of the answer `answer`, in the host's own member order.
std::string ValueText(const HostProcess& host, const json& answer) {
  return OrderedText(
      host,
      [&](const nlohmann::ordered_json& m) {
        // The two JSON types do not compare with each other; an id is a number or a string.
        return m.contains("id") && m["id"].dump() == answer["id"].dump();
      },
      "value");
}

std::string Unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(length);
  return out;
}

// The signature with another trusted comment (its third line): the global signature no longer
// covers it.
std::string WithTrustedComment(const std::string& signature, const std::string& comment) {
  const std::string file = Unbase64(signature);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines.at(2) = "trusted comment: " + comment;
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return talvex::testing::Base64(joined);
}

std::string QueryOne(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  std::string value = "<none>";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

class TestHostUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_signer_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_signer_;
  }

  void SetUp() override {
    ASSERT_GT(backend_.Start(), 0);
    fs::create_directories(install_dir());
    talvex::testing::WriteFile(install_dir() / "talvex", MarkerProgram("started", "v1"),
                               /*executable=*/true);
    talvex::testing::WriteFile(install_dir() / "notes.txt", "kept");
    std::ofstream(dir_ / "config.json") << json{
        {"backendUrl", backend_.Url()},
        {"updateEndpoint", backend_.Url() + std::string(talvex::testing::kManifestPath)},
        {"updatePubkey", signer_->public_key()},
        {"updateInstallDir",
         install_dir().string()}}.dump();
  }
  void TearDown() override { backend_.Stop(); }

  fs::path install_dir() const { return dir_ / "install"; }
  std::vector<std::string> HostArgs() const {
    return {"--config", (dir_ / "config.json").string()};
  }

  // A package holding the new program, which writes "v2" into the marker file when started.
  static std::string NewPackage() {
    return talvex::testing::MakeTarGz(
        {{.name = "talvex", .content = MarkerProgram("started", "v2"), .mode = 0755}});
  }
  // A release signed as the release script signs one: for its version and package file.
  FakeRelease Release(const std::string& version, const std::string& package) const {
    FakeRelease release;
    release.version = version;
    release.notes = "Faster transcription";
    release.pub_date = "2025-02-15T10:30:00Z";
    release.package = package;
    release.signature = signer_->SignRelease(package, version, PackageUrl(release));
    return release;
  }
  std::string PackageUrl(const FakeRelease& release) const {
    return backend_.Url() + FakeBackend::PackagePath(release);
  }

  static MinisignSigner* signer_;
  static MinisignSigner* other_signer_;
  FakeBackend backend_;
  talvex::testing::TempDir dir_{"test-host-update"};
};

MinisignSigner* TestHostUpdate::signer_ = nullptr;
MinisignSigner* TestHostUpdate::other_signer_ = nullptr;

TEST_F(TestHostUpdate, CheckAnswersUpdateInfoOrNull) {
  backend_.SetRelease(Release("1.0.0", NewPackage()));
  HostProcess host(TEST_HOST, dir_ / "data", HostArgs());
  json answer = host.Call("check_for_updates");
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(
      ValueText(host, answer),
      R"({"version":"1.0.0","body":"Faster transcription","date":"2025-02-15 10:30:00.0 +00:00:00"})");

  // Without notes and date; then the running version itself, then an older one.
  FakeRelease bare = Release("1.0.0-beta.10", NewPackage());
  bare.notes.reset();
  bare.pub_date.reset();
  backend_.SetRelease(bare);
  EXPECT_EQ(ValueText(host, host.Call("check_for_updates")),
            R"({"version":"1.0.0-beta.10","body":null,"date":null})");
  backend_.SetRelease(Release("1.0.0-beta.4", NewPackage()));
  EXPECT_TRUE(host.Call("check_for_updates")["value"].is_null());
  backend_.SetRelease(Release("0.9.0", NewPackage()));
  EXPECT_TRUE(host.Call("check_for_updates")["value"].is_null());

  // A manifest that cannot be fetched: the check's error after a warning, never "no update".
  backend_.ScriptOnce("GET " + std::string(talvex::testing::kManifestPath),
                      {.status = 503, .body = "busy"});
  answer = host.Call("check_for_updates");
  EXPECT_FALSE(answer.value("ok", true)) << answer.dump();
  EXPECT_EQ(answer.value("error", std::string()),
            "Update manifest request failed with status: 503 Service Unavailable");

  EXPECT_EQ(UpdateLines(host.Events("backend_log")),
            (Lines{{"info", "Checking for updates..."},
                   {"info", "Update available: v1.0.0"},
                   {"info", "Checking for updates..."},
                   {"info", "Update available: v1.0.0-beta.10"},
                   {"info", "Checking for updates..."},
                   {"info", "No updates available"},
                   {"info", "Checking for updates..."},
                   {"info", "No updates available"},
                   {"info", "Checking for updates..."},
                   {"warn",
                    "Update check failed: Update manifest request failed with status: 503 Service "
                    "Unavailable"}}));
  EXPECT_TRUE(host.Events("update_available").empty());
}

// The background check runs ten seconds after the start and announces the newer version by
// events only.
TEST_F(TestHostUpdate, BackgroundCheckAnnouncesANewerVersion) {
  backend_.SetRelease(Release("1.0.0", NewPackage()));
  HostProcess host(TEST_HOST, dir_ / "data", HostArgs());
  const json announced = host.WaitForEvent("update_available", std::chrono::seconds(25));
  ASSERT_FALSE(announced.is_null()) << "no update_available within 25 s";
  EXPECT_EQ(OrderedText(
                host, [](const auto& m) { return m.value("event", "") == "update_available"; },
                "payload"),
            R"({"version":"1.0.0","body":"Faster transcription"})");
  EXPECT_EQ(UpdateLines(host.Events("backend_log")), (Lines{{"info", "Update available: v1.0.0"}}));
}

// The install replaces the program in its folder, starts the new one and ends the host with
// status 0 before the call is answered.
TEST_F(TestHostUpdate, InstallReplacesTheProgramStartsItAndEnds) {
  backend_.SetRelease(Release("1.0.0", NewPackage()));
  const auto run = talvex::testing::RunHost(TEST_HOST,
                                            {"--data-dir", (dir_ / "data").string(), "--config",
                                             (dir_ / "config.json").string(), "--stdio"},
                                            R"({"id":1,"cmd":"install_update","args":{}})"
                                            "\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(talvex::testing::AnswerFor(run, 1).is_null())
      << "the install answered instead of ending the host";

  std::vector<json> logs, progress;
  for (const auto& line : run.lines) {
    const json m = json::parse(line, nullptr, false);
    if (!m.is_object()) continue;
    if (m.value("event", "") == "backend_log") logs.push_back(m["payload"]);
    if (m.value("event", "") == "update_progress") progress.push_back(m["payload"]);
  }
  EXPECT_EQ(UpdateLines(logs),
            (Lines{{"info", "Installing update..."}, {"info", "Database backed up successfully"}}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().dump(), R"({"progress":100})");
  EXPECT_EQ(QueryOne(dir_ / "data" / "talvex.db.backup", "PRAGMA integrity_check"), "ok");

  EXPECT_EQ(ReadFile(install_dir() / "talvex"), MarkerProgram("started", "v2"));
  EXPECT_EQ(ReadFile(install_dir() / "notes.txt"), "kept");
  for (int i = 0; i < 500 && !fs::exists(install_dir() / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(install_dir() / "started"), "v2");
  EXPECT_EQ(Snapshot(install_dir()).size(), 3u) << "nothing of the update's own is left behind";
}

TEST_F(TestHostUpdate, BadPackagesAreRefusedBeforeAnythingChanges) {
  const std::string package = NewPackage();
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string error;
  } cases[] = {
      {"wrong key", package, other_signer_->Sign(package),
       "The update package was signed with another key"},
      {"tampered byte", tampered, Release("1.0.0", package).signature,
       "The update package signature is not valid"},
      {"bad trusted comment", package,
       WithTrustedComment(Release("1.0.0", package).signature,
                          "timestamp:9\tfile:talvex-1.0.0-linux-x86_64.tar.gz\tversion:1.0.0"),
       "The trusted comment of the update signature is not valid"},
      {"signed without naming the release", package, signer_->Sign(package),
       "The update signature names no version"},
      {"missing signature", package, "",
       "Invalid update manifest: platform linux-x86_64 has no \"signature\""},
  };
  HostProcess host(TEST_HOST, dir_ / "data", HostArgs());
  const auto before = Snapshot(install_dir());
  for (const auto& c : cases) {
    FakeRelease release = Release("1.0.0", c.package);
    release.signature = c.signature;
    backend_.SetRelease(release);
    const json answer = host.Call("install_update");
    EXPECT_FALSE(answer.value("ok", true)) << c.name;
    EXPECT_EQ(answer.value("error", "").rfind(c.error, 0), 0u) << c.name << ": " << answer.dump();
    EXPECT_EQ(Snapshot(install_dir()), before) << c.name;
  }
  EXPECT_FALSE(fs::exists(install_dir() / "started"));
  EXPECT_FALSE(host.exit_code().has_value()) << "a refused install ends nothing";
  // The host still answers; the manifest still lacks its signature.
  EXPECT_EQ(host.Call("check_for_updates").value("error", ""),
            "Invalid update manifest: platform linux-x86_64 has no \"signature\"");
}

// An old release, validly signed, served under a manifest that claims a far newer version: the
// signature names the version it was made for, so neither the check nor the install takes it,
// and the running program stays as it is.
TEST_F(TestHostUpdate, OldSignedPackageUnderANewerVersionIsRefused) {
  const FakeRelease old_release = Release("0.9.0", NewPackage());
  FakeRelease claimed = Release("99.0.0", old_release.package);
  claimed.signature = old_release.signature;
  backend_.SetRelease(claimed);
  // The old release's own file, so that only the version tells them apart.
  backend_.SetFile(FakeBackend::PackagePath(old_release), old_release.package, "application/gzip");
  HostProcess host(TEST_HOST, dir_ / "data", HostArgs());
  const auto before = Snapshot(install_dir());
  const std::string refused = "The update signature is for version 0.9.0, not 99.0.0";
  EXPECT_EQ(host.Call("check_for_updates").value("error", ""), refused);
  const json answer = host.Call("install_update");
  EXPECT_EQ(answer.value("error", ""), refused) << answer.dump();
  EXPECT_EQ(Snapshot(install_dir()), before);
  EXPECT_FALSE(fs::exists(install_dir() / "started"));
  EXPECT_FALSE(host.exit_code().has_value());
  EXPECT_TRUE(backend_.RequestsTo("GET " + FakeBackend::PackagePath(claimed)).empty())
      << "nothing is downloaded for an offer its signature does not vouch for";
}

// The memory of the running program, in MiB: its peak since `ResetPeak` and its resident size.
double StatusMib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  double kb = 0;
  while (status >> name) {
    if (name == field) {
      status >> kb;
      return kb / 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Servers that answer without end, for the manifest and for the package of a validly signed
// offer: the program refuses each at its bound with the step's error text, and its memory stays
// where it was.
TEST_F(TestHostUpdate, EndlessManifestAndPackageLeaveTheProgramsMemoryAlone) {
  talvex::testing::SentBytes manifest_sent, package_sent;
  std::string offer;  // before the server, whose threads read it until it stops
  talvex::testing::LoopbackServer hostile;
  const std::uint64_t cap = std::uint64_t{1} << 30;
  talvex::testing::ServeEndless(hostile.server(), "/endless.json", manifest_sent, cap,
                                R"({"version":"9.9.9","notes":")");
  talvex::testing::ServeEndless(hostile.server(), "/talvex-2.0.0-linux-x86_64.tar.gz", package_sent,
                                cap);
  hostile.server().Get("/latest.json", [&offer](const httplib::Request&, httplib::Response& res) {
    res.set_content(offer, "application/json");
  });
  ASSERT_GT(hostile.Start(), 0);
  const std::string package_url = hostile.Url("/talvex-2.0.0-linux-x86_64.tar.gz");
  offer = json{{"version", "2.0.0"},
               {"platforms",
                {{"linux-x86_64",
                  {{"signature", signer_->SignRelease("p", "2.0.0", package_url)},
                   {"url", package_url}}}}}}
              .dump();
  struct Case {
    std::string name, endpoint, command, error;
    talvex::testing::SentBytes* sent;
  } cases[] = {
      {"endless manifest", hostile.Url("/endless.json"), "check_for_updates",
       "Failed to fetch the update manifest: The answer is larger than 1048576 bytes",
       &manifest_sent},
      {"endless package", hostile.Url("/latest.json"), "install_update",
       "Failed to download the update: The answer is larger than 268435456 bytes", &package_sent},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / "config.json") << json{
        {"backendUrl", backend_.Url()},
        {"updateEndpoint", c.endpoint},
        {"updatePubkey", signer_->public_key()},
        {"updateInstallDir",
         install_dir().string()}}.dump();
    HostProcess host(TEST_HOST, dir_ / "data", HostArgs());
    ASSERT_EQ(host.Call("get_settings").value("ok", false), true);
    ResetPeak(host.pid());
    const double before = StatusMib(host.pid(), "VmRSS:");
    const json answer = host.Call(c.command);
    const double peak = StatusMib(host.pid(), "VmHWM:");
    std::printf("%s: server sent %.1f MiB; program %.1f MiB before, peak %.1f MiB\n",
                c.name.c_str(), talvex::testing::Mib(c.sent->bytes), before, peak);
    EXPECT_EQ(answer.value("error", ""), c.error) << c.name << ": " << answer.dump();
    if (talvex::testing::kPeakMemoryIsMeaningful) {
      EXPECT_LT(peak - before, 32.0) << c.name;
    }
    EXPECT_FALSE(host.exit_code().has_value()) << c.name;
  }
  EXPECT_FALSE(fs::exists(install_dir() / "started"));
}

}  // namespace
