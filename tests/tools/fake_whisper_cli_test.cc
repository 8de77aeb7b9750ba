// The stand-in recogniser, run as a child process from a copy named whisper-cli in a temp folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// exit_code is -1 for a child that did not exit by itself, for example one ended by a signal.
struct Outcome {
  int exit_code = -1;
  std::string out;
};

// Runs argv[0] as a path, since execv does not search PATH, and collects its standard output;
// standard error still goes to the test's own.
Outcome RunChild(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // execv takes pointers to non-const characters, hence the cast. They point into argv, which
    // outlives the call, and a null pointer must end the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent's write end must go before the loop, or reading would never reach the end.
  close(pipe_fds[1]);
  Outcome outcome;
  char buffer[4096];
  // Output is drained before waitpid: a child that wrote more than the pipe holds would block and
  // never exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    outcome.out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FakeWhisperCliTest : public ::testing::Test {
 protected:
  // The program, model and recording share one folder, where the tests also put the configuration
  // and find the log.
  void SetUp() override {
    cli_ = dir_ / "whisper-cli";
    fs::copy_file(FAKE_WHISPER_CLI, cli_);
    fs::permissions(cli_, fs::perms::owner_all);
    model_ = dir_ / "ggml-base.bin";
    std::ofstream(model_) << "model";
    wav_ = dir_ / "recording.wav";
    SF_INFO info{.frames = 0,
                 .samplerate = 16000,
                 .channels = 1,
                 .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(wav_.c_str(), SFM_WRITE, &info);
    // 8000 samples at 16000 Hz are half a second of sound; the log must report this same count.
    std::vector<short> samples(8000, 100);
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }
  std::vector<std::string> RealCommandLine() const {
    return {cli_.string(),     "-m",  model_.string(), "-f", wav_.string(), "-l", "en",   "-t", "4",
            "--no-timestamps", "-np", "-bo",           "5",  "-bs",         "5",  "-otxt"};
  }

  talvex::testing::TempDir dir_{"fake-whisper"};
  fs::path cli_, model_, wav_;
};

// The leading space of the text is kept and a line break is added, both on standard output and in
// the file, whose name is the recording's full name plus ".txt".
TEST_F(FakeWhisperCliTest, WritesTheTextFileAndStdoutAndLogsItsCall) {
  std::ofstream(dir_ / "fake-whisper.json") << R"({"text": " Ship the build."})";
  Outcome outcome = RunChild(RealCommandLine());
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, " Ship the build.\n");
  EXPECT_EQ(Slurp(dir_ / "recording.wav.txt"), " Ship the build.\n");
  // The whole log parses as one JSON value only because there was a single call; each call adds a
  // line.
  nlohmann::json line = nlohmann::json::parse(Slurp(dir_ / "fake-whisper.log"));
  EXPECT_EQ(line["argv"], nlohmann::json(RealCommandLine()));
  EXPECT_EQ(line["samples"], 8000);
}

// The configured standard output replaces the text and gets no line break, and "write_txt": false
// wins over the -otxt of the command line.
TEST_F(FakeWhisperCliTest, FollowsTheConfiguredOutcome) {
  std::ofstream(dir_ / "fake-whisper.json")
      << R"({"text": "unused", "exit": 3, "stdout": "raw out", "write_txt": false, "delay_ms": 10})";
  Outcome outcome = RunChild(RealCommandLine());
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.out, "raw out");
  EXPECT_FALSE(fs::exists(dir_ / "recording.wav.txt"));
}

// No configuration is written, so the exit codes are the program's own: 1 for an unknown option, 2
// for a missing recording, 3 for a missing model.
TEST_F(FakeWhisperCliTest, FailsOnBadInputAndStillLogsTheCall) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
  };
  std::vector<Case> cases = {
      {{cli_.string(), "-f", wav_.string(), "--bogus"}, 1},
      {{cli_.string(), "-m", model_.string(), "-f", (dir_ / "missing.wav").string(), "-otxt"}, 2},
      {{cli_.string(), "-m", (dir_ / "missing.bin").string(), "-f", wav_.string(), "-otxt"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(RunChild(c.argv).exit_code, c.exit_code) << c.argv.back();
  std::ifstream log(dir_ / "fake-whisper.log");
  int lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, 3);
  EXPECT_FALSE(fs::exists(dir_ / "recording.wav.txt"));
}

}  // namespace
