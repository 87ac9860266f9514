// DoVistrel: 8-bit gray or 24-bit colour page to a 1-bit page with the
// dynamic threshold (first mode), or through the second mode for BW.Mode 10.
#include <cstring>
#include <memory>

#include "core/PMDebugImage.h"
#include "core/PMProductSettings.h"
#include "core/PMMemory.h"
#include "threshold/Threshold.h"
#include "core/PMPixel.h"
#include "threshold/DTLog.h"
#include "threshold/DTThreshold.h"
#include "threshold/DTVistrel2.h"

namespace {

// Work blocks come from AllocateMemory64, so they must go back through FreeMemory; this deleter
// also releases them on each early return.
struct Freer {
  void operator()(uint8_t *p) const { FreeMemory(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freer>;

// Blocks every step writes whole before reading need no clearing.
Buffer Allocate(uint64_t size, bool zero = true) {
  // A size of 0 is raised to 1, so the allocator is not asked for an empty block.
  return Buffer(static_cast<uint8_t *>(AllocateMemory64(nullptr, size ? size : 1, zero ? PM_ALLOC_ZERO : 0)));
}

void DumpSource(const uint8_t *src, const NIDATA *ni) {
  const NIINIMAGE &in = ni->InImage;
  // The whole ScanMode word is compared, so a mode carrying further flag bits is not dumped.
  int bpl = 0, mode = in.ScanMode;
  if (mode == 2 || mode == 4)
    bpl = int(in.BytesPerLine);  // padded rows dump as they lie
  else if (mode == 1)
    bpl = int((in.Pixel + 7) / 8);
  else
    return;
  MDBG_IMG(0, src, int(in.Pixel), int(in.Line), bpl, mode, in.XRes, in.YRes, "dynamic_in.tif");
}

using GammaFn = void (*)(uint8_t *, const uint8_t *, uint8_t *, const NIDATA *, uint8_t *, int, uint8_t);
using BlocksFn = void (*)(const uint8_t *, const uint8_t *, uint8_t *, const uint8_t *, int64_t, int64_t,
                          const NIDATA *, int64_t, int, int, int);

// The first mode on a checked page; result 0 or ERR_LOWMEMORY with *status.
long FirstMode(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long *status, long mode) {
  NIINIMAGE &in = pNi->InImage;
  NIBW &bw = pNi->OutImage.BW;
  // Zero means the caller set no threshold. The setting goes into the caller's record and stays
  // there after the call; it must be filled in before SetContrastStep uses it.
  if (bw.DyThreshold == 0) GetProductSetting(nullptr, nullptr, PM_PS_DYTHRESHOLD, &bw.DyThreshold);
  // The default row length rounds down: 1001 pixels give 125 bytes, room for 1000 pixels. That is
  // why the output width is later taken from BilevelWidth.
  if (bw.BytesPerLine == 0) bw.BytesPerLine = uint16_t(in.Pixel / 8);
  const int D = bw.DyThreshold;
  dt::Context ctx;
  dt::SetContrastStep(ctx, D);

  const uint64_t pixels = uint64_t(in.Pixel) * in.Line;
  // The gamma step writes every work pixel; the result starts white.
  Buffer work = Allocate(pixels, false);
  // The comma operator stores the status first and then returns ERR_LOWMEMORY; the later exits of
  // this form work the same way.
  if (!work) return *status = SS_LOWMEMORY, ERR_LOWMEMORY;
  Buffer result = Allocate(pixels, false);
  if (!result) return *status = SS_LOWMEMORY, ERR_LOWMEMORY;
  // The small-page branch below writes only the dark pixels, so the others keep this 255.
  memset(result.get(), 255, size_t(pixels));

  uint8_t m = 0, f = 0;
  if (dt::GetMean(pSrc, int(in.Pixel), int(in.Line), int(in.BytesPerLine), &m, &f, pNi, ctx) != 0)
    return *status = SS_LOWMEMORY, ERR_LOWMEMORY;
  // A zero f from GetMean stays zero; only a nonzero one is handed over for the setting to
  // replace.
  if (f != 0) GetProductSetting(nullptr, nullptr, 41, &f);

  const int k = dt::ResolutionFactor(in.XRes);
  const int64_t w = in.Pixel / uint32_t(k), h = in.Line / uint32_t(k);
  // One row more than h is reserved: 1000 x 1001 pixels at k = 3 give w = 333, h = 333 and 333 *
  // 334 = 111222 bytes.
  const uint64_t reducedSize = uint64_t(w) * uint64_t(h + 1);
  Buffer reduced = Allocate(reducedSize);
  if (!reduced) return *status = SS_LOWMEMORY, ERR_LOWMEMORY;
  Buffer edges = Allocate(reducedSize);
  if (!edges) return *status = SS_LOWMEMORY, ERR_LOWMEMORY;

  // m2 starts at the page mean and goes to the gamma step by address, while m stays as it was;
  // GlobalThreshold needs both.
  uint8_t m2 = m;
  switch (k) {
    case 2:
      dt::Convert200dpiGamma(work.get(), pSrc, reduced.get(), pNi, &m2, 100, f);
      break;
    case 3:
      dt::Convert300dpiGamma(work.get(), pSrc, reduced.get(), pNi, &m2, 100, f);
      break;
    case 4:
      dt::Convert600dpiGamma(work.get(), pSrc, reduced.get(), pNi, &m2, 100, f);
      break;
    default:
      dt::ConvertNdpiGamma(work.get(), pSrc, reduced.get(), pNi, &m2, 100, 8, f);
      break;
  }
  const int T = dt::GlobalThreshold(m, m2);

  // At k = 3 this takes pages under 18 lines or under 9 pixels wide.
  if (in.Line < 6u * uint32_t(k) || in.Pixel < 3u * uint32_t(k)) {
    // Too small for the block walk and the bands: the global threshold decides.
    const uint8_t *g = work.get();
    uint8_t *o = result.get();
    for (uint64_t i = 0; i < pixels; i++)
      if (g[i] < T) o[i] = 0;
  } else {
    if (h > 2 && w > 1) dt::MarkEdges(reduced.get(), edges.get(), w, h, ctx);
    int c = 30;
    dt::GetEdgeClass(edges.get(), &c, w, h);
    // The struct only borrows these pointers; the four buffers keep ownership and outlive the
    // block walk.
    const dt::BlockImages img = {
        .reduced = reduced.get(), .edges = edges.get(), .result = result.get(), .work = work.get(), .w = w, .h = h};
    // This choice must follow the same k as the gamma switch, since the blocks read the reduced
    // plane that step filled.
    switch (k) {
      case 2:
        dt::Threshold200dpiBlocks(img, pNi, T, c, int(mode));
        break;
      case 3:
        dt::Threshold300dpiBlocks(img, pNi, T, c, int(mode));
        break;
      case 4:
        dt::Threshold600dpiBlocks(img, pNi, T, c, int(mode));
        break;
      default:
        dt::ThresholdNdpiBlocks(img, pNi, T, c, 8, int(mode));
        break;
    }
  }

  pNi->OutImage.ImageHeight = in.Line;
  // pDes is written only when bit 0 of OutMode is set, which is why DoVistrel accepts a null pDes
  // without it.
  if (pNi->OutImage.OutMode & 1) {
    // A reader takes the rows' pad bits for page unless the width says otherwise;
    // they are white so that no dark edge appears where one reads them anyway.
    Gray2BW(pDes, result.get(), in.Line, in.Pixel, bw.BytesPerLine, 127, dt::kBilevelPadWhite);
    pNi->OutImage.ImageWidth = dt::BilevelWidth(in.Pixel, bw.BytesPerLine);
    MDBG_IMG(0, pDes, int(pNi->OutImage.ImageWidth), int(pNi->OutImage.ImageHeight), int(bw.BytesPerLine), 1, in.XRes,
             in.YRes, "dynamic_bw.tif");
  } else {
    pNi->OutImage.ImageWidth = in.Pixel;
  }
  return 0;
}

}  // namespace

// The local static is built on first use, and every caller gets the same holder by reference.
PMDouble<DTVistrelFunc> &DTVistrelDouble() {
  static PMDouble<DTVistrelFunc> d;
  return d;
}

extern "C" long DoVistrel(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long mode) {
  // An installed double takes over the whole call before any check. It is also the only user of
  // lines; the code below takes the height from the record.
  if (const DTVistrelFunc d = DTVistrelDouble().get()) return d(pDes, pSrc, pNi, lines, pStatus, mode);
  // The caller's status is the starting value, so the closing log line shows it when nothing
  // fails.
  long status = pStatus ? *pStatus : 0;
  long msg = 0;
  if (pNi && pNi->OutImage.BW.Mode == 10)
    return dt::DoVistrel2(pDes, pSrc, pNi, long(pNi->InImage.Line), pStatus, mode);
  // This test comes after the branch for mode 10, which takes 32-bit pixels that the first mode
  // refuses.
  if (!pNi || pNi->InImage.SamplePerPixel > 3) {
    status = pNi ? SS_BITSUNSUPPORTED : SS_BADVALUE;
    msg = pNi ? ERR_NOTSUPPORT : ERR_BADVALUE;
  } else {
    MDBG(1, "", "", "\n%d:[%s:%d] DoVistrel In\n", 0, "lThreshold", __LINE__);
    const NIINIMAGE &in = pNi->InImage;
    const bool gray = in.BitsPerPixel == 8 && in.SamplePerPixel == 1;
    const bool colour = in.BitsPerPixel == 24 && in.SamplePerPixel == 3;
    if (!gray && !colour) {
      status = SS_BITSUNSUPPORTED;
      msg = ERR_NOTSUPPORT;
    } else if (uint64_t(in.BytesPerLine) < uint64_t(in.Pixel) * in.SamplePerPixel) {
      // Rows may be padded but not short: 1000 colour pixels need at least 3000 bytes. The product
      // is formed in 64 bits so that it cannot wrap.
      status = SS_ILLEGALDATA;
      msg = ERR_BADVALUE;
    } else if (!pSrc || (!pDes && (pNi->OutImage.OutMode & 1))) {
      status = SS_BADVALUE;
      msg = ERR_BADVALUE;
    } else {
      DumpSource(pSrc, pNi);
      DTLOG("ScanMode=%d, BitsPerPixel=%d, BytesPerLine=%d, ImageWidth=%d, ImageHeight=%d, Background=%d\n",
            in.ScanMode, in.BitsPerPixel, int(in.BytesPerLine), int(in.Pixel), int(in.Line), in.BackgroundColor);
      // The page's background estimate steers this call only; the caller's
      // record keeps the colour it gave.
      const uint8_t background = in.BackgroundColor;
      // FirstMode does not repeat the depth, stride and pointer checks, so it must be reached only
      // through them.
      msg = FirstMode(pDes, pSrc, pNi, &status, mode);
      pNi->InImage.BackgroundColor = background;
    }
  }
  DTLOG("DoVistrel out: %d, status: %d\n\n", int(msg), int(status));
  // On success the caller's status is left untouched, so the return value is what tells the
  // outcome.
  if (pStatus && msg != 0) *pStatus = status;
  return msg;
}
