#include "whisper/whisper_engine.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include "audio/recording_wav.h"
#include "base/log.h"
#include "base/process.h"
#include "base/unicode_text.h"

namespace talvex::whisper {
namespace {

namespace fs = std::filesystem;

spdlog::logger& Console() { return log::Console(log::kWhisper); }

unsigned LogicalProcessors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// "Some(3)"; a child ended by a signal has no exit code: "None".
std::string ExitCodeText(const process::RunOutput& out) {
  if (!out.exit_code) return "None";
  return fmt::format("Some({})", *out.exit_code);
}

// The recogniser reports some failures (an unknown argument, unreadable audio) only by a line
// starting "error:" on standard error, and still exits 0.
bool ReportsError(std::string_view stderr_text) {
  std::size_t start = 0;
  while (start <= stderr_text.size()) {
    std::size_t end = stderr_text.find('\n', start);
    if (end == std::string_view::npos) end = stderr_text.size();
    std::string_view line = text::TrimWhiteSpace(stderr_text.substr(start, end - start));
    if (line.rfind("error:", 0) == 0) return true;
    start = end + 1;
  }
  return false;
}

WhisperResult<std::string> Failed(const process::RunOutput& out, const std::string& err,
                                  const std::string& std_out) {
  auto& console = Console();
  console.error("Whisper CLI failed (exit code: {})", ExitCodeText(out));
  console.error("Whisper stderr: {}", err);
  console.error("Whisper stdout: {}", std_out);
  std::string message = !err.empty()       ? err
                        : !std_out.empty() ? std_out
                                           : "exit code " + ExitCodeText(out);
  return WhisperFail(WhisperErrorKind::kTranscriptionFailed, "Whisper CLI failed: " + message);
}

// The text file's content, or an empty text when it cannot be read.
std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return bytes;
}

}  // namespace

std::vector<std::string> RecogniserArguments(const fs::path& model_path, const fs::path& wav_path,
                                             unsigned threads) {
  return {"-m",
          model_path.string(),
          "-f",
          wav_path.string(),
          "-l",
          "en",
          "-t",
          std::to_string(threads),
          "--no-timestamps",
          "-np",
          "-bo",
          "1",
          "-bs",
          "1",
          "-otxt"};
}

WhisperResult<WhisperEngine> WhisperEngine::Create(WhisperModel model) {
  auto cli = WhisperCliPath();
  if (!cli) return tl::unexpected(cli.error());
  auto model_path = ModelFilePath(model);
  if (!model_path) return tl::unexpected(model_path.error());
  if (!PathExists(*cli)) {
    return WhisperFail(
        WhisperErrorKind::kCliNotFound,
        fmt::format("Whisper CLI not found at {}. Please download it first.", cli->string()));
  }
  if (!PathExists(*model_path)) {
    return WhisperFail(WhisperErrorKind::kModelNotFound,
                       fmt::format("Model file not found: {}. Please download the model first.",
                                   model_path->string()));
  }
  Console().info("Whisper engine ready. CLI: {}, Model: {}", cli->string(), model_path->string());
  return WhisperEngine(std::move(*cli), std::move(*model_path));
}

namespace {

// The process's private temporary folder, once created.
struct TempFolderSlot {
  std::mutex mutex;
  std::optional<fs::path> folder;
};

TempFolderSlot& TheTempFolder() {
  static TempFolderSlot* slot = new TempFolderSlot();  // never destroyed: used until _exit
  return *slot;
}

constexpr std::string_view kTempFolderPrefix = "talvex-";

fs::path SystemTempFolder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

// The process id in a name of the form "talvex-{pid}-XXXXXX", or nothing for any other name.
std::optional<pid_t> OwnerOfTempFolder(std::string_view name) {
  if (!name.starts_with(kTempFolderPrefix)) return std::nullopt;
  name.remove_prefix(kTempFolderPrefix.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash != 7)
    return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

WhisperResult<fs::path> WhisperEngine::TempFolder() {
  auto& [mutex, folder] = TheTempFolder();
  std::lock_guard lock(mutex);
  std::error_code ec;
  if (folder && fs::is_directory(*folder, ec)) return *folder;
  // mkdtemp creates an unguessable folder that only this user can enter. The process id in the
  // name tells a later start whether the folder's owner is gone (RemoveStaleTempFolders).
  const std::string name = fmt::format("{}{}-XXXXXX", kTempFolderPrefix, ::getpid());
  std::string pattern = (SystemTempFolder() / name).string();
  if (::mkdtemp(pattern.data()) == nullptr) return IoFail(OsErrorText(errno));
  folder = fs::path(pattern);
  return *folder;
}

void WhisperEngine::RemoveTempFolder() {
  auto& [mutex, folder] = TheTempFolder();
  std::lock_guard lock(mutex);
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
  folder.reset();
}

void WhisperEngine::RemoveStaleTempFolders() {
  std::error_code ec;
  for (fs::directory_iterator it(SystemTempFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const auto pid = OwnerOfTempFolder(entry.path().filename().string());
    if (!pid || *pid == ::getpid()) continue;
    // Only a real folder of this user's, whose process has ended.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
      continue;
    }
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
  }
}

WhisperResult<fs::path> WhisperEngine::TempWavPath() {
  auto folder = TempFolder();
  if (!folder) return tl::unexpected(folder.error());
  return *folder / fmt::format("talvex_audio_{}.wav", ::getpid());
}

WhisperResult<std::string> WhisperEngine::Transcribe(std::span<const float> samples,
                                                     std::uint32_t sample_rate) const {
  std::vector<float> resampled;
  std::span<const float> audio = samples;  // used as it is at 16 kHz
  if (sample_rate != audio::kRecordingRate) {
    resampled = audio::ResampleTo16k(samples, sample_rate);
    audio = resampled;
  }
  auto& console = Console();
  console.info("Transcribing {} samples ({:.1f}s of audio)", audio.size(),
               static_cast<float>(audio.size()) / 16000.0f);

  auto wav_path = TempWavPath();
  if (!wav_path) return tl::unexpected(wav_path.error());
  if (auto written = audio::WriteRecordingWav(*wav_path, audio); !written) {
    return IoFail(written.error().text());
  }

  const unsigned threads = LogicalProcessors();
  console.info("Running whisper CLI with {} threads...", threads);
  std::vector<std::string> argv = {cli_path_.string()};
  auto args = RecogniserArguments(model_path_, *wav_path, threads);
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = process::Run(argv);

  std::error_code ec;
  fs::remove(*wav_path, ec);
  // whisper.cpp writes the text file that -otxt asks for under the whole input name followed by
  // ".txt", one line per 30 s segment. Its standard output holds the same segments on one line,
  // which is what reaches the user's application: a line break there would send a chat message
  // or run a terminal command early. The program's file is only removed.
  fs::path program_text = *wav_path;
  program_text += ".txt";
  fs::remove(program_text, ec);
  if (!run) return IoFail(run.error().text());

  const std::string err = text::Utf8Lossy(run->stderr_bytes);
  const std::string out = text::Utf8Lossy(run->stdout_bytes);
  if (!run->Succeeded()) return Failed(*run, err, out);

  // A text file at the derived name (the WAV name with "txt" for its extension) comes first.
  fs::path stem_text = *wav_path;
  stem_text.replace_extension("txt");
  std::optional<std::string> from_file;
  if (PathExists(stem_text)) {
    // A file that is not UTF-8 text counts as empty, so standard output is used instead.
    std::string content = ReadTextFile(stem_text);
    if (!text::IsValidUtf8(content)) content.clear();
    fs::remove(stem_text, ec);
    const std::string_view trimmed = text::TrimWhiteSpace(content);
    if (!trimmed.empty()) from_file = std::string(trimmed);
  }
  std::string result = from_file ? std::move(*from_file) : std::string(text::TrimWhiteSpace(out));
  if (result.empty() && ReportsError(err)) return Failed(*run, err, out);
  console.info("Transcription complete: \"{}\"", result);
  return result;
}

}  // namespace talvex::whisper
