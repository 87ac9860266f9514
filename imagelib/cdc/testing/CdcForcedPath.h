// Test support: a kernel path forced for one scope.
#pragma once
#include "cdc/CDCResample.h"

namespace cdctest {

// The path a test program runs on between forced scopes: kAuto, or the one
// the program was started on (QV_TEST_RESAMPLE_PATH).
inline CDCResamplePath &StartingPath() {
  static CDCResamplePath path = CDCResamplePath::kAuto;
  return path;
}

// Forces a path for one scope, then gives back the starting one (not the
// path taken at the start of the scope: under kAuto that is the resolved
// path, and giving it back would pin the rest of the program to it). An
// early return, as from a failed ASSERT, restores it too.
class ForcedPath {
 public:
  explicit ForcedPath(CDCResamplePath p) { cdcResampleForcePath(p); }
  ~ForcedPath() { cdcResampleForcePath(StartingPath()); }
  ForcedPath(const ForcedPath &) = delete;
  ForcedPath &operator=(const ForcedPath &) = delete;
};

}  // namespace cdctest
