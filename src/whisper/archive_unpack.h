// Unpacking of the recogniser's release archive into the whisper folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "whisper/whisper_error.h"

namespace talvex::whisper {

// The file name an entry is unpacked to: the last component of its name (slash and backslash
// both separate components, trailing separators ignored), or none when the entry is not wanted
// (neither the program nor a library) or has no usable name ("", ".", "..").
std::optional<std::string> UnpackTarget(std::string_view entry_name);

// The most that unpacking the recogniser's archive writes, all files together. The release's
// program and libraries take a small part of it; an archive that unpacks to more is refused.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{512} << 20;

// Unpacks the wanted entries of the ZIP file at `archive` flat into `folder`. Every file is
// written under a temporary name and renamed; the program file is renamed last, after every
// library, so a failed unpacking never leaves a program that counts as installed. Symbolic links
// and other special entries are skipped. Failures: DownloadFailed "Failed to open zip: {}" /
// "Failed to read zip entry: {}" / "Failed to extract whisper CLI from archive: it unpacks to more
// than {max_bytes} bytes", Io for a target that cannot be written.
WhisperResult<void> UnpackRecogniser(const std::filesystem::path& archive,
                                     const std::filesystem::path& folder,
                                     std::uint64_t max_bytes = kMaxUnpackedBytes);

}  // namespace talvex::whisper
