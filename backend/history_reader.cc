// The history push read straight from its text into rows: a JSON array of flat objects, read
// with a SAX handler so that a 100k-row push never becomes a document tree in memory.
#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "backend/record_fields.h"
#include "backend/wire.h"

namespace talvex::backend {
namespace {

// A history row's fields, by their place in kTranscriptionFields; kOther for a key it lacks.
using FieldIndex = std::size_t;
constexpr FieldIndex kOther = fields::Count(kTranscriptionFields);

FieldIndex FieldOf(std::string_view key) {
  static const std::unordered_map<std::string_view, FieldIndex> kByKey = [] {
    std::unordered_map<std::string_view, FieldIndex> by_key;
    FieldIndex i = 0;
    fields::ForEach(kTranscriptionFields,
                    [&](const auto& field) { by_key.emplace(field.camel(), i++); });
    return by_key;
  }();
  auto it = kByKey.find(key);
  return it == kByKey.end() ? kOther : it->second;
}

template <typename Value>
constexpr bool kIsNullable = std::is_same_v<Value, std::optional<std::string>>;

// What the value of a field of type `Value` must be, as the refusal says it.
template <typename Value>
constexpr const char* Expected() {
  if constexpr (std::is_same_v<Value, std::int64_t>) {
    return "a whole number";
  } else if constexpr (std::is_same_v<Value, bool>) {
    return "true or false";
  } else if constexpr (kIsNullable<Value>) {
    return "a text or null";
  } else {
    return "a text";
  }
}

// "{key} must be {what}" for the field at `index`.
std::string Requirement(FieldIndex index) {
  std::string text;
  fields::Visit(kTranscriptionFields, index, [&](const auto& field) {
    using Value = typename std::decay_t<decltype(field)>::ValueType;
    text = fmt::format("{} must be {}", field.camel(), Expected<Value>());
  });
  return text;
}

// One bit per field that a row must hold: every field but those that may be null or absent.
constexpr unsigned RequiredBits() {
  unsigned bits = 0;
  unsigned bit = 1;
  std::apply(
      [&](const auto&... field) {
        ((bits |= kIsNullable<typename std::decay_t<decltype(field)>::ValueType> ? 0u : bit,
          bit <<= 1),
         ...);
      },
      kTranscriptionFields);
  return bits;
}
constexpr unsigned kRequiredBits = RequiredBits();

class HistorySax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  std::vector<SyncedTranscription> rows;
  std::vector<std::size_t> oversized;  // the places of rows left out for a text beyond its bound
  std::optional<Error> error;

  void Reserve(std::size_t count) {
    rows.reserve(count);
    by_client_id_.reserve(count);
  }
  bool syntax_error = false;

  bool null() { return Scalar(Kind::kNull); }
  bool boolean(bool value) {
    bool_value_ = value;
    return Scalar(Kind::kBool);
  }
  bool number_integer(number_integer_t value) {
    int_value_ = value;
    return Scalar(Kind::kInt);
  }
  bool number_unsigned(number_unsigned_t value) {
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar(Kind::kOtherNumber);
    int_value_ = static_cast<std::int64_t>(value);
    return Scalar(Kind::kInt);
  }
  bool number_float(number_float_t, const string_t&) { return Scalar(Kind::kOtherNumber); }
  bool string(string_t& value) {
    string_value_ = &value;
    return Scalar(Kind::kString);
  }
  bool binary(binary_t&) { return Scalar(Kind::kOtherNumber); }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) return Deeper();
    if (depth_ == 0) return Refuse(Error("Transcriptions must be a JSON array"));
    if (depth_ == 1) {
      ++depth_;
      row_ = SyncedTranscription();
      seen_ = 0;
      row_oversized_ = false;
      return true;
    }
    // A nested value: refused for a known field, skipped for any other key.
    if (field_ != kOther) return WrongType();
    skip_depth_ = 1;
    return true;
  }
  bool key(string_t& name) {
    field_ = FieldOf(name);
    return true;
  }
  bool end_object() {
    if (skip_depth_ > 0) return EndSkip();
    --depth_;
    if ((seen_ & kRequiredBits) != kRequiredBits) {
      for (FieldIndex f = 0; f < kOther; ++f) {
        const unsigned bit = 1u << f;
        if ((kRequiredBits & bit) != 0 && (seen_ & bit) == 0) {
          return Refuse(Error(fmt::format("row {}: {}", Index(), Requirement(f))));
        }
      }
    }
    if (Index() >= kMaxHistoryRows) {
      return Refuse(Error(fmt::format("A push holds at most {} transcriptions", kMaxHistoryRows)));
    }
    if (row_oversized_) {
      oversized.push_back(Index());
      dropped_ += 1;
      return true;
    }
    auto [slot, inserted] = by_client_id_.emplace(row_.client_id, rows.size());
    if (inserted)
      rows.push_back(std::move(row_));
    else
      rows[slot->second] = std::move(row_), dropped_ += 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return Deeper();
    if (depth_ == 0) return ++depth_, true;
    if (depth_ == 1) return Refuse(Error(fmt::format("row {}: must be a JSON object", Index())));
    if (field_ != kOther) return WrongType();
    skip_depth_ = 1;
    return true;
  }
  bool end_array() {
    if (skip_depth_ > 0) return EndSkip();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    syntax_error = true;
    return false;
  }

 private:
  enum class Kind { kNull, kBool, kInt, kOtherNumber, kString };

  std::size_t Index() const { return rows.size() + dropped_; }

  bool Refuse(Error e) {
    error = std::move(e);
    return false;
  }
  bool WrongType() {
    return Refuse(Error(fmt::format("row {}: {}", Index(), Requirement(field_))));
  }
  bool Deeper() {
    // Two levels (the array and its row) lie above the skipped value.
    if (++skip_depth_ + 2 > kMaxJsonDepth) return Refuse(NestedTooDeeply());
    return true;
  }
  bool EndSkip() {
    --skip_depth_;
    return true;
  }

  bool Scalar(Kind kind) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return Refuse(Error("Transcriptions must be a JSON array"));
    if (depth_ == 1) return Refuse(Error(fmt::format("row {}: must be a JSON object", Index())));
    if (field_ == kOther) return true;
    bool fits = false;
    fields::Visit(kTranscriptionFields, field_,
                  [&](const auto& field) { fits = Store(kind, row_.*field.member); });
    if (!fits) return WrongType();
    seen_ |= 1u << field_;
    return true;
  }

  // The scalar just read into `slot`; false when it is not of the slot's type.
  bool Store(Kind kind, std::int64_t& slot) {
    if (kind != Kind::kInt) return false;
    slot = int_value_;
    return true;
  }
  bool Store(Kind kind, bool& slot) {
    if (kind != Kind::kBool) return false;
    slot = bool_value_;
    return true;
  }
  bool Store(Kind kind, std::optional<std::string>& slot) {
    if (kind == Kind::kNull) {
      slot.reset();
      return true;
    }
    if (kind != Kind::kString) return false;
    slot = TakeText();
    return true;
  }
  bool Store(Kind kind, std::string& slot) {
    if (kind != Kind::kString) return false;
    slot = TakeText();
    return true;
  }
  // The text just read, as stored; a text beyond kMaxStoredTextBytes marks its row to be left
  // out and is not kept.
  std::string TakeText() {
    if (string_value_->size() > kMaxStoredTextBytes) {
      row_oversized_ = true;
      return {};
    }
    return StoredText(std::move(*string_value_));
  }

  int depth_ = 0;
  int skip_depth_ = 0;
  FieldIndex field_ = kOther;
  SyncedTranscription row_;
  unsigned seen_ = 0;
  bool row_oversized_ = false;
  std::size_t dropped_ = 0;  // rows not in `rows`: replaced by a later one, or oversized
  bool bool_value_ = false;
  std::int64_t int_value_ = 0;
  string_t* string_value_ = nullptr;
  std::unordered_map<std::int64_t, std::size_t> by_client_id_;
};

}  // namespace

Result<HistoryPush> ReadTranscriptions(std::string_view body) {
  HistorySax sax;
  // A row takes at least a few hundred bytes of text; room made up front saves moving them all.
  sax.Reserve(std::min<std::size_t>(body.size() / 256, 1u << 20));
  const bool ok = Json::sax_parse(body.begin(), body.end(), &sax,
                                  nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (sax.error) return tl::unexpected(*sax.error);
  if (!ok || sax.syntax_error) return Fail("Request body is not valid JSON");
  return HistoryPush{std::move(sax.rows), std::move(sax.oversized)};
}

}  // namespace talvex::backend
