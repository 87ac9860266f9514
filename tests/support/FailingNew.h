// Test support: the program's global operator new, failing once on request (the
// switch is in FailingNewControl.h). Include this header in exactly one file of a
// test program: it defines the replaceable allocation functions.
#pragma once
#include <cstdlib>
#include <new>

#include "FailingNewControl.h"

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
