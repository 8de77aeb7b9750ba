/*
 * Runs WhisperEngine against programs planted in a private data directory and checks creation, the
 * command line it builds, how it picks the transcript or error text, and which temporary files
 * remain. Most tests install a program and a model, create the engine, set the program's
 * behaviour, call Transcribe, then inspect the result and the disk. The WAV file is named after
 * the process ID, so tests in one process can meet at the same path, and a text file left beside
 * it could become a later run's transcript.
 */
#include "whisper/whisper_engine.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "whisper_fixture.h"

namespace talvex::whisper {
namespace {

using testing::DataDirTest;
namespace fs = std::filesystem;

class WhisperEngineTest : public DataDirTest {
 protected:
  // Program and model must both be in place before Create, which looks for them. The check is an
  // EXPECT because the ASSERT macros return void and cannot be used in a function that returns a
  // value.
  WhisperEngine MakeEngine() {
    InstallFakeCli();
    AddModel(WhisperModel::kBase);
    auto engine = WhisperEngine::Create(WhisperModel::kBase);
    EXPECT_TRUE(engine.has_value()) << (engine ? "" : engine.error().Text());
    return *engine;
  }
  // 16000 samples at the 16000 Hz passed to Transcribe make exactly one second of audio.
  std::vector<float> Second() const { return std::vector<float>(16000, 0.1f); }
};

// Adds one requirement at a time. With neither file there the error names the program, so that
// check comes before the one for the model.
TEST_F(WhisperEngineTest, CreationNeedsProgramAndModel) {
  auto no_cli = WhisperEngine::Create(WhisperModel::kBase);
  ASSERT_FALSE(no_cli.has_value());
  EXPECT_EQ(no_cli.error().Text(), "CLI not found: Whisper CLI not found at " + CliPath().string() +
                                       ". Please download it first.");
  InstallFakeCli();
  auto no_model = WhisperEngine::Create(WhisperModel::kTiny);
  ASSERT_FALSE(no_model.has_value());
  EXPECT_EQ(no_model.error().Text(), "Model not found: Model file not found: " +
                                         (ModelsDir() / "ggml-tiny.en.bin").string() +
                                         ". Please download the model first.");
  AddModel(WhisperModel::kTiny);
  auto engine = WhisperEngine::Create(WhisperModel::kTiny);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->cli_path(), CliPath());
  EXPECT_EQ(engine->model_path(), ModelsDir() / "ggml-tiny.en.bin");
}

TEST_F(WhisperEngineTest, RunsTheProgramWithTheExactArgumentsInAPrivateFolder) {
  WhisperEngine engine = MakeEngine();
  ASSERT_TRUE(engine.Transcribe(std::vector<float>(32000, 0.2f), 16000).has_value());
  // 48000 samples at 48 kHz are one second, so the log must show 16000 samples after resampling;
  // the first run is already at 16 kHz and keeps its 32000.
  ASSERT_TRUE(engine.Transcribe(std::vector<float>(48000, 0.2f), 48000).has_value());
  const auto runs = FakeRuns();
  ASSERT_EQ(runs.size(), 2u);
  // Asking for the path after the runs must give the one they used, since it is compared with the
  // logged arguments below.
  const fs::path wav = *WhisperEngine::TempWavPath();
  EXPECT_EQ(wav.filename(), "talvex_audio_" + std::to_string(::getpid()) + ".wav");
  // rfind with start position 0 can only match at the beginning, so a result of 0 means the folder
  // name has this prefix.
  EXPECT_EQ(
      wav.parent_path().filename().string().rfind("talvex-" + std::to_string(::getpid()) + "-", 0),
      0u);
  // The logged list starts with the program's own path, so the 15 recogniser arguments sit at
  // indexes 1 to 15 and the total is 16.
  std::vector<std::string> expected = {CliPath().string()};
  for (auto& arg : RecogniserArguments(ModelsDir() / "ggml-base.en.bin", wav,
                                       static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)))) {
    expected.push_back(arg);
  }
  EXPECT_EQ(runs[0]["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(expected.size(), 16u);
  EXPECT_EQ(expected[5], "-l");
  EXPECT_EQ(expected[15], "-otxt");
  EXPECT_EQ(runs[0]["samples"], 32000);
  EXPECT_EQ(runs[1]["samples"], 16000);  // resampled from 48 kHz

  struct stat info {};
  ASSERT_EQ(::stat(wav.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  // Neither the WAV file nor the program's own text file stays behind.
  EXPECT_TRUE(fs::is_empty(wav.parent_path()));
}

TEST_F(WhisperEngineTest, OutputHandling) {
  WhisperEngine engine = MakeEngine();
  struct Case {
    const char* name;
    Json config;
    bool ok;
    std::string text;  // the result, or the error's text form
  } cases[] = {
      {"standard output, trimmed", {{"text", "  Hello world.\n"}}, true, "Hello world."},
      {"white space beyond ASCII", {{"text", "\xE3\x80\x80hi\xC2\xA0\n"}}, true, "hi"},
      {"nothing at all", {{"stdout", ""}, {"write_txt", false}}, true, ""},
      {"exit code without output",
       {{"exit", 3}, {"stdout", ""}, {"write_txt", false}},
       false,
       "Transcription failed: Whisper CLI failed: exit code Some(3)"},
      {"standard error kept whole",
       {{"exit", 1}, {"stdout", "ignored"}, {"stderr", "boom\n"}},
       false,
       "Transcription failed: Whisper CLI failed: boom\n"},
      {"standard output when standard error is empty",
       {{"exit", 1}, {"stdout", " partial "}},
       false,
       "Transcription failed: Whisper CLI failed:  partial "},
      {"error line with exit 0",
       {{"stdout", ""},
        {"write_txt", false},
        {"stderr", "usage...\nerror: unknown argument: -x\n"}},
       false,
       "Transcription failed: Whisper CLI failed: usage...\nerror: unknown argument: -x\n"},
      {"error line beside a result",
       {{"text", "words"}, {"stderr", "error: something minor\n"}},
       true,
       "words"},
  };
  // Each pass rewrites the whole settings file, so nothing set for one case carries over to the
  // next.
  for (const auto& c : cases) {
    ConfigureFake(c.config);
    auto result = engine.Transcribe(Second(), 16000);
    ASSERT_EQ(result.has_value(), c.ok)
        << c.name << ": " << (result ? *result : result.error().Text());
    EXPECT_EQ(result ? *result : result.error().Text(), c.text) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().kind, WhisperErrorKind::kTranscriptionFailed);
    }
  }
}

// The derived path swaps the extension, turning talvex_audio_7.wav into talvex_audio_7.txt. The
// test plants that file itself before each run to see when it wins over standard output.
TEST_F(WhisperEngineTest, TextFileAtTheDerivedPath) {
  WhisperEngine engine = MakeEngine();
  fs::path text_file = *WhisperEngine::TempWavPath();
  text_file.replace_extension("txt");

  ConfigureFake({{"stdout", ""}, {"write_txt", false}});
  std::ofstream(text_file) << "\n  from the file \n";
  auto result = engine.Transcribe(Second(), 16000);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "from the file");
  EXPECT_FALSE(fs::exists(text_file));

  ConfigureFake({{"stdout", " from stdout "}, {"write_txt", false}});
  // A file holding only white space trims to nothing, so the result falls back to standard output;
  // the file is still removed.
  std::ofstream(text_file) << " \n\t ";
  result = engine.Transcribe(Second(), 16000);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "from stdout");
  EXPECT_FALSE(fs::exists(text_file));

  // The derived file comes first, also when the real program's own file is there beside it.
  ConfigureFake({{"text", " from the program "}});
  std::ofstream(text_file) << "derived";
  result = engine.Transcribe(Second(), 16000);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "derived");
  EXPECT_TRUE(fs::is_empty(text_file.parent_path()));

  // A file that is not UTF-8 text counts as empty: standard output is the result.
  ConfigureFake({{"stdout", " from stdout "}, {"write_txt", false}});
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and no continuation byte, which
  // makes the content invalid.
  std::ofstream(text_file) << "bad \xC3\x28 bytes";
  result = engine.Transcribe(Second(), 16000);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "from stdout");
  EXPECT_FALSE(fs::exists(text_file));

  // After a failed run the file is neither read nor removed.
  ConfigureFake({{"exit", 2}});
  std::ofstream(text_file) << "stale";
  EXPECT_FALSE(engine.Transcribe(Second(), 16000).has_value());
  EXPECT_TRUE(fs::exists(text_file));
  // The engine left this file in place, so the test deletes it; otherwise a later successful run
  // with the same path could return "stale".
  fs::remove(text_file);
}

// The real program's own text file holds one line per 30 s segment; its standard output holds
// them on one line, and that is the text. The file is removed, also after a failed run.
TEST_F(WhisperEngineTest, LongDictationIsOneLineAndTheProgramsTextFileIsRemoved) {
  WhisperEngine engine = MakeEngine();
  fs::path program_file = *WhisperEngine::TempWavPath();
  // Appending keeps the old extension, giving talvex_audio_7.wav.txt, a different file from the
  // derived talvex_audio_7.txt.
  program_file += ".txt";
  struct Case {
    const char* name;
    Json config;
    std::string text;
  } cases[] = {
      {"two segments",
       {{"segments", {" The quick brown fox jumps over the lazy dog.", " The quick brown fox."}}},
       "The quick brown fox jumps over the lazy dog. The quick brown fox."},
      {"the file alone is not the text", {{"segments", {" one.", " two."}}, {"stdout", ""}}, ""},
  };
  for (const auto& c : cases) {
    ConfigureFake(c.config);
    auto result = engine.Transcribe(Second(), 16000);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_EQ(*result, c.text) << c.name;
    EXPECT_FALSE(fs::exists(program_file)) << c.name;
  }
  ConfigureFake({{"segments", {" one.", " two."}}, {"exit", 1}});
  EXPECT_FALSE(engine.Transcribe(Second(), 16000).has_value());
  EXPECT_FALSE(fs::exists(program_file));
}

// Only this user's private folders whose process has ended are removed, by their name's form.
TEST_F(WhisperEngineTest, StaleTempFoldersOfEndedProcessesAreRemoved) {
  const fs::path tmp = root() / "tmp";
  fs::create_directories(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const pid_t ended = ::fork();
  // The child leaves through _exit so that it runs no further tests and no exit handlers. Waiting
  // for it then reaps it; until that happens its process ID would still exist.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  auto name = [](pid_t pid, const std::string& tail) {
    return "talvex-" + std::to_string(pid) + "-" + tail;
  };
  fs::create_directories(root() / "target");
  // Only the first case meets every condition. Each other one breaks a single condition: a process
  // still running (this one and its parent), a five-character tail instead of six, no process ID
  // in the name, a symbolic link, or a plain file.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  } cases[] = {
      {name(ended, "Ab12Cd"),
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "talvex_audio_1.wav") << "RIFF";
       },
       true},
      {name(::getpid(), "Xy34Zw"), [](const fs::path& p) { fs::create_directory(p); }, false},
      {name(::getppid(), "Qq11Ww"), [](const fs::path& p) { fs::create_directory(p); }, false},
      {name(ended, "short"), [](const fs::path& p) { fs::create_directory(p); }, false},
      {"talvex-db-Ab12Cd", [](const fs::path& p) { fs::create_directory(p); }, false},
      {name(ended, "Lnk123"),
       [&](const fs::path& p) { fs::create_directory_symlink(root() / "target", p); }, false},
      {name(ended, "File12"), [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
  };
  for (const auto& c : cases) c.make(tmp / c.name);
  WhisperEngine::RemoveStaleTempFolders();
  // The environment is restored before the checks, and a variable that was unset becomes unset
  // again rather than empty.
  if (old_tmpdir) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  for (const auto& c : cases) {
    // symlink_status looks at the link itself, so the link case tests whether the link survived,
    // not its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / c.name)), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(root() / "target"));
}

// One engine serves all four situations: the program at its fixed path is swapped between calls,
// and each Transcribe runs whatever is there at that moment.
TEST_F(WhisperEngineTest, ProgramThatCrashesWritesGarbageOrCannotStart) {
  AddModel(WhisperModel::kBase);
  // The shell's printf turns \377 into the byte 0xFF, which never occurs in UTF-8. It comes back
  // as U+FFFD, encoded EF BF BD, and the outer spaces are trimmed.
  InstallScriptCli("printf ' ok\\377 '");
  auto engine = WhisperEngine::Create(WhisperModel::kBase);
  ASSERT_TRUE(engine.has_value());
  auto garbage = engine->Transcribe(Second(), 16000);
  ASSERT_TRUE(garbage.has_value());
  EXPECT_EQ(*garbage, "ok\xEF\xBF\xBD");

  InstallScriptCli("echo dying >&2; kill -SEGV $$");
  auto crashed = engine->Transcribe(Second(), 16000);
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(crashed.error().Text(), "Transcription failed: Whisper CLI failed: dying\n");

  // A process ended by a signal has no exit code, and with both outputs empty the message falls
  // back to "exit code None".
  InstallScriptCli("kill -KILL $$");
  crashed = engine->Transcribe(Second(), 16000);
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(crashed.error().Text(), "Transcription failed: Whisper CLI failed: exit code None");

  // Without the execute bit the file still exists but cannot be started, so the failure is an IO
  // error, not a failed transcription.
  fs::permissions(CliPath(), fs::perms::owner_read | fs::perms::owner_write);
  auto not_started = engine->Transcribe(Second(), 16000);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().Text(), "IO error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace talvex::whisper
