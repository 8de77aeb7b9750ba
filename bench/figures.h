// The figures the benchmarks print over their rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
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

}  // namespace talvex::bench
