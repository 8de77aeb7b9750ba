#include "commands/update_commands.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "base/events.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/task_pool.h"
#include "config/app_config.h"
#include "database/history.h"
#include "shell/headless_platform.h"
#include "shell/shell.h"
#include "shortcut/global_shortcuts.h"
#include "support/loopback_server.h"
#include "support/recording_event_sink.h"
#include "support/update_fixtures.h"

namespace talvex::commands {
namespace {
namespace fs = std::filesystem;
using testing::MarkerProgram;
using testing::ReadFile;
using testing::WriteFile;

// Captures the console records of the main target while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200)) {
    auto& logger = log::Console(log::kMain);
    old_level_ = logger.level();
    logger.sinks().push_back(sink_);
    logger.set_level(spdlog::level::debug);
  }
  ~ConsoleCapture() {
    auto& logger = log::Console(log::kMain);
    logger.sinks().pop_back();
    logger.set_level(old_level_);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& record : sink_->last_raw())
      out.emplace_back(record.payload.begin(), record.payload.end());
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// (level, message) of every backend_log event.
std::vector<std::pair<std::string, std::string>> LogLines(const testing::RecordingEventSink& sink) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& entry : sink.Payloads(events::kBackendLog)) {
    EXPECT_EQ(entry.value("category", ""), "Update");
    EXPECT_TRUE(entry.contains("data") && entry["data"].is_null());
    out.emplace_back(entry.value("level", ""), entry.value("message", ""));
  }
  return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

void InsertRow(const database::Database& db, const std::string& text) {
  database::NewTranscription row;
  row.text = text;
  row.recording_mode = "toggle";
  row.model_used = "base";
  ASSERT_TRUE(database::InsertTranscription(db, row).has_value());
}

// A database file holding one history row with `text`.
void MakeDatabase(const fs::path& file, const std::string& text) {
  auto db = database::Database::Open(file);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  InsertRow(*db, text);
}

// Runs `sql` on `file` through a read-only connection and answers the first column of every row.
std::vector<std::string> Query(const fs::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(raw);
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return out;
}

std::vector<std::string> BackedUpTexts(const fs::path& file) {
  return Query(file, "SELECT text FROM transcriptions ORDER BY id");
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::SetDataDirOverride(folder_.path() / "data");
    fs::create_directories(folder_.path() / "data");
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++manifest_requests_;
      res.set_content(manifest_.dump(), "application/json");
    });
    server_.server().Get(
        "/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
          std::unique_lock lock(mutex_);
          ++downloads_;
          changed_.notify_all();
          changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !hold_download_; });
          res.set_content(package_, "application/gzip");
        });
    ASSERT_GT(server_.Start(), 0);

    context_.config.updater.endpoints = {server_.Url("/latest.json")};
    context_.config.updater.pubkey = signer_.public_key();
    context_.package.version = *config::SemVer::Parse("1.0.0-beta.4");

    install_ = folder_.path() / "install";
    WriteFile(install_ / "talvex", MarkerProgram("started", "v1"), /*executable=*/true);
    services_.target = update::InstallTarget{.dir = install_, .program = "talvex"};
    services_.hooks.release_for_restart = [this] { released_ = true; };
    services_.hooks.exit_process = [this] { exited_ = true; };

    handle_.events = &events_;
    handle_.tasks = &pool_;
    handle_.context = &context_;
    handle_.updates = &services_;
  }
  void TearDown() override { paths::SetDataDirOverride(std::nullopt); }

  void Offer(std::string_view version, bool with_notes = true) {
    std::lock_guard lock(mutex_);
    package_ = testing::MakeTarGz(
        {{.name = "talvex", .content = MarkerProgram("started", "v2"), .mode = 0755}});
    manifest_ = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64",
           {{"signature", signer_.SignRelease(package_, version, server_.Url("/package.tar.gz"))},
            {"url", server_.Url("/package.tar.gz")}}}}}};
    if (with_notes) {
      manifest_["notes"] = "Better things";
      manifest_["pub_date"] = "2025-02-15T10:30:00Z";
    }
  }

  fs::path DataFile(std::string_view name) const { return folder_.path() / "data" / name; }

  testing::TempDir folder_;
  testing::LoopbackServer server_;
  testing::MinisignSigner signer_;
  testing::RecordingEventSink events_;
  TaskPool pool_{8};
  config::AppContext context_;
  runtime::UpdateServices services_;
  runtime::AppHandle handle_;
  runtime::AppState state_;
  fs::path install_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Json manifest_ = Json::object();
  std::string package_;
  int downloads_ = 0;
  int manifest_requests_ = 0;
  bool hold_download_ = false;
  std::atomic<bool> released_{false}, exited_{false};
};

TEST_F(UpdateCommandsTest, CheckAnswersUpdateInfoAndReportsTwice) {
  Offer("1.0.0");
  ConsoleCapture console;
  auto answer = CheckForUpdates(handle_);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(
      answer->dump(),
      R"({"version":"1.0.0","body":"Better things","date":"2025-02-15 10:30:00.0 +00:00:00"})");
  EXPECT_EQ(LogLines(events_),
            (Lines{{"info", "Checking for updates..."}, {"info", "Update available: v1.0.0"}}));
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"[Update] Checking for updates...",
                                                       "[Update] Update available: v1.0.0"}));
  EXPECT_TRUE(events_.Payloads(events::kUpdateAvailable).empty());
}

TEST_F(UpdateCommandsTest, CheckWithoutNotesOrDate) {
  Offer("1.0.0-beta.10", /*with_notes=*/false);
  auto answer = CheckForUpdates(handle_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"version":"1.0.0-beta.10","body":null,"date":null})");
}

TEST_F(UpdateCommandsTest, CheckAnswersNullForEqualOrOlderVersions) {
  for (const char* version : {"1.0.0-beta.4", "1.0.0-beta.3", "0.9.0"}) {
    events_.Clear();
    Offer(version);
    auto answer = CheckForUpdates(handle_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null()) << version;
    EXPECT_EQ(LogLines(events_),
              (Lines{{"info", "Checking for updates..."}, {"info", "No updates available"}}));
  }
}

TEST_F(UpdateCommandsTest, CheckAgainstAServerThatIsDownFailsWithTheChecksTextAfterAWarning) {
  server_.Stop();
  ConsoleCapture console;
  auto answer = CheckForUpdates(handle_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text().rfind("Failed to fetch the update manifest: ", 0), 0u)
      << answer.error().text();
  const auto lines = LogLines(events_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, "warn");
  EXPECT_EQ(lines[1].second, "Update check failed: " + answer.error().text());
  ASSERT_EQ(console.Texts().size(), 2u);
  EXPECT_EQ(console.Texts()[1], "[Update] " + lines[1].second);
}

TEST_F(UpdateCommandsTest, CheckWithoutEndpointAnswersTheUpdatersTextAlone) {
  context_.config.updater.endpoints.clear();
  auto answer = CheckForUpdates(handle_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "Updater endpoints are not configured");
  EXPECT_EQ(LogLines(events_), (Lines{{"info", "Checking for updates..."}}));
}

// Whether the settings offer a check: only a build with an update key and an address can update
// itself. Asking fetches nothing.
TEST_F(UpdateCommandsTest, HasUpdateChannelOnlyWithAKeyAndAnAddress) {
  Offer("1.0.0");
  EXPECT_EQ(HasUpdateChannel(handle_), Json(true));
  const auto endpoints = context_.config.updater.endpoints;
  context_.config.updater.endpoints.clear();
  EXPECT_EQ(HasUpdateChannel(handle_), Json(false));
  context_.config.updater.endpoints = endpoints;
  context_.config.updater.pubkey.clear();
  EXPECT_EQ(HasUpdateChannel(handle_), Json(false));
  EXPECT_TRUE(LogLines(events_).empty());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(manifest_requests_, 0);
}

// A build without an update key asks nothing of the update address, neither when the user
// checks nor in the background, though a newer version is on offer there.
TEST_F(UpdateCommandsTest, BuildWithoutUpdateKeyHasNoUpdateChannel) {
  Offer("1.0.0");
  context_.config.updater.pubkey.clear();
  auto answer = CheckForUpdates(handle_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), kNoUpdateChannel);
  EXPECT_EQ(LogLines(events_), (Lines{{"info", "Checking for updates..."}}));

  events_.Clear();
  services_.wait = [n = 0](std::chrono::seconds) mutable { return n++ < 1; };
  RunUpdateCheckLoop(handle_);
  const std::string skipped = fmt::format("Updater not configured: {}", kNoUpdateChannel);
  EXPECT_EQ(LogLines(events_), (Lines{{"debug", skipped}}));
  EXPECT_TRUE(events_.Payloads(events::kUpdateAvailable).empty());

  EXPECT_FALSE(InstallUpdate(handle_, state_).has_value());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(manifest_requests_, 0);
  EXPECT_EQ(downloads_, 0);
}

TEST_F(UpdateCommandsTest, LoopWaitsThenChecksEveryFourHoursByEventsOnly) {
  std::vector<std::chrono::seconds> waits;
  const int rounds = 3;
  services_.wait = [&](std::chrono::seconds s) {
    waits.push_back(s);
    return static_cast<int>(waits.size()) <= rounds;
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::pair<std::string, std::string> line;
    bool announces;
  } cases[] = {
      {"newer", [&] { Offer("1.0.0"); }, {"info", "Update available: v1.0.0"}, true},
      {"up to date", [&] { Offer("1.0.0-beta.4"); }, {"info", "App is up to date"}, false},
      {"not configured",
       [&] { context_.config.updater.endpoints.clear(); },
       {"debug", "Updater not configured: Updater endpoints are not configured"},
       false},
      {"server down",
       [&] {
         context_.config.updater.endpoints = {server_.Url("/latest.json")};
         server_.Stop();
       },
       {"debug", ""},
       false},
  };
  for (const auto& c : cases) {
    waits.clear();
    events_.Clear();
    c.arrange();
    ConsoleCapture console;
    RunUpdateCheckLoop(handle_);
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{
                         std::chrono::seconds(10), std::chrono::seconds(14400),
                         std::chrono::seconds(14400), std::chrono::seconds(14400)}))
        << c.name;
    const auto lines = LogLines(events_);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    for (const auto& line : lines) {
      EXPECT_EQ(line.first, c.line.first) << c.name;
      if (c.line.second.empty()) {
        EXPECT_EQ(
            line.second.rfind("Update check skipped: Failed to fetch the update manifest: ", 0), 0u)
            << line.second;
      } else {
        EXPECT_EQ(line.second, c.line.second) << c.name;
      }
    }
    EXPECT_TRUE(console.Texts().empty()) << c.name;
    const auto announced = events_.Payloads(events::kUpdateAvailable);
    if (c.announces) {
      // Announced again at every check while it is offered.
      ASSERT_EQ(announced.size(), 3u);
      EXPECT_EQ(announced[0].dump(), R"({"version":"1.0.0","body":"Better things"})");
    } else {
      EXPECT_TRUE(announced.empty()) << c.name;
    }
  }
}

TEST_F(UpdateCommandsTest, LoopAnnouncesNullBodyWithoutNotes) {
  Offer("1.0.0", /*with_notes=*/false);
  services_.wait = [n = 0](std::chrono::seconds) mutable { return n++ < 1; };
  RunUpdateCheckLoop(handle_);
  const auto announced = events_.Payloads(events::kUpdateAvailable);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].dump(), R"({"version":"1.0.0","body":null})");
}

TEST_F(UpdateCommandsTest, InstallWithoutNewerVersionKeepsTheBackupAndAnswersNull) {
  MakeDatabase(DataFile("talvex.db"), "kept row");
  Offer("1.0.0-beta.4");
  auto answer = InstallUpdate(handle_, state_);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(BackedUpTexts(DataFile("talvex.db.backup")), std::vector<std::string>{"kept row"});
  EXPECT_EQ(LogLines(events_),
            (Lines{{"info", "Installing update..."}, {"info", "Database backed up successfully"}}));
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(ReadFile(install_ / "talvex"), MarkerProgram("started", "v1"));
}

TEST_F(UpdateCommandsTest, InstallWithoutDatabaseStillReportsTheBackup) {
  Offer("0.1.0");
  auto answer = InstallUpdate(handle_, state_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(fs::exists(DataFile("talvex.db.backup")));
  EXPECT_EQ(LogLines(events_),
            (Lines{{"info", "Installing update..."}, {"info", "Database backed up successfully"}}));
}

TEST_F(UpdateCommandsTest, InstallReplacesAndRestartsWithProgress) {
  MakeDatabase(DataFile("talvex.db"), "kept row");
  Offer("1.0.0");
  auto answer = InstallUpdate(handle_, state_);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_TRUE(answer->is_null());  // the exit hook returned, so control came back
  EXPECT_TRUE(released_);
  EXPECT_TRUE(exited_);
  EXPECT_EQ(ReadFile(install_ / "talvex"), MarkerProgram("started", "v2"));
  EXPECT_EQ(BackedUpTexts(DataFile("talvex.db.backup")), std::vector<std::string>{"kept row"});
  const auto progress = events_.Payloads(events::kUpdateProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().dump(), R"({"progress":100})");
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_LE(progress[i - 1]["progress"].get<int>(), progress[i]["progress"].get<int>());
  }
  for (int i = 0; i < 500 && !fs::exists(install_ / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadFile(install_ / "started"), "v2");
}

TEST_F(UpdateCommandsTest, InstallFailures) {
  MakeDatabase(DataFile("talvex.db"), "kept row");
  const auto install_before = testing::Snapshot(install_);

  // A signature of other bytes: refused after the download, before anything is unpacked.
  Offer("1.0.0");
  {
    std::lock_guard lock(mutex_);
    manifest_["platforms"]["linux-x86_64"]["signature"] =
        signer_.SignRelease("other bytes", "1.0.0", server_.Url("/package.tar.gz"));
  }
  auto answer = InstallUpdate(handle_, state_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "The update package signature is not valid");
  EXPECT_EQ(testing::Snapshot(install_), install_before);
  EXPECT_EQ(LogLines(events_),
            (Lines{{"info", "Installing update..."}, {"info", "Database backed up successfully"}}));

  // No endpoint: the updater's text, after the backup.
  context_.config.updater.endpoints.clear();
  answer = InstallUpdate(handle_, state_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "Updater endpoints are not configured");
  context_.config.updater.endpoints = {server_.Url("/latest.json")};

  // The backup cannot be written: no download.
  const int downloads_before = downloads_;
  fs::remove(DataFile("talvex.db.backup"));
  fs::create_directories(DataFile("talvex.db.backup") / "in-the-way");
  answer = InstallUpdate(handle_, state_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text().rfind("Failed to backup database: ", 0), 0u)
      << answer.error().text();
  EXPECT_EQ(downloads_, downloads_before);

  // No data directory at all.
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  paths::SetDataDirOverride(std::nullopt);
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  answer = InstallUpdate(handle_, state_);
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "Failed to get data directory");
  EXPECT_EQ(testing::Snapshot(install_), install_before);
  EXPECT_FALSE(released_);
  EXPECT_FALSE(exited_);
}

TEST_F(UpdateCommandsTest, OneInstallAtATime) {
  Offer("1.0.0");
  {
    std::lock_guard lock(mutex_);
    hold_download_ = true;
  }
  auto first = std::async(std::launch::async, [this] { return InstallUpdate(handle_, state_); });
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return downloads_ == 1; }));
  }
  auto second = InstallUpdate(handle_, state_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "An update is already being installed");
  {
    std::lock_guard lock(mutex_);
    hold_download_ = false;
    changed_.notify_all();
  }
  auto answer = first.get();
  EXPECT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(downloads_, 1);
}

// The copy holds the store's lock, so a writer that commits several rows at a time is never
// caught halfway: every backup opens, passes the integrity check and holds whole batches.
TEST_F(UpdateCommandsTest, BackupIsConsistentWhileWritesGoOn) {
  {
    auto opened = database::Database::Open(DataFile("talvex.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    *state_.db.Lock() = std::move(*opened);
  }
  constexpr int kBatch = 5;
  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::thread writer([&] {
    const std::string text(3000, 'x');  // rows spanning pages, so a torn copy would show
    while (!stop) {
      auto db = state_.db.Lock();
      auto transaction = database::Transaction::Begin(*db);
      if (!transaction) continue;
      for (int i = 0; i < kBatch; ++i) InsertRow(*db, text);
      if (transaction->Commit()) ++batches;
    }
  });
  std::set<std::size_t> sizes;
  for (int i = 0; i < 25; ++i) {
    while (batches.load() <= i) std::this_thread::yield();  // writes between every two copies
    ASSERT_TRUE(BackupDatabase(state_.db).has_value());
    const fs::path copy = DataFile("talvex.db.backup");
    EXPECT_EQ(Query(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto count = Query(copy, "SELECT COUNT(*) FROM transcriptions");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(std::stoi(count[0]) % kBatch, 0) << count[0];
    sizes.insert(static_cast<std::size_t>(std::stoi(count[0])));
  }
  stop = true;
  writer.join();
  EXPECT_GT(sizes.size(), 1u);  // the copies followed the writes
}

// With the store closed the file itself is copied, still under the lock.
TEST_F(UpdateCommandsTest, BackupOfAClosedStoreCopiesTheFile) {
  MakeDatabase(DataFile("talvex.db"), "on disk");
  ASSERT_TRUE(BackupDatabase(state_.db).has_value());
  EXPECT_EQ(BackedUpTexts(DataFile("talvex.db.backup")), std::vector<std::string>{"on disk"});

  state_.db.PoisonForTesting();
  auto poisoned = BackupDatabase(state_.db);
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().text(), kPoisonedLockText);
}

// Before the new program starts, the shortcuts it will grab and the single-instance claim it will
// make are let go.
TEST_F(UpdateCommandsTest, ReleaseForRestartLetsGoOfShortcutsAndTheInstance) {
  auto owned = std::make_unique<shell::HeadlessPlatform>();
  shell::HeadlessPlatform& platform = *owned;
  shell::Shell shell(std::move(owned), shell::LaunchInfo{{"talvex"}, "/"});
  shortcut::ManualShortcuts shortcuts([](const shortcut::Shortcut&, shortcut::ShortcutState) {});
  auto toggle = shortcut::ParseShortcut("Ctrl+Alt+Space");
  auto push = shortcut::ParseShortcut("Ctrl+Space");
  ASSERT_TRUE(toggle.has_value() && push.has_value());
  *state_.hotkeys.Lock() = {*toggle, *push};
  ASSERT_TRUE(shortcuts.Register(*toggle).has_value());
  ASSERT_TRUE(shortcuts.Register(*push).has_value());
  handle_.shell = &shell;
  handle_.shortcuts = &shortcuts;

  ReleaseForRestart(handle_, state_);
  EXPECT_TRUE(shortcuts.Registered().empty());
  EXPECT_TRUE(platform.SingleInstanceReleased());

  // The new program did not start: the old one takes both back and goes on.
  RestoreAfterFailedRestart(handle_, state_);
  EXPECT_EQ(shortcuts.Registered().size(), 2u);
  EXPECT_FALSE(platform.SingleInstanceReleased());
  EXPECT_TRUE(LogLines(events_).empty());
  handle_.shell = nullptr;
  handle_.shortcuts = nullptr;
}

}  // namespace
}  // namespace talvex::commands
