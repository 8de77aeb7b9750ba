/*
 * Reads and writes the account records as JSON. Incoming text goes through ReadRecord to
 * ParseStrictJson, which checks syntax and repeated names before building a value, and then to the
 * matching FromJson function. User and AuthTokens are read field by field through their tables,
 * with MemberReader choosing the reader by member type; the login and signup answers are put
 * together by hand from those two. The first problem stops the reading and comes back as an error
 * text, which for a bad field carries its name.
 */
#include "account/records.h"

#include <limits>
#include <set>
#include <vector>

#include "records/account_fields.h"

namespace talvex::account {
namespace {

// The same tables drive both ToJson and the reading below, so the two directions cannot drift
// apart in their field names.
constexpr auto kUserFields = records::account::UserFields<User>();
constexpr auto kTokenFields = records::account::TokenFields<AuthTokens>();

// Treats an explicit null like an absent key: required readers then report a missing field and
// optional ones answer empty. The pointer leads into `object` and is good only while that lives
// unchanged.
const Json* Find(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

tl::unexpected<Error> WrongType(std::string_view key, std::string_view expected) {
  return Fail("invalid type for `{}`: expected {}", key, expected);
}

Result<std::int64_t> RequiredInt64(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) return Fail("missing field `{}`", key);
  // Only integer literals: 1.0 and 1e3 parse as floating-point numbers and are refused.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Compared as unsigned before the cast: 9223372036854775807 passes, while 9223372036854775808
    // would turn negative and is refused.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return Fail("invalid value for `{}`: out of the signed 64-bit range", key);
  }
  // Besides texts and booleans, integer literals too large even for unsigned 64 bits end here,
  // since nlohmann stores those as floating-point numbers.
  return WrongType(key, "a signed 64-bit integer");
}

// Strips nlohmann's "[json.exception.parse_error.101] " prefix from its messages.
std::string Describe(const std::exception& e) {
  std::string text = e.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    // A message whose bracket is never closed is kept whole; otherwise the cut also takes the
    // space after the bracket.
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

Result<void> ExpectObject(const Json& value, std::string_view what) {
  // `what` goes into the message as it stands, so callers bring their own backticks for a field
  // name, as in "`user`", or a plain phrase such as "the answer".
  if (!value.is_object()) return Fail("invalid type for {}: expected an object", what);
  return Ok();
}

Result<std::string> RequiredText(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) return Fail("missing field `{}`", key);
  // Only the type is checked; an empty text counts as present and is accepted.
  if (!value->is_string()) return WrongType(key, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> OptionalText(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) return std::optional<std::string>();
  // Optional covers absence and null only. A value of another type, such as a number, is still an
  // error and is not read as empty.
  if (!value->is_string()) return WrongType(key, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

Json ToJson(const User& user) { return fields::ToJson(user, kUserFields, fields::Keys::kCamel); }

Json ToJson(const AuthTokens& tokens) {
  return fields::ToJson(tokens, kTokenFields, fields::Keys::kCamel);
}

Json ToJson(const LoginRequest& request) {
  Json out = Json::object();
  out["email"] = request.email;
  out["password"] = request.password;
  return out;
}

Json ToJson(const SignupRequest& request) {
  Json out = Json::object();
  out["email"] = request.email;
  out["password"] = request.password;
  // Without a name the key is left out altogether, not sent as null.
  if (request.name) out["name"] = *request.name;
  return out;
}

Json ToJson(const OAuthCallbackRequest& request) {
  Json out = Json::object();
  out["code"] = request.code;
  return out;
}

namespace {

// Reads a text through nlohmann's event interface without building a value: records the first
// member name given twice in one object and the description of the first syntax error.
class StrictChecker : public nlohmann::json_sax<Json> {
 public:
  // The handlers for plain values do nothing but answer true, which tells the parser to go on;
  // false would stop it.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Each open object gets its own set of names, so {"a":{"a":1}} passes while {"a":1,"a":2}
    // counts as a repeat. Objects inside arrays are kept apart in the same way.
    open_objects_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // insert answers false in `second` for a name already seen. A repeat is only noted and parsing
    // goes on, so a syntax error further along is still found and is the one reported.
    if (!open_objects_.empty() && !open_objects_.back().insert(name).second && !duplicate_)
      duplicate_ = name;
    return true;
  }
  bool end_object() override {
    if (!open_objects_.empty()) open_objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_error_ = Describe(e);
    // Stops the parser, so syntax_error_ holds the first error.
    return false;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::optional<std::string>& syntax_error() const { return syntax_error_; }

 private:
  // One set per object still open, the innermost last; it grows and shrinks with start_object and
  // end_object.
  std::vector<std::set<std::string>> open_objects_;
  std::optional<std::string> duplicate_;
  std::optional<std::string> syntax_error_;
};

}  // namespace

Result<Json> ParseStrictJson(std::string_view text) {
  StrictChecker checker;
  try {
    // A first pass that builds nothing. It is needed because a parsed nlohmann object holds each
    // name once, so a repeat could no longer be seen in the finished value.
    if (!Json::sax_parse(text.begin(), text.end(), &checker) && checker.syntax_error()) {
      return Fail(*checker.syntax_error());
    }
  } catch (const std::exception& e) {
    return Fail(Describe(e));
  }
  // Asked only after the syntax errors: {"a":1,"a":2 without its closing brace is reported as a
  // syntax error, not as a duplicate.
  if (checker.duplicate()) return Fail("duplicate field `{}`", *checker.duplicate());
  // Syntax and names are checked; the value is built only within the nesting bound.
  return ParseJson(text);
}

namespace {

// The field readers above by the member they fill, for reading a record through its table.
struct MemberReader {
  // A reference, not a copy, so a reader must not outlive the JSON it was made from.
  const Json& object;

  // Overload resolution on the member's type decides the rule: a plain string or an integer must
  // be present, an optional string may be absent or null. A table with a member of any other type
  // needs its own overload here.
  Result<void> Read(std::string_view key, std::string& out) const {
    ASSIGN_OR_RETURN(out, RequiredText(object, key));
    return Ok();
  }
  Result<void> Read(std::string_view key, std::optional<std::string>& out) const {
    ASSIGN_OR_RETURN(out, OptionalText(object, key));
    return Ok();
  }
  Result<void> Read(std::string_view key, std::int64_t& out) const {
    ASSIGN_OR_RETURN(out, RequiredInt64(object, key));
    return Ok();
  }
};

}  // namespace

Result<User> UserFromJson(const Json& value) {
  // Checked first, so that an array or a text in this place is reported as a wrong type and not as
  // an object with missing fields.
  RETURN_IF_ERROR(ExpectObject(value, "`user`"));
  return fields::ReadJson<User>(MemberReader{value}, kUserFields, fields::Keys::kCamel);
}

Result<AuthTokens> TokensFromJson(const Json& value) {
  RETURN_IF_ERROR(ExpectObject(value, "`tokens`"));
  return fields::ReadJson<AuthTokens>(MemberReader{value}, kTokenFields, fields::Keys::kCamel);
}

Result<LoginResponse> LoginResponseFromJson(const Json& value) {
  RETURN_IF_ERROR(ExpectObject(value, "the answer"));
  // Both parts are required here, and a null counts as missing. The user is read before the
  // tokens, so when both are malformed the error speaks of the user.
  const Json* user = Find(value, "user");
  if (user == nullptr) return Fail("missing field `user`");
  const Json* tokens = Find(value, "tokens");
  if (tokens == nullptr) return Fail("missing field `tokens`");
  LoginResponse response;
  ASSIGN_OR_RETURN(response.user, UserFromJson(*user));
  ASSIGN_OR_RETURN(response.tokens, TokensFromJson(*tokens));
  return response;
}

Result<SignupResponse> SignupResponseFromJson(const Json& value) {
  RETURN_IF_ERROR(ExpectObject(value, "the answer"));
  SignupResponse response;
  // Unlike in a login answer, the user and the tokens may each be absent or null, which leaves the
  // member at its default. One that is present must be well formed, or the whole answer fails.
  if (const Json* user = Find(value, "user")) {
    ASSIGN_OR_RETURN(response.user, UserFromJson(*user));
  }
  if (const Json* tokens = Find(value, "tokens")) {
    ASSIGN_OR_RETURN(response.tokens, TokensFromJson(*tokens));
  }
  ASSIGN_OR_RETURN(response.message, OptionalText(value, "message"));
  // Missing reads as false; null is not a boolean and makes the answer unreadable.
  auto confirmation = value.find("requiresConfirmation");
  if (confirmation != value.end()) {
    if (!confirmation->is_boolean()) return WrongType("requiresConfirmation", "a boolean");
    response.requires_confirmation = confirmation->get<bool>();
  }
  return response;
}

namespace {
template <typename T, typename Reader>
Result<T> ReadWith(std::string_view text, Reader reader) {
  // A text that fails the strict parse never reaches the reader. `value` dies with this call, so
  // the reader must answer a record that owns its data.
  ASSIGN_OR_RETURN(Json value, ParseStrictJson(text));
  return reader(value);
}
}  // namespace

// The specialisations differ only in the reader they pass on. A new record type needs its own one,
// so that it goes through the same strict parse.
template <>
Result<User> ReadRecord<User>(std::string_view text) {
  return ReadWith<User>(text, UserFromJson);
}
template <>
Result<AuthTokens> ReadRecord<AuthTokens>(std::string_view text) {
  return ReadWith<AuthTokens>(text, TokensFromJson);
}
template <>
Result<LoginResponse> ReadRecord<LoginResponse>(std::string_view text) {
  return ReadWith<LoginResponse>(text, LoginResponseFromJson);
}
template <>
Result<SignupResponse> ReadRecord<SignupResponse>(std::string_view text) {
  return ReadWith<SignupResponse>(text, SignupResponseFromJson);
}

}  // namespace talvex::account
