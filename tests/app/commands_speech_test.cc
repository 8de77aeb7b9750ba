/*
 * Runs the speech model commands against a temporary data folder and, for downloads, a loopback
 * HTTP server. The fixture points the data directory override at the folder and passes the event
 * sink and download sources to the commands through the handle. A test puts files on disk or a
 * route on the server, calls Run, then checks the answer, the recorded events and the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "commands/command_table.h"
#include "run_bound.h"
#include "support/loopback_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "whisper/downloads.h"

namespace talvex::commands {
namespace {

namespace fs = std::filesystem;

class SpeechCommandsTest : public ::testing::Test {
 protected:
  SpeechCommandsTest() : registry_(BuildCommandRegistry()) {
    handle_.events = &events_;
    // The handle holds a pointer, so a test may still change sources_ later, as the download test
    // does with the base URL.
    handle_.downloads = &sources_;
    paths::SetDataDirOverride(root_.path());
  }
  // The override is cleared in the destructor body, which runs before root_ is destroyed, so the
  // data directory never outlives its folder.
  ~SpeechCommandsTest() override { paths::SetDataDirOverride(std::nullopt); }

  Result<Json> Run(std::string_view name, std::vector<ArgValue> values = {}) {
    return testing::RunBound(registry_, name, std::move(values), state_, handle_);
  }

  CommandRegistry registry_;
  testing::RecordingEventSink events_;
  whisper::DownloadSources sources_;
  runtime::AppState state_;
  runtime::AppHandle handle_;
  talvex::testing::TempDir root_{"talvex-speech"};
};

TEST_F(SpeechCommandsTest, ReadOnlyCommandsLookAtTheDataDirectory) {
  EXPECT_EQ(Run("get_whisper_models")->size(), 6u);
  EXPECT_EQ(*Run("has_whisper_model"), false);
  EXPECT_EQ(*Run("is_whisper_cli_installed"), false);
  EXPECT_EQ(*Run("get_current_whisper_model"), "Base");
  fs::create_directories(root_ / "models");
  // One byte is enough to count as a downloaded model here: the current model moves from Base to
  // Large, and the sixth list entry reads as downloaded.
  std::ofstream(root_ / "models" / "ggml-large-v3.bin") << "m";
  fs::create_directories(root_ / "whisper");
  std::ofstream(root_ / "whisper" / "whisper-cli") << "p";
  EXPECT_EQ(*Run("get_current_whisper_model"), "Large");
  EXPECT_EQ(*Run("has_whisper_model"), true);
  EXPECT_EQ(*Run("is_whisper_cli_installed"), true);
  EXPECT_EQ((*Run("get_whisper_models"))[5]["is_downloaded"], true);
}

TEST_F(SpeechCommandsTest, DownloadAndDeleteAModel) {
  talvex::testing::LoopbackServer server;
  server.server().Get("/resolve/main/ggml-tiny.en.bin",
                      [](const httplib::Request&, httplib::Response& res) {
                        res.set_content("tiny model", "application/octet-stream");
                      });
  ASSERT_GT(server.Start(), 0);
  // The URL is asked for only after Start has succeeded.
  sources_.model_base_url = server.Url("/resolve/main/");
  EXPECT_EQ(Run("download_whisper_model", {std::string("Tiny")}), Json(nullptr));
  EXPECT_EQ(events_.Payloads("whisper_download").back()["status"], "completed");
  EXPECT_EQ(*Run("get_current_whisper_model"), "Tiny");

  // Stands for an engine loaded from the model about to be deleted; the deletion must empty this
  // slot as well as remove the file.
  state_.whisper.Lock()->emplace(root_ / "whisper" / "whisper-cli",
                                 root_ / "models" / "ggml-tiny.en.bin");
  EXPECT_EQ(Run("delete_whisper_model", {std::string("tiny")}), Json(nullptr));
  EXPECT_FALSE(state_.whisper.Lock()->has_value());
  EXPECT_FALSE(fs::exists(root_ / "models" / "ggml-tiny.en.bin"));
  EXPECT_EQ(Run("delete_whisper_model", {std::string("nope")}).error().text(),
            "Unknown model: nope");
}

}  // namespace
}  // namespace talvex::commands
