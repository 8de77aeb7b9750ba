/*
 * Turns the declared arguments of a command call into typed values and hands them out by name.
 * ReadArgument finds one key in the payload, settles whether it is absent, and lets Convert check
 * and convert what is there; a failure on the way is wrapped once with the argument and command
 * names. CommandArgs then keeps the values beside their specs, matched by position, so both lists
 * must be in the same order.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace talvex::commands {
namespace {

std::string Unexpected(const Json& value) { return DescribeJsonValue(value, FloatText::kJson); }

std::string InvalidType(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", Unexpected(value), expected);
}

std::string InvalidValue(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", Unexpected(value), expected);
}

// Reads an integer in [min, max]; `expected` names the kind in failure texts.
Result<std::int64_t> ReadInteger(const Json& value, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values,
  // and one above the signed 64-bit range would turn negative if read as signed. This branch skips
  // `min`, which holds as long as callers pass a `min` of zero or less. For "i32", 3000000000
  // fails here as an invalid value, while 1.0 reaches the end as an invalid type.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) return Fail(InvalidValue(value, expected));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) return Fail(InvalidValue(value, expected));
    return v;
  }
  return Fail(InvalidType(value, expected));
}

// Lists the kinds that may be missing or null. A new optional kind must be added here too, or
// ReadArgument will report its absence as an error.
bool IsOptional(ArgKind kind) {
  return kind == ArgKind::kOptionalText || kind == ArgKind::kOptionalI32 ||
         kind == ArgKind::kOptionalU32;
}

Result<ArgValue> Convert(const Json& value, ArgKind kind) {
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kOptionalText:
      if (!value.is_string()) return Fail(InvalidType(value, "a string"));
      return ArgValue(value.get<std::string>());
    case ArgKind::kI64: {
      ASSIGN_OR_RETURN(auto v, ReadInteger(value, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max(), "i64"));
      return ArgValue(v);
    }
    case ArgKind::kI32:
    case ArgKind::kOptionalI32: {
      ASSIGN_OR_RETURN(auto v, ReadInteger(value, i32_min, i32_max, "i32"));
      return ArgValue(v);
    }
    // The whole unsigned 32-bit range fits in the signed 64-bit value that every integer kind is
    // stored as.
    case ArgKind::kOptionalU32: {
      ASSIGN_OR_RETURN(auto v,
                       ReadInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
      return ArgValue(v);
    }
    case ArgKind::kBool:
      if (!value.is_boolean()) return Fail(InvalidType(value, "a boolean"));
      return ArgValue(value.get<bool>());
    // Passed on unchecked, a JSON null included, since the command body does the reading.
    case ArgKind::kSettingsRecord: return ArgValue(value);
  }
  return Fail("unknown argument kind");
}

}  // namespace

std::string InvalidArgsText(std::string_view wire_name, std::string_view command,
                            std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", wire_name, command, reason);
}

Result<ArgValue> ReadArgument(const shell::Payload& payload, std::string_view command,
                              const ArgSpec& spec) {
  // Tested before anything else, so a bytes payload fails even for an optional argument.
  if (std::holds_alternative<shell::BytesPayload>(payload)) {
    return Fail(InvalidArgsText(
        spec.wire_name, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, spec.wire_name)));
  }
  const Json& object = std::get<Json>(payload);
  const Json* value = nullptr;
  // A payload that is not an object counts as having no keys: optional arguments are absent and
  // required ones are reported missing.
  if (object.is_object()) {
    auto it = object.find(std::string(spec.wire_name));
    if (it != object.end()) value = &*it;
  }
  // The default ArgValue holds std::monostate, which the optional accessors turn into nullopt.
  if (IsOptional(spec.kind) && (value == nullptr || value->is_null())) return ArgValue();
  if (value == nullptr) {
    return Fail(InvalidArgsText(
        spec.wire_name, command,
        fmt::format("command {} missing required key {}", command, spec.wire_name)));
  }
  auto converted = Convert(*value, spec.kind);
  if (!converted) return Fail(InvalidArgsText(spec.wire_name, command, converted.error().message));
  return converted;
}

// Stops at the shorter of the two lists, so a spec without a value counts as undeclared and
// throws.
const ArgValue& CommandArgs::Find(std::string_view wire_name) const {
  for (std::size_t i = 0; i < specs_.size() && i < values_.size(); ++i) {
    if (specs_[i].wire_name == wire_name) return values_[i];
  }
  throw std::logic_error(fmt::format("argument {} is not declared", wire_name));
}

// The reference points into this object's own values and is good only while the object lives
// unchanged; the same goes for Value.
const std::string& CommandArgs::Text(std::string_view wire_name) const {
  return std::get<std::string>(Find(wire_name));
}

std::optional<std::string> CommandArgs::OptionalText(std::string_view wire_name) const {
  const auto& value = Find(wire_name);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::get<std::string>(value);
}

std::int64_t CommandArgs::Integer(std::string_view wire_name) const {
  return std::get<std::int64_t>(Find(wire_name));
}

// An absent argument and a given 0 stay distinct: the first answers nullopt, the second a value.
std::optional<std::int64_t> CommandArgs::OptionalInteger(std::string_view wire_name) const {
  const auto& value = Find(wire_name);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

bool CommandArgs::Bool(std::string_view wire_name) const { return std::get<bool>(Find(wire_name)); }

const Json& CommandArgs::Value(std::string_view wire_name) const {
  return std::get<Json>(Find(wire_name));
}

}  // namespace talvex::commands
