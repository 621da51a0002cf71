// Timing for the benchmark programs: the median of repeated runs, so one
// slow run on a loaded machine does not move the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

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

}  // namespace qvx::bench
