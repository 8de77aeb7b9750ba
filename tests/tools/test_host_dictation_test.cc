// The dictation commands through the test host's protocol, with its fake microphone, clipboard
// and key sender, one line at a time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_wav.h"
#include "base/process.h"
#include "host_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using talvex::testing::HostProcess;

class DictationThroughHostTest : public ::testing::Test {
 protected:
  talvex::testing::TempDir temp_{"talvex-host-dictation"};
  fs::path dir_ = temp_.path();
};

TEST_F(DictationThroughHostTest, PasteAndCopyShowInTheEffects) {
  HostProcess host(TEST_HOST, dir_ / "data", {});
  json effects = host.Send({{"host", "effects"}});
  EXPECT_EQ(effects["value"]["pastes"], json::array());
  EXPECT_EQ(effects["value"]["clipboard"], nullptr);

  // The whole answer is compared, including its id: the effects request above was number 1, so
  // this one is number 2.
  EXPECT_EQ(host.Call("paste_text", {{"text", "héllo"}}),
            (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(host.Call("copy_to_clipboard", {{"text", "copied"}})["ok"], true);
  effects = host.Send({{"host", "effects"}});
  EXPECT_EQ(effects["value"]["pastes"], json::array({"héllo"}));
  EXPECT_EQ(effects["value"]["clipboard"], "copied");
  auto logs = host.LogMessages();
  // The logged number counts UTF-8 bytes: "héllo" has five letters, but é takes two bytes, which
  // makes 6.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Pasting text: 6 chars"), logs.end());

  json missing = host.Call("paste_text", {{"text", nullptr}});
  EXPECT_EQ(missing["ok"], false);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(
      missing["error"].get<std::string>().rfind("invalid args `text` for command `paste_text`", 0),
      0u);
}

// Without a microphone the start fails and nothing says "recording".
TEST_F(DictationThroughHostTest, WithoutAMicrophoneTheStartFails) {
  HostProcess host(TEST_HOST, dir_ / "data", {"--no-microphone"});
  json started = host.Call("start_recording", {{"mode", "push_to_talk"}});
  EXPECT_EQ(started["ok"], false);
  EXPECT_EQ(started["error"], "Failed to start recording: No input device available");
  EXPECT_TRUE(host.Events("recording_event").empty());
  EXPECT_EQ(host.Call("get_recording_status")["value"], false);
  auto logs = host.LogMessages();
  EXPECT_NE(
      std::find(logs.begin(), logs.end(), "Failed to start recording: No input device available"),
      logs.end());
  EXPECT_EQ(std::find(logs.begin(), logs.end(), "Recording started successfully"), logs.end());
  // The failed start must leave no half-open recording behind, so a stop is refused just as if no
  // start had been tried.
  EXPECT_EQ(host.Call("stop_recording")["error"], "Not recording");
}

TEST_F(DictationThroughHostTest, StartStatusAndResetWithTheWavMicrophone) {
  // One second of sound: the recordings here have 16000 samples per second.
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
  ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  HostProcess host(TEST_HOST, dir_ / "data", {"--audio-wav", (dir_ / "mic.wav").string()});

  EXPECT_EQ(host.Call("get_recording_status")["value"], false);
  EXPECT_EQ(host.Call("start_recording", {{"mode", "push_to_talk"}})["value"], nullptr);
  // The complete list is compared, so a second event, or an extra field in this one, fails the
  // test.
  EXPECT_EQ(
      host.Events("recording_event"),
      std::vector<json>{json({{"event_type", "started"}, {"text", nullptr}, {"error", nullptr}})});
  EXPECT_EQ(host.Call("get_recording_status")["value"], true);
  // Sent without a mode, and while a recording is running: it is refused and must not disturb that
  // recording.
  json again = host.Call("start_recording", json::object());
  EXPECT_EQ(again["error"], "Already recording");
  EXPECT_EQ(host.Call("reset_recording")["value"], nullptr);
  EXPECT_EQ(host.Call("get_recording_status")["value"], false);
  // Still only the "started" event from above: neither the refused start nor the reset adds one.
  EXPECT_EQ(host.Events("recording_event").size(), 1u);
  auto logs = host.LogMessages();
  for (const char* line :
       {"Starting recording (mode: push_to_talk)...", "Active window: Editor (editor)",
        "Recording started successfully", "Already recording, ignoring start request",
        "Recording state reset successfully"}) {
    EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << line;
  }
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(DictationThroughHostTest, TheStandInRecogniserAnswersTheDictation) {
  // 12000 samples at 16000 per second are 0.75 seconds. The same number is expected back from the
  // microphone and from the recogniser's log.
  std::vector<float> tone(12000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
  ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  // The scripted text begins with a space and the expected answer does not, so the test also
  // covers the trimming of the recogniser's output.
  HostProcess host(
      TEST_HOST, dir_ / "data",
      {"--audio-wav", (dir_ / "mic.wav").string(), "--fake-whisper", R"({"text": " Ship it."})"});
  EXPECT_EQ(host.Call("is_whisper_cli_installed")["value"], true);
  json models = host.Call("get_whisper_models")["value"];
  // Both conditions are asserted before models[1] is read, because indexing a shorter array or
  // another kind of value is not allowed.
  ASSERT_TRUE(models.is_array() && models.size() == 6u) << models.dump();
  EXPECT_EQ(models[1]["name"], "Base");
  EXPECT_EQ(models[1]["is_downloaded"], true);

  EXPECT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
  // Stopping earlier would cut the recording at a point that depends on timing; after this wait
  // its length is exactly that of the file.
  ASSERT_EQ(host.WaitForMicrophonePlayed(1), 12000u) << "the microphone plays the 0.75 s file";
  EXPECT_EQ(host.Call("stop_recording")["value"], "Ship it.");
  auto events = host.Events("recording_event");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            json({{"event_type", "completed"}, {"text", "Ship it."}, {"error", nullptr}}));
  std::ifstream log(dir_ / "data" / "whisper" / "fake-whisper.log");
  // With exceptions turned off, a missing or malformed log gives a discarded value, which the
  // is_object() check reports as an ordinary test failure.
  json run = json::parse(log, nullptr, false);
  ASSERT_TRUE(run.is_object());
  ASSERT_TRUE(run["samples"].is_number_integer()) << run.dump();
  EXPECT_EQ(run["samples"], 12000) << "the whole file, played before the stop";
  EXPECT_EQ(host.Close(), 0);
}

// A full data folder (an 8 MB tmpfs, filled up) fails the dictation: the answer and the log say
// its row was not saved, the closing event still carries its words for the page to paste, and
// nothing of it is stored. Mounting needs root; elsewhere the case is skipped.
TEST_F(DictationThroughHostTest, AFullDataFolderFailsTheDictationButKeepsItsWords) {
  const fs::path data = dir_ / "data";
  // The folder has to exist before the mount, as its mount point.
  fs::create_directories(data);
  auto mounted = talvex::process::Run(
      {"mount", "-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", data.string()});
  if (!mounted || !mounted->Succeeded()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: "
                 << (mounted ? mounted->stderr_bytes : mounted.error().text());
  }
  // Declared before the host, so it is destroyed after it: the host has ended before its data
  // folder is unmounted. The mount also goes before the fixture deletes the temporary folder. The
  // -l option detaches it even if something still holds a file open there.
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)talvex::process::Run({"umount", "-l", at.string()}); }
  } unmount{data};
  std::vector<float> tone(12000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
  ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  // The host starts while there is still room, so that its setup succeeds and the shortage hits
  // only the dictation.
  HostProcess host(
      TEST_HOST, data,
      {"--audio-wav", (dir_ / "mic.wav").string(), "--fake-whisper", R"({"text": " Ship it."})"});
  // What the program has not taken yet is filled up.
  std::uint64_t filled = 0;
  {
    std::ofstream filler(data / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    // Flushing each block brings a full disk to light at that block instead of leaving the data in
    // the stream's buffer. The loop ends at the first failed write; 8 MB holds at most 128 blocks
    // of 64 KiB, and less is free because the program's files are there already.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
      filled += block.size();
    }
  }
  EXPECT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
  ASSERT_EQ(host.WaitForMicrophonePlayed(1), 12000u);
  const json answer = host.Call("stop_recording");
  const auto events = host.Events("recording_event");
  ASSERT_FALSE(events.empty());
  std::vector<std::string> logged;
  for (const json& entry : host.Events("backend_log")) logged.push_back(entry.value("message", ""));
  // Space is freed only after the answer, events and log have been collected, and before the rows
  // are read, so that the query itself cannot fail for lack of room.
  fs::remove(data / "filler");
  const json rows = host.Call("get_transcriptions", {{"limit", 10}, {"offset", 0}});
  std::printf("full data folder (%.1f MiB filled): answer %s; rows stored: %zu\n",
              static_cast<double>(filled) / (1 << 20), answer.dump().c_str(),
              rows.value("value", json::array()).size());
  // The default is true, so an answer without "ok" fails the check instead of passing as a
  // refusal. The check of the rows below uses false for the same reason.
  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  const std::string error = answer.value("error", "");
  EXPECT_EQ(error.rfind("Failed to save transcription: ", 0), 0u) << error;
  // The event carries both the recognised words and the same error text as the answer, so the page
  // can paste the words although the row was lost.
  EXPECT_EQ(events.back(), json({{"event_type", "error"}, {"text", "Ship it."}, {"error", error}}));
  EXPECT_NE(std::find(logged.begin(), logged.end(), error), logged.end()) << "the log line";
  ASSERT_EQ(rows.value("ok", false), true) << rows.dump();
  EXPECT_TRUE(rows["value"].empty()) << rows.dump();
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(DictationThroughHostTest, AnUnreadableWavIsRefusedAtStart) {
  std::ofstream(dir_ / "bad.wav") << "not audio";
  HostProcess host(TEST_HOST, dir_ / "data", {"--audio-wav", (dir_ / "bad.wav").string()});
  // The host ends by itself with status 2, which sets a refused option apart from the status 1 of
  // a failed setup.
  EXPECT_EQ(host.Close(), 2);
}

}  // namespace

namespace {

// The entries of `folder` whose names start with "talvex-".
std::vector<std::string> PrivateTempFolders(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("talvex-", 0) == 0) out.push_back(name);
  }
  return out;
}

// Ends, by their ids, the processes running the program at `exe` (a path inside this test's
// folder, so they are the test's own) and waits until they are gone.
// The processes running `exe` now.
std::vector<pid_t> RunsOf(const fs::path& exe) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // In /proc only the entries made of digits alone are processes; this skips the others and
    // keeps std::stoi from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process may end between the listing and this read, or belong to another user. The error
    // code form then returns an empty path, which does not match, instead of throwing. The paths
    // are compared as text and the kernel reports the resolved one, so `exe` must be absolute and
    // free of symbolic links.
    if (fs::read_symlink(entry.path() / "exe", ec) == exe) pids.push_back(std::stoi(name));
  }
  return pids;
}

void EndRunsOf(const fs::path& exe) {
  const std::vector<pid_t> pids = RunsOf(exe);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  // One deadline covers all the processes together. When it passes, the function returns without
  // an error, so a caller that depends on their end has to check for it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (pid_t pid : pids) {
    // Signal 0 delivers nothing and only tests whether the id still exists. A killed process keeps
    // its id until it is reaped, so this can take a moment longer than the kill.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
}

// Sets TMPDIR for the hosts this test starts, and puts the old value back.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const fs::path& dir) {
    // The value is copied, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    // A variable that was not set before is removed again; setting it to an empty string would not
    // restore the old state.
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty if TMPDIR was not set, which differs from a TMPDIR set to an empty string.
  std::optional<std::string> old_;
};

}  // namespace

// A run killed while the recogniser works leaves its private temporary folder with the
// dictation's audio; the next start removes it, and every stored recording still has its file.
TEST_F(DictationThroughHostTest, KilledRunLeavesNothingBehindAfterTheNextStart) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
  ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  // A child process takes over the environment when it is started, so this has to come before the
  // first host. It stays in place until the end of the test, and the second host looks for
  // leftovers in the same folder.
  ScopedTmpDir scoped_tmp(tmp);
  const std::vector<std::string> options = {"--audio-wav", (dir_ / "mic.wav").string(),
                                            "--fake-whisper", R"({"text": " Kept."})"};
  {
    HostProcess host(TEST_HOST, dir_ / "data", options);
    EXPECT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
    ASSERT_TRUE(host.WaitForMicrophonePlayed(1)) << "the microphone plays the 1 s file";
    EXPECT_EQ(host.Call("stop_recording")["value"], "Kept.");

    // The second dictation's recogniser runs until the kill.
    std::ofstream(dir_ / "data" / "whisper" / "fake-whisper.json")
        << R"({"text": " Lost.", "delay_ms": 60000})";
    EXPECT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
    ASSERT_TRUE(host.WaitForMicrophonePlayed(2)) << "the second recording's file";
    // Posted without waiting for the answer: the recogniser now takes 60 seconds, and the kill has
    // to come while it is still working.
    host.Post({{"cmd", "stop_recording"}, {"args", json::object()}});
    // The host's process id is part of the folder name: for process 4321 the prefix is
    // "talvex-4321-".
    const std::string folder_prefix = "talvex-" + std::to_string(host.pid()) + "-";
    bool audio_written = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!audio_written && std::chrono::steady_clock::now() < deadline) {
      for (const auto& name : PrivateTempFolders(tmp)) {
        // The folder exists before the audio is in it, so finding it is not enough; it must also
        // have content.
        if (name.rfind(folder_prefix, 0) == 0 && !fs::is_empty(tmp / name)) audio_written = true;
      }
      if (!audio_written) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(audio_written) << "the recogniser never got its audio";
    // The audio is written before the recogniser starts: a kill before its exec would leave a
    // recogniser that no scan below finds, still running when the next start installs its own.
    const fs::path recogniser = dir_ / "data" / "whisper" / "whisper-cli";
    // The deadline is the one set above, so audio and recogniser together get 20 seconds, well
    // inside the recogniser's 60.
    while (RunsOf(recogniser).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(RunsOf(recogniser).empty()) << "the recogniser never started";
    host.Kill();
  }
  // The recogniser runs in a process group of its own and outlives the host, as after a crash.
  EndRunsOf(dir_ / "data" / "whisper" / "whisper-cli");
  // Confirms that the kill really left a folder behind; otherwise finding none after the next
  // start would prove nothing.
  ASSERT_EQ(PrivateTempFolders(tmp).size(), 1u);

  HostProcess host(TEST_HOST, dir_ / "data", options);
  // Checked before any command is sent, so the clean-up has to be part of the start itself.
  EXPECT_TRUE(PrivateTempFolders(tmp).empty());
  json rows = host.Call("get_transcriptions", {{"limit", 10}, {"offset", 0}})["value"];
  ASSERT_TRUE(rows.is_array()) << rows.dump();
  // Only the finished dictation has a row; the interrupted one was never stored.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["text"], "Kept.");
  json path = host.Call("get_audio_file_path", {{"id", rows[0]["id"]}});
  ASSERT_EQ(path["ok"], true) << path.dump();
  EXPECT_TRUE(fs::exists(path["value"].get<std::string>()));
  // The files are counted on their own, because a recording without a row would not show in the
  // query: one row and one file mean that the killed dictation left no orphan.
  std::size_t recordings = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "data" / "audio"))
    ++recordings;
  EXPECT_EQ(recordings, 1u);
  EXPECT_EQ(host.Close(), 0);
}
