// The real recogniser through the test host: whisper.cpp's whisper-cli, installed from this
// build's release archive over loopback HTTP, transcribing the fake microphone's recording with
// a generated model whose decoder always says the same sentence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/recording_wav.h"
#include "host_process.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using talvex::testing::HostProcess;
using talvex::testing::LoopbackServer;

constexpr char kReleasePath[] = "/storage/v1/object/public/releases/" RECOGNISER_RELEASE_PATH;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RecogniserThroughHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = ReadFile(RECOGNISER_ARCHIVE);
    ASSERT_FALSE(archive_.empty()) << RECOGNISER_ARCHIVE;
    server_.server().Get(kReleasePath, [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(archive_, "application/zip");
    });
    ASSERT_NE(server_.Start(), 0);
    std::ofstream(dir_ / "config.json")
        << json{{"whisperReleaseUrl", server_.Url(kReleasePath)}}.dump();

    // Two seconds of a tone: the recogniser skips anything under one second.
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05));
    ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  }
  void TearDown() override { server_.Stop(); }

  fs::path Data() const { return dir_ / "data"; }
  std::vector<std::string> HostArgs() const {
    return {"--config", (dir_ / "config.json").string(), "--audio-wav",
            (dir_ / "mic.wav").string()};
  }
  // The generated model as the catalogue's Tiny model.
  void PlaceModel() const {
    fs::create_directories(Data() / "models");
    fs::copy_file(TEST_MODEL, Data() / "models" / "ggml-tiny.en.bin",
                  fs::copy_options::overwrite_existing);
  }
  // The first dictation of `host`, of the whole microphone file; answers stop_recording's answer.
  json Dictate(HostProcess& host) {
    EXPECT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
    EXPECT_TRUE(host.WaitForMicrophonePlayed(1)) << "the microphone plays its file";
    // The real recogniser on every processor is slow on a machine busy with other work.
    return host.Call("stop_recording", json::object(), 180s);
  }

  talvex::testing::TempDir temp_{"talvex-host-recogniser"};
  fs::path dir_ = temp_.path();
  std::string archive_;
  LoopbackServer server_;
  int requests_ = 0;
};

TEST_F(RecogniserThroughHostTest, DownloadsTheArchiveAndDictatesWithTheRealProgram) {
  HostProcess host(TEST_HOST, Data(), HostArgs());
  EXPECT_EQ(host.Call("is_whisper_cli_installed")["value"], false);
  json downloaded = host.Call("download_whisper_cli");
  ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
  EXPECT_EQ(requests_, 1);
  auto events = host.Events("whisper_cli_download");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"status", "started"}, {"progress", 0}}));
  EXPECT_EQ(events.back(), json({{"status", "completed"}, {"progress", 100}}));
  EXPECT_EQ(events[events.size() - 2]["downloaded"], archive_.size());

  // The program is the one in the archive, executable; nothing else of the archive stays.
  const fs::path program = Data() / "whisper" / "whisper-cli";
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(host.Call("is_whisper_cli_installed")["value"], true);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Data() / "whisper"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"whisper-cli"});

  PlaceModel();
  EXPECT_EQ(host.Call("has_whisper_model")["value"], true);
  EXPECT_EQ(host.Call("get_current_whisper_model")["value"], "Tiny");
  json answer = Dictate(host);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], TEST_MODEL_TEXT);
  EXPECT_EQ(host.Events("recording_event").back(),
            json({{"event_type", "completed"}, {"text", TEST_MODEL_TEXT}, {"error", nullptr}}));

  json rows = host.Call("get_transcriptions", {{"limit", 10}, {"offset", 0}})["value"];
  ASSERT_TRUE(rows.is_array() && rows.size() == 1u) << rows.dump();
  EXPECT_EQ(rows[0]["text"], TEST_MODEL_TEXT);
  EXPECT_EQ(rows[0]["model_used"], "Tiny");
  EXPECT_GE(rows[0]["audio_duration_ms"].get<int>(), 1000);
  json audio = host.Call("get_audio_file_path", {{"id", rows[0]["id"]}});
  ASSERT_EQ(audio["ok"], true) << audio.dump();
  EXPECT_TRUE(fs::is_regular_file(audio["value"].get<std::string>()));

  // Installed once: a second download asks nothing.
  EXPECT_EQ(host.Call("download_whisper_cli")["ok"], true);
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(host.Close(), 0);
}

// whisper-cli reports an unknown argument or an unreadable WAV file only by an "error:" line,
// and exits 0 all the same. A wrapper in the program's place hands the real program either.
TEST_F(RecogniserThroughHostTest, ErrorLinesOfAProgramThatExitsZeroAreFailures) {
  const fs::path real = dir_ / "real-whisper-cli";
  fs::copy_file(RECOGNISER_PROGRAM, real);
  struct Case {
    const char* name;
    std::string script;
    std::string error_line;
  } cases[] = {
      {"unknown argument", "exec '" + real.string() + "' \"$@\" --no-such-option\n",
       "error: unknown argument: --no-such-option"},
      {"unreadable WAV",
       "bad=\"$(dirname \"$0\")/bad.wav\"; printf 'RIFF' > \"$bad\"\n"
       "args=(); prev=; for a in \"$@\"; do [ \"$prev\" = -f ] && a=$bad; args+=(\"$a\"); prev=$a; "
       "done\n"
       "exec '" +
           real.string() + "' \"${args[@]}\"\n",
       "error: failed to read audio file"},
  };
  PlaceModel();
  for (const auto& c : cases) {
    fs::create_directories(Data() / "whisper");
    const fs::path program = Data() / "whisper" / "whisper-cli";
    std::ofstream(program) << "#!/bin/bash\n" << c.script;
    fs::permissions(program, fs::perms::owner_all);
    HostProcess host(TEST_HOST, Data(), HostArgs());
    json answer = Dictate(host);
    ASSERT_EQ(answer["ok"], false) << c.name << ": " << answer.dump();
    const std::string error = answer["error"].get<std::string>();
    // "Transcription failed: " twice: the pipeline's own words around the error's text form.
    EXPECT_EQ(error.rfind("Transcription failed: Transcription failed: Whisper CLI failed: ", 0),
              0u)
        << c.name << ": " << error;
    EXPECT_NE(error.find(c.error_line), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(host.Events("recording_event").back()["event_type"], "error") << c.name;
    EXPECT_EQ(host.Call("get_transcriptions", {{"limit", 10}, {"offset", 0}})["value"],
              json::array())
        << c.name;
    EXPECT_EQ(host.Close(), 0);
  }
}

}  // namespace
