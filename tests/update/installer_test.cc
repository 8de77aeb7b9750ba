/*
 * Runs the installer against a throwaway install folder and checks the files on disk as well as
 * the order of the restart hooks. The base fixture lays out a small installed version, v1, and
 * hooks that set atomic flags instead of ending the process. Packages are built in memory: a
 * success shows in the replaced files and in the "started" file that the restarted program leaves,
 * a refusal in equal folder snapshots taken before and after the call. A derived fixture adds a
 * loopback server, so the same folder, hooks and checks also cover download and signature
 * checking.
 */
#include "update/installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/process.h"
#include "support/loopback_server.h"
#include "support/update_fixtures.h"
#include "update/updater.h"

namespace talvex::update {
namespace {
namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::MakeTarGz;
using testing::MarkerProgram;
using testing::ReadFile;
using testing::Snapshot;
using testing::WriteFile;

// Waits (bounded) for `path` to appear and answers its content, or "" when it never did.
std::string AwaitFile(const fs::path& path) {
  // 500 rounds of 20 ms bound the wait to about 10 seconds of sleep. The restarted program is a
  // process of its own, so its file may appear only after the install call has returned.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An empty file would give the same answer as no file at all; a caller that compares with "v2"
  // fails in both cases.
  return "";
}

// Holds one installed version in a temporary folder, with the target and hooks the installer is
// given. Each top-level name in the folder plays a part: "talvex" and "lib" are also in the good
// package and must be replaced, while "keep.txt" is not and must survive.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install folder is a child of folder_ and not folder_ itself, so a snapshot of folder_
    // also shows files written beside the install.
    install_ = folder_.path() / "install";
    WriteFile(install_ / "talvex", MarkerProgram("started", "v1"), /*executable=*/true);
    // The package brings a "lib" folder without this file. It must be gone afterwards, which shows
    // that a top-level folder is replaced as a whole and not merged.
    WriteFile(install_ / "lib" / "old.txt", "old library");
    WriteFile(install_ / "keep.txt", "not in the package");
    // Made in advance so that a write to outside/evil.txt would succeed if unpacking let it
    // through; without the folder, such a write could fail for an unrelated reason and hide the
    // mistake.
    fs::create_directories(folder_.path() / "outside");
    target_ = InstallTarget{.dir = install_, .program = "talvex"};
    hooks_.release_for_restart = [this] { released_ = true; };
    // Returns instead of ending the process, so the install call comes back with a result the test
    // can look at.
    hooks_.exit_process = [this] {
      // Reads released_ at the moment of the exit call. That records the order: the flag becomes
      // true only if the release hook has already run by then.
      exited_after_release_ = released_.load();
      exited_ = true;
    };
  }

  static std::string GoodPackage() {
    // These names start with "./", the form tar writes when it packs the current folder. They must
    // land under the plain names, "./talvex" as install/talvex.
    return MakeTarGz({{.name = "./", .directory = true},
                      {.name = "./talvex", .content = MarkerProgram("started", "v2"), .mode = 0755},
                      {.name = "./lib/", .directory = true},
                      {.name = "./lib/new.txt", .content = "new library"}});
  }

  // Expects the state after GoodPackage was installed over the layout from SetUp. It is shared
  // with the download tests, so both routes must end in exactly the same state.
  void ExpectNewVersionRunning() {
    EXPECT_EQ(ReadFile(install_ / "talvex"), MarkerProgram("started", "v2"));
    EXPECT_EQ(ReadFile(install_ / "lib" / "new.txt"), "new library");
    EXPECT_FALSE(fs::exists(install_ / "lib" / "old.txt"));
    EXPECT_EQ(ReadFile(install_ / "keep.txt"), "not in the package");
    // No working entry of the installer may stay behind at the top of the install folder.
    // rfind(prefix, 0) looks at position 0 alone, so the result 0 means that the name starts with
    // ".talvex-".
    for (const auto& entry : fs::directory_iterator(install_)) {
      EXPECT_NE(entry.path().filename().string().rfind(".talvex-", 0), 0u) << entry.path();
    }
    EXPECT_TRUE(released_);
    EXPECT_TRUE(exited_);
    EXPECT_TRUE(exited_after_release_);
    // The replaced files alone do not prove a restart. This file must come from a run of the new
    // program, as v1 would have left "v1".
    EXPECT_EQ(AwaitFile(install_ / "started"), "v2");
  }

  testing::TempDir folder_;
  fs::path install_;
  InstallTarget target_;
  InstallHooks hooks_;
  // exited_after_release_ is written only by the exit hook, so it stays false when the process was
  // never told to end.
  std::atomic<bool> released_{false}, exited_{false}, exited_after_release_{false};
};

TEST_F(InstallerTest, GoodPackageReplacesTheProgramAndRestartsIt) {
  auto result = InstallAndRestart(GoodPackage(), target_, hooks_);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  ExpectNewVersionRunning();
}

TEST_F(InstallerTest, BadPackagesChangeNothing) {
  // The full path of a file in a folder that really exists, used as an entry name to check that an
  // absolute name is refused.
  const std::string outside = (folder_.path() / "outside" / "evil.txt").string();
  struct Case {
    std::string name;
    std::string package;
    // A piece of the expected message. It ties each case to its own reason, so a package refused
    // for some other fault does not pass.
    std::string error_part;
  } cases[] = {
      {"dot-dot name",
       MakeTarGz({{.name = "talvex", .content = "x", .mode = 0755},
                  {.name = "../outside/evil.txt", .content = "evil"}}),
       "leaves the package"},
      {"absolute name",
       MakeTarGz({{.name = "talvex", .content = "x", .mode = 0755},
                  {.name = outside, .content = "evil"}}),
       "absolute name"},
      {"through a symbolic link",
       MakeTarGz({{.name = "talvex", .content = "x", .mode = 0755},
                  {.name = "link", .symlink_target = (folder_.path() / "outside").string()},
                  {.name = "link/evil.txt", .content = "evil"}}),
       "Failed to unpack the update package"},
      {"no program", MakeTarGz({{.name = "readme.txt", .content = "hello"}}),
       "does not contain the program talvex"},
      {"program not executable", MakeTarGz({{.name = "talvex", .content = "x", .mode = 0644}}),
       "does not contain the program talvex"},
      {"program is a folder", MakeTarGz({{.name = "talvex/", .directory = true}}),
       "does not contain the program talvex"},
      {"not an archive", "this is not a tar.gz", "Failed to unpack the update package"},
      {"empty archive", MakeTarGz({}), "Failed to unpack the update package"},
  };
  // One snapshot serves all the cases, since none of them may change anything. It covers folder_,
  // so both leftovers in the install folder and files that reached "outside" would show.
  const auto before = Snapshot(folder_.path());
  for (const auto& c : cases) {
    auto result = InstallAndRestart(c.package, target_, hooks_);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << result.error().text();
    EXPECT_EQ(Snapshot(folder_.path()), before) << c.name;
  }
  // The flags are not reset between cases, so one look after the loop covers every package: a
  // refusal must come before the program lets go of anything.
  EXPECT_FALSE(released_);
  EXPECT_FALSE(exited_);
}

// A package whose program cannot be started (not a program the system can run): the files are
// replaced, but what was let go for the restart is taken back and the process does not end.
TEST_F(InstallerTest, AProgramThatCannotStartGivesBackWhatWasReleased) {
  std::atomic<bool> restored{false}, restored_after_release{false};
  // The hook captures locals by reference although hooks_ outlives them, so it may run only during
  // the InstallAndRestart call below.
  hooks_.restore_after_failed_start = [&] {
    restored_after_release = released_.load();
    restored = true;
  };
  // Mode 0755 gets this entry past the check that refuses a program that is not executable. The
  // failure therefore comes at the start itself, after the files were replaced.
  const std::string package =
      MakeTarGz({{.name = "talvex", .content = "\x01\x02 not a program", .mode = 0755}});
  auto result = InstallAndRestart(package, target_, hooks_);
  ASSERT_FALSE(result.has_value());
  // The message must begin with this text; what follows is the reason, which the test leaves open.
  EXPECT_EQ(result.error().text().rfind("Failed to start the updated program: ", 0), 0u)
      << result.error().text();
  EXPECT_TRUE(restored);
  EXPECT_TRUE(restored_after_release);
  EXPECT_FALSE(exited_);
}

TEST_F(InstallerTest, FailedMovePutsBackWhatWasMoved) {
  // Entries move in name order: "lib" and "talvex" move, then moving the old "zlib" aside fails,
  // so both must be put back.
  WriteFile(install_ / "zlib" / "old.txt", "old");
  // Taken after "zlib" was added but before unpacking, so the last comparison also covers whatever
  // unpacking puts into the install folder.
  const auto before = Snapshot(install_);
  // Unpacking and replacing are called one by one here, because ReplaceInstalledFiles takes the
  // move function as an argument and a failure can be placed at an exact step.
  auto staged = UnpackPackage(
      MakeTarGz({{.name = "lib/new.txt", .content = "new"},
                 {.name = "talvex", .content = MarkerProgram("started", "v2"), .mode = 0755},
                 {.name = "zlib/new.txt", .content = "new"}}),
      target_);
  ASSERT_TRUE(staged.has_value()) << staged.error().text();
  int moves = 0;
  // Stands in for rename and keeps its contract: 0 on success, -1 with errno set on failure. The
  // installed "zlib" is the source only when it is moved aside, so exactly that step fails.
  auto replaced = ReplaceInstalledFiles(*staged, [&](const char* from, const char* to) {
    if (fs::path(from) == install_ / "zlib") {
      errno = EACCES;
      return -1;
    }
    // Counts only the moves passed on to rename. The refused "zlib" call returns before this line,
    // so the total is 8 and not 9.
    ++moves;
    return ::rename(from, to);
  });
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(replaced.error().text().find("Failed to move"), std::string::npos);
  EXPECT_EQ(moves, 4 + 4);  // two entries in, each two moves, then each two moves back
  EXPECT_EQ(Snapshot(install_), before);
}

// The whole road: download, signature check, install, restart.
class DownloadAndInstallTest : public InstallerTest {
 protected:
  void SetUp() override {
    // The base SetUp prepares the folder, target_ and hooks_ that Install passes on; without it
    // the install would have no target.
    InstallerTest::SetUp();
    server_.server().Get("/package.tar.gz",
                         [this](const httplib::Request&, httplib::Response& res) {
                           // Counted on the server's thread for each request, hence the atomic.
                           // The tests use it to tell a refusal made before the download from one
                           // made after it.
                           ++downloads_;
                           res.set_content(package_, "application/gzip");
                         });
    ASSERT_GT(server_.Start(), 0);
  }

  std::string Url() const { return server_.Url("/package.tar.gz"); }

  // Fills the record by hand and skips Check, so the refusals seen through this method come from
  // DownloadAndInstall itself. The running version is 1.0.0, which makes the default 2.0.0 an
  // update.
  Result<void> Install(const std::string& package, const std::string& signature,
                       const std::string& pubkey, std::string_view version = "2.0.0") {
    // Set before the download begins, because the server's handler reads package_ when the request
    // arrives.
    package_ = package;
    config::UpdaterConfig config;
    // This address has no handler and is not asked for here. It is set because Build fails when no
    // endpoint is configured.
    config.endpoints = {server_.Url("/latest.json")};
    config.pubkey = pubkey;
    auto updater = Updater::Build(config, *config::SemVer::Parse("1.0.0"));
    UpdateRecord record;
    record.version = std::string(version);
    // Both forms of the version come from the same text, so they cannot disagree within a record.
    record.semver = *config::SemVer::Parse(version);
    record.url = Url();
    record.signature = signature;
    return updater->DownloadAndInstall(record, nullptr, target_, hooks_);
  }

  testing::LoopbackServer server_;
  std::string package_;
  std::atomic<int> downloads_{0};
};

TEST_F(DownloadAndInstallTest, VerifiedPackageIsInstalled) {
  testing::MinisignSigner signer;
  const std::string package = GoodPackage();
  auto result = Install(package, signer.SignRelease(package, "2.0.0", Url()), signer.public_key());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  ExpectNewVersionRunning();
}

TEST_F(DownloadAndInstallTest, UnverifiedPackageIsRefusedBeforeAnythingIsWritten) {
  testing::MinisignSigner signer, other;
  const std::string package = GoodPackage();
  std::string tampered = package;
  // Flips one bit in the middle and keeps the length, so only the signature over the content can
  // tell the two packages apart.
  tampered[tampered.size() / 2] ^= 0x01;
  const std::string release = signer.SignRelease(package, "2.0.0", Url());
  struct Case {
    std::string name, package, signature, pubkey, error_part;
  } cases[] = {
      {"tampered byte", tampered, release, signer.public_key(), "signature is not valid"},
      {"wrong key", package, other.SignRelease(package, "2.0.0", Url()), signer.public_key(),
       "signed with another key"},
      {"missing signature", package, "", signer.public_key(), "signature is empty"},
      {"no public key configured", package, release, "", "Invalid update public key"},
      {"signed for another version", package, signer.SignRelease(package, "1.5.0", Url()),
       signer.public_key(), "The update signature is for version 1.5.0, not 2.0.0"},
      {"signed for another file", package,
       signer.SignRelease(package, "2.0.0", "https://example.test/talvex-old.tar.gz"),
       signer.public_key(), "The update signature is for talvex-old.tar.gz, not package.tar.gz"},
      {"signed without naming a release", package, signer.Sign(package), signer.public_key(),
       "The update signature names no version"},
  };
  const auto before = Snapshot(folder_.path());
  for (const auto& c : cases) {
    auto result = Install(c.package, c.signature, c.pubkey);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().text().find(c.error_part), std::string::npos)
        << c.name << ": " << result.error().text();
    EXPECT_EQ(Snapshot(folder_.path()), before) << c.name;
  }
  // Only the tampered package was fetched: every other offer fell at its signature's comment.
  EXPECT_EQ(downloads_, 1);
  EXPECT_FALSE(released_);
  EXPECT_FALSE(exited_);
}

// A release signed for the running version itself, or an older one, is never installed, even
// when it is handed to the install directly.
TEST_F(DownloadAndInstallTest, NoPackageOfTheRunningVersionOrOlderIsInstalled) {
  testing::MinisignSigner signer;
  const std::string package = GoodPackage();
  const auto before = Snapshot(folder_.path());
  // The same version, a lower one, and a pre-release, which semantic versioning ranks below its
  // release: 1.0.0-rc.1 comes before 1.0.0. Each is correctly signed, so the version alone
  // decides.
  for (const std::string version : {"1.0.0", "0.9.0", "1.0.0-rc.1"}) {
    auto result =
        Install(package, signer.SignRelease(package, version, Url()), signer.public_key(), version);
    ASSERT_FALSE(result.has_value()) << version;
    EXPECT_EQ(result.error().text(),
              "The update " + version + " is not newer than the running version 1.0.0");
  }
  EXPECT_EQ(Snapshot(folder_.path()), before);
  // No request was made, so the versions were compared before the download.
  EXPECT_EQ(downloads_, 0);
}

// A release made by the project's own script is one the program takes: its manifest offers the
// version, its signature vouches for that version and file, and the install runs the new program.
TEST_F(InstallerTest, ReleaseMadeByTheReleaseScriptIsInstalled) {
  testing::MinisignSigner signer;
  const fs::path out = folder_.path() / "release";
  const fs::path program = folder_.path() / "built" / "talvex";
  WriteFile(program, MarkerProgram("started", "v2"), /*executable=*/true);
  testing::LoopbackServer server;
  fs::create_directories(out);
  // The folder is created first because the mount is refused for a folder that does not exist.
  ASSERT_TRUE(server.server().set_mount_point("/releases", out.string()));
  // The server starts before the script runs, since the script is given the base address and that
  // contains the port.
  ASSERT_GT(server.Start(), 0);
  auto made =
      process::Run({"bash", std::string(TALVEX_SOURCE_DIR) + "/scripts/sign-release.sh",
                    "--version", "1.0.1", "--program", program.string(), "--secret-key",
                    signer.secret_key_path().string(), "--base-url", server.Url("/releases/"),
                    "--out", out.string(), "--notes", "Faster", "--target", "linux-x86_64"});
  ASSERT_TRUE(made.has_value()) << made.error().text();
  // Two separate questions: made.has_value() says whether the script could be run, Succeeded()
  // whether it ended well. On failure its error output is shown.
  ASSERT_TRUE(made->Succeeded()) << made->stderr_bytes;

  config::UpdaterConfig config;
  // The mount maps this address to latest/latest.json under the output folder, so the script must
  // have written its manifest there.
  config.endpoints = {server.Url("/releases/latest/latest.json")};
  config.pubkey = signer.public_key();
  auto updater = Updater::Build(config, *config::SemVer::Parse("1.0.0"));
  ASSERT_TRUE(updater.has_value()) << updater.error().text();
  auto found = updater->Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  // The outer result tells a failed check from a completed one; the inner optional tells an update
  // from none.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.0.1");
  EXPECT_EQ((*found)->notes, "Faster");
  auto installed = updater->DownloadAndInstall(**found, nullptr, target_, hooks_);
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  EXPECT_EQ(ReadFile(install_ / "talvex"), MarkerProgram("started", "v2"));
  EXPECT_EQ(AwaitFile(install_ / "started"), "v2");

  // The same release seen from the version it brings is no update.
  found = Updater::Build(config, *config::SemVer::Parse("1.0.1"))->Check();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_FALSE(found->has_value());
}

}  // namespace
}  // namespace talvex::update
