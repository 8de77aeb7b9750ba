// The figures the benchmarks print over their rounds, and what their measured programs share.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace talvex::bench {

// The median of `values`; -1 when there are none (a run that gave nothing).
inline double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One figure over the rounds: "median [min-max]", or "-" when there are none.
inline std::string Spread(const std::vector<double>& values) {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f [%.1f-%.1f]", Median(values), *low, *high);
  return text;
}

// The 1, 5 and 15 minute load averages, printed beside the figures.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// In a forked child before it runs the desktop program: every folder of the user's under
// `home`, the page calls on the console (the overlay page's first one says it has loaded) and
// the web view's drawing as on a display without a GPU.
inline void UseHomeForTheDesktopProgram(const std::filesystem::path& home) {
  for (const auto& [name, sub] :
       {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
        std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
    std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / sub, std::filesystem::perms::owner_all);
    setenv(name, (home / sub).c_str(), 1);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("SPDLOG_LEVEL", "talvex_lib=trace", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
}

}  // namespace talvex::bench
