// The strict reader of the JSON export file. It reads the text in one pass, straight into the
// records, and reports the first problem with the line and column where reading stopped.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <type_traits>

#include "base/json.h"
#include "base/unicode_text.h"
#include "database/import.h"
#include "database/record_fields.h"

namespace talvex::database {
namespace {

// A cursor over the text that the field readers below share. Every method starts at the next
// unread byte and leaves the cursor just behind what it consumed, so the order of calls is the
// grammar. After an error the cursor stays where reading stopped, and there is no way back to an
// earlier byte.
class Reader {
 public:
  // Only a view is kept, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // The position of the last byte read: its line, and its column counted from 1.
  tl::unexpected<Error> ErrorHere(std::string_view what) const {
    return Fail("{} at line {} column {}", what, line_, column_);
  }
  // The position of the next byte, which made reading stop without being read.
  tl::unexpected<Error> ErrorAtNext(std::string_view what) const {
    if (AtEnd()) return ErrorHere(what);
    // The column is that of the byte not yet read: for "[1,]" three bytes are eaten when the
    // bracket is peeked, which gives column 4. When that byte is a line break, the position still
    // belongs to the line it ends.
    return Fail("{} at line {} column {}", what, line_, column_ + 1);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The cast to unsigned char keeps bytes from 0x80 up at 128 to 255, so that none of them can be
  // mistaken for the -1 that marks the end.
  int Peek() const { return AtEnd() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  // Does not check for the end, so a caller must have seen a byte with Peek() first.
  void Eat() {
    if (text_[pos_] == '\n') {
      ++line_;
      // Column 0 means that nothing of the new line has been read; its first byte then becomes
      // column 1.
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  // Consumes the white space but not the byte it returns, so calling it again gives the same
  // answer. The four characters are the only ones JSON allows between tokens.
  int PeekNonSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                        text_[pos_] == '\r')) {
      Eat();
    }
    return Peek();
  }

  // The caller must have peeked the opening quotation mark, which is consumed without a look at
  // it.
  Result<std::string> String();
  // The same into `out`, whose storage is reused.
  Result<void> StringInto(std::string& out);
  Result<void> Literal(std::string_view word);
  // A number: integer when it has no fraction or exponent and fits 64 bits.
  struct Number {
    // Tells which of the three values counts; the other two stay 0. An integer with a minus sign
    // is kSigned and one without is kUnsigned, so even a small positive number arrives in `u`.
    enum Kind { kSigned, kUnsigned, kFloat } kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
  };
  Result<Number> ReadNumber();
  Result<void> SkipValue();
  Result<void> SkipKey();
  // Reads the value ahead only to describe it in an "invalid type" message.
  Result<std::string> DescribeNext();

 private:
  Result<void> HexEscape(std::string& out);

  // The three positions below move together: whatever advances `pos_` must also account for the
  // line and column. Eat() does so for one byte, StringInto() for a whole run.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Bytes already read on the current line, not characters: a two-byte UTF-8 character counts as
  // two.
  std::size_t column_ = 0;
};

// Called with the backslash and the 'u' already read. Appends one code point as UTF-8, reading a
// second escape when the first is the leading half of a surrogate pair.
Result<void> Reader::HexEscape(std::string& out) {
  auto four = [this]() -> Result<char32_t> {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (AtEnd()) return ErrorHere("EOF while parsing a string");
      const int c = Peek();
      // The byte is read before it is judged, so the error position names the bad digit itself.
      Eat();
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return ErrorHere("invalid escape");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  };
  ASSIGN_OR_RETURN(char32_t first, four());
  // A trailing half cannot come first, and a surrogate on its own has no valid UTF-8 form.
  if (first >= 0xDC00 && first <= 0xDFFF) return ErrorHere("lone leading surrogate in hex escape");
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (Peek() != '\\') return ErrorAtNext("unexpected end of hex escape");
    Eat();
    if (Peek() != 'u') return ErrorAtNext("unexpected end of hex escape");
    Eat();
    ASSIGN_OR_RETURN(char32_t second, four());
    if (second < 0xDC00 || second > 0xDFFF)
      return ErrorHere("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }
  text::AppendUtf8(out, first);
  return Ok();
}

Result<std::string> Reader::String() {
  std::string out;
  RETURN_IF_ERROR(StringInto(out));
  return out;
}

// Replaces what `out` held. On failure `out` keeps the part read so far, so it must not be used
// then.
Result<void> Reader::StringInto(std::string& out) {
  Eat();  // the opening quotation mark
  out.clear();
  for (;;) {
    // A run of plain characters is copied at once; it holds no line break, so only the column
    // moves.
    std::size_t end = pos_;
    while (end < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[end]);
      // Bytes from 0x80 up do not end the run and are copied as they stand.
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++end;
    }
    out.append(text_.data() + pos_, end - pos_);
    column_ += end - pos_;
    pos_ = end;
    if (AtEnd()) return ErrorHere("EOF while parsing a string");
    const int c = Peek();
    Eat();
    if (c == '"') return Ok();
    // The byte has been eaten by now, so a raw line break inside a string is reported at column 0
    // of the line after it.
    if (c < 0x20)
      return ErrorHere("control character (\\u0000-\\u001F) found while parsing a string");
    if (AtEnd()) return ErrorHere("EOF while parsing a string");
    const int escape = Peek();
    Eat();
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': RETURN_IF_ERROR(HexEscape(out)); break;
      default: return ErrorHere("invalid escape");
    }
  }
}

// Does not look at what follows the word. In "nullx" the 'x' is left for the caller, which finds
// it where it expects a comma or a closing bracket.
Result<void> Reader::Literal(std::string_view word) {
  for (char expected : word) {
    if (AtEnd()) return ErrorHere("EOF while parsing a value");
    if (Peek() != expected) return ErrorAtNext("expected ident");
    Eat();
  }
  return Ok();
}

// Checks the JSON grammar by hand first, because the C conversion functions accept more than JSON
// does, such as leading zeros or "inf". They only see a literal that has passed.
Result<Reader::Number> Reader::ReadNumber() {
  const std::size_t start = pos_;
  bool negative = false;
  if (Peek() == '-') {
    negative = true;
    Eat();
  }
  auto digit = [this] { return Peek() >= '0' && Peek() <= '9'; };
  if (AtEnd()) return ErrorHere("EOF while parsing a value");
  if (!digit()) return ErrorAtNext("invalid number");
  // A leading zero must stand alone: "0", "0.5" and "-0" pass, "01" stops at the '1'.
  if (Peek() == '0') {
    Eat();
    if (digit()) return ErrorAtNext("invalid number");
  } else {
    while (digit()) Eat();
  }
  bool is_float = false;
  if (Peek() == '.') {
    is_float = true;
    Eat();
    if (!digit())
      return AtEnd() ? ErrorHere("EOF while parsing a value") : ErrorAtNext("invalid number");
    while (digit()) Eat();
  }
  if (Peek() == 'e' || Peek() == 'E') {
    is_float = true;
    Eat();
    if (Peek() == '+' || Peek() == '-') Eat();
    if (!digit())
      return AtEnd() ? ErrorHere("EOF while parsing a value") : ErrorAtNext("invalid number");
    while (digit()) Eat();
  }
  // The copy gives the C functions the terminating zero that a view into the text lacks.
  const std::string literal(text_.substr(start, pos_ - start));
  Number number{Number::kFloat};
  if (!is_float) {
    // These functions set errno on overflow but never clear it, so an old value would look like a
    // failure here.
    errno = 0;
    if (negative) {
      const long long v = std::strtoll(literal.c_str(), nullptr, 10);
      if (errno == 0) return Number{Number::kSigned, v};
    } else {
      const unsigned long long v = std::strtoull(literal.c_str(), nullptr, 10);
      if (errno == 0) return Number{Number::kUnsigned, 0, v};
    }
  }
  // Integers too large for 64 bits also end up here: 18446744073709551616 becomes a floating point
  // number, which ReadI64() then refuses as the wrong type.
  number.f = std::strtod(literal.c_str(), nullptr);
  // A literal such as 1e400 has no finite double.
  if (std::isinf(number.f)) return ErrorHere("number out of range");
  return number;
}

// Skips one value of any nesting depth. Containers are tracked on a stack of their closing
// brackets rather than by recursion, so a deeply nested unknown member cannot exhaust the stack.
Result<void> Reader::SkipValue() {
  std::vector<char> open;  // the closing bracket of each container being skipped
  for (;;) {
    // One value: a scalar, or the opening of a container.
    const int c = PeekNonSpace();
    if (c < 0) return ErrorHere("EOF while parsing a value");
    if (c == '"') {
      RETURN_IF_ERROR(String());
    } else if (c == 'n') {
      RETURN_IF_ERROR(Literal("null"));
    } else if (c == 't') {
      RETURN_IF_ERROR(Literal("true"));
    } else if (c == 'f') {
      RETURN_IF_ERROR(Literal("false"));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      RETURN_IF_ERROR(ReadNumber());
    } else if (c == '[' || c == '{') {
      Eat();
      const char close = c == '{' ? '}' : ']';
      // An empty container is complete at once, so it is never pushed and goes on below like a
      // scalar.
      if (PeekNonSpace() == close) {
        Eat();
      } else {
        open.push_back(close);
        // In an object the key and colon come before each value; the outer loop itself reads
        // values only.
        if (close == '}') RETURN_IF_ERROR(SkipKey());
        continue;
      }
    } else {
      return ErrorAtNext("expected value");
    }
    // After a value: close the containers that end here, or go on to the next element.
    for (;;) {
      // With nothing open, the value just finished is the one that was to be skipped. For
      // {"a":[1]} the stack grows to "}]"; after the 1, both brackets are popped in this loop and
      // the next turn returns.
      if (open.empty()) return Ok();
      const char close = open.back();
      const bool object = close == '}';
      const int next = PeekNonSpace();
      if (next < 0)
        return ErrorHere(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (next == close) {
        Eat();
        open.pop_back();
        // The closed container is itself a finished value of the one around it, so the same check
        // runs again one level up.
        continue;
      }
      if (next != ',') return ErrorAtNext(object ? "expected `,` or `}`" : "expected `,` or `]`");
      Eat();
      // Looked for here so that "[1,]" is reported as a trailing comma and not as a missing value.
      if (PeekNonSpace() == close) return ErrorAtNext("trailing comma");
      if (object) RETURN_IF_ERROR(SkipKey());
      break;
    }
  }
}

// A member's key and its colon inside an object being skipped.
Result<void> Reader::SkipKey() {
  const int k = PeekNonSpace();
  if (k < 0) return ErrorHere("EOF while parsing an object");
  if (k != '"') return ErrorAtNext("key must be a string");
  RETURN_IF_ERROR(String());
  const int colon = PeekNonSpace();
  if (colon < 0) return ErrorHere("EOF while parsing an object");
  if (colon != ':') return ErrorAtNext("expected `:`");
  Eat();
  return Ok();
}

// Consumes a scalar but leaves a container unread, so the error that follows points behind a
// scalar but before an opening bracket. A malformed scalar gives its own syntax error instead of a
// description.
Result<std::string> Reader::DescribeNext() {
  const int c = PeekNonSpace();
  if (c < 0) return ErrorHere("EOF while parsing a value");
  if (c == '"') {
    ASSIGN_OR_RETURN(auto s, String());
    // Dumping the text as JSON puts it in quotation marks and escapes it again for the message.
    return fmt::format("string {}", DumpJson(Json(s)));
  }
  if (c == 'n') {
    RETURN_IF_ERROR(Literal("null"));
    return std::string("null");
  }
  if (c == 't' || c == 'f') {
    RETURN_IF_ERROR(Literal(c == 't' ? "true" : "false"));
    return fmt::format("boolean `{}`", c == 't');
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    ASSIGN_OR_RETURN(auto n, ReadNumber());
    if (n.kind == Number::kSigned) return fmt::format("integer `{}`", n.i);
    if (n.kind == Number::kUnsigned) return fmt::format("integer `{}`", n.u);
    return fmt::format("floating point `{}`", n.f);
  }
  if (c == '[') return std::string("sequence");
  if (c == '{') return std::string("map");
  return ErrorAtNext("expected value");
}

// Field readers -------------------------------------------------------------------------------

Result<void> InvalidType(Reader& r, std::string_view expected) {
  // Never succeeds: either the description fails with a syntax error, or the type error below is
  // returned. Callers can therefore return it directly.
  ASSIGN_OR_RETURN(auto what, r.DescribeNext());
  return r.ErrorHere(fmt::format("invalid type: {}, expected {}", what, expected));
}

Result<void> ReadText(Reader& r, std::string& out) {
  if (r.PeekNonSpace() != '"') return InvalidType(r, "a string");
  return r.StringInto(out);
}

// Accepts null or a string. An 'n' commits to null, so any other word starting with it is a syntax
// error, not a type error.
Result<void> ReadOptionalText(Reader& r, std::optional<std::string>& out) {
  if (r.PeekNonSpace() == 'n') {
    RETURN_IF_ERROR(r.Literal("null"));
    out.reset();
    return Ok();
  }
  // Read into a local first, so `out` changes only when the whole string was good.
  std::string value;
  RETURN_IF_ERROR(ReadText(r, value));
  out = std::move(value);
  return Ok();
}

Result<void> ReadI64(Reader& r, std::int64_t& out) {
  const int c = r.PeekNonSpace();
  if (c != '-' && !(c >= '0' && c <= '9')) return InvalidType(r, "i64");
  ASSIGN_OR_RETURN(auto n, r.ReadNumber());
  switch (n.kind) {
    case Reader::Number::kSigned: out = n.i; return Ok();
    case Reader::Number::kUnsigned:
      // 9223372036854775807 is the largest value that passes; one more still fits the unsigned
      // kind but not the result.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return r.ErrorHere(fmt::format("invalid value: integer `{}`, expected i64", n.u));
      }
      out = static_cast<std::int64_t>(n.u);
      return Ok();
    case Reader::Number::kFloat: break;
  }
  // Reached for each number written with a fraction or exponent, so 1.0 is refused although its
  // value is whole.
  return r.ErrorHere(fmt::format("invalid type: floating point `{}`, expected i64", n.f));
}

// One member as ReadStruct() looks for it. A member's place in its table is the index handed to
// `read`, so the order of a table matters.
struct Field {
  std::string_view name;
  bool required;
};

// Reads a record written as an object (members in any order, unknown ones skipped, none twice)
// or as an array of exactly its values in field order. `read(i)` reads field i's value.
template <typename ReadField>
Result<void> ReadStruct(Reader& r, std::string_view name, std::span<const Field> fields,
                        ReadField read) {
  const int c = r.PeekNonSpace();
  if (c == '[') {
    r.Eat();
    // The array form has no keys, so optional members cannot be left out here; they have to be
    // written as null.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      int next = r.PeekNonSpace();
      if (next < 0) return r.ErrorHere("EOF while parsing a list");
      if (next == ']') {
        r.Eat();
        // For three fields, ["a","b"] ends when i is 2 and reports "invalid length 2" with 3
        // elements expected.
        return r.ErrorHere(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                       name, fields.size()));
      }
      if (i > 0) {
        if (next != ',') return r.ErrorAtNext("expected `,` or `]`");
        r.Eat();
        if (r.PeekNonSpace() == ']') return r.ErrorAtNext("trailing comma");
      }
      RETURN_IF_ERROR(read(i));
    }
    const int end = r.PeekNonSpace();
    if (end < 0) return r.ErrorHere("EOF while parsing a list");
    if (end == ']') {
      r.Eat();
      return Ok();
    }
    // All fields have their value by now, so anything after this comma is one element too many.
    if (end == ',') {
      r.Eat();
      return r.PeekNonSpace() == ']' ? r.ErrorAtNext("trailing comma")
                                     : r.ErrorAtNext("trailing characters");
    }
    return r.ErrorAtNext("expected `,` or `]`");
  }
  if (c != '{') return InvalidType(r, fmt::format("struct {}", name));
  r.Eat();
  // Marks known members only; an unknown key may occur repeatedly and is skipped each time.
  std::vector<bool> seen(fields.size(), false);
  std::string key;  // one buffer for every key of the object
  bool first = true;
  for (;;) {
    int next = r.PeekNonSpace();
    if (next < 0) return r.ErrorHere("EOF while parsing an object");
    if (next == '}') {
      if (!first) return r.ErrorAtNext("trailing comma");
      r.Eat();
      break;
    }
    if (next != '"') return r.ErrorAtNext("key must be a string");
    RETURN_IF_ERROR(r.StringInto(key));
    const int colon = r.PeekNonSpace();
    if (colon < 0) return r.ErrorHere("EOF while parsing an object");
    if (colon != ':') return r.ErrorAtNext("expected `:`");
    // The count of fields serves as the index of an unknown key.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == key) index = i;
    }
    // Checked before the value is read, so a second occurrence never overwrites the first.
    if (index < fields.size() && seen[index]) {
      return r.ErrorHere(fmt::format("duplicate field `{}`", key));
    }
    r.Eat();
    if (index < fields.size()) {
      seen[index] = true;
      RETURN_IF_ERROR(read(index));
    } else {
      RETURN_IF_ERROR(r.SkipValue());
    }
    first = false;
    next = r.PeekNonSpace();
    if (next < 0) return r.ErrorHere("EOF while parsing an object");
    if (next == '}') {
      r.Eat();
      break;
    }
    if (next != ',') return r.ErrorAtNext("expected `,` or `}`");
    r.Eat();
    if (r.PeekNonSpace() == '}') return r.ErrorAtNext("trailing comma");
  }
  // Runs only after the closing brace, as members may come in any order. With several missing, the
  // first in table order is reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return r.ErrorHere(fmt::format("missing field `{}`", fields[i].name));
    }
  }
  return Ok();
}

// Overloads chosen by the type of a record's member. A member of a new type needs one more here,
// or ReadRecord() does not compile.
Result<void> ReadValue(Reader& r, std::string& out) { return ReadText(r, out); }
Result<void> ReadValue(Reader& r, std::optional<std::string>& out) {
  return ReadOptionalText(r, out);
}
Result<void> ReadValue(Reader& r, std::int64_t& out) { return ReadI64(r, out); }

// The members of an export record: every one but the optional texts is required.
constexpr auto kRecordFields = [] {
  // Built from the same field list that the export is written from, so both sides use the same
  // names. ReadRecord() passes an index of this table to fields::Visit, which relies on both
  // having the same order.
  std::array<Field, fields::Count(kExportRecordFields)> out{};
  std::size_t i = 0;
  fields::ForEach(kExportRecordFields, [&](const auto& field) {
    using Value = typename std::decay_t<decltype(field)>::ValueType;
    out[i++] = Field{field.column(), !std::is_same_v<Value, std::optional<std::string>>};
  });
  return out;
}();

// ParseExportFile() picks the destination by index, so a change of order here must be made in its
// switch too.
constexpr Field kFileFields[] = {
    {"app_version", true}, {"export_date", true}, {"transcriptions", true}};

Result<void> ReadRecord(Reader& r, ExportRecord& out) {
  return ReadStruct(r, "ExportTranscription", kRecordFields, [&](std::size_t i) -> Result<void> {
    // The visitor returns nothing, so the result is carried out of it through this variable.
    Result<void> read = Ok();
    fields::Visit(kExportRecordFields, i,
                  [&](const auto& field) { read = ReadValue(r, out.*field.member); });
    return read;
  });
}

Result<void> ReadRecords(Reader& r, std::vector<ExportRecord>& out) {
  if (r.PeekNonSpace() != '[') return InvalidType(r, "a sequence");
  r.Eat();
  out.clear();
  if (r.PeekNonSpace() == ']') {
    r.Eat();
    return Ok();
  }
  for (;;) {
    // A fresh record for each element: a reused one would keep an optional text from the element
    // before when this one leaves it out.
    ExportRecord record;
    RETURN_IF_ERROR(ReadRecord(r, record));
    out.push_back(std::move(record));
    const int next = r.PeekNonSpace();
    if (next < 0) return r.ErrorHere("EOF while parsing a list");
    if (next == ']') {
      r.Eat();
      return Ok();
    }
    if (next != ',') return r.ErrorAtNext("expected `,` or `]`");
    r.Eat();
    if (r.PeekNonSpace() == ']') return r.ErrorAtNext("trailing comma");
  }
}

}  // namespace

// Returns either the complete file or the first error, never the records read up to a failure.
Result<ExportFile> ParseExportFile(std::string_view text) {
  Reader r(text);
  ExportFile file;
  // Text that is empty or only white space is an early end, not a wrong type.
  if (r.PeekNonSpace() < 0) return r.ErrorHere("EOF while parsing a value");
  RETURN_IF_ERROR(ReadStruct(r, "ExportData", kFileFields, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return ReadText(r, file.app_version);
      case 1: return ReadText(r, file.export_date);
      default: return ReadRecords(r, file.transcriptions);
    }
  }));
  // Only white space may follow the top-level value; a second value or a stray bracket fails the
  // whole file.
  if (r.PeekNonSpace() >= 0) return r.ErrorAtNext("trailing characters");
  return file;
}

}  // namespace talvex::database
