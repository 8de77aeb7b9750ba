// The heap settings that the web processes are started with, composed with the user's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk_platform.h"

namespace talvex::shell {
namespace {

TEST(WebProcessTunablesTest, AddsTheTrimThresholdAndKeepsTheUsersOwn) {
  struct Case {
    std::optional<std::string_view> current;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.trim_threshold=131072"},
      {"", "glibc.malloc.trim_threshold=131072"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=131072"},
      // A threshold the user set stays, wherever it stands.
      {"glibc.malloc.trim_threshold=0", "glibc.malloc.trim_threshold=0"},
      {"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=4096",
       "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=4096"},
      // Another tunable whose name merely ends the same way is not the threshold.
      {"x.glibc.malloc.trim_threshold=1",
       "x.glibc.malloc.trim_threshold=1:glibc.malloc.trim_threshold=131072"},
  };
  for (const auto& [current, expected] : cases) {
    EXPECT_EQ(WebProcessTunables(current), expected)
        << "from " << (current ? std::string(*current) : std::string("(unset)"));
  }
}

}  // namespace
}  // namespace talvex::shell
