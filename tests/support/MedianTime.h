// Benchmark timing: the median wall time of several runs, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "RunTool.h"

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

// Median wall time of a whole process, in milliseconds; negative when a run
// fails. out, when given, receives the last run's standard output.
inline double MedianProcessMs(const std::vector<std::string> &argv, int runs, std::string *out = nullptr) {
  bool ok = true;
  const double ms = MedianMs(runs, [&] {
    const ToolResult r = runTool(argv, 600);
    ok = ok && r.status == 0;
    if (out) *out = r.out;
  });
  return ok ? ms : -1;
}

}  // namespace qvtest
