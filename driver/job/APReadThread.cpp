// The delivery thread of one page: reads the page from its Read pipe through
// the read-scan code, cuts it into the application's blocks and calls the
// application's image callback with each block and its status list.
#include <algorithm>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/APReadJpeg.h"
#include "job/CScanner.h"
#include "job/PlanesJob.h"
#include "job/ReadScan.h"
#include "job/ScanJob.h"
#include "job/StatusList.h"
#include "job/YccJobStart.h"

namespace {
bool StopAsked(CScannerManagerScannerItem *item) { return DeliveryStopAsked(item); }

DWORD ScanModeBit(const SCANPARAMETER_VER200 &ap) {
  if (ap.BitsPerPixel == 1) return 1;
  if (ap.BitsPerPixel == 16) return 0x20;
  if (ap.BitsPerPixel >= 24) return ap.BitsPerPixel == 48 ? 0x200 : 0x80;
  return 0x10;
}

class Delivery {
public:
  explicit Delivery(CScannerManagerScannerItem *item) : item(item) {}
  void Run();

 private:
  void Record(uint64_t bytes);

  void PlanesFormat();
  BYTE *BlockDestination(uint64_t want);

  CScannerManagerScannerItem *item;  // the device's item
  SCANPARAMETER_VER200 ap{};         // the application's scan parameters
  DWORD planeCode = 0;  // 0x400 or 0x800 on an infrared or ultraviolet page
  // Bytes of the page handed to the application, the filler of a short fixed
  // page included.
  uint64_t handedOverBytes = 0;
  // Bytes of the page that came from the device: the page information says where the
  // device ended it.
  uint64_t deviceBytes = 0;
  bool lent = false;  // the page is read into the destination the application lent
};

}  // namespace

bool DeliveryStopAsked(CScannerManagerScannerItem *item) {
  EnterQvCriticalSection(&item->csCancel);
  const bool stop = item->blStopDelivery != 0;
  LeaveQvCriticalSection(&item->csCancel);
  return stop;
}

long CallImageBack(CScannerManagerScannerItem *item, const ImageBackCall &call) {
  STATUSLIST_VER200 &list = item->StatusList;
  AnalyzeStatusToList(call.status, call.message, call.eop, call.eof, call.eos, &list);
  DbgPrintf(1, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=%ld, lReceivedPixels=%ld", int(call.size),
            call.lines, call.pixels);
  DbgPrintf(1, " *** CallBack --> lStatus=%d, lMessage=%ld, blEOP=%d, blEOF=%d, blEOS=%d", int(call.status),
            call.message, call.eop, call.eof, call.eos);
  const long ret = item->pImageBackFunc(item->dwCallbackAPID, item->pCallbackHDevice, call.ptr, call.size, call.lines,
                                        call.pixels, &list);
  DbgPrintf(1, " *** AP return --> lAPRet=%ld", ret);
  return ret;
}

namespace {
void Delivery::Record(uint64_t bytes) {
  QvPageImage &info = item->PageImage;
  info.dwWidth = ap.PixelNum;
  info.dwHeight = DWORD(bytes / ap.BytesPerLine);
  info.dwImageSize = DWORD(bytes);
  info.dwBytesPerLine = ap.BytesPerLine;
  // Luma and chroma lines have no code of their own.
  info.dwScanModeBit = planeCode ? planeCode : YccMode(ap.ScanMode) ? 0 : ScanModeBit(ap);
}

// Infrared and/or ultraviolet with the image: the page number decides the
// image (the normal one, then each plane asked for); the planes are 8-bit gray
// of PixelNum bytes a line.
void Delivery::PlanesFormat() {
  const DWORD variant = PlanesVariant(ap.ScanMode);
  if (!item->blIRUV || !variant) return;
  const DWORD k = item->dwJobPageCount % PlanesPagesPerSheet(variant);
  if (k == 1) return;
  const bool infrared = variant == 10 ? k == 2 : PlanesWithInfrared(variant);
  planeCode = infrared ? 0x400 : 0x800;
  ap.ScanMode = infrared ? 6 : 7;
  ap.BitsPerPixel = 8;
  ap.BytesPerLine = ap.PixelNum;
}

// Where the next block of want bytes is read: in the lent destination behind the
// bytes handed over so far (grown first when it is too short), else the delivery
// buffer. A destination that cannot grow leaves the page's rest to the delivery
// buffer, as for an application that lends nothing.
BYTE *Delivery::BlockDestination(uint64_t want) {
  if (!lent) return item->pAPBuffer;
  QV_PAGE_DESTINATION &d = item->PageLend;
  // A full destination is not grown for a block that may hold only the page's
  // end (a whole-page read that filled it exactly): the delivery buffer takes
  // that block, and any bytes after it.
  if (handedOverBytes >= d.qwSize) {
    lent = false;
    return item->pAPBuffer;
  }
  const uint64_t need = handedOverBytes + want;
  if (need > d.qwSize) {
    BYTE *buffer = nullptr;
    uint64_t size = 0;
    if (!d.pGrow || !d.pGrow(d.pContext, need, &buffer, &size) || !buffer || size < need) {
      DbgPrintf(1, " *** lent destination cannot hold %llu bytes: the delivery buffer takes the rest",
                static_cast<unsigned long long>(need));
      lent = false;
      return item->pAPBuffer;
    }
    d.pBuffer = buffer;
    d.qwSize = size;
  }
  return d.pBuffer + handedOverBytes;
}

void Delivery::Run() {
  DbgPrintf(1, " *** AP thread start!");
  if (!item->pImageBackFunc) {
    DbgPrintf(1, " *** CallBackFunc is NULL!");
    return;
  }
  SCANPARAMETER_UNION apu;
  item->pScanner->GetAPScanParameter(&apu);
  ap = apu.Ver200;
  const DWORD top = ap.ScanMode >> 24;
  // JBIG pages (7) take the same road: the writer gives bare data its bilevel header.
  if (top >= 3 && top <= 7) {
    if (DeliverJpegPage(item, ap)) DbgPrintf(1, " AP call exit!!");
    DbgPrintf(1, " *** AP thread end!");
    return;
  }
  PlanesFormat();
  // Planes jobs keep the delivery buffer.
  lent = item->PageLend.pBuffer && !item->blIRUV;
  const uint64_t bpl = ap.BytesPerLine;
  const bool whole = item->blReadWholePage != 0;
  // A device that crops, turns or resizes the page tells its size only at the
  // page end (the page information the read-scan code recorded).
  const bool deform = whole && item->pScanner->blMayDeform;
  const uint64_t expected = whole ? UINT64_MAX : uint64_t(ap.LineNum) * bpl;
  // The block: the application's size, or the whole page (the buffer's size).
  uint64_t block = item->dwAPReadSize ? item->dwAPReadSize : item->qwAPWholePage;
  block = std::min<uint64_t>(block, item->qwAPBufferAlloc);
  block = std::min<uint64_t>(block, 0xFFFFFFFFu);
  // Only a page padded to the block's size (below) hands over more than the
  // image bytes.
  const BlockRest rest = whole || item->dwAPReadSize != 0 ? BlockRest::kImageOnly : BlockRest::kReadOn;
  bool stopped = false;
  // Whole pages asked for: a message (a multi-feed the device went on after) goes
  // with the page's end, since the application takes a block without its end for
  // a piece of a page that failed. A page too large for one block (the job set
  // the block size itself) was still asked for whole.
  const bool messageAtEnd = item->dwAPReadSize == 0 || item->blAPReadSizeAdjusted;
  long heldMessage = 0;
  for (;;) {
    uint64_t want = block;
    if (!whole) want = std::min<uint64_t>(want, expected - handedOverBytes);
    if (want == 0) {
      DbgPrintf(1, " *** EOF remain lines = 0, set EOP!");
      Record(deviceBytes);
      const long r = CallImageBack(
          item, {.pixels = long(ap.PixelNum), .status = kEndOfPageStatus, .message = heldMessage, .eop = 1});
      stopped = r == 1 || r == 2;
      if (r == 2) DoCancel(item);
      break;
    }
    // Fill the block; with the whole page asked for, read on until it is full
    // or the page ends (a short read gives only the bytes that arrived).
    uint64_t got = 0;
    long status = 0, message = 0;
    int eop = 0, eof = 0, eos = 0;
    bool failed = false;
    BYTE *const destination = BlockDestination(want);
    do {
      READSCAN_PARAM rp;
      memset(&rp, 0, sizeof(rp));
      rp.pBuffer = destination + got;
      rp.dwBufferSize = DWORD(want - got);
      const bool ok = ReadScanBlock(item, &rp, rest);
      got += rp.dwEffectiveSize;
      eop = rp.blEOP;
      eof = rp.blEOF;
      eos = rp.blEOS;
      if (rp.lMessageLong) message = rp.lMessageLong;
      // A page that ended with no image packet before its end carries no flag.
      if (!eop && !eof && !eos && item->blReadEOP) eop = 1;
      if (!ok && item->lLastStatus != 0) {
        status = item->lLastStatus;
        failed = true;
      }
    } while (!failed && !eop && !eof && !eos && item->dwAPReadSize == 0 && got < want && !StopAsked(item));

    // A short fixed page in one whole-page call is padded to its full size
    // (the read-scan code filled the block's rest); its page information keeps
    // the device's length.
    uint64_t size = got;
    if (!failed && (eop || eos || eof) && item->dwAPReadSize == 0 && !whole) size = want;
    handedOverBytes += size;
    deviceBytes += got;
    const bool pageEnd = failed || eop || eof || eos || (!whole && handedOverBytes >= expected);
    if (messageAtEnd && !pageEnd) {
      // A block cut by the full buffer: the page's end follows in a call of its own.
      if (message) heldMessage = message;
      message = 0;
    } else if (!message) {
      message = heldMessage;
    }
    if (pageEnd && !failed && !deform) Record(deviceBytes);
    long lines = long(size / bpl);
    long pixels = long(ap.PixelNum);
    if (deform) {
      const QvPageImage &info = item->PageImage;
      lines = pixels = kImageBackUnknown;
      if (pageEnd && !failed) {
        pixels = long(info.dwWidth);
        lines = eof && !eop && !eos && info.dwBytesPerLine ? long(size / info.dwBytesPerLine) : long(info.dwHeight);
      }
    }
    long r;
    if (size == 0 && !failed) {
      r = CallImageBack(item, {.pixels = long(ap.PixelNum),
                               .status = status,
                               .message = message,
                               .eop = pageEnd ? 1 : eop,
                               .eof = eof,
                               .eos = eos});
    } else {
      if (failed) DbgPrintf(1, " *** CallBack --> Has error lStatus=%ld", status);
      r = CallImageBack(item, {.ptr = size ? destination : nullptr,
                               .size = DWORD(size),
                               .lines = lines,
                               .pixels = pixels,
                               .status = status,
                               .message = message,
                               .eop = pageEnd && !failed && !eof && !eos ? 1 : eop,
                               .eof = eof,
                               .eos = eos});
    }
    if (r == 2) DoCancel(item);
    if (r == 1 || r == 2 || StopAsked(item)) {
      stopped = true;
      break;
    }
    if (r != 0 || pageEnd) break;
  }
  if (stopped) DbgPrintf(1, " AP call exit!!");
  DbgPrintf(1, " *** AP thread end!");
}
}  // namespace

void *APReadThread(void *arg) {
  BlockJobThreadSignals();
  auto *item = static_cast<CScannerManagerScannerItem *>(arg);
  Delivery(item).Run();
  EnterQvCriticalSection(&item->csCancel);
  item->blDeliveryRunning = 0;
  LeaveQvCriticalSection(&item->csCancel);
  return nullptr;
}
