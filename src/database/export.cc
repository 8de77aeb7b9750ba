#include "database/export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"
#include "base/unicode_text.h"
#include "database/record_fields.h"

namespace talvex::database {
namespace {

// The header line of the CSV export: the columns of an export record.
const std::string& CsvHeader() {
  static const std::string header =
      fields::Join(kExportRecordFields, ",",
                   [](const auto& field) { return std::string(field.column()); }) +
      "\n";
  return header;
}

// A CSV field in quotation marks, each quotation mark inside doubled.
void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A JSON string: quotation mark and backslash escaped, the control characters as \b \f \n \r \t
// or \u00xx, everything else (non-ASCII included) as itself. A byte that does not belong to a
// valid UTF-8 sequence is written as U+FFFD.
void AppendJsonString(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      const std::size_t start = i;
      bool valid = false;
      text::NextCodePoint(value, i, &valid);
      if (valid) {
        out.append(value, start, i - start);
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendJsonOptional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    AppendJsonString(out, *value);
  } else {
    out += "null";
  }
}

// Every field of an export record but the word count is a history row's field under the same
// column, so that the copy below leaves none of them empty.
static_assert([] {
  bool all = true;
  fields::ForEach(kExportRecordFields, [&](const auto& field) {
    const std::string_view column = field.column();
    all = all && (column == kWordCount.column || fields::HasColumn(kTranscriptionFields, column));
  });
  return all;
}());

// A history row as an export file holds it: the row's fields by column, and the word count.
ExportRecord ExportRecordOf(const Transcription& row) {
  ExportRecord record;
  fields::CopyByColumn(record, kExportRecordFields, row, kTranscriptionFields);
  record.word_count = static_cast<std::int64_t>(CountWords(row.text));
  return record;
}

// One value of a CSV line: texts quoted (an absent one as an empty text), numbers bare.
void AppendCsvValue(std::string& out, const std::string& value) { AppendQuoted(out, value); }
void AppendCsvValue(std::string& out, const std::optional<std::string>& value) {
  AppendQuoted(out, value.value_or(""));
}
void AppendCsvValue(std::string& out, std::int64_t value) { out += fmt::format("{}", value); }

void AppendJsonValue(std::string& out, const std::string& value) { AppendJsonString(out, value); }
void AppendJsonValue(std::string& out, const std::optional<std::string>& value) {
  AppendJsonOptional(out, value);
}
void AppendJsonValue(std::string& out, std::int64_t value) { out += fmt::format("{}", value); }

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Writes `text` as the whole content of the record file, 0600; failures are ignored (without the
// record, a killed export only leaves its temporary file behind).
void WriteRecord(const std::filesystem::path& record, const std::string& text) {
  const ScopedFd fd(
      ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_valid()) return;
  (void)!::write(fd.get(), text.data(), text.size());
}

// The record's text when it is a small regular file; nothing otherwise.
std::optional<std::string> ReadRecord(const std::filesystem::path& record) {
  constexpr std::size_t kMaxRecordBytes = 4095;
  const ScopedFd fd(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kMaxRecordBytes)) {
    return std::nullopt;
  }
  auto text = ReadToEnd(fd.get(), kMaxRecordBytes);
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::uint64_t CountWords(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    bool space;
    if (lead < 0x80) {
      // The white space below U+0080: tab to carriage return, and the blank.
      space = lead == ' ' || (lead >= '\t' && lead <= '\r');
      ++i;
    } else {
      space = text::IsWhiteSpace(text::NextCodePoint(text, i));
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string Rfc3339Local(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  out +=
      fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

std::string BuildCsv(std::span<const Transcription> rows) {
  std::string out(CsvHeader());
  for (const auto& row : rows) {
    const ExportRecord record = ExportRecordOf(row);
    bool first = true;
    fields::ForEach(kExportRecordFields, [&](const auto& field) {
      if (!std::exchange(first, false)) out += ',';
      AppendCsvValue(out, record.*field.member);
    });
    out += '\n';
  }
  return out;
}

std::string BuildExportJson(std::span<const Transcription> rows, std::string_view app_version,
                            std::string_view export_date) {
  std::string out = "{\n  \"app_version\": ";
  AppendJsonString(out, app_version);
  out += ",\n  \"export_date\": ";
  AppendJsonString(out, export_date);
  out += ",\n  \"transcriptions\": ";
  if (rows.empty()) {
    out += "[]\n}";
    return out;
  }
  out += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRecord record = ExportRecordOf(rows[i]);
    bool first = true;
    fields::ForEach(kExportRecordFields, [&](const auto& field) {
      out += std::exchange(first, false) ? "    {\n      \"" : ",\n      \"";
      out += field.column();
      out += "\": ";
      AppendJsonValue(out, record.*field.member);
    });
    out += i + 1 < rows.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]\n}";
  return out;
}

Result<void> WriteFileReplacing(const std::filesystem::path& dest, std::string_view content,
                                const std::optional<std::filesystem::path>& record) {
  // A file that is replaced keeps its mode; a new one gets the usual mode for created files.
  AtomicWriteOptions options{.mode = std::filesystem::perms(0666 & ~CurrentUmask()),
                             .keep_mode = true};
  // While the file is written its name is kept, so that a start after a kill can remove it.
  if (record) {
    options.on_temporary = [&](const std::filesystem::path& temp) {
      WriteRecord(*record, std::filesystem::absolute(temp).string());
    };
  }
  auto written = WriteFileAtomically(dest, content, options);
  if (record) ::unlink(record->c_str());
  if (!written) return Fail(written.error().Text());
  return Ok();
}

void RemoveStaleExportTemporary(const std::filesystem::path& record) {
  const std::optional<std::string> named = ReadRecord(record);
  ::unlink(record.c_str());
  if (!named) return;
  const std::filesystem::path temp(*named);
  // Only a file that this program's export names: ".{name}.tmp-" and six characters, a regular
  // file of this user's. A record that says anything else removes nothing.
  const std::string name = temp.filename().string();
  const auto mark = name.rfind(".tmp-");
  if (!temp.is_absolute() || name.size() < 2 || name.front() != '.' || mark == std::string::npos ||
      mark == 0 || name.size() - mark != 11) {
    return;
  }
  struct stat info {};
  if (::lstat(temp.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
    return;
  ::unlink(temp.c_str());
}

}  // namespace talvex::database
