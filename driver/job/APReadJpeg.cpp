// JPEG delivery of one page: the blocks of the Read pipe go through the JFIF
// writer (a device's own stream keeps its header, bare data gets one), and the
// finished stream reaches the application in blocks of its size.
#include "job/APReadJpeg.h"

#include <algorithm>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "QVJFIFWriter.h"
#include "job/ReadScan.h"
#include "job/ScanJob.h"
#include "job/StatusList.h"

namespace {

class JpegPage {
public:
  JpegPage(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap) : item(item), ap(ap) {}
  ~JpegPage() { QVJFIFFree(&jfif); }
  JpegPage(const JpegPage &) = delete;
  JpegPage &operator=(const JpegPage &) = delete;

  // True when the callback asked to stop.
  bool Run() {
    jfif.nWidth = int(std::min<DWORD>(ap.PixelNum, 65535));
    jfif.nHeight = int(std::min<DWORD>(ap.LineNum, 65535));
    uint64_t block = item->dwAPReadSize ? item->dwAPReadSize : item->qwAPBufferAlloc;
    block = std::min<uint64_t>({block, item->qwAPBufferAlloc, 0x7FFFFFFFu});
    long status = 0, message = 0;
    int eop = 0, eof = 0, eos = 0;
    uint64_t collected = 0;
    while (!eop && !eof && !eos) {
      READSCAN_PARAM rp;
      memset(&rp, 0, sizeof(rp));
      rp.pBuffer = item->pAPBuffer;
      rp.dwBufferSize = DWORD(block);
      const bool ok = ReadScanBlock(item, &rp, BlockRest::kImageOnly);  // the writer takes the image bytes
      if (rp.lMessageLong) message = rp.lMessageLong;  // held back for the page's last call
      eop = rp.blEOP;
      eof = rp.blEOF;
      eos = rp.blEOS;
      if (!eop && !eof && !eos && item->blReadEOP) eop = 1;
      if (!ok && item->lLastStatus != 0) {
        status = item->lLastStatus;
        DbgPrintf(1, " *** CallBack --> Has error lStatus=%ld", status);
        return Stop(CallImageBack(item, {.status = status, .message = message, .eop = eop, .eof = eof, .eos = eos}));
      }
      if (rp.dwEffectiveSize) {
        DbgPrintf(2, " *** Write to QVJFIF size=%d", int(rp.dwEffectiveSize));
        const int rc = QVJFIFWrite(&jfif, item->pAPBuffer, int(rp.dwEffectiveSize), 0);
        DbgPrintf(2, " *** QVJFIFRet=%d", rc);
        if (rc != JTJMSG_Ok) return WriterError(rc);
        collected += rp.dwEffectiveSize;
      }
      if (!ok && !eop && !eof && !eos) break;  // a message without more data
      if (DeliveryStopAsked(item)) return true;
    }
    const QvPageImage &info = item->PageImage;
    if (collected == 0 || info.dwHeight == 0) {
      // Nothing coded on this page: its end only.
      return Stop(CallImageBack(
          item, {.pixels = long(ap.PixelNum), .status = status, .message = message, .eop = 1, .eof = eof, .eos = eos}));
    }
    jfif.nBitPerPixel = int(ap.BitsPerPixel);
    jfif.nWidth = int(std::min<DWORD>(info.dwWidth ? info.dwWidth : ap.PixelNum, 65535));
    jfif.nHeight = int(std::min<DWORD>(info.dwHeight, 65535));
    jfif.nResolutionX = int(ap.XRes);
    jfif.nResolutionY = int(ap.YRes);
    jfif.nSampling = ap.ScanMode == 0x3000004u ? JTJSampling_411
                     : ap.ScanMode == 0x4000004u ? JTJSampling_422
                                                 : JTJSampling_444orGray;
    memcpy(luma, item->bDQT_Y, sizeof luma);
    memcpy(chroma, item->bDQT_C, sizeof chroma);
    jfif.pLumaTable = luma;
    jfif.pChromaTable = chroma;
    // Bare data was appended without markers: the device's interval goes in now.
    jfif.nDRI = info.wJPEGDRI;
    const int rc = QVJFIFWrite(&jfif, nullptr, 0, 1);
    if (rc != JTJMSG_Ok) return WriterError(rc);
    return Hand(eop, eof, eos, message);
  }

private:
  static bool Stop(long r) { return r == 1 || r == 2; }

  bool WriterError(int rc) {
    DbgPrintf(1, " ****** QVJFIFRet has error = %d", rc);
    // The size says no block comes: the application reads the status alone.
    const long r = CallImageBack(item, {.size = DWORD(-1),
                                        .lines = kImageBackUnknown,
                                        .pixels = kImageBackUnknown,
                                        .status = AnalyzeQVJFIFWriterErr(rc)});
    if (r == 2) DoCancel(item);
    return Stop(r);
  }

  bool Hand(int eop, int eof, int eos, long message) {
    const uint64_t size = uint64_t(jfif.nJFIFSize);
    const uint64_t block = item->dwAPReadSize ? item->dwAPReadSize : size;
    const long lines = long(std::min<uint64_t>(item->PageImage.dwHeight, ap.LineNum));
    const long pixels = long(jfif.nWidth);
    if (!eop && !eof && !eos) eop = 1;
    item->PageImage.dwImageSize = DWORD(std::min<uint64_t>(size, 0xFFFFFFFFu));
    for (uint64_t at = 0; at < size;) {
      const uint64_t n = std::min<uint64_t>(block, size - at);
      const bool last = at + n == size;
      long r;
      if (last)
        r = CallImageBack(item, {.ptr = jfif.pJFIF + at,
                                 .size = DWORD(n),
                                 .lines = lines,
                                 .pixels = pixels,
                                 .message = message,
                                 .eop = eop,
                                 .eof = eof,
                                 .eos = eos});
      else
        r = CallImageBack(
            item, {.ptr = jfif.pJFIF + at, .size = DWORD(n), .lines = kImageBackUnknown, .pixels = kImageBackUnknown});
      if (r == 2) DoCancel(item);
      if (Stop(r) || DeliveryStopAsked(item)) return true;
      if (r != 0) return false;
      at += n;
    }
    return false;
  }

  CScannerManagerScannerItem *item;     // the device's item
  const SCANPARAMETER_VER200 &ap;       // the application's scan parameters
  JFIF jfif{};                          // the page's JPEG stream
  BYTE luma[64] = {}, chroma[64] = {};  // the page's quantisation tables
};

}  // namespace

bool DeliverJpegPage(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap) {
  return JpegPage(item, ap).Run();
}
