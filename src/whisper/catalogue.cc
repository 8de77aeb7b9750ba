/*
 * Turns a model setting into its file name and path and tells which of those files exist. A lookup
 * goes from the enum value to a table row, then to a path under the data directory, then to a
 * file-system test. The path functions return an error when there is no data directory; the
 * boolean checks report that same case as false.
 */
#include "whisper/catalogue.h"

#include <array>
#include <system_error>

#include "base/paths.h"
#include "base/unicode_text.h"

namespace talvex::whisper {
namespace {

namespace fs = std::filesystem;

// Rows must follow the enum's numeric order, since Entry indexes by value and never compares the
// model column. The size also bounds the download: 75 allows 75 * 3 MiB / 2 = 112.5 MiB in
// ModelDownloadBound.
constexpr std::array<CatalogueEntry, 7> kCatalogue = {{
    {WhisperModel::kAuto, "auto", "Auto", "ggml-small.en.bin", 466},
    {WhisperModel::kTiny, "tiny", "Tiny", "ggml-tiny.en.bin", 75},
    {WhisperModel::kBase, "base", "Base", "ggml-base.en.bin", 142},
    {WhisperModel::kSmall, "small", "Small", "ggml-small.en.bin", 466},
    {WhisperModel::kMedium, "medium", "Medium", "ggml-medium.en.bin", 1533},
    {WhisperModel::kTurbo, "turbo", "Turbo", "ggml-large-v3-turbo.bin", 1600},
    {WhisperModel::kLarge, "large", "Large", "ggml-large-v3.bin", 3100},
}};

constexpr std::array<WhisperModel, 6> kDownloadable = {WhisperModel::kTiny,  WhisperModel::kBase,
                                                       WhisperModel::kSmall, WhisperModel::kMedium,
                                                       WhisperModel::kTurbo, WhisperModel::kLarge};

// A downloadable model left out here would never be picked automatically, even as the only one
// present.
constexpr std::array<WhisperModel, 6> kPreference = {WhisperModel::kBase,   WhisperModel::kSmall,
                                                     WhisperModel::kTiny,   WhisperModel::kTurbo,
                                                     WhisperModel::kMedium, WhisperModel::kLarge};

}  // namespace

const CatalogueEntry& Entry(WhisperModel model) {
  return kCatalogue[static_cast<std::size_t>(model)];
}

std::span<const WhisperModel> DownloadableModels() { return kDownloadable; }

WhisperResult<fs::path> AppDataDir() {
  auto dir = paths::DataDir();
  if (!dir) return IoFail("Could not find data directory");
  return *dir;
}

WhisperResult<fs::path> WhisperCliPath() {
  return AppDataDir().map(
      [](const fs::path& dir) { return dir / kWhisperFolder / kCliProgramName; });
}

WhisperResult<fs::path> ModelFilePath(WhisperModel model) {
  return AppDataDir().map(
      [model](const fs::path& dir) { return dir / kModelsFolder / Entry(model).file_name; });
}

bool PathExists(const fs::path& path) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; it counts as absent.
  return fs::exists(path, ec) && !ec;
}

bool IsWhisperCliInstalled() {
  auto path = WhisperCliPath();
  return path && PathExists(*path);
}

bool ModelFileExists(WhisperModel model) {
  auto path = ModelFilePath(model);
  return path && PathExists(*path);
}

bool HasWhisperModel() {
  bool any = false;
  for (WhisperModel model : kDownloadable) any = ModelFileExists(model) || any;  // tests all six
  return any && IsWhisperCliInstalled();
}

WhisperModel PickAvailableModel() {
  std::array<bool, 7> present{};
  for (WhisperModel model : kDownloadable)
    present[static_cast<std::size_t>(model)] = ModelFileExists(model);
  // With tiny and medium present, base and small are passed over and tiny is returned.
  for (WhisperModel model : kPreference) {
    if (present[static_cast<std::size_t>(model)]) return model;
  }
  // No file backs this answer, so a caller can't take it as proof of a usable model.
  return WhisperModel::kBase;
}

std::optional<WhisperModel> ChosenModel(WhisperModel setting) {
  // Auto is ruled out first because its row names small's file, which may well exist.
  if (setting == WhisperModel::kAuto || !ModelFileExists(setting)) return std::nullopt;
  return setting;
}

std::optional<WhisperModel> ParseModelName(std::string_view name) {
  const std::string lowered = text::FullLowercase(name);
  for (WhisperModel model : kDownloadable) {
    if (lowered == Entry(model).setting_value) return model;
  }
  return std::nullopt;
}

Json WhisperModelsJson() {
  Json list = Json::array();
  for (WhisperModel model : kDownloadable) {
    const auto& entry = Entry(model);
    Json info = Json::object();
    info["name"] = entry.display_name;
    info["filename"] = entry.file_name;
    info["size_mb"] = entry.size_mb;
    // Stays false during a download, which writes to a .tmp name until the final rename.
    info["is_downloaded"] = ModelFileExists(model);
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace talvex::whisper
