/*
 * Pins down how ReadArgument turns one key of a command's payload into a typed value or an error
 * text. A table of cases goes through one parameterized test, which parses the payload, reads it
 * as the given ArgKind and compares the outcome with the expected text. Values pass through
 * Describe first, so one string field can hold the expectation for every kind. Payloads made of
 * raw bytes are not JSON and have a test of their own.
 */
#include "commands/command_args.h"

#include <gtest/gtest.h>

namespace talvex::commands {
namespace {

// For a refusal, expected holds only the part after "invalid args `key` for command `cmd`: ",
// which the test puts in front itself.
struct ArgCase {
  const char* payload;
  ArgKind kind;
  const char* expected;  // JSON of the read value ("absent" for none), or the error text
  bool ok;
};

// Strings keep their JSON quotes, so the text "7" cannot pass for the number 7. The integer kinds,
// 32-bit ones included, are expected as int64_t; an alternative not tested for here would make the
// final std::get throw.
std::string Describe(const ArgValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "absent";
  if (auto* s = std::get_if<std::string>(&value)) return DumpJson(Json(*s));
  if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  return DumpJson(std::get<Json>(value));
}

class ArgumentReadingTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReadingTest, ReadsOrRefuses) {
  const ArgCase& c = GetParam();
  shell::Payload payload = Json::parse(c.payload);
  auto result = ReadArgument(payload, "cmd", ArgSpec{"key", c.kind});
  if (c.ok) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(Describe(*result), c.expected);
  } else {
    ASSERT_FALSE(result.has_value()) << Describe(*result);
    EXPECT_EQ(result.error().message,
              std::string("invalid args `key` for command `cmd`: ") + c.expected);
  }
}

// Nothing is converted: "7" is no integer and 0 is no boolean. A number written as floating point
// is a wrong type even when whole, as with 5.0 or 1e3, while an integer out of range is a wrong
// value: 9223372036854775808 is one above the i64 maximum and 4294967296 one above that of u32.
// For optional kinds null and a missing key both read as absent; for required text they give two
// different errors. Keys match by exact case, so "Key" counts as missing, and so does any key of
// an array payload.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentReadingTest,
    ::testing::Values(
        ArgCase{R"({"key":"abc"})", ArgKind::kText, R"("abc")", true},
        ArgCase{R"({"key":null})", ArgKind::kText, "invalid type: null, expected a string", false},
        ArgCase{R"({"key":5})", ArgKind::kText, "invalid type: integer `5`, expected a string",
                false},
        ArgCase{R"({})", ArgKind::kText, "command cmd missing required key key", false},
        ArgCase{R"({"Key":"x"})", ArgKind::kText, "command cmd missing required key key", false},
        ArgCase{R"([1,2])", ArgKind::kText, "command cmd missing required key key", false},
        ArgCase{R"({})", ArgKind::kOptionalText, "absent", true},
        ArgCase{R"({"key":null})", ArgKind::kOptionalText, "absent", true},
        ArgCase{R"({"key":true})", ArgKind::kOptionalText,
                "invalid type: boolean `true`, expected a string", false},
        ArgCase{R"({"key":-9223372036854775808})", ArgKind::kI64, "-9223372036854775808", true},
        ArgCase{R"({"key":9223372036854775807})", ArgKind::kI64, "9223372036854775807", true},
        ArgCase{R"({"key":9223372036854775808})", ArgKind::kI64,
                "invalid value: integer `9223372036854775808`, expected i64", false},
        ArgCase{R"({"key":5.0})", ArgKind::kI64, "invalid type: floating point `5.0`, expected i64",
                false},
        ArgCase{R"({"key":1e3})", ArgKind::kI64,
                "invalid type: floating point `1000.0`, expected i64", false},
        ArgCase{R"({"key":"7"})", ArgKind::kI64, "invalid type: string \"7\", expected i64", false},
        ArgCase{R"({"key":null})", ArgKind::kI64, "invalid type: null, expected i64", false},
        ArgCase{R"({"key":-2147483648})", ArgKind::kI32, "-2147483648", true},
        ArgCase{R"({"key":2147483648})", ArgKind::kI32,
                "invalid value: integer `2147483648`, expected i32", false},
        ArgCase{R"({"key":null})", ArgKind::kOptionalI32, "absent", true},
        ArgCase{R"({"key":-1})", ArgKind::kOptionalI32, "-1", true},
        ArgCase{R"({"key":4294967295})", ArgKind::kOptionalU32, "4294967295", true},
        ArgCase{R"({"key":4294967296})", ArgKind::kOptionalU32,
                "invalid value: integer `4294967296`, expected u32", false},
        ArgCase{R"({"key":-1})", ArgKind::kOptionalU32, "invalid value: integer `-1`, expected u32",
                false},
        ArgCase{R"({"key":10.5})", ArgKind::kOptionalU32,
                "invalid type: floating point `10.5`, expected u32", false},
        ArgCase{R"({"key":null})", ArgKind::kOptionalU32, "absent", true},
        ArgCase{R"({"key":false})", ArgKind::kBool, "false", true},
        ArgCase{R"({"key":0})", ArgKind::kBool, "invalid type: integer `0`, expected a boolean",
                false},
        ArgCase{R"({"key":null})", ArgKind::kBool, "invalid type: null, expected a boolean", false},
        ArgCase{R"({"key":{"a":1}})", ArgKind::kSettingsRecord, R"({"a":1})", true},
        ArgCase{R"({"key":[]})", ArgKind::kText, "invalid type: sequence, expected a string",
                false},
        ArgCase{R"({"key":{}})", ArgKind::kText, "invalid type: map, expected a string", false}));

// An optional argument normally reads as absent when its key is missing. A bytes payload has no
// keys either, yet it must give an error for both kinds, or a call of the wrong form would pass as
// one that merely left the argument out.
TEST(ArgumentReadingTest, BytesPayloadIsRefusedForOptionalArgumentsToo) {
  shell::Payload bytes = shell::BytesPayload{1, 2, 3};
  for (ArgKind kind : {ArgKind::kText, ArgKind::kOptionalText}) {
    auto result = ReadArgument(bytes, "paste_text", ArgSpec{"text", kind});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "invalid args `text` for command `paste_text`: command paste_text expected a value "
              "for key text but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace talvex::commands
