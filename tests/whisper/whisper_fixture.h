// A private data directory for one test, with helpers to install the stand-in recogniser and
// model files the way the downloads leave them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/paths.h"
#include "support/temp_dir.h"
#include "whisper/catalogue.h"

namespace talvex::whisper::testing {

namespace fs = std::filesystem;

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { paths::SetDataDirOverride(root_.path()); }
  void TearDown() override { paths::SetDataDirOverride(std::nullopt); }

  const fs::path& root() const { return root_.path(); }
  fs::path WhisperDir() const { return root_ / "whisper"; }
  fs::path ModelsDir() const { return root_ / "models"; }
  fs::path CliPath() const { return WhisperDir() / "whisper-cli"; }

  // Copies the stand-in recogniser to whisper/whisper-cli.
  void InstallFakeCli() {
    fs::create_directories(WhisperDir());
    fs::copy_file(FAKE_WHISPER_CLI, CliPath(), fs::copy_options::overwrite_existing);
  }
  // A shell script as whisper/whisper-cli, for behaviour the stand-in does not offer.
  void InstallScriptCli(const std::string& body) {
    fs::create_directories(WhisperDir());
    std::ofstream(CliPath()) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(CliPath(), fs::perms::owner_all);
  }
  // fake-whisper.json beside the stand-in.
  void ConfigureFake(const Json& config) {
    std::ofstream(WhisperDir() / "fake-whisper.json") << config.dump();
  }
  // The argument lists the stand-in has logged, one per run.
  std::vector<Json> FakeRuns() const {
    std::vector<Json> runs;
    std::ifstream in(WhisperDir() / "fake-whisper.log");
    for (std::string line; std::getline(in, line);) runs.push_back(Json::parse(line));
    return runs;
  }
  void AddModel(WhisperModel model, const std::string& content = "model") {
    fs::create_directories(ModelsDir());
    std::ofstream(ModelsDir() / std::string(Entry(model).file_name)) << content;
  }

 private:
  talvex::testing::TempDir root_{"talvex-whisper"};
};

}  // namespace talvex::whisper::testing
