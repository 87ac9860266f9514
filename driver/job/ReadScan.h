// The delivery thread's reader of a job's Read pipes: fills one block of the
// application's buffer per call from the packets, turns page ends into end
// flags, pads the rest of a block after a page end and carries messages and
// statuses to the caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/QvTypes.h"

class CScannerManagerScannerItem;

// Bytes dropped from the rear pipe at a time.
constexpr uint64_t kRearDropBytes = 0x40000000;

// The request of one block.
struct READSCAN_PARAM {
  BYTE *pBuffer;      // front block
  BYTE *pBufferRear;  // rear block when both sides travel together
  DWORD dwBufferSize;     // bytes at pBuffer
  DWORD dwEffectiveSize;  // out: image bytes among them
  int32_t blEOP, blEOF, blEOS;  // out, flags: the block ends the page, the file, the scan
  long lStatusLong;   // out: cleared (statuses travel in lLastStatus)
  long lMessageLong;  // out: a message for the application
};
static_assert(sizeof(void *) == 8 ? sizeof(READSCAN_PARAM) == 56 : sizeof(READSCAN_PARAM) == 36,
              "READSCAN_PARAM size");
static_assert(offsetof(READSCAN_PARAM, dwBufferSize) == 2 * sizeof(void *), "dwBufferSize");

// Serves one block of a page-by-page job read from the front Read pipe. True
// while the block could be served; false when a status stopped the page (in
// lLastStatus) or a message is returned in lMessageLong. A continuous job
// reads its pages one after the other from the same packets (no release unit
// between them); a rear batch delivers each rear side as a page of its own.
bool ReadScanInternal(CScannerManagerScannerItem *item, READSCAN_PARAM *param);

// What a caller of ReadScanBlock does with the block's bytes past its image
// bytes: kFill, all of them are filled (zeros, or padding after a page end);
// kReadOn, a whole-page block cut short because no further header was waiting
// keeps its rest (the caller reads on into it) and is filled otherwise;
// kImageOnly, only the image bytes are used and nothing else is written.
// The delivery reads a page in one block, so filling its rest on every call
// costs a page of writes each time.
enum class BlockRest { kFill, kReadOn, kImageOnly };
bool ReadScanBlock(CScannerManagerScannerItem *item, READSCAN_PARAM *param, BlockRest rest);

// Takes the next packet header of a page-by-page job; false when the page
// stopped on a status, or (blReadNoData) when no further header was waiting.
// With a lend, an image packet's first data bytes may arrive in it with the
// header (lend->filled of them, no longer counted in dwReadRemain).
struct PacketDataLend;
bool GetImageToBufferPageScan(CScannerManagerScannerItem *item, PacketDataLend *lend = nullptr);

// Continuous scanning: throws away what the application left of the current
// page, up to its end packet. False when a status, the job's release unit or
// a shut-down pipe came first (lLastStatus, blReadReleaseSeen).
bool SkipToPageEnd(CScannerManagerScannerItem *item);

// Throws away what is left of the current packet; dwReadRemain becomes 0.
void ReadScanWithdrawBuffer(CScannerManagerScannerItem *item);
