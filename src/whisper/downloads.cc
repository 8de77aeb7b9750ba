#include "whisper/downloads.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>

#include "base/file_write.h"
#include "base/http_client.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/scoped_fd.h"
#include "base/unicode_text.h"
#include "build_config.h"
#include "config/recogniser_release.h"
#include "whisper/archive_unpack.h"

namespace talvex::whisper {
namespace {

namespace fs = std::filesystem;

spdlog::logger& Console() { return log::Console(log::kWhisper); }

// The recogniser's release archive while it is downloaded and unpacked, in the whisper folder.
constexpr const char* kArchiveName = "whisper.zip";

// One lock per download target, so a second download of the same file waits for the first.
std::mutex& TargetLock(const fs::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(registry_mutex);
  auto& slot = locks[target.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

WhisperResult<void> CreateFolder(const fs::path& folder) {
  if (auto made = paths::EnsurePrivateDirectory(folder); !made) return IoFail(made.error().text());
  return {};
}

std::string Hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

struct Transferred {
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hex of what was written; empty when not asked for
};

enum class Checksum { kNone, kSha256 };

// The body reaches the file and the progress callback in pieces of at least this size (the last
// one may be smaller), whatever sizes the network delivers.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;

// The most the recogniser's release archive may be: no more than it may unpack to.
constexpr std::uint64_t kMaxArchiveBytes = kMaxUnpackedBytes;

// GETs `url` and writes the body to `file` (created only once a 2xx answer has arrived,
// replacing an old one), calling `progress` after every chunk written. A body that announces or
// brings more than `max_bytes` is refused with the client's text, and what was written of it is
// removed: a file past its bound is never complete.
WhisperResult<Transferred> StreamToFile(const std::string& url, const fs::path& file,
                                        const ProgressCallback& progress, Checksum checksum,
                                        std::uint64_t max_bytes) {
  http::Request request;
  request.url = url;
  request.follow_redirects = true;
  request.max_redirects = 10;
  request.allow_plain_http = http::IsLoopback(url);
  request.receive_buffer_bytes = kChunkBytes;
  request.max_body_bytes = max_bytes;

  // SHA-256 through libsodium, which the program loads anyway (the key cipher, the update
  // signatures): no second crypto library mapped for the one download that checks a digest.
  std::optional<crypto_hash_sha256_state> digest;
  if (checksum == Checksum::kSha256) {
    digest.emplace();
    if (sodium_init() < 0 || crypto_hash_sha256_init(&*digest) != 0) {
      return DownloadFail("Failed to set up the checksum");
    }
  }
  ScopedFd fd;
  std::optional<WhisperError> io_error;
  Transferred done;
  std::vector<char> pending;
  pending.reserve(2 * kChunkBytes);
  std::uint64_t announced = 0;
  auto open_file = [&]() -> bool {
    fd.Reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.is_valid()) io_error = WhisperError{WhisperErrorKind::kIo, OsErrorText(errno)};
    return fd.is_valid();
  };
  // Writes what is pending and reports it.
  auto flush = [&]() -> bool {
    if (!fd.is_valid() && !open_file()) return false;
    if (auto written = WriteAll(fd.get(), std::as_bytes(std::span(pending))); !written) {
      io_error = WhisperError{WhisperErrorKind::kIo, OsErrorText(written.error().os_error)};
      return false;
    }
    if (digest) {
      crypto_hash_sha256_update(&*digest, reinterpret_cast<const unsigned char*>(pending.data()),
                                pending.size());
    }
    done.bytes += pending.size();
    pending.clear();
    if (progress) progress(done.bytes, announced);
    return true;
  };
  // The client hands over each piece, then reports it with the announced total: the pieces are
  // collected here and written from the report, and a failed write aborts at the next piece.
  const http::BodySink sink = [&](std::span<const char> bytes) {
    if (io_error) return false;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    return true;
  };
  const http::ProgressFn on_progress = [&](std::uint64_t, std::optional<std::uint64_t> total) {
    announced = total.value_or(0);
    if (!io_error && pending.size() >= kChunkBytes) (void)flush();
  };
  auto response = http::Stream(request, sink, on_progress);
  if (io_error) {
    fd.Reset();
    return tl::unexpected(*io_error);
  }
  if (!response) {
    if (response.error().text() == http::TooLargeText(max_bytes)) {
      fd.Reset();
      std::error_code ec;
      fs::remove(file, ec);
      return DownloadFail(response.error().text());
    }
    // What arrived before the failure is kept in the temporary file.
    if (!pending.empty()) (void)flush();
    fd.Reset();
    return DownloadFail(response.error().text());
  }
  if (response->status < 200 || response->status > 299) {
    fd.Reset();
    return DownloadFail("HTTP error: " + StatusText(response->status));
  }
  announced = response->content_length.value_or(announced);
  if (!pending.empty() && !flush()) {
    fd.Reset();
    return tl::unexpected(*io_error);
  }
  if (!fd.is_valid() && !open_file()) return tl::unexpected(*io_error);  // an empty body
  if (!fd.Close()) return IoFail(OsErrorText(errno));
  if (digest) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&*digest, hash);
    done.sha256 = Hex(hash, crypto_hash_sha256_BYTES);
  }
  return done;
}

}  // namespace

std::uint64_t ModelDownloadBound(WhisperModel model) {
  return std::uint64_t{Entry(model).size_mb} * (std::uint64_t{3} << 20) / 2;
}

DownloadSources DownloadSources::FromBuildConfig() {
  const config::RecogniserRelease release = config::BuiltInRecogniserRelease();
  return DownloadSources{.release_url = std::string(release.url),
                         .archive_sha256 = std::string(release.sha256),
                         .model_base_url = build_config::kModelBaseUrl};
}

DownloadSources DownloadSources::WithOverrides(const Json& config) {
  DownloadSources sources = FromBuildConfig();
  auto take = [&config](const char* key, std::string& into) {
    if (config.is_object() && config.contains(key) && config[key].is_string())
      into = config[key].get<std::string>();
  };
  take("whisperReleaseUrl", sources.release_url);
  take("whisperArchiveSha256", sources.archive_sha256);
  take("modelBaseUrl", sources.model_base_url);
  return sources;
}

std::uint32_t DownloadPercent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
}

std::string StatusText(long status) {
  static const std::map<long, const char*> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(status);
  return fmt::format("{} {}", status, it == kPhrases.end() ? "<unknown status code>" : it->second);
}

WhisperResult<fs::path> InstallWhisperCli(const DownloadSources& sources,
                                          const ProgressCallback& progress) {
  auto& console = Console();
  auto data_dir = AppDataDir();
  if (!data_dir) return tl::unexpected(data_dir.error());
  const fs::path folder = *data_dir / kWhisperFolder;
  if (auto made = CreateFolder(folder); !made) return tl::unexpected(made.error());
  std::lock_guard lock(TargetLock(folder / kCliProgramName));

  const fs::path outdated = folder / "main";
  if (PathExists(outdated)) {
    std::error_code ec;
    fs::remove(outdated, ec);
    console.info("Removed deprecated main.exe stub");
  }
  const fs::path program = folder / kCliProgramName;
  if (PathExists(program)) {
    console.info("Whisper CLI already exists: {}", program.string());
    return program;
  }
  console.info("Downloading whisper CLI from: {}", sources.release_url);
  if (sources.archive_sha256.empty()) {
    return DownloadFail("No checksum is configured for the recogniser archive");
  }
  const fs::path archive = folder / kArchiveName;
  auto transferred =
      StreamToFile(sources.release_url, archive, progress, Checksum::kSha256, kMaxArchiveBytes);
  if (!transferred) return tl::unexpected(transferred.error());
  console.info("Download complete: {} bytes", transferred->bytes);
  if (transferred->sha256 != text::AsciiLowercase(sources.archive_sha256)) {
    std::error_code ec;
    fs::remove(archive, ec);  // never unpack what is not the pinned release
    return DownloadFail(fmt::format("Archive checksum mismatch: expected {}, got {}",
                                    text::AsciiLowercase(sources.archive_sha256),
                                    transferred->sha256));
  }
  console.info("Extracting whisper CLI and dependencies...");
  auto unpacked = UnpackRecogniser(archive, folder);
  std::error_code ec;
  fs::remove(archive, ec);  // whether or not the unpacking went through
  if (!unpacked) return tl::unexpected(unpacked.error());
  if (!PathExists(program)) return DownloadFail("Failed to extract whisper CLI from archive");
  return program;
}

void RemoveStaleArchive() {
  auto data_dir = AppDataDir();
  if (!data_dir) return;
  const fs::path folder = *data_dir / kWhisperFolder;
  std::lock_guard lock(TargetLock(folder / kCliProgramName));
  std::error_code ec;
  fs::remove(folder / kArchiveName, ec);
}

WhisperResult<fs::path> DownloadModelFile(WhisperModel model, const DownloadSources& sources,
                                          const ProgressCallback& progress) {
  auto& console = Console();
  auto data_dir = AppDataDir();
  if (!data_dir) return tl::unexpected(data_dir.error());
  const fs::path folder = *data_dir / kModelsFolder;
  if (auto made = CreateFolder(folder); !made) return tl::unexpected(made.error());
  const fs::path path = folder / Entry(model).file_name;
  std::lock_guard lock(TargetLock(path));
  if (PathExists(path)) {
    console.info("Model already exists: {}", path.string());
    return path;
  }
  const std::string url = sources.model_base_url + std::string(Entry(model).file_name);
  console.info("Downloading model from: {}", url);
  fs::path temp = path;
  temp.replace_extension("tmp");
  // Nothing compares a model file with a checksum, so none is computed.
  auto transferred = StreamToFile(url, temp, progress, Checksum::kNone, ModelDownloadBound(model));
  if (!transferred) return tl::unexpected(transferred.error());
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return IoFail(OsErrorText(ec));
  console.info("Model downloaded to: {}", path.string());
  return path;
}

WhisperResult<void> DeleteModelFile(WhisperModel model) {
  auto path = ModelFilePath(model);
  if (!path) return tl::unexpected(path.error());
  if (!PathExists(*path)) {
    return WhisperFail(WhisperErrorKind::kModelNotFound, "Model file not found: " + path->string());
  }
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return IoFail(OsErrorText(ec));
  Console().info("Deleted model: {}", path->string());
  return {};
}

}  // namespace talvex::whisper
