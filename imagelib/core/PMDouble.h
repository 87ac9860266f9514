// A module entry that tests of other modules replace: the entry hands its call
// to the double while one is set. Set and read atomically.
#pragma once
#include <atomic>
#include <functional>
#include <vector>

template <typename F>
class PMDouble {
 public:
  using Fn = F;
  // Puts f in place (nullptr: the module's own entry again); returns the one replaced.
  F set(F f) { return fn_.exchange(f, std::memory_order_acq_rel); }
  F get() const { return fn_.load(std::memory_order_acquire); }

 private:
  std::atomic<F> fn_{nullptr};          // the double in place; null for the module's own entry
};

// Doubles put in place for a scope: at its end (or restore()) each entry gets
// back what it had, the last set first, so nothing outlives the test that set it.
class PMDoubleScope {
 public:
  PMDoubleScope() = default;
  ~PMDoubleScope() { restore(); }
  PMDoubleScope(const PMDoubleScope &) = delete;
  PMDoubleScope &operator=(const PMDoubleScope &) = delete;

  template <typename F>
  void set(PMDouble<F> &d, typename PMDouble<F>::Fn f) {
    const F old = d.set(f);
    undo_.push_back([&d, old] { d.set(old); });
  }
  void restore() {
    while (!undo_.empty()) {
      undo_.back()();
      undo_.pop_back();
    }
  }

 private:
  std::vector<std::function<void()>> undo_;
};
