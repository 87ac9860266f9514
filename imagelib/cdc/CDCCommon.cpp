// Channel order and the engine's allocation wrappers.
#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"

// Writes each channel's position inside a pixel. A one-channel pixel gets offset 0 whatever the
// code; with 3 or 4 channels the table row of lChannelSeq replaces the identity order, so code 3
// gives 2, 1, 0. Four ints are written even when count is 3, so offsets needs room for four.
extern "C" int cdcGetRGBChannelSequence(int count, long lChannelSeq, int *offsets) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if ((count != 1 && count != 3 && count != 4) || offsets == nullptr || lChannelSeq < 0 || lChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  for (int i = 0; i < count; i++) offsets[i] = i;
  if (count >= 3) {
    static const int kTable[6][4] = {
        {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}, {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0},
    };
    for (int i = 0; i < 4; i++) offsets[i] = kTable[lChannelSeq][i];
  }
  CDCLOG(CDC_LOG_DETAIL, "Out");
  return CDC_OK;
}

// Code 5 yields offsets 1, 2, 3, which fit a 4-byte pixel but reach past a 3-byte one. Below three
// channels offsets is not read.
extern "C" int cdcRGBOffsetsInPixel(int count, const int *offsets) {
  return count < 3 || (offsets[0] < count && offsets[1] < count && offsets[2] < count);
}

extern "C" void *cdcAllocateRetryExt(void *ptr, uint32_t size) { return AllocateMemory(ptr, size, 0); }

extern "C" void *cdcAllocateRetry(void *ptr, uint32_t size) { return AllocateMemoryInternal(ptr, size, 0); }

// Engine results as the module entries report them: 2 (and, for the entries
// that say so, 102 and -102) is "not found"; the other failures by kind.
extern "C" void cdcResultToMessage(int result, int notFoundIncludes102, long *message, long *status) {
  long m = ERR_SUCCESS, s = SS_SUCCESS;
  // Tested before result >= 0, because 2 and 102 are non-negative and would pass as successes. The
  // message stays ERR_SUCCESS here; the status alone says not found.
  if (result == CDC_NOT_PROCESSED ||
      (notFoundIncludes102 && (result == CDC_NO_EDGE || result == CDC_ERR_NO_OUTPUT))) {
    s = SS_NOTFOUND;
  } else if (result >= 0) {
  } else if (result == CDC_ERR_PARAM) {
    m = ERR_BADVALUE;
    s = SS_ILLEGALDATA;
  } else if (result == CDC_ERR_FAIL) {
    m = ERR_PROCESSFAIL;
    s = SS_FAIL;
  } else if (result == CDC_ERR_FORMAT) {
    m = ERR_NOTSUPPORT;
    s = SS_NOTSUPPORT;
  } else if (result == CDC_ERR_MEMORY) {
    m = ERR_LOWMEMORY;
    s = SS_LOWMEMORY;
  } else if (result == CDC_ERR_VALUE) {
    m = ERR_BADVALUE;
    s = SS_BADVALUE;
  } else {
    m = ERR_UNKNOWN;
    s = SS_ILLEGALDATA;
  }
  if (message) *message = m;
  if (status) *status = s;
}
