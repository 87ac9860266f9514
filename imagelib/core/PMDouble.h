// A module entry that tests of other modules replace: the entry hands its call
// to the double while one is set. Set and read atomically.
#pragma once
#include <atomic>

template <typename F>
class PMDouble {
 public:
  // Puts f in place (nullptr: the module's own entry again); returns the one replaced.
  F set(F f) { return fn_.exchange(f, std::memory_order_acq_rel); }
  F get() const { return fn_.load(std::memory_order_acquire); }

 private:
  std::atomic<F> fn_{nullptr};
};
