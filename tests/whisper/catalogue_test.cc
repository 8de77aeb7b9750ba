/*
 * Checks what the model list, the recogniser lookup and the automatic choice answer for a given
 * state of the disk. The fixture tests first put a fake recogniser or model files under the data
 * directory, then ask, so the answers depend on what was created before the call. The two plain
 * tests need no files: they cover the parsing of model names and the wording of errors.
 */
#include "whisper/catalogue.h"

#include <cstdlib>

#include "whisper_fixture.h"

namespace talvex::whisper {
namespace {

using testing::DataDirTest;
namespace fs = std::filesystem;
using M = WhisperModel;

class CatalogueTest : public DataDirTest {};

// With no model on disk the choice still falls back to base, so a result from PickAvailableModel
// is no proof that a file exists.
TEST_F(CatalogueTest, NothingDownloaded) {
  InstallFakeCli();
  const Json list = WhisperModelsJson();
  ASSERT_EQ(list.size(), 6u);
  const char* names[] = {"Tiny", "Base", "Small", "Medium", "Turbo", "Large"};
  const unsigned sizes[] = {75, 142, 466, 1533, 1600, 3100};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i]["name"], names[i]);
    EXPECT_EQ(list[i]["size_mb"], sizes[i]);
    EXPECT_EQ(list[i]["is_downloaded"], false);
  }
  // Comparing the dumped text also fixes the order of the keys, which the field checks above would
  // not notice.
  EXPECT_EQ(list[1].dump(),
            R"({"name":"Base","filename":"ggml-base.en.bin","size_mb":142,"is_downloaded":false})");
  EXPECT_TRUE(IsWhisperCliInstalled());
  EXPECT_FALSE(HasWhisperModel());
  EXPECT_EQ(PickAvailableModel(), M::kBase);
}

// The cases pin the preference order where several models are present: small before tiny, turbo
// before medium, and base before the other five.
TEST_F(CatalogueTest, ChoiceByAvailability) {
  struct Case {
    std::vector<M> present;
    M chosen;
  } cases[] = {
      {{M::kLarge}, M::kLarge},
      {{M::kTiny, M::kSmall}, M::kSmall},
      {{M::kTurbo, M::kMedium}, M::kTurbo},
      {{M::kTiny, M::kBase, M::kSmall, M::kMedium, M::kTurbo, M::kLarge}, M::kBase},
      {{M::kTiny}, M::kTiny},
  };
  for (const auto& c : cases) {
    // Without this, the large model of the first case would still be present in the second.
    fs::remove_all(ModelsDir());
    for (M m : c.present) AddModel(m);
    EXPECT_EQ(PickAvailableModel(), c.chosen) << Entry(c.chosen).display_name;
  }
}

// HasWhisperModel needs the recogniser as well as a model, while is_downloaded looks at the model
// file alone.
TEST_F(CatalogueTest, ModelsWithoutRecogniser) {
  AddModel(M::kBase);
  EXPECT_FALSE(IsWhisperCliInstalled());
  EXPECT_FALSE(HasWhisperModel());
  EXPECT_EQ(WhisperModelsJson()[1]["is_downloaded"], true);
  InstallFakeCli();
  EXPECT_TRUE(HasWhisperModel());
}

TEST_F(CatalogueTest, FolderCountsButTemporaryFileDoesNot) {
  fs::create_directories(ModelsDir() / "ggml-medium.en.bin");
  std::ofstream(ModelsDir() / "ggml-base.en.tmp") << "partial";
  EXPECT_TRUE(ModelFileExists(M::kMedium));
  EXPECT_FALSE(ModelFileExists(M::kBase));
  EXPECT_EQ(PickAvailableModel(), M::kMedium);
}

TEST_F(CatalogueTest, Paths) {
  EXPECT_EQ(*WhisperCliPath(), root() / "whisper" / "whisper-cli");
  EXPECT_EQ(*ModelFilePath(M::kTurbo), root() / "models" / "ggml-large-v3-turbo.bin");
  // kAuto has a path of its own, that of the small model, although the automatic choice falls back
  // to base.
  EXPECT_EQ(*ModelFilePath(M::kAuto), root() / "models" / "ggml-small.en.bin");
}

TEST_F(CatalogueTest, NoDataDirectory) {
  paths::SetDataDirOverride(std::nullopt);
  const char* home = std::getenv("HOME");
  // Copied because unsetenv may invalidate the pointer from getenv; afterwards the pointers are
  // only tested for null.
  const std::string saved_home = home ? home : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = xdg ? xdg : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(AppDataDir().error().Text(), "IO error: Could not find data directory");
  EXPECT_EQ(ModelFilePath(M::kBase).error().kind, WhisperErrorKind::kIo);
  EXPECT_FALSE(IsWhisperCliInstalled());
  EXPECT_FALSE(HasWhisperModel());
  EXPECT_EQ(PickAvailableModel(), M::kBase);
  for (const auto& info : WhisperModelsJson()) EXPECT_EQ(info["is_downloaded"], false);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
  if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

// Letter case is ignored but nothing is trimmed, and "auto" is not accepted as a name.
TEST(ParseModelNameTest, AcceptsTheSixNamesInAnyLetterCase) {
  struct Case {
    std::string name;
    std::optional<M> model;
  } cases[] = {
      {"base", M::kBase},
      {"BASE", M::kBase},
      {"Medium", M::kMedium},
      {"tiny", M::kTiny},
      {"TuRbO", M::kTurbo},
      {"large", M::kLarge},
      {"small", M::kSmall},
      {"auto", std::nullopt},
      {"AUTO", std::nullopt},
      {" base", std::nullopt},
      {"base ", std::nullopt},
      {"", std::nullopt},
      {"ggml-base.en.bin", std::nullopt},
      {"Base\n", std::nullopt},
      {"b\xC3\xA1se", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseModelName(c.name), c.model) << "'" << c.name << "'";
}

TEST(WhisperErrorTest, TextForms) {
  EXPECT_EQ((WhisperError{WhisperErrorKind::kModelNotFound, "x"}.Text()), "Model not found: x");
  EXPECT_EQ((WhisperError{WhisperErrorKind::kCliNotFound, "x"}.Text()), "CLI not found: x");
  EXPECT_EQ((WhisperError{WhisperErrorKind::kTranscriptionFailed, "x"}.Text()),
            "Transcription failed: x");
  EXPECT_EQ((WhisperError{WhisperErrorKind::kDownloadFailed, "x"}.Text()), "Download failed: x");
  EXPECT_EQ((WhisperError{WhisperErrorKind::kIo, "x"}.Text()), "IO error: x");
}

}  // namespace
}  // namespace talvex::whisper
