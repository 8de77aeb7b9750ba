// The history push read straight from its text into rows: a JSON array of flat objects, read
// with a SAX handler so that a 100k-row push never becomes a document tree in memory.
#include <algorithm>
#include <unordered_map>

#include "backend/wire.h"

namespace talvex::backend {
namespace {

enum class Field {
  kText, kAudioDurationMs, kProcessingTimeMs, kCreatedAt, kActiveWindowTitle, kActiveWindowProcess,
  kRecordingMode, kModelUsed, kLlmCleanupUsed, kLlmProvider, kClientId, kOther
};
constexpr int kRequiredCount = 8;  // every field but the three that may be null or absent

Field FieldOf(std::string_view key) {
  static const std::unordered_map<std::string_view, Field> kFields = {
      {"text", Field::kText},
      {"audioDurationMs", Field::kAudioDurationMs},
      {"processingTimeMs", Field::kProcessingTimeMs},
      {"createdAt", Field::kCreatedAt},
      {"activeWindowTitle", Field::kActiveWindowTitle},
      {"activeWindowProcess", Field::kActiveWindowProcess},
      {"recordingMode", Field::kRecordingMode},
      {"modelUsed", Field::kModelUsed},
      {"llmCleanupUsed", Field::kLlmCleanupUsed},
      {"llmProvider", Field::kLlmProvider},
      {"clientId", Field::kClientId},
  };
  auto it = kFields.find(key);
  return it == kFields.end() ? Field::kOther : it->second;
}

const char* NameOf(Field field) {
  switch (field) {
    case Field::kText: return "text";
    case Field::kAudioDurationMs: return "audioDurationMs";
    case Field::kProcessingTimeMs: return "processingTimeMs";
    case Field::kCreatedAt: return "createdAt";
    case Field::kActiveWindowTitle: return "activeWindowTitle";
    case Field::kActiveWindowProcess: return "activeWindowProcess";
    case Field::kRecordingMode: return "recordingMode";
    case Field::kModelUsed: return "modelUsed";
    case Field::kLlmCleanupUsed: return "llmCleanupUsed";
    case Field::kLlmProvider: return "llmProvider";
    case Field::kClientId: return "clientId";
    case Field::kOther: return "";
  }
  return "";
}

bool IsInteger(Field f) { return f == Field::kAudioDurationMs || f == Field::kProcessingTimeMs || f == Field::kClientId; }
bool IsNullable(Field f) {
  return f == Field::kActiveWindowTitle || f == Field::kActiveWindowProcess || f == Field::kLlmProvider;
}

const char* Expected(Field f) {
  if (IsInteger(f)) return "a whole number";
  if (f == Field::kLlmCleanupUsed) return "true or false";
  if (IsNullable(f)) return "a text or null";
  return "a text";
}

class HistorySax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  std::vector<SyncedTranscription> rows;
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
      return true;
    }
    // A nested value: refused for a known field, skipped for any other key.
    if (field_ != Field::kOther) return WrongType();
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
    if (seen_ != (1u << kRequiredCount) - 1) {
      for (Field f : {Field::kClientId, Field::kText, Field::kAudioDurationMs, Field::kProcessingTimeMs,
                      Field::kCreatedAt, Field::kRecordingMode, Field::kModelUsed, Field::kLlmCleanupUsed}) {
        if ((seen_ & Bit(f)) == 0) return Refuse(Error(fmt::format("row {}: {} must be {}", Index(), NameOf(f), Expected(f))));
      }
    }
    if (Index() >= kMaxHistoryRows) {
      return Refuse(Error(fmt::format("A push holds at most {} transcriptions", kMaxHistoryRows)));
    }
    auto [slot, inserted] = by_client_id_.emplace(row_.client_id, rows.size());
    if (inserted) rows.push_back(std::move(row_));
    else rows[slot->second] = std::move(row_), dropped_ += 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return Deeper();
    if (depth_ == 0) return ++depth_, true;
    if (depth_ == 1) return Refuse(Error(fmt::format("row {}: must be a JSON object", Index())));
    if (field_ != Field::kOther) return WrongType();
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

  static unsigned Bit(Field f) {
    switch (f) {
      case Field::kClientId: return 1u << 0;
      case Field::kText: return 1u << 1;
      case Field::kAudioDurationMs: return 1u << 2;
      case Field::kProcessingTimeMs: return 1u << 3;
      case Field::kCreatedAt: return 1u << 4;
      case Field::kRecordingMode: return 1u << 5;
      case Field::kModelUsed: return 1u << 6;
      case Field::kLlmCleanupUsed: return 1u << 7;
      default: return 0;
    }
  }
  std::size_t Index() const { return rows.size() + dropped_; }

  bool Refuse(Error e) {
    error = std::move(e);
    return false;
  }
  bool WrongType() {
    return Refuse(Error(fmt::format("row {}: {} must be {}", Index(), NameOf(field_), Expected(field_))));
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
    const Field f = field_;
    if (f == Field::kOther) return true;
    if (IsInteger(f)) {
      if (kind != Kind::kInt) return WrongType();
      (f == Field::kClientId ? row_.client_id : f == Field::kAudioDurationMs ? row_.audio_duration_ms : row_.processing_time_ms) = int_value_;
    } else if (f == Field::kLlmCleanupUsed) {
      if (kind != Kind::kBool) return WrongType();
      row_.llm_cleanup_used = bool_value_;
    } else if (IsNullable(f)) {
      if (kind != Kind::kNull && kind != Kind::kString) return WrongType();
      auto& slot = f == Field::kActiveWindowTitle ? row_.active_window_title
                   : f == Field::kActiveWindowProcess ? row_.active_window_process : row_.llm_provider;
      if (kind == Kind::kNull) slot.reset();
      else slot = StoredText(std::move(*string_value_));
    } else {
      if (kind != Kind::kString) return WrongType();
      std::string& slot = f == Field::kText ? row_.text
                          : f == Field::kCreatedAt ? row_.created_at
                          : f == Field::kRecordingMode ? row_.recording_mode : row_.model_used;
      slot = StoredText(std::move(*string_value_));
    }
    seen_ |= Bit(f);
    return true;
  }

  int depth_ = 0;
  int skip_depth_ = 0;
  Field field_ = Field::kOther;
  SyncedTranscription row_;
  unsigned seen_ = 0;
  std::size_t dropped_ = 0;
  bool bool_value_ = false;
  std::int64_t int_value_ = 0;
  string_t* string_value_ = nullptr;
  std::unordered_map<std::int64_t, std::size_t> by_client_id_;
};

}  // namespace

Result<std::vector<SyncedTranscription>> ReadTranscriptions(std::string_view body) {
  HistorySax sax;
  // A row takes at least a few hundred bytes of text; room made up front saves moving them all.
  sax.Reserve(std::min<std::size_t>(body.size() / 256, 1u << 20));
  const bool ok = Json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (sax.error) return tl::unexpected(*sax.error);
  if (!ok || sax.syntax_error) return Fail("Request body is not valid JSON");
  return std::move(sax.rows);
}

}  // namespace talvex::backend
