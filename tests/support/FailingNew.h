// Test support: the program's global operator new, failing once on request. While a
// FailingNew is alive, the n-th allocation of at least minBytes (counting from 0)
// throws bad_alloc; n = -1 only counts. Include this header in exactly one file of a
// test program: it defines the replaceable allocation functions.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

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

// Blocks of every form go to the C heap and back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t n) {
  qvtest::FailingNewState &s = qvtest::failingNewState();
  if (s.armed.load() && n >= s.minBytes.load() && s.count++ == s.failAt.load()) {
    s.fired = true;
    throw std::bad_alloc();
  }
  if (void *p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return operator new(n, std::nothrow); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
#pragma GCC diagnostic pop
