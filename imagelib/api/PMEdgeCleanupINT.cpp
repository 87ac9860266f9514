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
#include "core/PMDocOps.h"
#include "core/PMLuma.h"
#include "core/Pixmend.h"

namespace {

#define EC_LOG(level, ...) PMLOG(level, __VA_ARGS__)

// Process state: the two settings and the ID-card size carried to the rear.
struct EdgeState {
  bool read = false;
  int adaptive = 1, autoTear = 0;
  bool carried = false;
  long carriedW = 0, carriedH = 0;
};
EdgeState &State() {
  static EdgeState s;
  return s;
}

void ReadSettings(const NIDATA *pNi) {
  EdgeState &s = State();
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
  const uint8_t *data;
  long width, height, stride, bits, seq;
};

long OutSeq(int outMode) {
  switch (outMode & NI_MODE_MASK) {
    case NI_MODE_RGBA: return 2;
    case NI_MODE_ARGB: return 5;
    case NI_MODE_RGB: return 1;
    default: return -1;
  }
}

}  // namespace

extern "C" long INT_EdgeCleanup(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus) {
  if (const auto d = INT_EdgeCleanupDouble().get()) return d(pSrc, pDes, pNi, pReserved, pStatus);
  EC_LOG(0x80000003, "In\n");
  // 1-2.
  if (pNi) {
    const uint64_t bytes = PMRegionByteCount(pNi->InImage);
    long st = 0;
    const long m = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, bytes <= INT32_MAX ? int(bytes) : 0, &st);
    if (m != 0) {
      if (pStatus) *pStatus = st;
      return m;
    }
  }
  if (!pNi || !pStatus) return ERR_BADVALUE;
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  long msg = ERR_SUCCESS, status = SS_SUCCESS;
  auto leave = [&](long m, long s) {
    *pStatus = s;
    EC_LOG(0x80000003, "Out=%d\n", int(m));
    return m;
  };
  // 3.
  if (!pSrc || !pDes) return leave(ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER);
  // 4.
  const uint8_t flags = out.EdgeCleanup;
  EC_LOG(0x80000003, "In: pNi->OutImage.EdgeCleanup=0x%X\n", flags);
  // 5.
  if ((in.ScanMode & JPEGACCESS) || (out.OutMode & JPEGACCESS)) {
    EC_LOG(0x80000001, "Not support mode!!pNi->InImage.ScanMode=%d, pNi->OutImage.OutMode=%d\n", in.ScanMode,
           out.OutMode);
    return leave(ERR_BADVALUE, SS_NOTSUPPORT);
  }
  const int inMode = in.ScanMode & NI_MODE_MASK;
  const bool bilevel = in.BitsPerPixel == 1 || inMode == NI_MODE_BW;
  // 6.
  if (bilevel && (flags & ~0x41)) {
    EC_LOG(0x80000001, "Not support mode!!pNi->InImage.BitsPerPixel=%d\n", in.BitsPerPixel);
    return leave(ERR_BADVALUE, SS_BADMODE);
  }
  // 7. The working image and the output format.
  const long xres = in.XRes ? in.XRes : 300, yres = in.YRes ? in.YRes : 300;
  Work w{static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in), long(in.Pixel), long(in.Line), long(PMStride(in)),
         long(in.BitsPerPixel), PMChannelSeqOfMode(inMode)};
  if (w.bits == 32 && w.seq != 5) w.seq = 2;
  if (w.bits == 24) w.seq = 1;
  int outMode = out.OutMode & NI_MODE_MASK;
  if (!outMode) outMode = inMode;
  long outSeq = w.seq, outBits = w.bits;
  if (w.bits >= 24) {
    const long s = OutSeq(outMode);
    if (s >= 0) outSeq = s, outBits = s == 1 ? 24 : 32;
  }
  uint8_t fillR = out.Color.BackgroundColorR, fillG = out.Color.BackgroundColorG, fillB = out.Color.BackgroundColorB;
  if (w.bits == 8) fillR = fillG = fillB = out.Gray.BackgroundColor;
  uint8_t bwFill = out.BW.BackgroundColor;
  bool measured = false;
  uint8_t *mine = nullptr;  // the step output this call allocated, in *pDes
  // 8. Document colour.
  if ((flags & 0x40) && (flags & 0x31)) {
    long x0 = out.Edge.Left, y0 = out.Edge.Top, x1 = w.width - out.Edge.Right, y1 = w.height - out.Edge.Bottom;
    if (x0 >= x1 || y0 >= y1) {
      EC_LOG(0x80000001,
             "Warning!!The range of NIDATA.OutImage.Edge is larger than image size. Calculate background within the "
             "whole image.\n");
      x0 = 0, y0 = 0, x1 = w.width, y1 = w.height;
    }
    if (bilevel) {
      EC_LOG(0x80000001, "Auto detect document color doesn't support BW image. Fill image with the mean color.\n");
      uint64_t set = 0, all = uint64_t(x1 - x0) * uint64_t(y1 - y0);
      for (long y = y0; y < y1; y++)
        for (long x = x0; x < x1; x++) set += (w.data[y * w.stride + x / 8] >> (7 - x % 8)) & 1;
      bwFill = set * 2 < all ? 0x00 : 0xFF;
      fillR = fillG = fillB = bwFill;
    } else {
      const int px = int(w.bits / 8);
      const uint8_t *area = w.data + y0 * w.stride + x0 * px;
      long count = 0, st = 0;
      BGPColorRecord rec{};
      const long m = bgpColorDetection(&count, 1, &rec, area, w.bits, w.seq, x1 - x0, y1 - y0, w.stride, xres, yres, 1,
                                       50, 0, 0, 2, 0, 0, 0, 0, nullptr, 0, &st);
      if (m != 0) return leave(m, st);
      if (count == 1) {
        fillR = rec.RGB[0], fillG = rec.RGB[1], fillB = rec.RGB[2];
      } else {
        EC_LOG(0x80000001, "Warning!! Detect document color failed! Fill image with the mean color.\n");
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
        uint8_t mean[3];
        for (int c = 0; c < 3; c++) mean[c] = uint8_t(std::min<uint64_t>(255, (sum[c] + n / 2) / n));
        fillR = mean[0], fillG = mean[1], fillB = mean[2];
      }
    }
    measured = true;
    EC_LOG(0x80000003, "EDGE_DETECTDOCUMENTCOLOR mode. byFillR=%d, byFillG=%d, byFillB=%d\n", fillR, fillG, fillB);
  }
  // 9.
  ReadSettings(pNi);
  EdgeState &st = State();
  // 10. ID card.
  if (flags & 0x04) {
    EC_LOG(0x80000003, "EDGE_TAIWANIDCARD or EDGE_TAIWANIDCARDBORDER mode:\n");
    if (flags & 0x08)
      EC_LOG(0x80000001, "Warning!! Don't support EDGE_TAIWANIDCARDBORDER mode. Change to EDGE_TAIWANIDCARD.\n");
    const bool duplex = in.ScanType == 2, front = (in.CurPages & 1) != 0;
    bool useCarried = false;
    if (duplex && !front && !(out.AutoCrop & 0x40)) useCarried = st.carried;
    if (!useCarried) st.carried = false;
    long cw = 0, ch = 0;
    uint8_t *card = nullptr;
    const CdcFixedSizeSource page{w.data, w.bits, w.seq, w.width, w.height, w.stride, xres, yres};
    const CdcFixedSizeDoc idCard{};  // the card's own size (mode 1)
    CdcFixedSizeOutput how{};
    how.dstChannelSeq = outSeq, how.setDstBytesPerLine = w.stride;
    how.doSetSize = useCarried ? 1 : 0, how.setWidth = st.carriedW, how.setHeight = st.carriedH;
    msg = cdcLaminatorFixedSize(&page, &idCard, 1, &how, &card, &cw, &ch, &status);
    if (msg != 0) return leave(msg, status);
    if (mine) FreeMemory(mine);
    *pDes = mine = card;
    w = Work{card, cw, ch, (outBits * cw + 7) / 8, outBits, outSeq};
    out.ImageWidth = uint32_t(cw), out.ImageHeight = uint32_t(ch);
    if (duplex && front && !(out.AutoCrop & 0x40)) {
      st.carried = true, st.carriedW = cw, st.carriedH = ch;
    } else {
      st.carried = false, st.carriedW = st.carriedH = 0;
    }
  }
  // 11. Automatic clean or corners.
  if ((flags & 0x02) && (flags & 0x01)) {
    EC_LOG(0x80000001,
           "Warning!! Don't support EDGE_AUTOMODE + EDGE_FIXMODE mode at the same time. Disable EDGE_AUTOMODE.\n");
  } else if (flags & 0x32) {
    uint8_t *dst = nullptr;
    if (flags & 0x02) {
      EC_LOG(0x80000003, "EDGE_AUTOMODE or EDGE_AUTOTEARMODE mode:\n");
      long strong = (flags & 0x80) ? 1 : 0;
      if (st.autoTear) {
        EC_LOG(0x80000003, "Enable EDGE_AUTOTEARMODE by INI settings.\n");
        strong = 1;
      }
      msg = cdcEdgeClean(st.adaptive, strong, w.data, &dst, w.bits, w.seq, double(out.Edge.Top) / yres,
                         double(out.Edge.Bottom) / yres, double(out.Edge.Left) / xres, double(out.Edge.Right) / xres,
                         outSeq, w.width, w.height, w.stride, 0, w.stride, xres, yres, nullptr, 0, &status);
    } else {
      EC_LOG(0x80000003, "%s", (flags & 0x10) ? "EDGE_FILLROUNDCORNER mode:\n" : "EDGE_FILLCORNER mode:\n");
      msg = cdcFillCorner((flags & 0x10) ? 1 : 0, 0, w.data, &dst, w.bits, w.seq, 0.16, 0.16, 0.16, 0.16, outSeq,
                          w.width, w.height, w.stride, 0, w.stride, xres, yres, fillR, fillG, fillB, &status);
    }
    if (msg != 0) return leave(msg, status);
    if (mine) FreeMemory(mine);
    *pDes = mine = dst;
    w = Work{dst, w.width, w.height, (outBits * w.width + 7) / 8, outBits, outSeq};
  }
  // 12. Fixed margins.
  if (flags & 0x01) {
    if (w.bits != 1 && w.bits != 8 && w.bits != 24) return leave(ERR_BADVALUE, SS_BITSUNSUPPORTED);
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
        return leave(ERR_LOWMEMORY, SS_LOWMEMORY);
      }
      for (long y = 0; y < w.height; y++) std::memcpy(tmp + y * tight, w.data + y * w.stride, size_t(tight));
      img = tmp;
    }
    NIDATA copy = *pNi;
    copy.InImage.ScanMode = uint8_t((w.bits == 1) ? NI_MODE_BW : (w.bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB));
    copy.InImage.x = 0, copy.InImage.y = 0;
    copy.InImage.Pixel = decltype(copy.InImage.Pixel)(w.width);
    copy.InImage.Line = decltype(copy.InImage.Line)(w.height);
    copy.InImage.BitsPerPixel = uint8_t(w.bits);
    copy.InImage.SamplePerPixel = uint8_t((w.bits + 7) / 8);
    copy.InImage.BytesPerLine = decltype(copy.InImage.BytesPerLine)(tight);
    copy.OutImage.EdgeCleanup = flags & 0x41;
    if (measured) {
      copy.OutImage.Color.BackgroundColorR = fillR, copy.OutImage.Color.BackgroundColorG = fillG;
      copy.OutImage.Color.BackgroundColorB = fillB;
      const int lum = std::min(255, int(std::lround(kLumaBt601Float.Of(fillR, fillG, fillB))));
      copy.OutImage.Gray.BackgroundColor = uint8_t(lum);
      copy.OutImage.BW.BackgroundColor = bilevel ? bwFill : (lum > 127 ? 0xFF : 0);
    }
    bool allocated = false;
    if (!*pDes) {
      const uint64_t bytes = uint64_t(tight) * uint64_t(w.height);
      *pDes = bytes <= 0xFFFFFFFFull ? AllocateMemory(nullptr, uint32_t(bytes), 0) : nullptr;
      if (!*pDes) {
        EC_LOG(0x80000001, "Error!! - Memory allocated. AllocatedSize=%u\n", unsigned(bytes));
        if (tmp) FreeMemoryInternal(tmp);
        return leave(ERR_LOWMEMORY, SS_LOWMEMORY);
      }
      allocated = true;
    }
    msg = DoEdgeCleanup(img, static_cast<uint8_t *>(*pDes), &copy, &status);
    if (tmp) {
      EC_LOG(0x80000009, "Free memory-pTmpMem=%p\n", static_cast<void *>(tmp));
      FreeMemoryInternal(tmp);
    }
    if (msg != 0 && allocated) {
      EC_LOG(0x80000009, "Free memory-pDes[0]=%p\n", *pDes);
      FreeMemory(*pDes);
      *pDes = nullptr;
    }
    out.ImageWidth = uint32_t(w.width), out.ImageHeight = uint32_t(w.height);
    if (msg != 0) return leave(msg, status);
  }
  return leave(ERR_SUCCESS, status);
}

extern "C" PM_EXPORT long EdgeCleanup(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus) try {
  // The steps read rows at the larger of BytesPerLine and the packed row from
  // (x, y); JPEG data is refused by the work itself.
  if (pNi && pStatus && pSrc && pDes && !(pNi->InImage.ScanMode & JPEGACCESS)) {
    const PMPageRule rule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0};
    const PMPageFault fault = PMCheckStridedPage(pNi->InImage, rule, true);
    if (fault != PMPageFault::None) {
      PMLogPageRefusal(__func__, pNi->InImage, rule, fault);
      *pStatus = PMPageFaultStatus(fault);
      return ERR_BADVALUE;
    }
  }
  return INT_EdgeCleanup(pSrc, pDes, pNi, pReserved, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
