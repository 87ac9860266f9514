// DoVistrel2: the second dynamic-threshold mode. One zero-filled work block
// holds every area; the page is restored in NIDATA before every return.
#include "threshold/DTVistrel2.h"

#include <algorithm>
#include <cstring>

#include "core/PMDebugImage.h"
#include "core/PMProductSettings.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "threshold/DTLog.h"

namespace dt {

V2Geometry Vistrel2Geometry(uint16_t xres) {
  if (xres < 200) return {8, 4, 1};
  if (xres < 250) return {12, 6, 2};
  if (xres < 350) return {16, 8, 3};
  if (xres < 450) return {18, 9, 3};
  if (xres < 750) return {20, 10, 4};
  return {20, 10, 6};
}

namespace {

constexpr uint64_t kPlainPlanLimit = 52428800;

struct Block {
  uint8_t *p = nullptr;
  ~Block() {
    if (p) FreeMemory(p);
  }
};

// Puts back what the run changes in the caller's record.
struct Restore {
  NIINIMAGE &in;
  uint32_t W, H;
  uint8_t background;
  ~Restore() {
    in.Pixel = W;
    in.Line = H;
    in.BackgroundColor = background;
  }
};

void DumpInput(const uint8_t *src, const NIINIMAGE &in) {
  const int W = int(in.Pixel), H = int(in.Line);
  switch (in.ScanMode) {
    case 2:
      MDBG_IMG(0, src, W, H, W, 2, in.XRes, in.YRes, "dynamic_in.tif");
      break;
    case 4:
      MDBG_IMG(0, src, W, H, 3 * W, 4, in.XRes, in.YRes, "dynamic_in.tif");
      break;
    case 1:
      MDBG_IMG(0, src, W, H, (W + 7) / 8, 1, in.XRes, in.YRes, "dynamic_in.tif");
      break;
    default:
      break;
  }
}

long Fail(long *pStatus, long status, long msg) {
  if (pStatus) *pStatus = status;
  return msg;
}

}  // namespace

long DoVistrel2Hooked(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long *pStatus, long mode,
                      const Vistrel2Hooks &hooks) {
  DTLOG("DoVistrel2 In\n");
  if (!pNi || !pSrc) return Fail(pStatus, SS_BADVALUE, ERR_BADVALUE);
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  const int bits = in.BitsPerPixel;
  const uint64_t bytes = bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 0;
  if (bytes == 0) return Fail(pStatus, SS_BITSUNSUPPORTED, ERR_NOTSUPPORT);
  if (uint64_t(in.BytesPerLine) < uint64_t(in.Pixel) * bytes || (!pDes && (out.OutMode & 1)))
    return Fail(pStatus, SS_BADVALUE, ERR_BADVALUE);
  DumpInput(pSrc, in);
  DTLOG("ScanMode=%d, BitsPerPixel=%d, BytesPerLine=%d, ImageWidth=%d, ImageHeight=%d, Background=%d, XRes=%d\n",
        in.ScanMode, in.BitsPerPixel, int(in.BytesPerLine), int(in.Pixel), int(in.Line), in.BackgroundColor, in.XRes);

  const uint32_t W = in.Pixel, H = in.Line;
  Context ctx;
  ctx.bkmax = 0;
  const V2Geometry geo = Vistrel2Geometry(in.XRes);
  const int N = geo.N, m = geo.m, s = geo.s;
  if (W < uint32_t(N) || H < uint32_t(N)) {
    DTLOG("####################################### image too small\n");
    return Fail(pStatus, SS_ILLEGALDATA, ERR_NOTAVAILABLE);
  }
  Restore restore{in, W, H, in.BackgroundColor};

  const int64_t Wp = int64_t(W) + 2 * m, Hp = int64_t(H) + 2 * m;
  in.Pixel = uint32_t(Wp);
  in.Line = uint32_t(Hp);
  int c = out.BW.DyThreshold;
  if (c == 0) {
    uint8_t v = 0;
    GetProductSetting(nullptr, nullptr, PM_PS_DYTHRESHOLD, &v);
    c = v;
  }
  ctx.ContrastStep = c;
  ctx.HalfContrastStep = c / 2;
  // The enlarged width would write lines longer than the page.
  if (out.BW.BytesPerLine == 0) out.BW.BytesPerLine = uint16_t(W / 8);
  const int64_t bpl = out.BW.BytesPerLine;

  // Memory plan, in 64 bits.
  const int64_t tw = int64_t(W) / s + 2 * m, th = int64_t(H) / s + 2 * m;
  const int64_t hw = (tw - 2 * m) >> 1, hh = ((th - 2 * m) >> 1) + 1, G = hw * hh;
  const uint64_t T1 = uint64_t(tw + 1) * uint64_t(th + 1), A = uint64_t(Wp) * uint64_t(Hp), P = uint64_t(W) * H;
  const uint64_t base = std::max(4 * T1, P) + P + A + 2 * T1;
  uint64_t R = base + 4 * A;
  if (R > kPlainPlanLimit || hooks.smallSums) R = base + std::max<uint64_t>(4 * uint64_t(Wp) * (2 * m + 21), 2 * G);
  // Labelling grant: records, lines and histograms at the start of pLong.
  int64_t n = G >> 7;
  const uint64_t need = 8 * uint64_t(hw + 2) + 8 * uint64_t(G) + 44 * uint64_t(G / 8) + 256 * uint64_t(n);
  if (base + need > R || hooks.noLabelling) {
    n = 0;
    R += 84 * uint64_t(Wp);
  }
  R += 64;  // alignment slack of the maps and the labelling areas
  DTLOG("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ free memory : %u Bytes\n", 52428800u);
  DTLOG("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ memory allocated : %u Bytes\n", unsigned(R));
  Block block;
  block.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, R, PM_ALLOC_ZERO));
  if (!block.p) {
    DTLOG("####################################### failure to allocate memory\n");
    return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  }
  // The 16- and 32-bit maps start on 8-byte boundaries (the block has the slack).
  auto align = [](uint64_t off) { return (off + 7) & ~uint64_t(7); };
  uint8_t *pBuffer = block.p, *pRegion = pBuffer + A, *pThumbnail = pRegion + T1;
  uint8_t *pEdge33 = block.p + align(A + 2 * T1);
  uint8_t *pGrayOut = block.p + align(uint64_t(pEdge33 - block.p) + 2 * T1);
  uint8_t *pLong = block.p + align(uint64_t(pGrayOut - block.p) + std::max(A, 2 * T1));
  uint8_t *pFlat = block.p + R - 2 * G - hw;
  LabelAreas areas;
  if (n > 0) {
    areas = LayOutLabelAreas(pLong, pFlat, hw, G);
    if (!areas.ok) {
      DTLOG("####################################### memory calculate incorrect\n");
      n = 0;
    }
  }
  if (pFlat < pEdge33 || uint64_t(pLong - block.p) > R) {
    DTLOG("####################################### pointer over write!!\n");
    return Fail(pStatus, SS_BUFFEROVERWRITE, ERR_PROCESSFAIL);
  }
  DTLOG("####################################### pBuffer: 0x%x\n", unsigned(uintptr_t(pBuffer)));
  DTLOG("####################################### pRegion(pBuffer end): 0x%x\n", unsigned(uintptr_t(pRegion)));
  DTLOG("####################################### pThumbnail(pRegion end): 0x%x\n", unsigned(uintptr_t(pThumbnail)));
  DTLOG("####################################### pEdge33(pThumbnail end): 0x%x\n", unsigned(uintptr_t(pEdge33)));
  DTLOG("####################################### pGrayOut/pEdge55(pEdge33 end): 0x%x\n", unsigned(uintptr_t(pGrayOut)));
  DTLOG("####################################### pLong(pGrayOut end): 0x%x\n", unsigned(uintptr_t(pLong)));
  DTLOG("####################################### pFlat: 0x%x\n", unsigned(uintptr_t(pFlat)));
  DTLOG("####################################### end pointer: 0x%x\n", unsigned(uintptr_t(block.p + R)));

  // Paper edge and histogram peaks. The sample planes start one plane row
  // into pFlat so that the second one is the gray plane.
  Rect rc = {0, 0, 0, 0};
  int peakList[12] = {0}, levelList[12] = {0};
  const int64_t r = DetectPaperEdge(pSrc, pFlat + hw, pNi, W, H, s, &rc, m, peakList, levelList, ctx);
  if (r == SS_BLANKPAGE) {
    in.Pixel = W;
    in.Line = H;
    in.BackgroundColor = restore.background;
    out.ImageHeight = H;
    if (pDes && in.ScanMode == NI_MODE_RGB)
      Color2BW(pDes, pSrc, H, in.BytesPerLine, uint32_t(bpl), 128, 0, 0);
    else if (pDes && in.ScanMode == NI_MODE_GRAY)
      Gray2BW(pDes, pSrc, H, in.BytesPerLine, uint32_t(bpl), 128, in.BackgroundColor);
    out.ImageWidth = uint32_t(8 * bpl);
    if (pDes)
      MDBG_IMG(0, pDes, int(out.ImageWidth), int(out.ImageHeight), int(bpl), 1, in.XRes, in.YRes, "dynamic_bw.tif");
    DTLOG("DoVistrel2 out - blank paper\n\n");
    return 0;
  }
  if (r != 0) {
    DTLOG("DoVistrel2 out: %d\n\n", int(r));
    return r;
  }
  rc.left = std::min<int64_t>(std::max<int64_t>(rc.left, 0), W);
  rc.right = std::min<int64_t>(std::max<int64_t>(rc.right, rc.left), W);
  rc.top = std::min<int64_t>(std::max<int64_t>(rc.top, 0), H);
  rc.bottom = std::min<int64_t>(std::max<int64_t>(rc.bottom, rc.top), H);

  const int c0 = ctx.ContrastStep;
  uint8_t grayThreshold = 0, absBlack = 0;
  uint32_t counted = 0;
  BuildThumbnail(pBuffer, pSrc, pThumbnail, pNi, peakList, levelList, 9, &grayThreshold, m, &rc, s, &counted, &absBlack,
                 ctx);
  absBlack = uint8_t(std::min<int>(absBlack, levelList[9]));

  for (int i = 0; i < m; i++) {
    memcpy(pBuffer + i * Wp, pBuffer + m * Wp, size_t(Wp));
    memcpy(pBuffer + (Hp - 1 - i) * Wp, pBuffer + (Hp - m - 1) * Wp, size_t(Wp));
    memcpy(pThumbnail + i * tw, pThumbnail + m * tw, size_t(tw));
    memcpy(pThumbnail + (th - 1 - i) * tw, pThumbnail + (th - m - 1) * tw, size_t(tw));
  }
  {
    const int cs = ctx.ContrastStep;
    ctx.HalfContrastStep = (2 * cs) / 4;
    ctx.ContrastStep = (2 * cs) / 2;
    ctx.DoubleContrastStep = 2 * ctx.ContrastStep;
  }
  const int64_t L = rc.left / s + m, T = rc.top / s + m, Rr = rc.right / s + m, B = rc.bottom / s + m;

  EdgeStageIn ein{pThumbnail, pEdge33, pGrayOut, tw, th, L, T, Rr, B, c0, levelList};
  const EdgeStageOut eo = EdgeStage(ein);

  if (eo.direct && eo.t33 > 20) {
    in.Pixel = W;
    in.Line = H;
    out.ImageHeight = H;
    if (ctx.ContrastStep + absBlack < peakList[1]) absBlack = uint8_t(absBlack + 5);
    DTLOG("GraySubArea2BW,  absBlack=%d, BackgroundColor=%d\n", absBlack, in.BackgroundColor);
    if (pDes) GraySubArea2BW(pDes, pBuffer, H, W, bpl, absBlack, in.BackgroundColor, &rc, m);
    out.ImageWidth = uint32_t(8 * bpl);
  } else {
    const uint64_t tSize = uint64_t(tw) * uint64_t(th);
    if (mode < 0) {
      memset(pRegion, 255, size_t(tSize));
    } else {
      SeparateBackground(pFlat + G, pFlat, pThumbnail, tw, pNi, s, peakList, levelList, m, absBlack, ctx);
      DTLOG("Background Separation, absBlack=%d\n", absBlack);
      // The plane's spare last row is never classified (it holds samples of
      // the paper-edge step); it repeats the row above, as the margins do.
      memcpy(pFlat + (hh - 1) * hw, pFlat + (hh - 2) * hw, size_t(hw));
      bool labelled = false;
      if (n > 0) {
        RefineLevelPlane(pFlat, pGrayOut, hw, hh);
        DTLOG("pBlood\n");
        LabelStats ls;
        labelled = LabelRegions(areas, pFlat, pFlat + G, hw, hh, n, pRegion, tw, m, ctx, &ls);
        if (hooks.labelled) *hooks.labelled = labelled;
      }
      const FlatRect frc{(rc.left / s) >> 1, (rc.top / s) >> 1, (rc.right / s) >> 1, (rc.bottom / s) >> 1};
      if (!labelled &&
          FlatColor(pFlat, pGrayOut, pRegion, pEdge33, in.BackgroundColor, frc, tw, th, m, levelList, ctx) != 0)
        return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
      // Both roads write the map's 2 x hw columns; an odd reduced width leaves
      // its last column past them, which the pixel decision still reads.
      if ((tw - 2 * m) & 1)
        for (int64_t y = m; y < th - m; y++) pRegion[y * tw + tw - m - 1] = pRegion[y * tw + tw - m - 2];
    }
    if (s <= 3) MarkEdgeNeighbours(pEdge33, pGrayOut, tw, th);

    for (int64_t y = 0; y < rc.top; y++) memcpy(pGrayOut + y * W, pBuffer + (m + y) * Wp + m, W);
    int32_t t299[256], t287[256];
    BuildDecisionTables(ctx.ContrastStep, t299, t287);
    if (rc.bottom > rc.top) {
      const int64_t room = int64_t(block.p + R - pLong) / Wp / 4;
      int64_t rows = room - 2 * m - 1;
      if (hooks.maxStripRows > 0) rows = std::min(rows, hooks.maxStripRows);
      rows -= rows % s;
      if (rows < s) {
        DTLOG("####################################### failure to allocate memory\n");
        return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
      }
      uint32_t *sums = reinterpret_cast<uint32_t *>(pLong);
      DecideIn din{pBuffer, sums, pGrayOut, pEdge33, pRegion, t299, t287, rc.left, rc.right, W, Wp, tw, m, s};
      for (int64_t y = rc.top; y < rc.bottom; y += rows) {
        const int64_t n = std::min(rows, rc.bottom - y);
        AroundPixelValue(pBuffer + y * Wp, sums, Wp, m, n);
        ProcessThresholdFast(din, y, n);
      }
    }
    for (int64_t y = rc.bottom; y < H; y++) memcpy(pGrayOut + y * W, pBuffer + (m + y) * Wp + m, W);

    in.Pixel = W;
    in.Line = H;
    DTLOG("####################################### process gray result (std dev occupied)\n");
    out.ImageHeight = H;
    if (grayThreshold <= 64) grayThreshold = 65;
    if (grayThreshold > 128) grayThreshold = 128;
    if (out.OutMode & 1) {
      GraySubArea2BW(pDes, pGrayOut, H, W, bpl, grayThreshold, in.BackgroundColor, &rc, 0);
      out.ImageWidth = uint32_t(8 * bpl);
    } else {
      out.ImageWidth = W;
    }
  }
  in.BackgroundColor = restore.background;
  if (pDes && (out.OutMode & 1))
    MDBG_IMG(0, pDes, int(out.ImageWidth), int(out.ImageHeight), int((out.ImageWidth + 7) / 8), 1, in.XRes, in.YRes,
             "dynamic_bw.tif");
  DTLOG("DoVistrel2 out: Success\n");
  return 0;
}

long DoVistrel2(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long, long *pStatus, long mode) {
  return DoVistrel2Hooked(pDes, pSrc, pNi, pStatus, mode, Vistrel2Hooks());
}

}  // namespace dt
