// Timing for the benchmark programs: the median of repeated runs, so one
// slow run on a loaded machine does not move the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "util/text.h"

namespace qvx::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Median wall time of `runs` calls of `f`, in milliseconds.
template <typename F>
double time_ms(F f, int runs = 15) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return median(t);
}

// One row of the footprint table: the work, its time, its floor measured in
// the same run, the ratio and the goal, with a point whatever the locale.
inline void table_row(const std::string& work, double ms, const std::string& floor_name, double floor_ms,
                      const std::string& goal, int decimals = 3) {
  std::printf("| %s | %s ms | %s: %s ms | %sx | %s |\n", work.c_str(), text::fixed_decimal(ms, decimals).c_str(),
              floor_name.c_str(), text::fixed_decimal(floor_ms, decimals).c_str(),
              text::fixed_decimal(floor_ms > 0 ? ms / floor_ms : 0, 2).c_str(), goal.c_str());
}

}  // namespace qvx::bench
