// How the dispatcher reads a command's declared arguments from the JSON payload of a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/command_call.h"

namespace talvex::commands {

enum class ArgKind {
  kText,            // a JSON string
  kOptionalText,    // a string; missing or null = absent
  kI64,             // a JSON integer in the signed 64-bit range
  kI32,             // a JSON integer in the signed 32-bit range
  kOptionalI32,     // as kI32; missing or null = absent
  kOptionalU32,     // a JSON integer from 0 to 4294967295; missing or null = absent
  kBool,            // true or false
  kSettingsRecord,  // any JSON value present; the body reads it as the settings record
};

struct ArgSpec {
  std::string_view wire_name;  // lowerCamelCase, compared exactly
  ArgKind kind;
};

// One argument as read: absent (optional only), text, integer, boolean or raw JSON.
using ArgValue = std::variant<std::monostate, std::string, std::int64_t, bool, Json>;

// Reads one argument. On failure answers the complete invalid-args text:
// "invalid args `{wire}` for command `{command}`: {reason}".
Result<ArgValue> ReadArgument(const shell::Payload& payload, std::string_view command,
                              const ArgSpec& spec);

// The invalid-args text for a reason found by a body (the settings record reader).
std::string InvalidArgsText(std::string_view wire_name, std::string_view command,
                            std::string_view reason);

// The arguments of one call, in the order of the command's row.
class CommandArgs {
 public:
  CommandArgs() = default;
  CommandArgs(std::vector<ArgSpec> specs, std::vector<ArgValue> values)
      : specs_(std::move(specs)), values_(std::move(values)) {}

  // Accessors by wire name. Asking for an undeclared name, or with the wrong kind, is a
  // programming error and throws std::logic_error (the dispatcher turns it into an error answer).
  const std::string& Text(std::string_view wire_name) const;
  std::optional<std::string> OptionalText(std::string_view wire_name) const;
  std::int64_t Integer(std::string_view wire_name) const;
  std::optional<std::int64_t> OptionalInteger(std::string_view wire_name) const;
  bool Bool(std::string_view wire_name) const;
  const Json& Value(std::string_view wire_name) const;

 private:
  const ArgValue& Find(std::string_view wire_name) const;
  std::vector<ArgSpec> specs_;
  std::vector<ArgValue> values_;
};

}  // namespace talvex::commands
