// The speech engine's file layout and model catalogue, the presence checks and the automatic
// choice of a model. Everything here looks at the file system afresh on each call and caches
// nothing; any thread, also while a download runs.
//
// Layout under the data directory: whisper/whisper-cli (the recogniser program and its
// libraries), models/<model file> (one file per downloaded model).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"
#include "settings/settings.h"
#include "whisper/whisper_error.h"

namespace talvex::whisper {

// The catalogue index is the whisper_model setting itself, in its order.
using WhisperModel = settings::WhisperModel;

inline constexpr std::string_view kWhisperFolder = "whisper";
inline constexpr std::string_view kModelsFolder = "models";
inline constexpr std::string_view kCliProgramName = "whisper-cli";

struct CatalogueEntry {
  WhisperModel model;
  std::string_view setting_value;  // "tiny": what the front end sends as a model name
  std::string_view display_name;   // "Tiny" ... "Large"; what logs, events and answers show
  std::string_view file_name;      // "ggml-base.en.bin"
  std::uint32_t size_mb;
};

// The row of `model` (auto repeats small's file and size).
const CatalogueEntry& Entry(WhisperModel model);

// tiny, base, small, medium, turbo, large: the downloadable models in catalogue order.
std::span<const WhisperModel> DownloadableModels();

// The data directory; an Io error "Could not find data directory" when there is none.
WhisperResult<std::filesystem::path> AppDataDir();
WhisperResult<std::filesystem::path> WhisperCliPath();
WhisperResult<std::filesystem::path> ModelFilePath(WhisperModel model);

// True when the path's metadata can be read, whatever kind of entry it is.
bool PathExists(const std::filesystem::path& path);

bool IsWhisperCliInstalled();
bool ModelFileExists(WhisperModel model);
// At least one model file and the recogniser program are present.
bool HasWhisperModel();

// The first downloaded model in the order base, small, tiny, turbo, medium, large; base when none
// is downloaded. Never auto.
WhisperModel PickAvailableModel();

// The user's choice of model (the whisper_model setting) when it names a model whose file is
// present; none for auto or a model that is not downloaded, where PickAvailableModel decides.
std::optional<WhisperModel> ChosenModel(WhisperModel setting);

// Full lower-case mapping of the whole text, then exactly "tiny", "base", "small", "medium",
// "turbo" or "large". Anything else (auto, blanks around the name, a file name) is none.
std::optional<WhisperModel> ParseModelName(std::string_view name);

// get_whisper_models: the six downloadable models as {name, filename, size_mb, is_downloaded}.
Json WhisperModelsJson();

}  // namespace talvex::whisper
