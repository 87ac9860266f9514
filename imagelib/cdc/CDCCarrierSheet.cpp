// The calls of the carrier-sheet module as the engine sees them.
#include "cdc/CDCCarrierSheet.h"

#include <atomic>

namespace {

int NoSheetFeed(const CDCSSettings *, const CDCFeedSettings *, const CDCSideSettings *, uint8_t *const *,
                const CDCFeedStrip *) {
  return CDC_ERR_PARAM;
}

int NoSheetRead(uint8_t *const *, uint8_t *const *, uint8_t *, const CDCStripRead *) { return CDC_ERR_PARAM; }

unsigned int NoSheetType(int, unsigned int) { return 0; }

int NoSheetRecognised() { return 0; }

const CDCCarrierSheetCalls kNoSheet{NoSheetFeed, NoSheetRead, NoSheetType, NoSheetRecognised};

// Constant-initialised: a registration during another file's start-up finds it ready.
std::atomic<const CDCCarrierSheetCalls *> g_calls{nullptr};

}  // namespace

void cdcSetCarrierSheetCalls(const CDCCarrierSheetCalls *calls) { g_calls.store(calls, std::memory_order_release); }

const CDCCarrierSheetCalls &cdcCarrierSheetCalls() {
  const CDCCarrierSheetCalls *calls = g_calls.load(std::memory_order_acquire);
  return calls ? *calls : kNoSheet;
}
