/*
 * Reads the device's background plate, runs each side through the model's image-process chain and
 * keeps the result on the item for later jobs with the same settings. GetBackgroundToBuffer does
 * this work and ends by raising a ready flag, which WaitBackgroundReady waits for under the item's
 * background mutex. The flag stays up until ResetBackgroundEvent clears it, so a reset has to come
 * before the read it is meant to cover. Ready means the attempt is over: a null pBackgroundBuffer
 * then says there is no plate.
 */
#include "job/BackgroundPlate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"

namespace {
constexpr WORD kPlateData = 155;
// A plate is a few lines: anything larger is a wrong geometry, not a plate.
constexpr uint64_t kPlateLimit = 64u << 20;

// Modes 0, 1, 3 and 5 get no plate, and GetBackgroundToBuffer drops a stored one for them.
bool PlateMode(DWORD scanMode) { return scanMode != 0 && scanMode != 1 && scanMode != 3 && scanMode != 5; }

// Blocks come from malloc, and a finished plate is released to the item, which frees it with free;
// new and delete must not be mixed in.
struct FreeDeleter {
  void operator()(BYTE *p) const { free(p); }
};
using Block = std::unique_ptr<BYTE, FreeDeleter>;

// Asks for at least one byte because malloc(0) may return null, which the callers take as a failed
// allocation.
Block Allocate(uint64_t bytes) { return Block(static_cast<BYTE *>(malloc(bytes ? size_t(bytes) : 1))); }

// Debug copies of the plate (debug level above 2), in the save directory.
bool Dumping() { return gdwDebugLevel.load() > 2; }

void DumpPlate(const char *name, const BYTE *data, uint64_t bytes) {
  if (!WriteNewDebugRawFile(name, data, (unsigned long)bytes)) DbgPrintf(1, "Background dump %s not written", name);
}

void DumpSize(const char *name, uint64_t bytesPerLine, uint64_t lines) {
  char text[64];
  const int n = snprintf(text, sizeof(text), "%d x %d", int(bytesPerLine), int(lines));
  DumpPlate(name, reinterpret_cast<const BYTE *>(text), n > 0 ? uint64_t(n) : 0);
}

// One side's plate through its chain into its slot of the stored plate.
bool Store(CScanner *model, DWORD list, BYTE *plate, uint64_t plateBytes, BYTE *slot, uint64_t slotBytes) {
  DWORD count = 0;
  CImageProcess_InitializeParameter *stages = nullptr;
  model->GetImageProcessVariable(list, &count, &stages);
  DbgPrintf(1, list == 2 ? "Background Front Page Image Process Count = %i"
                         : "Background Rear Page Image Process Count = %i",
            int(count));
  const BYTE *out = plate;
  uint64_t outBytes = plateBytes;
  // Declared outside the branch so that the chain lives until its output has been copied into the
  // slot.
  CImageProcess chain;
  if (count != 0) {
    BYTE *o = nullptr;
    unsigned long n = 0;
    if (!chain.Initialize(count, stages) || !chain.Process(plate, (unsigned long)plateBytes, &o, &n)) {
      DbgPrintf(1, "Background image process error %d", int(chain.GetLastError()));
      return false;
    }
    out = o;
    outBytes = n;
  }
  // Output shorter than the slot leaves zeros behind it, and longer output is cut, so the slot
  // always holds exactly slotBytes defined bytes.
  memset(slot, 0, size_t(slotBytes));
  memcpy(slot, out, size_t(outBytes < slotBytes ? outBytes : slotBytes));
  return true;
}
}  // namespace

// Separates alternating front and rear blocks; in must hold 2 * side bytes. The last pair shrinks
// to what is left: with side 10 and chunk 4 the blocks are 4, 4 and 2 bytes, the front ones at
// offsets 0, 8 and 16, the rear ones at 4, 12 and 18. A chunk of 0 copies nothing instead of
// looping forever.
void SplitPlateBlocks(const BYTE *in, uint64_t side, uint64_t chunk, BYTE *front, BYTE *rear) {
  uint64_t at = 0, done = 0;
  while (done < side && chunk != 0) {
    const uint64_t n = chunk < side - done ? chunk : side - done;
    memcpy(front + done, in + at, size_t(n));
    memcpy(rear + done, in + at + n, size_t(n));
    at += 2 * n;
    done += n;
  }
}

void ResetBackgroundEvent(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "Reset background event");
  LockQvMutex(&item->mtxBackground);
  item->blBackgroundReady = item->blBackgroundRequest = 0;
  UnlockQvMutex(&item->mtxBackground);
}

void SignalBackgroundReady(CScannerManagerScannerItem *item) {
  LockQvMutex(&item->mtxBackground);
  item->blBackgroundReady = 1;
  // Wakes waiters only if one has announced itself; a later waiter sees the ready flag and never
  // sleeps.
  if (item->blBackgroundRequest) {
    item->blBackgroundRequest = 0;
    BroadcastQvCondition(&item->condBackground);
  }
  UnlockQvMutex(&item->mtxBackground);
}

// True once the flag is up, false on timeout or cancel. The cancel lock is taken here while the
// background mutex is held, so code holding csCancel must not take that mutex.
bool WaitBackgroundReady(CScannerManagerScannerItem *item, unsigned long timeoutMs) {
  const auto cancelled = [item] {
    EnterQvCriticalSection(&item->csCancel);
    const bool c = item->blCancel != 0;
    LeaveQvCriticalSection(&item->csCancel);
    return c;
  };
  // Short steps: a cancel sets its flag without this condition.
  constexpr unsigned long kStepMs = 50;
  unsigned long waited = 0;
  LockQvMutex(&item->mtxBackground);
  while (!item->blBackgroundReady && waited < timeoutMs && !cancelled()) {
    // Set again before each sleep, under the mutex, because the signalling side clears it and
    // broadcasts only when it finds it set.
    item->blBackgroundRequest = 1;
    // The last step is cut to the time left: a timeout of 120 ms sleeps 50, 50 and 20.
    const unsigned long step = timeoutMs - waited < kStepMs ? timeoutMs - waited : kStepMs;
    TimedWaitQvCondition(&item->condBackground, &item->mtxBackground, step);
    waited += step;
  }
  const bool ready = item->blBackgroundReady != 0;
  UnlockQvMutex(&item->mtxBackground);
  return ready;
}

bool ScanBackgroundToBuffer(CScannerManagerScannerItem *) { return true; }

bool GetBackgroundToBuffer(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION apu, iou;
  model->GetAPScanParameter(&apu);
  model->GetNewScanParameter(&iou);
  const SCANPARAMETER_VER200 &ap = apu.Ver200, &io = iou.Ver200;
  const uint64_t lines = io.byBackgroundLines;
  // Bytes of one side as the application sees it, in 64 bits so the product cannot wrap: 8 lines
  // of 2480 pixels at 24 bits give 8 * 7440 = 59520. Zero lines give 0, which takes the no-plate
  // branch and keeps the later division by lines valid.
  const uint64_t stored = lines * (uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8);
  uint64_t width = 0;
  const bool widthOk = model->BackgroundPlateWidth(&width);
  const uint64_t deviceSide = lines * (width * io.BitsPerPixel / 8);
  // The settings a stored plate must match to be reused; pixel width and side size are compared
  // separately.
  const int32_t key[4] = {int32_t(ap.XRes), int32_t(ap.ScanMode), int32_t(ap.ScanMethod), int32_t(lines)};
  const bool duplexRead = io.ScanMethod == 4;
  const DWORD sides = ap.ScanMethod == 4 ? 2 : 1;

  // The limit also keeps the byte counts within the DWORD casts of the reads below.
  if (!PlateMode(ap.ScanMode) || stored == 0 || !widthOk || deviceSide == 0 || sides * stored > kPlateLimit ||
      2 * deviceSide > kPlateLimit) {
    // This job pads from the gamma tables.
    free(item->pBackgroundBuffer);
    item->pBackgroundBuffer = nullptr;
    item->dwBackgroundSize = 0;
  } else if (!item->pBackgroundBuffer || memcmp(key, item->lBackgroundValue, sizeof(key)) != 0 ||
             item->dwBackgroundWidth != ap.PixelNum || item->dwBackgroundSize != stored || item->blGammaChanged) {
    Block plate = Allocate(sides * stored);
    Block raw = Allocate(2 * deviceSide);
    if (!plate || !raw) {
      DbgPrintf(1, "Background buffer allocation failed");
      free(item->pBackgroundBuffer);
      item->pBackgroundBuffer = nullptr;
      item->dwBackgroundSize = 0;
    } else {
      model->InitializeBackgroundVariables(item);
      IoObject *dev = item->pIoObject;
      BYTE *front = raw.get(), *rear = raw.get() + deviceSide;
      bool read = true, both = duplexRead;
      const DeviceDuplexMode mode = model->GetDuplexMode();
      if (!duplexRead) {
        read = dev->Read(front, DWORD(deviceSide), kPlateData);
      } else if (mode == 0 || mode == 4 || mode == 6 || mode == 7) {
        // These modes deliver the sides one after the other, so each gets its own read, front
        // first.
        read = dev->Read(front, DWORD(deviceSide), kPlateData) && dev->Read(rear, DWORD(deviceSide), kPlateData);
      } else if (mode == 2 || mode == 3 || mode == 5) {
        // One read covers both sides; the rear half lands at deviceSide, where rear already
        // points.
        read = dev->Read(front, DWORD(2 * deviceSide), kPlateData);
      } else if (mode == 1) {
        BYTE unitIsLines = 0;
        DWORD chunk = 0;
        model->GetDeMuxDuplexInformation(&unitIsLines, &chunk);
        // The chunk counts lines or bytes: 2 lines of 7440 bytes make blocks of 14880. A result of
        // 0 counts as a failed read.
        const uint64_t n = unitIsLines ? uint64_t(chunk) * (width * io.BitsPerPixel / 8) : chunk;
        Block mixed = Allocate(2 * deviceSide);
        read = mixed && n != 0 && dev->Read(mixed.get(), DWORD(2 * deviceSide), kPlateData);
        if (read) SplitPlateBlocks(mixed.get(), deviceSide, n, front, rear);
      } else {
        // Only one side is read here; clearing both makes a two-sided job fill its rear slot from
        // the front data.
        both = false;
        read = dev->Read(front, DWORD(deviceSide), kPlateData);
      }
      if (read && Dumping()) {
        // The sides as read, and the plate each side's chain takes.
        DumpSize("ReadBackground.txt", deviceSide / (lines ? lines : 1), lines);
        DumpPlate("ReadBackground_Front.raw", front, deviceSide);
        if (both) DumpPlate("ReadBackground_Rear.raw", rear, deviceSide);
        const bool swapped = duplexRead && ap.ScanMethod == 5;
        DumpPlate("ReadBackgroundDe_Front.raw", swapped ? rear : front, deviceSide);
        if (sides == 2) DumpPlate("ReadBackgroundDe_Rear.raw", both ? rear : front, deviceSide);
      }
      if (read) {
        // The rear side alone from a duplex read: its plate takes the front slot.
        const bool rearOnly = duplexRead && ap.ScanMethod == 5;
        read = Store(model, 2, rearOnly ? rear : front, deviceSide, plate.get(), stored);
        if (read && sides == 2)
          read = Store(model, 3, both ? rear : front, deviceSide, plate.get() + stored, stored);
      }
      // The old plate goes whether or not the read worked, so a failure cannot leave one made for
      // other settings.
      free(item->pBackgroundBuffer);
      item->pBackgroundBuffer = nullptr;
      item->dwBackgroundSize = 0;
      if (read && Dumping()) {
        DumpSize("ReadBackgroundOut.txt", stored / lines, lines);
        DumpPlate("ReadBackgroundOut_Front.raw", plate.get(), stored);
        if (sides == 2) DumpPlate("ReadBackgroundOut_Rear.raw", plate.get() + stored, stored);
      }
      if (read) {
        item->pBackgroundBuffer = plate.release();
        // Size of one side, even when the buffer holds two; the rear plate starts at this offset.
        item->dwBackgroundSize = DWORD(stored);
        item->dwBackgroundWidth = ap.PixelNum;
        memcpy(item->lBackgroundValue, key, sizeof(key));
      } else {
        // No plate: this job pads from the gamma tables, the next one reads again.
        DbgPrintf(1, "Background read failed %d", int(dev->GetLastStatus()));
      }
    }
  }
  // Cleared after a failure too: the null buffer alone makes the next job read again.
  item->blGammaChanged = 0;
  // Reached on every path, reuse and failure included, so a waiter need not sit out its timeout.
  SignalBackgroundReady(item);
  return true;
}
