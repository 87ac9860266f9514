// The convex hull both the side-by-side split and the print's angle read.
#pragma once

#include <cstddef>
#include <vector>

// The convex hull of points sorted by x, then y (monotone chain): its corners
// counter-clockwise, each turn the same way. Fewer than three points come back
// as they are. P has fields x and y.
template <class P>
std::vector<P> MCDHullOfSorted(const std::vector<P> &p) {
  if (p.size() < 3) return p;
  const auto cross = [](const P &o, const P &a, const P &b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<P> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}
