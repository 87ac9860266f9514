// DoVistrel2: the second dynamic-threshold mode. One zero-filled work block
// holds every area; the page is restored in NIDATA before every return.
#include "threshold/DTVistrel2.h"

#include <algorithm>
#include <cstring>

#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "core/PMProductSettings.h"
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
  uint8_t *p = nullptr;  // the block, or NULL
  ~Block() {
    if (p) FreeMemory(p);
  }
};

// Puts back what the run changes in the caller's record.
struct Restore {
  NIINIMAGE &in;       // the caller's input record
  uint32_t W, H;       // its Pixel and Line on entry
  uint8_t background;  // its BackgroundColor on entry
  ~Restore() {
    in.Pixel = W;
    in.Line = H;
    in.BackgroundColor = background;
  }
};

void DumpInput(const uint8_t *src, const NIINIMAGE &in) {
  const int W = int(in.Pixel), H = int(in.Line);
  switch (in.ScanMode) {
    case 2: MDBG_IMG(0, src, W, H, W, 2, in.XRes, in.YRes, "dynamic_in.tif"); break;
    case 4: MDBG_IMG(0, src, W, H, 3 * W, 4, in.XRes, in.YRes, "dynamic_in.tif"); break;
    case 1: MDBG_IMG(0, src, W, H, (W + 7) / 8, 1, in.XRes, in.YRes, "dynamic_in.tif"); break;
    default: break;
  }
}

long Fail(long *pStatus, long status, long msg) {
  if (pStatus) *pStatus = status;
  return msg;
}

// The work block's areas and the page's sizes at its three resolutions.
struct Work {
  int64_t W, H;       // page: pixels, lines
  int m, s;           // margin (pixels), reduction factor
  int64_t Wp, Hp;     // work page with its margins
  int64_t tw, th;     // reduced page with its margins
  int64_t hw, hh, G;  // half-resolution plane: width, rows, cells
  uint64_t T1, A, R;  // bytes: a reduced plane, the work page, the whole block
  int64_t labels;     // labels a class of the labelling grant; 0: no grant
  uint8_t *block, *buffer, *region, *thumbnail, *edge33, *grayOut, *sums, *flat;  // the block and the areas inside it
};

// Sizes of the areas, the block's length and the labelling grant, in 64 bits.
void PlanWork(Work &w, const Vistrel2Hooks &hooks) {
  w.Wp = w.W + 2 * w.m;
  w.Hp = w.H + 2 * w.m;
  w.tw = w.W / w.s + 2 * w.m;
  w.th = w.H / w.s + 2 * w.m;
  w.hw = (w.tw - 2 * w.m) >> 1;
  w.hh = ((w.th - 2 * w.m) >> 1) + 1;
  w.G = w.hw * w.hh;
  w.T1 = uint64_t(w.tw + 1) * uint64_t(w.th + 1);
  w.A = uint64_t(w.Wp) * uint64_t(w.Hp);
  const uint64_t P = uint64_t(w.W) * uint64_t(w.H);
  const uint64_t base = std::max(4 * w.T1, P) + P + w.A + 2 * w.T1;
  w.R = base + 4 * w.A;
  if (w.R > kPlainPlanLimit || hooks.smallSums)
    w.R = base + std::max<uint64_t>(4 * uint64_t(w.Wp) * (2 * w.m + 21), 2 * w.G);
  // Labelling grant: records, lines and histograms at the start of the sums area.
  w.labels = w.G >> 7;
  const uint64_t need = 8 * uint64_t(w.hw + 2) + 8 * uint64_t(w.G) + 44 * uint64_t(w.G / 8) + 256 * uint64_t(w.labels);
  if (base + need > w.R || hooks.noLabelling) {
    w.labels = 0;
    w.R += 84 * uint64_t(w.Wp);
  }
  w.R += 64;  // alignment slack of the maps and the labelling areas
}

// Places the areas in the block; false when they would overlap.
bool LayOutWork(Work &w, LabelAreas *areas) {
  // The 16- and 32-bit maps start on 8-byte boundaries (the block has the slack).
  auto align = [](uint64_t off) { return (off + 7) & ~uint64_t(7); };
  w.buffer = w.block;
  w.region = w.buffer + w.A;
  w.thumbnail = w.region + w.T1;
  w.edge33 = w.block + align(w.A + 2 * w.T1);
  w.grayOut = w.block + align(uint64_t(w.edge33 - w.block) + 2 * w.T1);
  w.sums = w.block + align(uint64_t(w.grayOut - w.block) + std::max(w.A, 2 * w.T1));
  w.flat = w.block + w.R - 2 * w.G - w.hw;
  if (w.labels > 0) {
    *areas = LayOutLabelAreas(w.sums, w.flat, w.hw, w.G);
    if (!areas->ok) {
      DTLOG("####################################### memory calculate incorrect\n");
      w.labels = 0;
    }
  }
  if (w.flat < w.edge33 || uint64_t(w.sums - w.block) > w.R) {
    DTLOG("####################################### pointer over write!!\n");
    return false;
  }
  DTLOG("####################################### pBuffer: 0x%x\n", unsigned(uintptr_t(w.buffer)));
  DTLOG("####################################### pRegion(pBuffer end): 0x%x\n", unsigned(uintptr_t(w.region)));
  DTLOG("####################################### pThumbnail(pRegion end): 0x%x\n", unsigned(uintptr_t(w.thumbnail)));
  DTLOG("####################################### pEdge33(pThumbnail end): 0x%x\n", unsigned(uintptr_t(w.edge33)));
  DTLOG("####################################### pGrayOut/pEdge55(pEdge33 end): 0x%x\n",
        unsigned(uintptr_t(w.grayOut)));
  DTLOG("####################################### pLong(pGrayOut end): 0x%x\n", unsigned(uintptr_t(w.sums)));
  DTLOG("####################################### pFlat: 0x%x\n", unsigned(uintptr_t(w.flat)));
  DTLOG("####################################### end pointer: 0x%x\n", unsigned(uintptr_t(w.block + w.R)));
  return true;
}

// A blank page: the page is thresholded at 128 as it is.
void AnswerBlankPage(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, const Work &w, uint8_t background, int64_t bpl) {
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  in.Pixel = uint32_t(w.W);
  in.Line = uint32_t(w.H);
  in.BackgroundColor = background;
  out.ImageHeight = uint32_t(w.H);
  if (pDes && in.ScanMode == NI_MODE_RGB)
    Color2BW(pDes, pSrc, uint32_t(w.H), in.BytesPerLine, uint32_t(bpl), 128, kBilevelPadWhite, 0);
  else if (pDes && in.ScanMode == NI_MODE_GRAY)
    Gray2BW(pDes, pSrc, uint32_t(w.H), in.BytesPerLine, uint32_t(bpl), 128, kBilevelPadWhite);
  out.ImageWidth = BilevelWidth(uint32_t(w.W), uint32_t(bpl));
  if (pDes)
    MDBG_IMG(0, pDes, int(out.ImageWidth), int(out.ImageHeight), int(bpl), 1, in.XRes, in.YRes, "dynamic_bw.tif");
  DTLOG("DoVistrel2 out - blank paper\n\n");
}

// The work page's and the reduced page's margins repeat their outer rows.
void FillMargins(const Work &w) {
  for (int i = 0; i < w.m; i++) {
    memcpy(w.buffer + i * w.Wp, w.buffer + w.m * w.Wp, size_t(w.Wp));
    memcpy(w.buffer + (w.Hp - 1 - i) * w.Wp, w.buffer + (w.Hp - w.m - 1) * w.Wp, size_t(w.Wp));
    memcpy(w.thumbnail + i * w.tw, w.thumbnail + w.m * w.tw, size_t(w.tw));
    memcpy(w.thumbnail + (w.th - 1 - i) * w.tw, w.thumbnail + (w.th - w.m - 1) * w.tw, size_t(w.tw));
  }
}

// Region map of the reduced page, by labelling when granted, else by flat
// regions; false when the flood stack cannot be had.
bool BuildRegionMap(const Work &w, const NIDATA *pNi, const Rect &rc, const int *peakList, const int *levelList,
                    uint8_t absBlack, const LabelAreas &areas, const Vistrel2Hooks &hooks, const Context &ctx) {
  SeparateBackground(w.flat + w.G, w.flat, {w.thumbnail, w.tw, w.s, w.m}, pNi, peakList, levelList, absBlack, ctx);
  DTLOG("Background Separation, absBlack=%d\n", absBlack);
  // The plane's spare last row is never classified (it holds samples of
  // the paper-edge step); it repeats the row above, as the margins do.
  memcpy(w.flat + (w.hh - 1) * w.hw, w.flat + (w.hh - 2) * w.hw, size_t(w.hw));
  bool labelled = false;
  if (w.labels > 0) {
    RefineLevelPlane(w.flat, w.grayOut, w.hw, w.hh);
    DTLOG("pBlood\n");
    LabelStats ls;
    labelled =
        LabelRegions(areas, LabelPlanes{w.flat, w.flat + w.G, w.hw, w.hh}, w.labels, w.region, w.tw, w.m, ctx, &ls);
    if (hooks.labelled) *hooks.labelled = labelled;
  }
  const FlatRect frc{(rc.left / w.s) >> 1, (rc.top / w.s) >> 1, (rc.right / w.s) >> 1, (rc.bottom / w.s) >> 1};
  if (!labelled && FlatColor(w.flat, w.grayOut, w.region, w.edge33, pNi->InImage.BackgroundColor, frc,
                             FlatGrid{w.tw, w.th, w.m}, levelList, ctx) != 0)
    return false;
  // Both roads write the map's 2 x hw columns; an odd reduced width leaves
  // its last column past them, which the pixel decision still reads.
  if ((w.tw - 2 * w.m) & 1)
    for (int64_t y = w.m; y < w.th - w.m; y++)
      w.region[y * w.tw + w.tw - w.m - 1] = w.region[y * w.tw + w.tw - w.m - 2];
  return true;
}

// Pixel decision of the paper rows, strip by strip through the sums area;
// the rows above and below it keep the work page. false when not even one
// strip fits.
bool DecidePaperRows(const Work &w, const Rect &rc, const Vistrel2Hooks &hooks, const Context &ctx) {
  for (int64_t y = 0; y < rc.top; y++) memcpy(w.grayOut + y * w.W, w.buffer + (w.m + y) * w.Wp + w.m, size_t(w.W));
  int32_t t299[256], t287[256];
  BuildDecisionTables(ctx.ContrastStep, t299, t287);
  if (rc.bottom > rc.top) {
    const int64_t room = int64_t(w.block + w.R - w.sums) / w.Wp / 4;
    int64_t rows = room - 2 * w.m - 1;
    if (hooks.maxStripRows > 0) rows = std::min(rows, hooks.maxStripRows);
    rows -= rows % w.s;
    if (rows < w.s) {
      DTLOG("####################################### failure to allocate memory\n");
      return false;
    }
    uint32_t *sums = reinterpret_cast<uint32_t *>(w.sums);
    DecideIn din{.work = w.buffer,
                 .means = sums,
                 .gray = w.grayOut,
                 .classMap = w.edge33,
                 .regionMap = w.region,
                 .t299 = t299,
                 .t287 = t287,
                 .left = rc.left,
                 .right = rc.right,
                 .W = w.W,
                 .wp = w.Wp,
                 .tw = w.tw,
                 .m = w.m,
                 .s = w.s};
    for (int64_t y = rc.top; y < rc.bottom; y += rows) {
      const int64_t n = std::min(rows, rc.bottom - y);
      AroundPixelValue(w.buffer + y * w.Wp, sums, w.Wp, w.m, n);
      ProcessThresholdFast(din, y, n);
    }
  }
  for (int64_t y = rc.bottom; y < w.H; y++) memcpy(w.grayOut + y * w.W, w.buffer + (w.m + y) * w.Wp + w.m, size_t(w.W));
  return true;
}

}  // namespace

long DoVistrel2Hooked(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long *pStatus, long mode,
                      const Vistrel2Hooks &hooks) {
  DTLOG("DoVistrel2 In\n");
  if (!pNi || !pSrc) return Fail(pStatus, SS_BADVALUE, ERR_BADVALUE);
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  const uint64_t bytes = in.BitsPerPixel == 8 ? 1 : in.BitsPerPixel == 24 ? 3 : in.BitsPerPixel == 32 ? 4 : 0;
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
  if (W < uint32_t(geo.N) || H < uint32_t(geo.N)) {
    DTLOG("####################################### image too small\n");
    return Fail(pStatus, SS_ILLEGALDATA, ERR_NOTAVAILABLE);
  }
  Restore restore{in, W, H, in.BackgroundColor};
  Work w{};
  w.W = W;
  w.H = H;
  w.m = geo.m;
  w.s = geo.s;
  PlanWork(w, hooks);
  in.Pixel = uint32_t(w.Wp);
  in.Line = uint32_t(w.Hp);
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

  DTLOG("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ free memory : %u Bytes\n", 52428800u);
  DTLOG("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ memory allocated : %u Bytes\n", unsigned(w.R));
  Block block;
  block.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, w.R, PM_ALLOC_ZERO));
  if (!block.p) {
    DTLOG("####################################### failure to allocate memory\n");
    return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  }
  w.block = block.p;
  LabelAreas areas;
  if (!LayOutWork(w, &areas)) return Fail(pStatus, SS_BUFFEROVERWRITE, ERR_PROCESSFAIL);

  // Paper edge and histogram peaks. The sample planes start one plane row
  // into the flat area so that the second one is the gray plane.
  Rect rc = {0, 0, 0, 0};
  int peakList[12] = {0}, levelList[12] = {0};
  const int64_t r = DetectPaperEdge({pSrc, W, H, w.s}, w.flat + w.hw, pNi, &rc, w.m, peakList, levelList, ctx);
  if (r == SS_BLANKPAGE) {
    AnswerBlankPage(pDes, pSrc, pNi, w, restore.background, bpl);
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
  ThumbnailLevels tl;
  BuildThumbnail({w.buffer, w.thumbnail, w.m, w.s}, pSrc, pNi, peakList, levelList, 9, &rc, &tl, ctx);
  uint8_t grayThreshold = tl.grayThreshold;
  uint8_t absBlack = uint8_t(std::min<int>(tl.absBlack, levelList[9]));
  FillMargins(w);
  {
    const int cs = ctx.ContrastStep;
    ctx.HalfContrastStep = (2 * cs) / 4;
    ctx.ContrastStep = (2 * cs) / 2;
    ctx.DoubleContrastStep = 2 * ctx.ContrastStep;
  }
  const int64_t L = rc.left / w.s + w.m, T = rc.top / w.s + w.m;
  const int64_t Rr = rc.right / w.s + w.m, B = rc.bottom / w.s + w.m;
  EdgeStageIn ein{.P = w.thumbnail,
                  .E = w.edge33,
                  .F = w.grayOut,
                  .tw = w.tw,
                  .th = w.th,
                  .L = L,
                  .T = T,
                  .R = Rr,
                  .B = B,
                  .c0 = c0,
                  .levelList = levelList};
  const EdgeStageOut eo = EdgeStage(ein);

  if (eo.direct && eo.t33 > 20) {
    in.Pixel = W;
    in.Line = H;
    out.ImageHeight = H;
    if (ctx.ContrastStep + absBlack < peakList[1]) absBlack = uint8_t(absBlack + 5);
    DTLOG("GraySubArea2BW,  absBlack=%d, BackgroundColor=%d\n", absBlack, in.BackgroundColor);
    if (pDes) GraySubArea2BW(pDes, w.buffer, H, W, bpl, absBlack, in.BackgroundColor, &rc, w.m);
    out.ImageWidth = BilevelWidth(uint32_t(W), uint32_t(bpl));
  } else {
    if (mode < 0) {
      memset(w.region, 255, size_t(uint64_t(w.tw) * uint64_t(w.th)));
    } else if (!BuildRegionMap(w, pNi, rc, peakList, levelList, absBlack, areas, hooks, ctx)) {
      return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
    }
    if (w.s <= 3) MarkEdgeNeighbours(w.edge33, w.grayOut, w.tw, w.th);
    if (!DecidePaperRows(w, rc, hooks, ctx)) return Fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);

    in.Pixel = W;
    in.Line = H;
    DTLOG("####################################### process gray result (std dev occupied)\n");
    out.ImageHeight = H;
    if (grayThreshold <= 64) grayThreshold = 65;
    if (grayThreshold > 128) grayThreshold = 128;
    if (out.OutMode & 1) {
      GraySubArea2BW(pDes, w.grayOut, H, W, bpl, grayThreshold, in.BackgroundColor, &rc, 0);
      out.ImageWidth = BilevelWidth(uint32_t(W), uint32_t(bpl));
    } else {
      out.ImageWidth = W;
    }
  }
  in.BackgroundColor = restore.background;
  if (pDes && (out.OutMode & 1))
    MDBG_IMG(0, pDes, int(out.ImageWidth), int(out.ImageHeight), int(bpl), 1, in.XRes, in.YRes, "dynamic_bw.tif");
  DTLOG("DoVistrel2 out: Success\n");
  return 0;
}

long DoVistrel2(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long, long *pStatus, long mode) {
  return DoVistrel2Hooked(pDes, pSrc, pNi, pStatus, mode, Vistrel2Hooks());
}

}  // namespace dt
