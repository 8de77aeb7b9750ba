// Semantic versions with pre-release precedence (1.0.0-beta.4 < 1.0.0-beta.10 < 1.0.0).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace talvex::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by comparisons

  static Result<SemVer> Parse(std::string_view text);
  std::string ToString() const;
};

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace talvex::config
