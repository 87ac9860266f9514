// Benchmark timing: the median wall time of several runs, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace qvtest {

template <typename F>
double MedianMs(int runs, F f) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace qvtest
