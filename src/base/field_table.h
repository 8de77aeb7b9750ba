// Field tables: a record described once as a tuple of its fields, each with its names and the
// member that holds it, so that code which writes, reads or stores the record walks the table
// instead of naming every member again.
//
// Pure templates; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/result.h"

namespace talvex::fields {

// How one field is spelled: its column (also its key in the snake_case records of files and
// commands) and its key in the camelCase bodies of the sync service.
struct Name {
  const char* column;
  const char* camel;
};

template <typename Record, typename Value>
struct Field {
  using RecordType = Record;
  using ValueType = Value;
  Name name;
  Value Record::*member;

  constexpr const char* column() const { return name.column; }
  constexpr const char* camel() const { return name.camel; }
};

// `Field{{"id", "id"}, &Record::id}` deduces its types from the member; spelled out for the
// compilers (clang before 17) that do not deduce an aggregate's arguments by themselves.
template <typename Record, typename Value>
Field(Name, Value Record::*) -> Field<Record, Value>;

// Calls `visit(field)` for every field of `fields`, in order.
template <typename Fields, typename Fn>
constexpr void ForEach(const Fields& fields, Fn&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, fields);
}

// Calls `visit(field)` for the field at `index` of `fields`; false when there is none.
template <typename Fields, typename Fn>
constexpr bool Visit(const Fields& fields, std::size_t index, Fn&& visit) {
  std::size_t i = 0;
  bool found = false;
  ForEach(fields, [&](const auto& field) {
    if (i++ == index) {
      found = true;
      visit(field);
    }
  });
  return found;
}

template <typename Fields>
constexpr std::size_t Count(const Fields&) {
  return std::tuple_size_v<Fields>;
}

// `each(field)` for every field of `fields` in order, joined by `separator`; without the first
// field when `with_first` is false.
template <typename Fields, typename Each>
std::string Join(const Fields& fields, std::string_view separator, Each&& each,
                 bool with_first = true) {
  std::string out;
  bool first = true;
  ForEach(fields, [&](const auto& field) {
    if (!std::exchange(first, false) || with_first) {
      if (!out.empty()) out += separator;
      out += each(field);
    }
  });
  return out;
}

// The columns of `fields` in order, joined by ", ".
template <typename Fields>
std::string ColumnList(const Fields& fields) {
  return Join(fields, ", ", [](const auto& field) { return std::string(field.column()); });
}

// Whether `fields` has a field under `column`.
template <typename Fields>
constexpr bool HasColumn(const Fields& fields, std::string_view column) {
  bool found = false;
  ForEach(fields, [&](const auto& field) { found = found || column == field.column(); });
  return found;
}

// The fields of the table `kFields` whose column `Keep{}(column)` accepts, in order, as a table of
// their own. `Keep` is a lambda without captures, called at compile time.
template <const auto& kFields, typename Keep>
struct Selection {
  static constexpr auto kKept = [] {
    struct {
      std::array<std::size_t, std::tuple_size_v<std::decay_t<decltype(kFields)>>> index{};
      std::size_t count = 0;
    } kept;
    std::size_t i = 0;
    ForEach(kFields, [&](const auto& field) {
      if (Keep{}(std::string_view(field.column()))) kept.index[kept.count++] = i;
      ++i;
    });
    return kept;
  }();
  static constexpr auto kFieldsKept = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple{std::get<kKept.index[I]>(kFields)...};
  }
  (std::make_index_sequence<kKept.count>{});
};

template <const auto& kFields, typename Keep>
constexpr auto Select(Keep) {
  return Selection<kFields, Keep>::kFieldsKept;
}

// The members of `record` that `fields` names, in order, as a tuple of references to them: for use
// while `record` lives.
template <typename Record, typename Fields>
constexpr auto Values(const Record& record, const Fields& fields) {
  return std::apply([&](const auto&... field) { return std::tie(record.*field.member...); },
                    fields);
}

// Copies every member of `from` under a column of `from_fields` to the member of `to` under the
// same column of `to_fields`; the other members of `to` stay as they are.
template <typename To, typename ToFields, typename From, typename FromFields>
void CopyByColumn(To& to, const ToFields& to_fields, const From& from,
                  const FromFields& from_fields) {
  ForEach(from_fields, [&](const auto& source) {
    ForEach(to_fields, [&](const auto& target) {
      using Target = decltype(to.*target.member);
      using Source = decltype(from.*source.member);
      if constexpr (std::is_assignable_v<Target, Source>) {
        if (std::string_view(source.column()) == target.column()) {
          to.*target.member = from.*source.member;
        }
      }
    });
  });
}

// Texts built at compile time from field tables, such as a statement's column and parameter
// lists. A TextSink either counts what it is given or writes it to `out`.
class TextSink {
 public:
  constexpr explicit TextSink(char* out = nullptr) : out_(out) {}

  constexpr void Append(std::string_view piece) {
    for (char c : piece) {
      if (out_ != nullptr) out_[size_] = c;
      ++size_;
    }
  }
  constexpr void AppendNumber(std::size_t number) {
    char digits[20] = {};
    std::size_t length = 0;
    do {
      digits[length++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (length > 0) Append(std::string_view(&digits[--length], 1));
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// A text of exactly `N` characters.
template <std::size_t N>
struct FixedText {
  std::array<char, N + 1> chars{};
  constexpr std::string_view view() const { return std::string_view(chars.data(), N); }
};

// The text that `Compose{}(sink)` appends to a TextSink, built at compile time. `Compose` is a
// lambda without captures.
template <typename Compose>
consteval auto BuildText(Compose) {
  constexpr std::size_t kSize = [] {
    TextSink count;
    Compose{}(count);
    return count.size();
  }();
  FixedText<kSize> text;
  TextSink write(text.chars.data());
  Compose{}(write);
  return text;
}

// The column of every field of `fields`, in order, joined by ", ".
template <typename Fields>
constexpr void AppendColumns(TextSink& out, const Fields& fields) {
  bool first = true;
  ForEach(fields, [&](const auto& field) {
    if (!std::exchange(first, false)) out.Append(", ");
    out.Append(field.column());
  });
}

// The numbered parameters ?first .. ?(first + count - 1), joined by ", ".
constexpr void AppendParameters(TextSink& out, std::size_t first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.Append(", ");
    out.Append("?");
    out.AppendNumber(first + i);
  }
}

// A record read from one result row whose columns are those of `fields`, in order, from column
// `first`. `row.Read(index, value)` reads one column into a member, with the engine's checks.
template <typename Record, typename Row, typename Fields>
Result<Record> ReadRow(const Row& row, const Fields& fields, int first = 0) {
  Record record;
  Result<void> read = Ok();
  int index = first;
  ForEach(fields, [&](const auto& field) {
    if (read) read = row.Read(index, record.*field.member);
    ++index;
  });
  if (!read) return tl::unexpected(read.error());
  return record;
}

// The JSON value of one member: null for an absent optional.
template <typename Value>
Json ValueJson(const Value& value) {
  if constexpr (requires { value.has_value(); }) {
    return OptionalJson(value);
  } else {
    return Json(value);
  }
}

// Which of a field's names keys a JSON record.
enum class Keys { kColumn, kCamel };

// Adds every field of `record` after the first, then the first when `first_last` (else the first
// before the others), to the JSON object `out`, keyed by the names `keys` picks.
template <typename Record, typename Fields>
void AddJson(Json& out, const Record& record, const Fields& fields, Keys keys,
             bool first_last = false) {
  auto add = [&](const auto& field) {
    out[keys == Keys::kColumn ? field.column() : field.camel()] = ValueJson(record.*field.member);
  };
  const auto& first = std::get<0>(fields);
  if (!first_last) add(first);
  bool is_first = true;
  ForEach(fields, [&](const auto& field) {
    if (!std::exchange(is_first, false)) add(field);
  });
  if (first_last) add(first);
}

// A record read from one JSON object: `reader.Read(key, value)` reads the key `keys` picks of
// every field in order into its member; the first failure is answered.
template <typename Record, typename Reader, typename Fields>
Result<Record> ReadJson(const Reader& reader, const Fields& fields, Keys keys) {
  Record record;
  Result<void> read = Ok();
  ForEach(fields, [&](const auto& field) {
    if (read)
      read =
          reader.Read(keys == Keys::kColumn ? field.column() : field.camel(), record.*field.member);
  });
  if (!read) return tl::unexpected(read.error());
  return record;
}

// The JSON object of `record`: every field in table order, keyed by the names `keys` picks.
template <typename Record, typename Fields>
Json ToJson(const Record& record, const Fields& fields, Keys keys) {
  Json out = Json::object();
  AddJson(out, record, fields, keys);
  return out;
}

}  // namespace talvex::fields
