// History export: the JSON and CSV file formats, the word count they carry, and writing a file
// in place without ever leaving a half-written one under the chosen name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "database/history.h"

namespace talvex::database {

// The program's version as export files carry it.
inline constexpr std::string_view kAppVersion = "1.0.0-beta.4";

// The number of maximal runs of characters outside the Unicode White_Space set. Bytes that are
// not valid UTF-8 count as word characters.
std::uint64_t CountWords(std::string_view text);

// "2025-03-04T09:05:07.120+01:00": local time, the fraction in 3, 6 or 9 digits (left out when
// zero), the offset always as +hh:mm / -hh:mm.
std::string Rfc3339Local(std::chrono::system_clock::time_point when);

// The CSV text: header line, then one record per row in the given order; every line ends "\n".
std::string BuildCsv(std::span<const Transcription> rows);

// The JSON text of the export, indented by two blanks a level, no line feed at the end.
std::string BuildExportJson(std::span<const Transcription> rows, std::string_view app_version,
                            std::string_view export_date);

// Writes `content` to `dest` through a temporary file in the same folder, then renames it over
// `dest`. On failure `dest` is untouched and the temporary file is removed. The error is the
// system's message followed by " (os error {number})".
Result<void> WriteFileReplacing(const std::filesystem::path& dest, std::string_view content);

}  // namespace talvex::database
