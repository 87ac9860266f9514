// Test support: the switch of the failing operator new of FailingNew.h. While a
// FailingNew is alive, the n-th allocation of at least minBytes (counting from 0)
// throws bad_alloc; n = -1 only counts. Other files of a program whose one file
// includes FailingNew.h include this header alone.
#pragma once
#include <atomic>
#include <cstddef>

namespace qvtest {

struct FailingNewState {
  std::atomic<bool> armed{false}, fired{false};
  std::atomic<long> count{0}, failAt{-1};
  std::atomic<size_t> minBytes{0};
};

inline FailingNewState &failingNewState() {
  static FailingNewState s;
  return s;
}

class FailingNew {
 public:
  explicit FailingNew(long n, size_t minBytes = 0) {
    FailingNewState &s = failingNewState();
    s.count = 0;
    s.failAt = n;
    s.minBytes = minBytes;
    s.fired = false;
    s.armed = true;
  }
  ~FailingNew() { failingNewState().armed = false; }
  FailingNew(const FailingNew &) = delete;
  FailingNew &operator=(const FailingNew &) = delete;
  // Allocations of at least minBytes counted so far, the failed one included.
  long count() const { return failingNewState().count.load(); }
  bool fired() const { return failingNewState().fired.load(); }
};

}  // namespace qvtest

