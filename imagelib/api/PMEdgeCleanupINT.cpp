// The edge clean-up export: ID-card crop, automatic edge clean or corner fill,
// then the fixed margins, each step reading the previous step's output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "bgp/BGP.h"
#include "bgp/BGPModule.h"
#include "blankpage/BlankPage.h"
#include "cdc/CDCEdgeClean.h"
#include "cdc/CDCFillCorner.h"
#include "cdc/CDCFixedSize.h"
#include "color/FCleanup.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/PMSettings.h"
#include "api/PMDocOps.h"
#include "core/PMLuma.h"
#include "core/Pixmend.h"

namespace {

#define EC_LOG(level, ...) PMLOG(level, __VA_ARGS__)

// Process state: the two settings and the ID-card size carried to the rear.
struct EdgeState {
  bool read = false;                    // flag: the settings were read
  // Flags: DocumentAnalysisAdaptiveMode (stored, never read), EdgeCleanup_EnableAutoTear
  int adaptive = 1, autoTear = 0;
  bool carried = false;                 // flag: the front's card size is carried to the rear
  long carriedW = 0, carriedH = 0;      // that size, px, lines
};
EdgeState &EdgeCleanupState() {
  static EdgeState s;
  return s;
}

void ReadEdgeCleanupSettings(const NIDATA *pNi) {
  EdgeState &s = EdgeCleanupState();
  if (s.read) return;
  const char *model = pNi->Model[0] ? pNi->Model : nullptr;
  int32_t v = 0;
  int size = sizeof v;
  if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, "DocumentAnalysisAdaptiveMode", &v, &size, 'i') == 0)
    s.adaptive = v != 0;
  size = sizeof v;
  if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, "EdgeCleanup_EnableAutoTear", &v, &size, 'i') == 0)
    s.autoTear = v != 0;
  s.read = true;
}

// The working image between the steps.
struct Work {
  const uint8_t *data;  // the rows
  long width, height;   // pixels, rows
  long stride;          // bytes from one row to the next
  long bits;            // bits per pixel
  long seq;             // channel order, 0 to 5
};

long OutSeq(int outMode) {
  switch (outMode & NI_MODE_MASK) {
    case NI_MODE_RGBA: return 2;
    case NI_MODE_ARGB: return 5;
    case NI_MODE_RGB: return 1;
    default: return -1;
  }
}

// What the steps share: the record, the working image, the output format and
// the fill colours, and the step output this call allocated (held in *des).
struct EdgeJob {
  NIDATA *ni;                           // the caller's record
  void **des;                           // where the step output goes
  Work w;                               // the image the next step works on
  long xres, yres;       // dots per inch, 300 where the record gives 0
  long outSeq, outBits;  // the steps' output channel order and depth
  bool bilevel;                         // flag: the page is bilevel
  uint8_t flags;  // OutImage.EdgeCleanup
  uint8_t fillR, fillG, fillB, bwFill;  // fill colour, levels 0-255, and the bilevel fill byte
  bool measured;  // the fill is the measured document colour
  uint8_t *mine;                        // step output allocated by this call; null for none
  long status;                          // status word of the call
};

// 7. The working image and the output format.
EdgeJob edgeJobOf(const void *pSrc, void **pDes, NIDATA *pNi, uint8_t flags) {
  const NIINIMAGE &in = pNi->InImage;
  const NIOUTIMAGE &out = pNi->OutImage;
  const int inMode = in.ScanMode & NI_MODE_MASK;
  EdgeJob j{};
  j.ni = pNi, j.des = pDes, j.flags = flags, j.status = SS_SUCCESS;
  j.bilevel = in.BitsPerPixel == 1 || inMode == NI_MODE_BW;
  j.xres = in.XRes ? in.XRes : 300, j.yres = in.YRes ? in.YRes : 300;
  j.w = Work{.data = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in),
             .width = long(in.Pixel),
             .height = long(in.Line),
             .stride = long(PMStride(in)),
             .bits = long(in.BitsPerPixel),
             .seq = PMChannelSeqOfMode(inMode)};
  Work &w = j.w;
  if (w.bits == 32 && w.seq != 5) w.seq = 2;
  if (w.bits == 24) w.seq = 1;
  int outMode = out.OutMode & NI_MODE_MASK;
  if (!outMode) outMode = inMode;
  j.outSeq = w.seq, j.outBits = w.bits;
  if (w.bits >= 24) {
    const long s = OutSeq(outMode);
    if (s >= 0) j.outSeq = s, j.outBits = s == 1 ? 24 : 32;
  }
  j.fillR = out.Color.BackgroundColorR, j.fillG = out.Color.BackgroundColorG, j.fillB = out.Color.BackgroundColorB;
  if (w.bits == 8) j.fillR = j.fillG = j.fillB = out.Gray.BackgroundColor;
  j.bwFill = out.BW.BackgroundColor;
  return j;
}

// The mean of each channel over [x0, x1) x [y0, y1), rounded.
void meanColour(const Work &w, long x0, long y0, long x1, long y1, uint8_t mean[3]) {
  const int px = int(w.bits / 8);
  int pos[3] = {0, 0, 0};
  if (px > 1) {
    if (w.seq <= 2) pos[0] = 0, pos[1] = 1, pos[2] = 2;
    else if (w.seq <= 4) pos[0] = 2, pos[1] = 1, pos[2] = 0;
    else pos[0] = 1, pos[1] = 2, pos[2] = 3;
  }
  uint64_t sum[3] = {0, 0, 0}, n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
  for (long y = y0; y < y1; y++)
    for (long x = x0; x < x1; x++)
      for (int c = 0; c < 3; c++) sum[c] += w.data[y * w.stride + x * px + pos[c]];
  for (int c = 0; c < 3; c++) mean[c] = uint8_t(std::min<uint64_t>(255, (sum[c] + n / 2) / n));
}

// 8. Document colour, measured inside the record's edges (the whole page when
// they leave nothing): the detected colour, else the mean.
long measureDocumentColour(EdgeJob &j) {
  const NIOUTIMAGE &out = j.ni->OutImage;
  const Work &w = j.w;
  long x0 = out.Edge.Left, y0 = out.Edge.Top, x1 = w.width - out.Edge.Right, y1 = w.height - out.Edge.Bottom;
  if (x0 >= x1 || y0 >= y1) {
    EC_LOG(0x80000001,
           "Warning!!The range of NIDATA.OutImage.Edge is larger than image size. Calculate background within the "
           "whole image.\n");
    x0 = 0, y0 = 0, x1 = w.width, y1 = w.height;
  }
  if (j.bilevel) {
    EC_LOG(0x80000001, "Auto detect document color doesn't support BW image. Fill image with the mean color.\n");
    uint64_t set = 0, all = uint64_t(x1 - x0) * uint64_t(y1 - y0);
    for (long y = y0; y < y1; y++)
      for (long x = x0; x < x1; x++) set += (w.data[y * w.stride + x / 8] >> (7 - x % 8)) & 1;
    j.bwFill = set * 2 < all ? 0x00 : 0xFF;
    j.fillR = j.fillG = j.fillB = j.bwFill;
  } else {
    const uint8_t *area = w.data + y0 * w.stride + x0 * int(w.bits / 8);
    long count = 0, st = 0;
    BGPColorRecord rec{};
    BGPEntryPage page;
    page.src = area, page.bitsPerPixel = w.bits, page.channelSeq = w.seq, page.width = x1 - x0, page.height = y1 - y0;
    page.bytesPerLine = w.stride, page.xResolution = j.xres, page.yResolution = j.yres, page.hasColorCorrection = 1;
    BGPDetectSettings detect;
    detect.detectResolution = 50, detect.performanceMode = 2;
    const long m = bgpColorDetection(&count, 1, &rec, &page, &detect, &st);
    if (m != 0) {
      j.status = st;
      return m;
    }
    if (count == 1) {
      j.fillR = rec.RGB[0], j.fillG = rec.RGB[1], j.fillB = rec.RGB[2];
    } else {
      EC_LOG(0x80000001, "Warning!! Detect document color failed! Fill image with the mean color.\n");
      uint8_t mean[3];
      meanColour(w, x0, y0, x1, y1, mean);
      j.fillR = mean[0], j.fillG = mean[1], j.fillB = mean[2];
    }
  }
  j.measured = true;
  EC_LOG(0x80000003, "EDGE_DETECTDOCUMENTCOLOR mode. byFillR=%d, byFillG=%d, byFillB=%d\n", j.fillR, j.fillG,
         j.fillB);
  return ERR_SUCCESS;
}

// A step's output replaces the last one this call allocated.
void takeStepOutput(EdgeJob &j, uint8_t *dst) {
  if (j.mine) FreeMemory(j.mine);
  *j.des = j.mine = dst;
}

// 10. ID card: the card's crop; a duplex front's size is carried to its rear.
long cropIdCard(EdgeJob &j, EdgeState &st) {
  const NIINIMAGE &in = j.ni->InImage;
  NIOUTIMAGE &out = j.ni->OutImage;
  const Work &w = j.w;
  EC_LOG(0x80000003, "EDGE_TAIWANIDCARD or EDGE_TAIWANIDCARDBORDER mode:\n");
  if (j.flags & 0x08)
    EC_LOG(0x80000001, "Warning!! Don't support EDGE_TAIWANIDCARDBORDER mode. Change to EDGE_TAIWANIDCARD.\n");
  const bool duplex = in.ScanType == 2, front = (in.CurPages & 1) != 0;
  bool useCarried = false;
  if (duplex && !front && !(out.AutoCrop & 0x40)) useCarried = st.carried;
  if (!useCarried) st.carried = false;
  long cw = 0, ch = 0;
  uint8_t *card = nullptr;
  const CdcFixedSizeSource page{.pixels = w.data,
                                .bitsPerPixel = w.bits,
                                .channelSeq = w.seq,
                                .width = w.width,
                                .height = w.height,
                                .bytesPerLine = w.stride,
                                .xResolution = j.xres,
                                .yResolution = j.yres};
  const CdcFixedSizeDoc idCard{};  // the card's own size (mode 1)
  CdcFixedSizeOutput how{};
  how.dstChannelSeq = j.outSeq, how.setDstBytesPerLine = w.stride;
  how.doSetSize = useCarried ? 1 : 0, how.setWidth = st.carriedW, how.setHeight = st.carriedH;
  const long msg = cdcLaminatorFixedSize(&page, &idCard, 1, &how, &card, &cw, &ch, &j.status);
  if (msg != 0) return msg;
  takeStepOutput(j, card);
  j.w = Work{
      .data = card, .width = cw, .height = ch, .stride = (j.outBits * cw + 7) / 8, .bits = j.outBits, .seq = j.outSeq};
  out.ImageWidth = uint32_t(cw), out.ImageHeight = uint32_t(ch);
  if (duplex && front && !(out.AutoCrop & 0x40)) {
    st.carried = true, st.carriedW = cw, st.carriedH = ch;
  } else {
    st.carried = false, st.carriedW = st.carriedH = 0;
  }
  return ERR_SUCCESS;
}

// 11. Automatic clean (0x02) or a corner fill (0x20 straight, 0x10 round).
long cleanEdgesOrCorners(EdgeJob &j, const EdgeState &st) {
  const NIOUTIMAGE &out = j.ni->OutImage;
  const Work &w = j.w;
  uint8_t *dst = nullptr;
  long msg;
  if (j.flags & 0x02) {
    EC_LOG(0x80000003, "EDGE_AUTOMODE or EDGE_AUTOTEARMODE mode:\n");
    long strong = (j.flags & 0x80) ? 1 : 0;
    if (st.autoTear) {
      EC_LOG(0x80000003, "Enable EDGE_AUTOTEARMODE by INI settings.\n");
      strong = 1;
    }
    const CDCPageEntry page{.pSrc = w.data,
                            .lSrcBitsPerPixel = w.bits,
                            .lSrcChannelSeq = w.seq,
                            .dEdgeFill_Top = double(out.Edge.Top) / j.yres,
                            .dEdgeFill_Bottom = double(out.Edge.Bottom) / j.yres,
                            .dEdgeFill_Left = double(out.Edge.Left) / j.xres,
                            .dEdgeFill_Right = double(out.Edge.Right) / j.xres,
                            .lDstChannelSeq = j.outSeq,
                            .lWidth = w.width,
                            .lHeight = w.height,
                            .lSrcBytesPerLine = w.stride,
                            .lDoSetDstBytesPerLine = 0,
                            .lSetDstBytesPerLine = w.stride,
                            .lResolutionX = j.xres,
                            .lResolutionY = j.yres};
    msg = cdcEdgeClean(st.adaptive, strong, &page, &dst, nullptr, 0, &j.status);
  } else {
    EC_LOG(0x80000003, "%s", (j.flags & 0x10) ? "EDGE_FILLROUNDCORNER mode:\n" : "EDGE_FILLCORNER mode:\n");
    const CDCPageEntry page{.pSrc = w.data,
                            .lSrcBitsPerPixel = w.bits,
                            .lSrcChannelSeq = w.seq,
                            .dEdgeFill_Top = 0.16,
                            .dEdgeFill_Bottom = 0.16,
                            .dEdgeFill_Left = 0.16,
                            .dEdgeFill_Right = 0.16,
                            .lDstChannelSeq = j.outSeq,
                            .lWidth = w.width,
                            .lHeight = w.height,
                            .lSrcBytesPerLine = w.stride,
                            .lDoSetDstBytesPerLine = 0,
                            .lSetDstBytesPerLine = w.stride,
                            .lResolutionX = j.xres,
                            .lResolutionY = j.yres};
    msg = cdcFillCorner((j.flags & 0x10) ? 1 : 0, 0, &page, &dst, j.fillR, j.fillG, j.fillB, &j.status);
  }
  if (msg != 0) return msg;
  takeStepOutput(j, dst);
  j.w = Work{.data = dst,
             .width = w.width,
             .height = w.height,
             .stride = (j.outBits * w.width + 7) / 8,
             .bits = j.outBits,
             .seq = j.outSeq};
  return ERR_SUCCESS;
}

// The record the fixed-margin fill reads: the working image packed, with the
// measured fill when there is one.
NIDATA fixedMarginRecord(const EdgeJob &j, long tight) {
  const Work &w = j.w;
  NIDATA copy = *j.ni;
  copy.InImage.ScanMode = uint8_t((w.bits == 1) ? NI_MODE_BW : (w.bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB));
  copy.InImage.x = 0, copy.InImage.y = 0;
  copy.InImage.Pixel = decltype(copy.InImage.Pixel)(w.width);
  copy.InImage.Line = decltype(copy.InImage.Line)(w.height);
  copy.InImage.BitsPerPixel = uint8_t(w.bits);
  copy.InImage.SamplePerPixel = uint8_t((w.bits + 7) / 8);
  copy.InImage.BytesPerLine = decltype(copy.InImage.BytesPerLine)(tight);
  copy.OutImage.EdgeCleanup = j.flags & 0x41;
  if (j.measured) {
    copy.OutImage.Color.BackgroundColorR = j.fillR, copy.OutImage.Color.BackgroundColorG = j.fillG;
    copy.OutImage.Color.BackgroundColorB = j.fillB;
    const int lum = std::min(255, int(std::lround(kLumaBt601Float.Of(j.fillR, j.fillG, j.fillB))));
    copy.OutImage.Gray.BackgroundColor = uint8_t(lum);
    copy.OutImage.BW.BackgroundColor = j.bilevel ? j.bwFill : (lum > 127 ? 0xFF : 0);
  }
  return copy;
}

// 12. Fixed margins, on packed rows (a padded working image is packed first).
long fillFixedMargins(EdgeJob &j) {
  const Work &w = j.w;
  if (w.bits != 1 && w.bits != 8 && w.bits != 24) {
    j.status = SS_BITSUNSUPPORTED;
    return ERR_BADVALUE;
  }
  EC_LOG(0x80000003, "EDGE_FIXMODE mode:\n");
  const long tight = (w.bits * w.width + 7) / 8;
  uint8_t *tmp = nullptr;
  const uint8_t *img = w.data;
  if (w.stride != tight) {
    EC_LOG(0x80000001, "Warning!! EDGE_FIXMODE mode doesn't support buffer size != image size. Reallocate image.\n");
    const uint64_t bytes = uint64_t(tight) * uint64_t(w.height);
    tmp = bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0))
                                 : nullptr;
    if (!tmp) {
      EC_LOG(0x80000001, "Error!! - Memory allocated. AllocatedSize=%u\n", unsigned(bytes));
      j.status = SS_LOWMEMORY;
      return ERR_LOWMEMORY;
    }
    for (long y = 0; y < w.height; y++) std::memcpy(tmp + y * tight, w.data + y * w.stride, size_t(tight));
    img = tmp;
  }
  NIDATA copy = fixedMarginRecord(j, tight);
  void **pDes = j.des;
  bool allocated = false;
  if (!*pDes) {
    const uint64_t bytes = uint64_t(tight) * uint64_t(w.height);
    *pDes = bytes <= 0xFFFFFFFFull ? AllocateMemory(nullptr, uint32_t(bytes), 0) : nullptr;
    if (!*pDes) {
      EC_LOG(0x80000001, "Error!! - Memory allocated. AllocatedSize=%u\n", unsigned(bytes));
      if (tmp) FreeMemoryInternal(tmp);
      j.status = SS_LOWMEMORY;
      return ERR_LOWMEMORY;
    }
    allocated = true;
  }
  const long msg = DoEdgeCleanup(img, static_cast<uint8_t *>(*pDes), &copy, &j.status);
  if (tmp) {
    EC_LOG(0x80000009, "Free memory-pTmpMem=%p\n", static_cast<void *>(tmp));
    FreeMemoryInternal(tmp);
  }
  if (msg != 0 && allocated) {
    EC_LOG(0x80000009, "Free memory-pDes[0]=%p\n", *pDes);
    FreeMemory(*pDes);
    *pDes = nullptr;
  }
  j.ni->OutImage.ImageWidth = uint32_t(w.width), j.ni->OutImage.ImageHeight = uint32_t(w.height);
  return msg;
}

// The entry checks, in the order both roads answer them. The export checks
// the page first; the crop roads hand over pages they built.

// The steps read rows at the larger of BytesPerLine and the packed row from
// (x, y). A missing record, status word or buffer and JPEG data are answered
// by the later checks.
bool edgePage(PMFrame &f) {
  if (!f.ni || !f.src || !f.des || (f.ni->InImage.ScanMode & JPEGACCESS)) return true;
  return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR | NI_MODE_BW, true);
}

// 1. The memory self-test, when there is a record to measure the page by.
bool edgeSelfTest(PMFrame &f) { return !f.ni || PMFrameNeedsRecord(f); }

// 2. A missing record or status word; a status word given is written.
bool edgeRecordAndStatusWord(PMFrame &f) {
  if (f.ni && f.statusWord) return true;
  f.keepStatus = !f.statusWord;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, f.ni ? "pStatus" : "pNi", 0);
}

// 3. The output size is the input's until a step changes it, written before
// the buffers are checked.
bool edgeSizeThenBuffers(PMFrame &f) {
  NIDATA &ni = *f.ni;
  ni.OutImage.ImageWidth = ni.InImage.Pixel;
  ni.OutImage.ImageHeight = ni.InImage.Line;
  return PMFrameNeedsSource(f) && PMFrameNeedsOutput(f);
}

// 4-5. JPEG data in or out.
bool edgeNotJpeg(PMFrame &f) {
  const NIDATA &ni = *f.ni;
  EC_LOG(0x80000003, "In: pNi->OutImage.EdgeCleanup=0x%X\n", ni.OutImage.EdgeCleanup);
  if (ni.InImage.ScanMode & JPEGACCESS)
    return PMFrameRefuse(f, ERR_BADVALUE, SS_NOTSUPPORT, "pNi->InImage.ScanMode", ni.InImage.ScanMode);
  if (ni.OutImage.OutMode & JPEGACCESS)
    return PMFrameRefuse(f, ERR_BADVALUE, SS_NOTSUPPORT, "pNi->OutImage.OutMode", ni.OutImage.OutMode);
  return true;
}

// 6. A bilevel page takes the fixed margins and their measured fill only.
bool edgeBilevelSteps(PMFrame &f) {
  const NIDATA &ni = *f.ni;
  const uint8_t flags = ni.OutImage.EdgeCleanup;
  const bool bilevel = ni.InImage.BitsPerPixel == 1 || (ni.InImage.ScanMode & NI_MODE_MASK) == NI_MODE_BW;
  if (!bilevel || !(flags & ~0x41)) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADMODE, "pNi->OutImage.EdgeCleanup", flags);
}

// 7-12. The steps, once the checks passed.
long edgeSteps(EdgeJob &j) {
  long msg = ERR_SUCCESS;
  if ((j.flags & 0x40) && (j.flags & 0x31) && (msg = measureDocumentColour(j)) != 0) return msg;
  // 9.
  ReadEdgeCleanupSettings(j.ni);
  EdgeState &st = EdgeCleanupState();
  if ((j.flags & 0x04) && (msg = cropIdCard(j, st)) != 0) return msg;
  if ((j.flags & 0x02) && (j.flags & 0x01)) {
    EC_LOG(0x80000001,
           "Warning!! Don't support EDGE_AUTOMODE + EDGE_FIXMODE mode at the same time. Disable EDGE_AUTOMODE.\n");
  } else if ((j.flags & 0x32) && (msg = cleanEdgesOrCorners(j, st)) != 0) {
    return msg;
  }
  if (j.flags & 0x01) return fillFixedMargins(j);
  return ERR_SUCCESS;
}

void runEdgeSteps(PMFrame &f) {
  EdgeJob j = edgeJobOf(f.src, f.des, f.ni, f.ni->OutImage.EdgeCleanup);
  f.msg = edgeSteps(j);
  f.status = j.status;
}

PMFrame edgeFrameOf(const char *func, void *pSrc, void **pDes, NIDATA *pNi, long *pStatus) {
  PMFrame f = PMFrameOf(func, nullptr, pSrc, pDes, pNi);
  f.statusWord = pStatus;
  return f;
}

}  // namespace

extern "C" long INT_EdgeCleanup(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus) {
  if (const auto d = INT_EdgeCleanupDouble().get()) return d(pSrc, pDes, pNi, pReserved, pStatus);
  PMFrame f = edgeFrameOf(__func__, pSrc, pDes, pNi, pStatus);
  if (PMFrameEnterChecks(f,
                         {edgeSelfTest, edgeRecordAndStatusWord, edgeSizeThenBuffers, edgeNotJpeg, edgeBilevelSteps}))
    runEdgeSteps(f);
  return PMFrameLeave(f, pStatus);
}

extern "C" PM_EXPORT long EdgeCleanup(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus) try {
  PMFrame f = edgeFrameOf(__func__, pSrc, pDes, pNi, pStatus);
  if (PMFrameEnterChecks(
          f, {edgePage, edgeSelfTest, edgeRecordAndStatusWord, edgeSizeThenBuffers, edgeNotJpeg, edgeBilevelSteps})) {
    // A test's stand-in for the work takes the call once the checks passed.
    if (const auto d = INT_EdgeCleanupDouble().get()) {
      f.msg = d(pSrc, pDes, pNi, pReserved, pStatus);
      f.keepStatus = true;
    } else {
      runEdgeSteps(f);
    }
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef EC_LOG
