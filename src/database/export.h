// History export: the JSON and CSV file formats, the word count they carry, and writing a file
// in place without ever leaving a half-written one under the chosen name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
// system's message followed by " (os error {number})". With a `record`, the temporary file's
// path is written there while the file is being written, and the record is removed at the end.
Result<void> WriteFileReplacing(const std::filesystem::path& dest, std::string_view content,
                                const std::optional<std::filesystem::path>& record = std::nullopt);

// Removes the temporary file that an export ended by a kill left behind, as named in `record`
// (only a file of the form WriteFileReplacing gives), and the record itself. For the start,
// before any export can run.
void RemoveStaleExportTemporary(const std::filesystem::path& record);

// The record of the export being written, in the data directory.
inline constexpr const char* kExportRecordName = "export-in-progress";

}  // namespace talvex::database
