// The scan job with the older driver generation: its scan record, job start, page
// set-up, the page reads of the data thread and the job end. Its calls answer with a
// boolean; after a false one the driver's last status says why.
#include <unistd.h>

#include <cstring>

#include "NorvexDebug.h"
#include "NorvexDriverLegacy.h"
#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexJobLog.h"
#include "NorvexOptionTable.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"
#include "QVJFIFWriter.h"

using namespace norvexscan;

namespace {

constexpr long kLegacyMultiFeed = 3101;
constexpr uint64_t kReadRequestBytes = 10u << 20;

// The last status of the older driver, as a code and as a SANE status.
SANE_Status lastStatus(long *code) {
  long c = 0;
  const SANE_Status st = GetSaneStatus(ERR_TYPE_API, &c);
  if (code) *code = c;
  return st == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : st;
}

bool multiFeedGoesOn(const Norvex_Scanner *s, long code) {
  const bool detecting = strcmp(s->val[OPT_ULTRASONIC].s, "Enable") == 0 ||
                         strcmp(s->val[OPT_ADDITIONAL_LENGTH_DETECTION].s, "Enable") == 0;
  return detecting && !s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w && code == kLegacyMultiFeed;
}

// The older record carries the same job as the new one.
void buildScanParameter(Norvex_Scanner *s) {
  DBG(3, "=>BuildScanParameter()");
  const SCANPARAMETER_VER200 &n = s->newScanParam;
  SCANPARAMETER &p = s->scanParam;
  memset(&p, 0, sizeof p);
  p.wVersion = 100;
  p.wSize = sizeof p;
  p.wXRes = n.XRes;
  p.wYRes = n.YRes;
  p.dwLeft = n.Left;
  p.dwTop = n.Top;
  p.dwWidth = n.Width;
  p.dwLength = n.Length;
  p.dwPixelNum = n.PixelNum;
  p.dwLineNum = n.LineNum;
  p.dwBytesPerLine = n.BytesPerLine;
  p.byScanMode = BYTE(n.ScanMode);
  p.byBitsPerPixel = BYTE(n.BitsPerPixel);
  p.wScanMethod = WORD(n.ScanMethod);
  p.byThreshold = BYTE(n.Threshold);
  p.byColorFilter = BYTE(n.ColorFilter);
  p.dwExtParam = n.ExtParam0;
  if (s->page_settings.JpegTransferInfo.JpegScan) {
    p.wCompression = 1;
    p.byJpegQuality = s->page_settings.JpegTransferInfo.Quality;
    if (p.byBitsPerPixel == 24) p.byScanMode = 8;  // YCbCr, 4:2:2
  }
  DBG(3, "<=BuildScanParameter(), ret = %d", 1);
}

// The JPEG tables the device codes with: sent, then read back as the device keeps them.
SANE_Status sendJpegTables(Norvex_Scanner *s) {
  const bool colour = s->scanParam.byBitsPerPixel == 24;
  QVJFIFGetQuantTbQuality(50, colour ? JTJSampling_422 : JTJSampling_444orGray, colour ? 3 : 1, s->lumaTable,
                          s->chromaTable);
  if (!g_Legacy.GeneralOperation) return SANE_STATUS_GOOD;
  for (BYTE op : {BYTE(2), BYTE(1)}) {
    if (!g_Legacy.GeneralOperation(op, 0x4001, 6, 64, s->lumaTable)) return lastStatus(nullptr);
    if (!g_Legacy.GeneralOperation(op, 0x4002, 6, 64, s->chromaTable)) return lastStatus(nullptr);
  }
  return SANE_STATUS_GOOD;
}

}  // namespace

// The feeder sends colour and gray pages as JPEG when it can (not on long paper).
bool LegacyDriverImpl::SendsJpeg(const Norvex_Scanner *s) const {
  return (s->ability_ex.YCbCrCapability & 0x08) && s->source_mode != QV_NORMAL && !LongPaperScan(s) &&
         g_Legacy.ReadScanEx2;
}

bool LegacyDriverImpl::CanScan() const {
  return g_Legacy.StartScan && g_Legacy.StopScan && (g_Legacy.ReadScan || g_Legacy.ReadScanEx);
}



SANE_Status LegacyDriverImpl::StartJob(Norvex_Scanner *s) const {
  buildScanParameter(s);
  if (s->page_settings.JpegTransferInfo.JpegScan) {
    const SANE_Status st = sendJpegTables(s);
    if (st != SANE_STATUS_GOOD) return st;
  }
  if (!g_Legacy.StartScanJob) return SANE_STATUS_GOOD;
  DBG(3, "=>StartScanJob()");
  const int ok = g_Legacy.StartScanJob();
  DBG(3, "<=StartScanJob(), ret = %d", ok);
  if (!ok) return lastStatus(nullptr);
  g_JobStarted = 1;
  return SANE_STATUS_GOOD;
}

// The first page's feeder check, the batch settings, the scan record (retried while the
// lamp warms up) and the four tone tables.
SANE_Status LegacyDriverImpl::SetUpPage(Norvex_Scanner *s, const unsigned char gamma[1024]) const {
  if (s->source_mode != QV_NORMAL && g_Legacy.GetADFStatus) {
    BYTE adf = 0;
    if (!g_Legacy.GetADFStatus(&adf)) return lastStatus(nullptr);
    if (!(adf & 1)) return SANE_STATUS_NO_DOCS;
  }
  if (g_Legacy.SetBatchScanParameter) {
    const SCANPARAMETER_VER200 &n = s->newScanParam;
    BatchScanParameter b;
    memset(&b, 0, sizeof b);
    b.dwJobPages = s->page_settings.CacheMode.ImageCount;
    b.dwCacheSize = n.CacheSize;
    b.byCacheMode = BYTE(n.CacheMode);
    b.dwDetectFeedLength = n.DetectFeedLength;
    b.wCtrlMode = WORD(n.CtrlMode);
    b.byMultifeed = (n.ExtParam0 & 0x0008) ? 1 : 0;
    if (!g_Legacy.SetBatchScanParameter(&b)) return lastStatus(nullptr);
  }
  if (g_Legacy.SetScanParameter) {
    for (int tries = 0;; ++tries) {
      DBG(3, "=>SetScanParameter()");
      const int ok = g_Legacy.SetScanParameter(&s->scanParam);
      DBG(3, "<=SetScanParameter(), ret = %d", ok);
      if (ok) break;
      long code = 0;
      const SANE_Status st = lastStatus(&code);
      if ((code != 2009 && code != -2000) || tries == 31) return st;
      for (int ms = 0; ms < 1000 && !cancelled(); ms += kWaitStepMs) usleep(kWaitStepMs * 1000);
      if (cancelled()) return SANE_STATUS_CANCELLED;
    }
  }
  if (g_Legacy.SetGammaTable)
    for (int ch = 0; ch < 4; ++ch)
      if (!g_Legacy.SetGammaTable(const_cast<BYTE *>(gamma + 256 * ch), ch, 256)) return lastStatus(nullptr);
  return SANE_STATUS_GOOD;
}

namespace {

// A JPEG page: the device's bare data read up to its page end, then wrapped into one
// JFIF stream at the buffer's start. GOOD, or the status that ends the page.
SANE_Status readJpegPage(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail, uint64_t *done) {
  uint64_t lines = 0;
  for (;;) {
    if (cancelled()) return SANE_STATUS_CANCELLED;
    if (*done >= b->dwBufferSize) {
      DBG(1, "ERROR: JPEG page larger than its buffer");
      *pDetail = 10;
      return SANE_STATUS_NO_MEM;
    }
    IO_STATUS2 io;
    memset(&io, 0, sizeof io);
    const DWORD room = DWORD(b->dwBufferSize - *done);
    if (!g_Legacy.ReadScanEx2(b->pBuffer + *done, nullptr, room, &io)) return lastStatus(pDetail);
    *done += io.Base.dwReadSize < room ? io.Base.dwReadSize : room;
    lines += io.dwHeight;
    if (io.Base.blFrontEOP) break;
    if (io.Base.dwReadSize == 0 && io.dwHeight == 0) {
      DBG(1, "ERROR: the JPEG page neither grows nor ends");
      return SANE_STATUS_IO_ERROR;
    }
  }
  const SCANPARAMETER &p = s->scanParam;
  if (lines > p.dwLineNum || *done > uint64_t(INT32_MAX)) {
    DBG(1, "ERROR: JPEG page of %llu lines for %u", static_cast<unsigned long long>(lines), unsigned(p.dwLineNum));
    return SANE_STATUS_IO_ERROR;
  }
  JFIF j;
  memset(&j, 0, sizeof j);
  j.nBitPerPixel = p.byBitsPerPixel;
  j.nWidth = int(p.dwPixelNum);
  j.nHeight = int(lines);
  j.nHeightStrip = int(lines);
  j.nResolutionX = p.wXRes;
  j.nResolutionY = p.wYRes;
  j.nSampling = p.byScanMode == 8 ? JTJSampling_422 : JTJSampling_444orGray;
  j.pLumaTable = s->lumaTable;
  j.pChromaTable = s->chromaTable;
  SANE_Status st = SANE_STATUS_GOOD;
  if (QVJFIFWrite(&j, b->pBuffer, int(*done), 0) != JTJMSG_Ok || QVJFIFWrite(&j, nullptr, 0, 1) != JTJMSG_Ok ||
      uint64_t(j.nJFIFSize) > b->dwBufferSize) {
    DBG(1, "ERROR: the JPEG page cannot be wrapped");
    st = SANE_STATUS_IO_ERROR;
  } else {
    memcpy(b->pBuffer, j.pJFIF, size_t(j.nJFIFSize));
    *done = uint64_t(j.nJFIFSize);
    b->imageInfo = s->raw_info;
    b->imageInfo.Height = DWORD(lines);
    if (!s->page_settings.JpegTransferInfo.DoJpegDecode) s->page_settings.JpegTransferInfo.OutJpegFileSize = unsigned(*done);
  }
  QVJFIFFree(&j);
  return st;
}

}  // namespace

// One page into b: its bytes from the buffer's start, dwDataSize set. GOOD, or the status
// that ends the job (*pDetail: the driver's code).
SANE_Status LegacyDriverImpl::FetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail) const {
  *pDetail = 0;
  b->pData = b->pBuffer;
  b->dwDataSize = 0;
  if (s->source_mode != QV_NORMAL && g_Legacy.GetADFStatus) {
    BYTE adf = 0;
    if (!g_Legacy.GetADFStatus(&adf)) return lastStatus(pDetail);
    if (!(adf & 1)) return SANE_STATUS_NO_DOCS;
  }
  DBG(3, "=>StartScan()");
  if (!g_Legacy.StartScan()) return lastStatus(pDetail);
  // The open page, for a cancel from the front-end's thread (which owns `scanning`).
  __atomic_store_n(&s->start_scan, SANE_TRUE, __ATOMIC_SEQ_CST);
  __atomic_store_n(&s->first_page_scan, SANE_FALSE, __ATOMIC_SEQ_CST);
  const uint64_t bpl = s->scanParam.dwBytesPerLine;
  const uint64_t page = bpl * s->scanParam.dwLineNum;
  const uint64_t total = page < b->dwBufferSize ? page : b->dwBufferSize;
  uint64_t done = 0;
  SANE_Status result = SANE_STATUS_GOOD;
  const bool byLines = g_Legacy.ReadScanEx && ((s->source_mode != QV_NORMAL && s->val[OPT_AUTO_CROP_DESKEW].w) ||
                                               s->page_settings.MergeTwoSides || !g_Legacy.ReadScan);
  const uint64_t requestLines = bpl ? (kReadRequestBytes / bpl ? kReadRequestBytes / bpl : 1) : 0;
  bool multiFed = false;  // a sheet is multi-fed once: a second failure ends the page
  const bool jpeg = s->page_settings.JpegTransferInfo.JpegScan != 0;
  if (jpeg) result = readJpegPage(s, b, pDetail, &done);
  while (!jpeg && done < total && !cancelled() && bpl) {
    const uint64_t left = total - done;
    bool ok;
    uint64_t got = 0;
    bool pageEnd = false;
    if (byLines) {
      uint64_t ask = left / bpl < requestLines ? left / bpl : requestLines;
      if (ask == 0) break;
      IO_STATUS io;
      memset(&io, 0, sizeof io);
      ok = g_Legacy.ReadScanEx(b->pBuffer + done, nullptr, DWORD(ask * bpl), &io) != 0;
      // The driver's count is kept within what was asked.
      const uint64_t effective = io.dwFrontSize / bpl < ask ? io.dwFrontSize / bpl : ask;
      got = effective * bpl;
      if (effective < ask) {
        DBG(3, "EOP");
        pageEnd = true;
      }
    } else {
      const uint64_t ask = left < requestLines * bpl ? left : requestLines * bpl;
      DWORD read = 0;
      ok = g_Legacy.ReadScan(b->pBuffer + done, DWORD(ask), &read) != 0;
      got = read < ask ? read : ask;
      if (got == 0 && ok) pageEnd = true;  // a driver that has nothing more ends the page
    }
    done += got;
    if (!ok) {
      long code = 0;
      const SANE_Status st = lastStatus(&code);
      if (multiFed || !multiFeedGoesOn(s, code)) {
        *pDetail = code;
        result = st;
        break;
      }
      multiFed = true;
      DBG(3, "Multi-Feed continue scan !! ");
      NoteMultiFeed(s);
    }
    if (pageEnd) break;
  }
  if (cancelled()) result = SANE_STATUS_CANCELLED;
  if (__atomic_exchange_n(&s->start_scan, SANE_FALSE, __ATOMIC_SEQ_CST)) {
    __atomic_store_n(&s->first_page_scan, SANE_FALSE, __ATOMIC_SEQ_CST);
    DBG(3, "=>StopScan()");
    if (!g_Legacy.StopScan() && result == SANE_STATUS_GOOD) {
      long code = 0;
      const SANE_Status st = lastStatus(&code);
      if (multiFeedGoesOn(s, code)) {
        NoteMultiFeed(s);
      } else {
        *pDetail = code;
        result = st;
      }
    }
  }
  b->dwDataSize = unsigned(done);
  return result;
}

// A page the data thread is reading: the driver is told to give up, so that a read
// that waits for a stalled sheet returns and the thread can be joined.
void LegacyDriverImpl::CancelOpenPage(Norvex_Scanner *s) const {
  if (s && __atomic_load_n(&s->start_scan, __ATOMIC_SEQ_CST) && g_Legacy.DoCancel) {
    DBG(3, "Cancel");
    g_Legacy.DoCancel();
  }
}

// The page still open (a cancel in the middle of a frame cancels it) and the job.
void LegacyDriverImpl::EndJob(Norvex_Scanner *s) const {
  if (s && __atomic_exchange_n(&s->start_scan, SANE_FALSE, __ATOMIC_SEQ_CST)) {
    if (s->window_remain_size != 0 && g_Legacy.DoCancel) {
      DBG(3, "Cancel");
      g_Legacy.DoCancel();
    }
    const int ok = g_Legacy.StopScan ? g_Legacy.StopScan() : 1;
    DBG(3, "<=StopScan(), ret = %d", ok);
  }
  if (g_JobStarted.exchange(0)) {
    if (g_Legacy.GetADFStatus) {
      BYTE adf = 0;
      const int ok = g_Legacy.GetADFStatus(&adf);
      DBG(3, "<=GetADFStatus(), ret = %d, status = %d", ok, adf);
    }
    if (g_Legacy.EndScanJob) {
      const int ret = g_Legacy.EndScanJob();
      DBG(3, "<=EndScanJob(), ret = %d", ret);
    }
  }
}
