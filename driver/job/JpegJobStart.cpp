// The JPEG side of a job's start: tables, the device's table exchange and the
// pipes of the decode / stage chain / encode plans.
#include "job/JpegJobStart.h"

#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "job/CExtPipe.h"
#include "QVJFIFWriter.h"

namespace {
constexpr WORD kTableType = 0x8B;
// Four leading bytes plus two 64-byte quantization tables: 4 + 64 + 64 = 132.
constexpr DWORD kTableBlock = 132;
}  // namespace

// Each pair of accepted values differs by 4, the duplex bit that StartJpegPipes tests, as in 33
// and 37.
bool JpegPlanSupported(DWORD plan) {
  switch (plan) {
  case 33: case 37: case 64: case 68: case 128: case 132: case 161: case 165: case 192: case 196:
    return true;
  default:
    return false;
  }
}

// Fills the item's bDQT_Y and bDQT_C, which ExchangeJpegTables sends for compression 0x84, so this
// has to run before that exchange.
bool JpegJobTables(CScannerManagerScannerItem *item, DWORD xres, DWORD ioScanMode, DWORD pixels, DWORD lines) {
  // Upper bounds are inclusive: 300 gives 3, while 301 gives 5.
  const int quality = xres <= 100 ? 2 : xres <= 300 ? 3 : xres <= 500 ? 5 : 8;
  const bool gray = ioScanMode == 0x6000002u;
  const int sampling = gray ? 0 : ioScanMode == 0x3000004u ? 3 : 1;
  // Both sizes are capped at the largest int because a bigger DWORD would turn negative in the
  // cast.
  const int ret = QVJFIFGetQuantTb(quality, gray ? 1 : 3, sampling, int(pixels > 0x7FFFFFFF ? 0x7FFFFFFF : pixels),
                                   int(lines > 0x7FFFFFFF ? 0x7FFFFFFF : lines), item->bDQT_Y, item->bDQT_C);
  if (ret != 1) {
    DbgPrintf(1, "QVJFIF Get Quantization Table return = %i", ret);
    return false;
  }
  return true;
}

// On success y and c hold the tables the device works with, whether sent from the item or read
// from the device; on failure they are left untouched.
bool ExchangeJpegTables(CScannerManagerScannerItem *item, WORD compression, BYTE y[64], BYTE c[64]) {
  BYTE block[kTableBlock] = {};
  if (compression == 0x84) {
    block[2] = 1;
    block[3] = 0x84;
    memcpy(block + 4, item->bDQT_Y, 64);
    memcpy(block + 68, item->bDQT_C, 64);
    if (!item->pIoObject->Send(block, kTableBlock, kTableType)) return false;
  } else if (!item->pIoObject->Read(block, kTableBlock, kTableType)) {
    return false;
  }
  memcpy(y, block + 4, 64);
  memcpy(c, block + 68, 64);
  return true;
}

void StartJpegPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan, int64_t T, int64_t E,
                    int64_t X, JobPipeMaker make) {
  // These equal 12 and 20 times (T + 28); T = 1000 gives 12336 and 20560.
  const int64_t T12 = 12 * T + 336, T20 = 20 * T + 560;
  const bool duplex = (plan & 4) != 0;
  const bool chain = (plan & 1) != 0;
  // Bit 0x80 overrides the encoder bits: 161 (0xA1) has 0x20 set but still runs without an
  // encoder, while 33 (0x21) has one.
  const bool encoder = (plan & 0x60) != 0 && !(plan & 0x80);  // 33, 37, 64, 68
  if (duplex) {
    item->pRearIOPipe = make(item, limits, "  Allocate Rear IO pipe (size: %lld-%LLd) ", E, X);
    // The device thread never waits for the rear (the front pipe bounds how
    // far it runs ahead) while the decoder works through the front.
    item->pRearIOPipe->SetGrowing(true);
  }
  CExtPipe *decodedFront = nullptr, *decodedRear = nullptr;
  if (chain || encoder) {
    decodedFront = make(item, limits, "  Allocate Front Jpeg decode output pipe (size: %lld-%lld) ", T12, T20);
    if (duplex) decodedRear = make(item, limits, "  Allocate Rear Jpeg decode output pipe (size: %lld-%lld) ", T12, T20);
  }
  CExtPipe *encodeInFront = nullptr, *encodeInRear = nullptr;
  if (chain && encoder) {
    encodeInFront = make(item, limits, "  Allocate Front Jpeg encode input pipe (size: %lld-%lld) ", T12, T20);
    if (duplex) encodeInRear = make(item, limits, "  Allocate Rear Jpeg encode input pipe (size: %lld-%lld) ", T12, T20);
  }
  item->pFrontReadPipe = make(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
  if (duplex) item->pRearReadPipe = make(item, limits, "  Allocate Rear Read pipe (size: %lld-%lld) ", T12, T20);

  // Here the decoder's output and the read pipe are one and the same object, so no stage sits
  // between them.
  if (!chain && !encoder) {  // 128, 132, 192, 196: the decoder feeds the delivery
    item->pJpegDecodeOutFront = item->pFrontReadPipe;
    item->pJpegDecodeOutRear = item->pRearReadPipe;
    return;
  }
  item->pJpegDecodeOutFront = decodedFront;
  item->pJpegDecodeOutRear = decodedRear;
  if (chain) {
    item->pImageProcessInFront = decodedFront;
    item->pImageProcessInRear = decodedRear;
    // Plan 33 goes through the encode input pipe, while 161 lets the chain write straight to the
    // read pipe.
    item->pImageProcessOutFront = encoder ? encodeInFront : item->pFrontReadPipe;
    item->pImageProcessOutRear = encoder ? encodeInRear : item->pRearReadPipe;
  }
  // Only the output is set, since JpegEncodeThread picks its own input from the decoder's or the
  // chain's output pipes.
  if (encoder) {
    item->pJpegEncodeOutFront = item->pFrontReadPipe;
    item->pJpegEncodeOutRear = item->pRearReadPipe;
  }
}
