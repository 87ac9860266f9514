// The frames of a job: pages taken from the pool in scan order (merged, cropped into
// documents, blank ones dropped), the image chain, split halves and multi-stream outputs.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HugePages.h"
#include "NorvexConvert.h"
#include "NorvexDebug.h"
#include "NorvexEntry.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexImageRecords.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexPageChain.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace norvexscan {

SANE_Status UpdateSaneParameter(Norvex_Scanner *s, const Image_Info &info) {
  DBG(3, "=>UpdateSaneParameter()");
  SANE_Parameters &p = s->params_after_ip;
  p.format = info.BitsPerPixel == 24 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  p.depth = info.BitsPerPixel == 1 ? 1 : 8;
  p.pixels_per_line = SANE_Int(info.Width);
  p.lines = SANE_Int(info.Height);
  p.bytes_per_line = SANE_Int(info.BytesPerLine);
  p.last_frame = SANE_TRUE;
  return SANE_STATUS_GOOD;
}

// The frame's gamma tables. With `first` (a 24-bit frame), every byte goes through that
// table before them, in the same pass: the tables joined.
void applyGamma(Norvex_Scanner *s, const Image_Info &info, const unsigned char *first) {
  const uint64_t n = uint64_t(info.Height) * info.BytesPerLine;
  unsigned char *d = s->ip_buffer.pBuffer;
  if (info.BitsPerPixel == 24) {
    const unsigned char *tables[3] = {s->GammaTable_bak[1], s->GammaTable_bak[2], s->GammaTable_bak[3]};
    unsigned char joined[3][256];
    if (first) {
      for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) joined[c][v] = tables[c][first[v]];
        tables[c] = joined[c];
      }
    }
    MapTriples(d, n, tables);
    if (first) MapBytes(d + n - n % 3, n % 3, first);  // the bytes after the last triple take no gamma
  } else if (info.BitsPerPixel == 8) {
    MapBytes(d, n, s->GammaTable_bak[0]);
  }
}

// The next output the page still owes, colour first.
unsigned char nextOutput(const Norvex_Scanner *s) {
  return (s->bRemainOutputMode & OUTPUT_COLOR)  ? OUTPUT_COLOR
         : (s->bRemainOutputMode & OUTPUT_GRAY) ? OUTPUT_GRAY
                                                : OUTPUT_BW;
}

// Colour matching's document curve maps every byte through one table, so it may wait
// for the gamma tables and join them in one pass when nothing between the two reads the
// values or writes new ones: no colour detection (it reads them and may change the
// output), a colour output (ConvertImageFormat's colour branch keeps the bytes) without
// edge clean-up (it writes a fill colour), and gamma on; the flip rotation only moves
// bytes, and the curve treats every byte alike.
bool documentCurveJoinsGamma(const Norvex_Scanner *s, const Image_Info &info) {
  const Norvex_PageSettings &a = s->page_settings;
  return info.BitsPerPixel == 24 && a.Color.ColorMatch == 1 && !a.FrontAutoColorDetection &&
         !a.BackAutoColorDetection && nextOutput(s) == OUTPUT_COLOR && !a.EdgeCleanup && g_bSetGamma10;
}

// The outputs of one page side, as ConvertImageFormat's kinds.
unsigned char outputsOfSide(Norvex_Scanner *s, bool front) {
  const unsigned char mi = s->page_settings.MultistreamInternal;
  const unsigned char bits = front ? mi : (unsigned char)(mi >> 1);
  return (unsigned char)(((bits & 0x01) ? OUTPUT_BW : 0) | ((bits & 0x04) ? OUTPUT_GRAY : 0) |
                         ((bits & 0x10) ? OUTPUT_COLOR : 0));
}

// The colour profile of the frame's side: the rear side of a duplex job has its own
// when it is installed.
std::string profilePath(Norvex_Scanner *s) {
  const std::string base = std::string("/usr/share/color/icc/") + kBackendName + "/" + s->szModelName;
  if (s->source_mode == QV_ADF_DUPLEX && !s->bFrontScan) {
    const std::string rear = base + "R.icc";
    if (access(rear.c_str(), R_OK) == 0) return rear;
    DBG(3, "[ %s ] not exist. try front version", rear.c_str());
  }
  return base + ".icc";
}

// The first half of a split page becomes the frame; the second comes with the next call.
void splitFirstPart(Norvex_Scanner *s, Image_Info *info) {
  s->dwOriginBytesPerLine = info->BytesPerLine;
  Image_Info half = *info;
  if (s->page_settings.SplitImage == QV_SPLIT_IMAGE_HORIZONTAL) {
    half.Height = info->Height / 2;  // an odd last line belongs to neither part
  } else if (info->BitsPerPixel == 1) {
    half.Width = (info->Width / 16) * 8;
    half.BytesPerLine = half.Width / 8;
  } else {
    half.Width = info->Width / 2;
    half.BytesPerLine = half.Width * (info->BitsPerPixel == 24 ? 3 : 1);
  }
  s->splitImageInfo = half;
  s->pSplitImageHead = s->ip_buffer.pBuffer;
  s->dwRemainBytesInALine = 0;
  s->bIsSplitImage_FirstPart = 0;
  *info = half;
}

// The second half of the split page in the IP buffer: no set-up, no waiting.
void splitSecondPart(Norvex_Scanner *s) {
  DBG(3, "== Second Part of SplitImage ==");
  const Image_Info &half = s->splitImageInfo;
  s->pSplitImageHead = s->ip_buffer.pBuffer + (s->page_settings.SplitImage == QV_SPLIT_IMAGE_HORIZONTAL
                                                   ? uint64_t(half.Height) * s->dwOriginBytesPerLine
                                                   : uint64_t(half.BytesPerLine));
  s->dwRemainBytesInALine = 0;
  s->window_remain_size = unsigned(uint64_t(half.Height) * half.BytesPerLine);
  s->bIsSplitImage_FirstPart = 1;
  DBG(3, "Output size = [ %u ]", s->window_remain_size);
}

namespace {

// The block the last page's processing left behind, its memory already mapped: the
// next page is read into it instead of a fresh block, which the kernel would fault in
// and zero anew on every page. One block at most, front-end thread only; kept for the
// next job (a front-end that scans one sheet a job) and freed at close. Long pages keep
// none: the spare would stay beside the next page while it is processed.
BUFFER g_SparePage;

// The library's block that held the last page's crop: the next crop writes into it
// rather than into a fresh block that would then be copied. Front-end thread only;
// kept for the next job and freed at close.
void *g_KeptLibraryPage;

// A heap block serves the pool as the spare; a library block waits for the next crop.
void keepSpare(Norvex_Scanner *s, BUFFER *b) {
  if (b->libraryBlock) {
    if (g_KeptLibraryPage) PM_FreeMemory(g_KeptLibraryPage);
    g_KeptLibraryPage = b->pBuffer;
    *b = BUFFER{};
    return;
  }
  if (!LongPaperScan(s) && b->dwBufferSize > g_SparePage.dwBufferSize) std::swap(*b, g_SparePage);
  free(b->pBuffer);
  *b = BUFFER{};
}

// A block of at least size bytes for a pool buffer: the spare when it holds them
// (a smaller spare goes).
unsigned char *takeSpare(unsigned size) {
  unsigned char *p = g_SparePage.dwBufferSize >= size ? g_SparePage.pBuffer : nullptr;
  if (!p) free(g_SparePage.pBuffer);
  g_SparePage = BUFFER{};
  return p;
}

// Fed on request, the next page goes to the pool buffer at the read index, which the
// data thread leaves alone until it is asked for that page. That buffer takes the
// spare, and its own block (fresh, or a used one as well) waits as the spare, so
// that the pages go round the two blocks the first pages filled rather than through
// every pool buffer's block in turn.
void lendSpareToNextPage() {
  if (!g_SparePage.pBuffer) return;
  ScanTransferBuffer &b = g_ScanTransferBuffer[g_ReadIndex];
  pthread_mutex_lock(&g_ScanThreadMutex);
  if (!b.isUsing && !b.isTransferDone && g_SparePage.dwBufferSize >= b.dwBufferSize) {
    std::swap(b.pBuffer, g_SparePage.pBuffer);
    std::swap(b.dwBufferSize, g_SparePage.dwBufferSize);
    b.pData = b.pBuffer;
    g_SparePage.pData = g_SparePage.pBuffer;
    g_SparePage.dwDataSize = 0;
  }
  pthread_mutex_unlock(&g_ScanThreadMutex);
}

}  // namespace

void ReleaseSparePage() {
  free(g_SparePage.pBuffer);
  g_SparePage = BUFFER{};
  if (g_KeptLibraryPage) PM_FreeMemory(g_KeptLibraryPage);
  g_KeptLibraryPage = nullptr;
}

void KeepPageBlocksForNextJob(Norvex_Scanner *s) {
  if (!s->ip_buffer.libraryBlock) return;
  BUFFER library = s->ip_buffer;
  s->ip_buffer = g_SparePage;
  g_SparePage = BUFFER{};
  if (g_KeptLibraryPage) {
    PM_FreeMemory(library.pBuffer);
    return;
  }
  g_KeptLibraryPage = library.pBuffer;
}

unsigned SparePagesHeld() { return (g_SparePage.pBuffer ? 1u : 0u) + (g_KeptLibraryPage ? 1u : 0u); }

void *TakeKeptLibraryPage() {
  void *block = g_KeptLibraryPage;
  g_KeptLibraryPage = nullptr;
  return block;
}

void AdoptLibraryPage(Norvex_Scanner *s, void *block, uint64_t size) {
  BUFFER raw = s->ip_buffer;
  auto *p = static_cast<unsigned char *>(block);
  s->ip_buffer =
      BUFFER{.pBuffer = p, .dwBufferSize = unsigned(size), .pData = p, .dwDataSize = 0, .libraryBlock = true};
  keepSpare(s, &raw);
}

// The image chain for one frame: the page operations on the first frame of a page (a
// page with further outputs keeps a copy of the processed page for them), then the
// frame steps in the IP buffer.
SANE_Status DoFrame(Norvex_Scanner *s, bool newPage) {
  Image_Info info = g_PageInfo;
  const uint64_t pageBytes = uint64_t(info.Height) * info.BytesPerLine;
  DBG(3, "Scan size = [ %llu ]", (unsigned long long)pageBytes);
  if (newPage) {
    // The raw page moves to the IP buffer without a copy: a long page is never held
    // twice. The driver buffer gets the processed page only for further outputs.
    std::swap(s->ip_buffer, s->driver_buffer);
    keepSpare(s, &s->driver_buffer);
    s->ip_buffer.pData = s->ip_buffer.pBuffer;
  } else {
    if (allocPageBuffer(&s->ip_buffer, pageBytes) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
    memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, pageBytes);
  }
  s->ip_buffer.dwDataSize = unsigned(pageBytes);
  if (newPage) {
    DBG(3, s->bFrontScan ? "Front Scan" : "Rear Scan");
    SANE_Status st = DoImageProcess(s, &info);
    if (st != SANE_STATUS_GOOD) return st;
    // Only a page that owes more than one output keeps the processed copy for the next.
    const unsigned char outputs = s->bRemainOutputMode;
    if (outputs & (outputs - 1)) {
      DBG(3, "Update raw data buffer");
      const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
      if (allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
      memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, bytes);
      s->driver_buffer.dwDataSize = unsigned(bytes);
    }
    g_PageInfo = info;
  }
  const uint64_t processedBytes = uint64_t(info.Height) * info.BytesPerLine;
  if (info.Resolution != s->nRealRes && info.Resolution != 0) {
    const uint64_t outBytes = (uint64_t(info.Height) * s->nRealRes / info.Resolution + 1) *
                              (uint64_t(info.BytesPerLine) * s->nRealRes / info.Resolution + 3);
    unsigned char *copy = static_cast<unsigned char *>(malloc(processedBytes ? processedBytes : 1));
    if (copy) memcpy(copy, s->ip_buffer.pBuffer, processedBytes);
    if (!copy || allocPageBuffer(&s->ip_buffer, outBytes) != SANE_STATUS_GOOD) {
      free(copy);
      return SANE_STATUS_NO_MEM;
    }
    AlterImageResolution(copy, s->ip_buffer.pBuffer, &info, s->nRealRes);
    free(copy);
    s->ip_buffer.dwDataSize = unsigned(uint64_t(info.Height) * info.BytesPerLine);
  }
  const Norvex_PageSettings &a = s->page_settings;
  if ((s->val[OPT_DESCREEN].w || a.Filter == QV_FILTER_MODE_SHARPEN) &&
      (info.BitsPerPixel == 24 || info.BitsPerPixel == 8)) {
    DBG(3, "=>%sDoImageSharpen()", s->val[OPT_DESCREEN].w ? "Descreen - " : "");
    DoImageSharpen(s->ip_buffer.pBuffer, 4, &info);
  }
  const bool joinCurve = documentCurveJoinsGamma(s, info);
  if (joinCurve) {
    DBG(3, "Document curve joins the gamma tables");
  } else if (info.BitsPerPixel == 24 && a.Color.ColorMatch != 0) {
    const std::string path = profilePath(s);
    DBG(3, "ICC file : [ %s ]", path.c_str());
    const long r = DoColorMatch(path.c_str(), a.Color.ColorMatch, s->ip_buffer.pBuffer, &info, nullptr, nullptr,
                                nullptr);
    DBG(3, "<=DoColorMatch(), lRet = %ld", r);
  }
  if (a.FrontAutoColorDetection || a.BackAutoColorDetection) {
    const bool front = s->bFrontScan != 0;
    bool colour = true;
    const SANE_Status st = DoAutoColorDetection(s, info, front, &colour);
    if (st != SANE_STATUS_GOOD) return st;
    if (!colour && (front ? a.FrontAutoColorDetection : a.BackAutoColorDetection))
      s->bRemainOutputMode =
          ValueIs(s, front ? OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE : OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE, "BW")
              ? OUTPUT_BW
              : OUTPUT_GRAY;
  }
  if (s->source_mode == QV_ADF_DUPLEX && !s->bFrontScan && a.FlipSide == QV_FLIP_SIDE_ROTATION_FANFOLD) {
    DBG(3, "Duplex Rear Image Rotation");
    Rotate180Image(s->ip_buffer.pBuffer, &info);
  }
  const unsigned char want = nextOutput(s);
  // A frame that fails here is not delivered: a waiting document curve does not matter.
  SANE_Status st = ConvertImageFormat(s, &info, want);
  if (st != SANE_STATUS_GOOD) return st;
  if (g_bSetGamma10) applyGamma(s, info, joinCurve ? g_DocumentCurve : nullptr);
  if (s->val[OPT_MIRROR].w) MirrorImage(s->ip_buffer.pBuffer, &info);
  if (s->val[OPT_INVERT].w) InvertImage(s->ip_buffer.pBuffer, uint64_t(info.Height) * info.BytesPerLine);
  if (a.SplitImage != QV_SPLIT_IMAGE_NO && !PreviewScan(s) && s->bIsSplitImage_FirstPart) splitFirstPart(s, &info);
  s->window_remain_size = unsigned(uint64_t(info.Height) * info.BytesPerLine);
  s->ip_buffer.pData = s->ip_buffer.pBuffer;
  DBG(3, "Output size = [ %u ]", s->window_remain_size);
  // The kind delivered leaves the list, so no frame repeats.
  s->bRemainOutputMode &= (unsigned char)~want;
  if (!info.Width || !info.Height || !info.BytesPerLine) {
    DBG(1, "Error : Width == 0 || Height == 0 || BytesPerLine == 0");
    return SANE_STATUS_INVAL;
  }
  return UpdateSaneParameter(s, info);
}

// The finished page's block becomes the driver buffer, not a copy of it (a long page
// would be held twice); the pool buffer gets the block the last page left, or a fresh
// one of its size, whose pages a large (mapped) block takes only as the next page
// fills them.
SANE_Status handOverPage(ScanTransferBuffer *b, BUFFER *to) {
  const unsigned size = b->dwBufferSize ? b->dwBufferSize : 1;
  unsigned char *fresh = takeSpare(size);
  if (!fresh) {
    fresh = static_cast<unsigned char *>(malloc(size));
    qvmem::AdviseHugePages(fresh, size);
  }
  if (!fresh) return SANE_STATUS_NO_MEM;
  free(to->pBuffer);
  to->pBuffer = to->pData = b->pBuffer;
  to->dwBufferSize = b->dwBufferSize;
  to->dwDataSize = 0;
  b->pBuffer = b->pData = fresh;
  return SANE_STATUS_GOOD;
}

// Takes the next finished page in scan order into the driver buffer. GOOD, or the
// status that ends the job (NO_DOCS when the pages are done).
SANE_Status takeNextPage(Norvex_Scanner *s) {
  for (;;) {
    ScanTransferBuffer *b = &g_ScanTransferBuffer[g_ReadIndex];
    pthread_mutex_lock(&g_ScanThreadMutex);
    const bool ready = b->isTransferDone != 0;
    // With a decode thread the pages are done when it is: the last page may still be
    // decoding after the data thread ended; its failure ends the job with its status.
    const bool decoding = g_DecodeThreadStarted != 0;
    const bool done = g_GetScanDataThread_Done != 0 && (!decoding || g_DoRawJpegDecodeThread_Done != 0);
    const SANE_Status threadStatus =
        decoding && g_DoRawJpegDecodeThread_Ret_Status != SANE_STATUS_NO_DOCS && g_DoRawJpegDecodeThread_Done
            ? g_DoRawJpegDecodeThread_Ret_Status
            : g_GetScanDataThread_Ret_Status;
    const bool ask = !ready && g_AskPending.exchange(0);
    pthread_mutex_unlock(&g_ScanThreadMutex);
    if (ask) {  // a multi-feed in ask mode: the front-end answers through option 20
      g_AskReported = true;
      return SANE_STATUS_JAMMED;
    }
    if (ready) {
      const uint64_t bytes = b->dwDataSize;
      if (handOverPage(b, &s->driver_buffer) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
      Image_Info info = b->imageInfo;
      // A page that ends early (or carries more) is as long as its whole lines.
      if (info.BytesPerLine) info.Height = DWORD(bytes / info.BytesPerLine);
      g_PageInfo = info;
      pthread_mutex_lock(&g_ScanThreadMutex);
      b->isTransferDone = 0;
      b->isUsing = 0;
      if (!g_ThreadSettings.onRequest) sem_post(&g_Sem_WaitForUnusedBuffer);
      pthread_mutex_unlock(&g_ScanThreadMutex);
      ++g_PoolPagesTaken;
      g_ReadIndex = (g_ReadIndex + 1) % g_bMaxNumScanTransferBuffer;
      if (info.Height == 0) continue;  // nothing to hand out
      return SANE_STATUS_GOOD;
    }
    if (done) return threadStatus;
    // Fed on request: the page the front-end waits for is asked of the data thread
    // now, and its sheet is fed only then.
    if (g_ThreadSettings.onRequest && g_PagesAsked == g_PoolPagesTaken) {
      lendSpareToNextPage();
      ++g_PagesAsked;
      sem_post(&g_Sem_WaitForUnusedBuffer);
    }
    if (!waitSemaphore(&g_Sem_WaitForTransferDone)) return SANE_STATUS_CANCELLED;
  }
}

// A page taken from the pool: it counts as a page set-up, and in duplex the side flips.
void countPage(Norvex_Scanner *s) {
  if (g_PagesTaken++ > 0) {
    ++s->page;
    if (s->source_mode == QV_ADF_DUPLEX) s->bFrontScan = !s->bFrontScan;
  }
}

// Whether the page in the driver buffer is blank (after cropping it, when the chain
// would crop). A failing test keeps the page.
bool blankPage(Norvex_Scanner *s) {
  const Norvex_PageSettings &a = s->page_settings;
  Image_Info info = g_PageInfo;
  if (s->val[OPT_AUTO_CROP_DESKEW].w && g_SWImageProcess_Crop && !a.MergeTwoSides && !a.FlatbedMultiCrop &&
      !LongPaperScan(s)) {
    const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
    if (allocPageBuffer(&s->ip_buffer, bytes ? bytes : 1) == SANE_STATUS_GOOD) {
      memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, bytes);
      const CropArgs c = GetCropArgs(s, info);
      const long r = LibraryStep(s, &info, [&](void *p, void **out, NIDATA *ni, long *st) {
        return DeskewCropPage(c, p, out, ni, 0, st);
      });
      const uint64_t cropped = uint64_t(info.Height) * info.BytesPerLine;
      if (r == 0 && allocPageBuffer(&s->driver_buffer, cropped ? cropped : 1) == SANE_STATUS_GOOD) {
        memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, cropped);
        g_PageInfo = info;
      } else {
        info = g_PageInfo;
      }
    }
  }
  NIDATA ni;
  InitialNiData(s, &ni, info);
  long status = 0;
  // The option's size is a 300 dpi page's: the G4 size of a page grows with its pixels.
  const uint32_t blankSize = BlankSizeForResolution(a.BlankPageImageSize, info.Resolution);
  DBG(3, "=>PM_BlankPageDetection(), size %u for %u dpi", blankSize, unsigned(info.Resolution));
  const long r = PM_BlankPageDetection(s->driver_buffer.pBuffer, &ni, a.BlankPageRemovalMode, a.BlankPageThreshold,
                                       blankSize, &status);
  DBG(3, "<=PM_BlankPageDetection(), status = %ld, %ld", r, status);
  return r == 0 && status == SS_BLANKPAGE;
}

SANE_Status takeMergedPage(Norvex_Scanner *s) {
  if (g_HasPendingRear) {
    g_HasPendingRear = false;
    if (allocPageBuffer(&s->driver_buffer, g_PendingRear.size() ? g_PendingRear.size() : 1) != SANE_STATUS_GOOD)
      return SANE_STATUS_NO_MEM;
    memcpy(s->driver_buffer.pBuffer, g_PendingRear.data(), g_PendingRear.size());
    g_PageInfo = g_PendingRearInfo;
    s->bFrontScan = 0;
    return SANE_STATUS_GOOD;
  }
  SANE_Status st = takeNextPage(s);
  if (st != SANE_STATUS_GOOD) return st;
  const Image_Info frontInfo = g_PageInfo;
  std::vector<unsigned char> front(s->driver_buffer.pBuffer,
                                   s->driver_buffer.pBuffer + uint64_t(frontInfo.Height) * frontInfo.BytesPerLine);
  s->bFrontScan = 1;
  st = takeNextPage(s);
  if (st == SANE_STATUS_NO_DOCS || st == SANE_STATUS_GOOD) {
    const bool haveRear = st == SANE_STATUS_GOOD;
    long r = PM_MISSING_EXPORT;
    void *out = nullptr;
    NIDATA ni;
    if (haveRear) {
      const CropArgs c = GetCropArgs(s, frontInfo);
      InitialNiData(s, &ni, frontInfo);
      long status = 0;
      DBG(3, "=>PM_Merge2Side(), MergeTwoSidesMode = %d, bRotate = %d, bAOMode = %d, bEnableBadPixelRemoval = %d",
          s->page_settings.MergeTwoSidesMode, c.bRotate, c.bAOMode, c.bEnableBadPixelRemoval);
      r = PM_Merge2Side(front.data(), s->driver_buffer.pBuffer, &out, &ni, s->page_settings.MergeTwoSidesMode, c.bRotate,
                        c.bAOMode, c.adjcrop, c.bEnableBadPixelRemoval, &status);
      DBG(3, "<=PM_Merge2Side(), status = %ld, %ld", r, status);
    }
    if (r == 0 && out) {
      Image_Info merged = frontInfo;
      UpdateImageInfo(&ni, &merged);
      const uint64_t bytes = uint64_t(merged.Height) * merged.BytesPerLine;
      const SANE_Status a = allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1);
      if (a == SANE_STATUS_GOOD) memcpy(s->driver_buffer.pBuffer, out, bytes);
      PM_FreeMemory(out);
      g_PageInfo = merged;
      return a;
    }
    if (haveRear) {
      DBG(1, "two-side merge not done (%ld): front and rear go out as two frames", r);
      g_PendingRear.assign(s->driver_buffer.pBuffer,
                           s->driver_buffer.pBuffer + uint64_t(g_PageInfo.Height) * g_PageInfo.BytesPerLine);
      g_PendingRearInfo = g_PageInfo;
      g_HasPendingRear = true;
    }
    if (allocPageBuffer(&s->driver_buffer, front.size() ? front.size() : 1) != SANE_STATUS_GOOD)
      return SANE_STATUS_NO_MEM;
    memcpy(s->driver_buffer.pBuffer, front.data(), front.size());
    g_PageInfo = frontInfo;
    return SANE_STATUS_GOOD;
  }
  return st;
}

// ---- flatbed multi-crop: the further documents of a page wait in a list

constexpr long kMaxDocuments = 100;  // documents the library may report on one page

void FreeMultiImages(Norvex_Scanner *s) {
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  for (unsigned i = 0; i < m.dwCount; ++i) {
    if (m.pImageList && m.pImageList[i]) PM_FreeMemory(m.pImageList[i]);
    if (m.pImageInfoList) free(m.pImageInfoList[i]);
  }
  free(m.pImageList);
  free(m.pImageInfoList);
  m = PM_MULTI_IMAGE_INFO{};
}

// Cuts the documents out of a flatbed page: the first replaces the page, the others
// are kept for the next calls. Without the library's crop the page goes out whole.
SANE_Status multiCrop(Norvex_Scanner *s) {
  DBG(3, "Flatbed Multiple Crop.");
  Image_Info info = g_PageInfo;
  const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
  if (allocPageBuffer(&s->ip_buffer, bytes ? bytes : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
  memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, bytes);
  const CropArgs c = GetCropArgs(s, info);
  long found = 0;
  const long r = LibraryStep(s, &info, [&](void *p, void **out, NIDATA *ni, long *st) {
    const long ret = DeskewCropPage(c, p, out, ni, 1, st);
    found = *st;
    return ret;
  });
  if (r != 0) return SANE_STATUS_GOOD;  // the page goes out whole (logged by the crop)
  const uint64_t cropped = uint64_t(info.Height) * info.BytesPerLine;
  if (allocPageBuffer(&s->driver_buffer, cropped ? cropped : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
  memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, cropped);
  const Image_Info page = g_PageInfo;
  g_PageInfo = info;
  if (found <= 0) return SANE_STATUS_GOOD;
  if (found > kMaxDocuments) found = kMaxDocuments;
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  FreeMultiImages(s);
  m.pImageList = static_cast<unsigned char **>(calloc(size_t(found), sizeof *m.pImageList));
  m.pImageInfoList = static_cast<Image_Info **>(calloc(size_t(found), sizeof *m.pImageInfoList));
  if (!m.pImageList || !m.pImageInfoList) {
    FreeMultiImages(s);
    return SANE_STATUS_NO_MEM;
  }
  m.dwCount = m.dwRemainCount = unsigned(found);
  DBG(3, "pm_multi_image_info.dwCount = %d", int(found));
  for (unsigned i = 0; i < m.dwCount; ++i) {
    NIDATA ni;
    InitialNiData(s, &ni, page);
    void *out = nullptr;
    long status = 0;
    DBG(3, "=>PM_GetMultipleImage()");
    if (PM_GetMultipleImage(&out, &ni, &status) != 0 || !out) continue;
    auto *d = static_cast<Image_Info *>(malloc(sizeof(Image_Info)));
    if (!d) {
      PM_FreeMemory(out);
      continue;
    }
    *d = page;
    UpdateImageInfo(&ni, d);
    d->Resolution = page.Resolution;
    m.pImageList[i] = static_cast<unsigned char *>(out);
    m.pImageInfoList[i] = d;
  }
  return SANE_STATUS_GOOD;
}

// The next stored document into the driver buffer; false when the list holds none.
bool takeStoredDocument(Norvex_Scanner *s) {
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  DBG(3, "== Use One of MultipleImage ==");
  bool taken = false;
  for (unsigned i = 0; i < m.dwCount && !taken; ++i) {
    if (!m.pImageList[i] || !m.pImageInfoList[i]) continue;
    const Image_Info info = *m.pImageInfoList[i];
    const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
    if (allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1) == SANE_STATUS_GOOD) {
      memcpy(s->driver_buffer.pBuffer, m.pImageList[i], bytes);
      g_PageInfo = info;
      taken = true;
    }
    PM_FreeMemory(m.pImageList[i]);
    free(m.pImageInfoList[i]);
    m.pImageList[i] = nullptr;
    m.pImageInfoList[i] = nullptr;
    --m.dwRemainCount;
  }
  if (!taken || m.dwRemainCount == 0) FreeMultiImages(s);  // an empty list is skipped
  return taken;
}

// The next frame of the job: the second half of a split page, the next output of a
// multi-stream page, or a new page (blank pages dropped).
SANE_Status nextFrame(Norvex_Scanner *s) {
  if (s->page_settings.SplitImage != QV_SPLIT_IMAGE_NO && !PreviewScan(s) && !s->bIsSplitImage_FirstPart) {
    splitSecondPart(s);
    return UpdateSaneParameter(s, s->splitImageInfo);
  }
  const bool newPage = s->bRemainOutputMode == 0;
  const Norvex_PageSettings &a = s->page_settings;
  if (newPage && s->pm_multi_image_info.dwRemainCount > 0 && takeStoredDocument(s)) {
    s->bRemainOutputMode = outputsOfSide(s, true);
    if (s->bRemainOutputMode == 0) s->bRemainOutputMode = OUTPUT_COLOR;
  } else if (newPage) {
    for (;;) {
      if (s->page_settings.MergeTwoSides) {
        const SANE_Status st = takeMergedPage(s);
        if (st != SANE_STATUS_GOOD) return st;
        if (g_PagesTaken++ > 0) ++s->page;
      } else {
        const SANE_Status st = takeNextPage(s);
        if (st != SANE_STATUS_GOOD) return st;
        countPage(s);
      }
      if (a.FlatbedMultiCrop && !LongPaperScan(s) && s->val[OPT_AUTO_CROP_DESKEW].w &&
          g_SWImageProcess_Crop && !a.MergeTwoSides) {
        const SANE_Status st = multiCrop(s);
        if (st != SANE_STATUS_GOOD) return st;
      }
      if (!a.BlankPageRemoval || !blankPage(s)) break;
      DBG(3, "Blank Page, Get Next Page.");
      norvexlog::JobLogBlankPage(s->page + 1);
      ++s->dwBlankPageCount;
    }
    s->bRemainOutputMode = outputsOfSide(s, s->bFrontScan || s->source_mode != QV_ADF_DUPLEX);
    if (s->bRemainOutputMode == 0) s->bRemainOutputMode = OUTPUT_COLOR;
  }
  const SANE_Status st = DoFrame(s, newPage);
  if (st == SANE_STATUS_GOOD) ++s->job_scan_page;  // frames delivered
  return st;
}

// Reads from a split half: lines of the half's length that stand a page line apart; a
// line may be cut between reads.
unsigned readSplit(Norvex_Scanner *s, SANE_Byte *data, unsigned maxLength) {
  const unsigned line = s->splitImageInfo.BytesPerLine;
  unsigned n = 0;
  while (n < maxLength && s->window_remain_size > 0) {
    if (s->dwRemainBytesInALine == 0) s->dwRemainBytesInALine = line;
    const unsigned at = line - s->dwRemainBytesInALine;
    unsigned take = s->dwRemainBytesInALine;
    if (take > maxLength - n) take = maxLength - n;
    if (take > s->window_remain_size) take = s->window_remain_size;
    memcpy(data + n, s->pSplitImageHead + at, take);
    n += take;
    s->window_remain_size -= take;
    s->dwRemainBytesInALine -= take;
    if (s->dwRemainBytesInALine == 0) s->pSplitImageHead += s->dwOriginBytesPerLine;
  }
  return n;
}

}  // namespace norvexscan
