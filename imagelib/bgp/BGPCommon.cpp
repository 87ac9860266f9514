// Running flag, channel order, position tables and allocation of the module.
#include "bgp/BGPCommon.h"

#include <atomic>
#include <limits>

#include "core/PMMemory.h"
#include "toolkit/COMCommon.h"

namespace {
// The module's only process-wide state: set while the translation layer runs a
// background-processing call; calls may come from several threads.
std::atomic<int> g_bgpRunning{0};
}  // namespace

extern "C" void bgpSetRunning(void) {
  // An installed double takes over the whole call, so the flag below keeps its old value.
  if (const auto d = bgpSetRunningDouble().get()) return d();
  g_bgpRunning = 1;
}
extern "C" void bgpClearRunning(void) {
  if (const auto d = bgpClearRunningDouble().get()) return d();
  // A flag and not a count: one clear brings it to 0 however many sets came before.
  g_bgpRunning = 0;
}
int32_t bgpIsRunning() { return g_bgpRunning; }

int32_t bgpGetRGBChannelSequence(int32_t samplesPerPixel, uint32_t channelSeq, int32_t *offsets) {
  PMLOG(BGP_LOG_TABLE, "In\n");
  // channelSeq is unsigned, so a negative code converts to a huge value and fails the same upper
  // bound.
  if ((samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) || !offsets || channelSeq > 5) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const int32_t rc = comGetRGBChannelSequence(samplesPerPixel, channelSeq, offsets);
  PMLOG(BGP_LOG_TABLE, "Out\n");
  return rc;
}

int32_t bgpGetPosition(int32_t *table, int32_t resA, int32_t resB, int32_t n, int32_t srcSize, int32_t pad,
                       int32_t shift) {
  PMLOG(BGP_LOG_TABLE, "In\n");
  // Refused arguments leave the table unwritten; shift is passed on unchecked.
  if (resA < 1 || n < 1 || resB < 1 || srcSize < 1 || pad < 0 || !table) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const int32_t rc = comGetPosition(table, resA, resB, n, srcSize, pad, shift);
  PMLOG(BGP_LOG_TABLE, "Out\n");
  return rc;
}

void *bgpAllocateRetryExt(void *old, uint64_t size) {
  // The limit must be tested before the cast, which would wrap: 2^32 + 16 bytes would become a
  // request for 16. A refusal leaves old untouched, so the caller still owns it.
  if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
  return comAllocateRetryExt(old, uint32_t(size));
}

void *bgpAllocateRetry(void *old, uint64_t size) {
  // Same limit as in bgpAllocateRetryExt, with old again left to the caller.
  if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
  return comAllocateRetry(old, uint32_t(size));
}
