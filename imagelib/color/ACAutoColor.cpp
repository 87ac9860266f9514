/*
 * Decides whether a 24-bit page shows colour and, if not, can convert it to gray or bilevel in the
 * caller's buffer. AutoColor drives the work: AutoColorStatistics fills a hue, saturation and
 * value buffer and finds the paper's peaks, ChooseThresholds turns these and the sensitivity into
 * limits, and ScanColour tests the same buffer row by row until enough connected colour is summed.
 * The statistics must therefore run before the scan. The verdict travels in the status word, while
 * the return value reports errors.
 */
#include "color/ACAutoColor.h"

#include <cstring>
#include <memory>

#include "color/ADHsv.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMProductSettings.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

#define ACLOG(fmt, ...) MDBG(1, "", "", "[%s:%d] " fmt, PM_SOURCE_FILE, __LINE__, ##__VA_ARGS__)

namespace acolor {
namespace {

// Owns a library block, so early returns release it through ColorFreeBlock.
template <typename T>
using Block = std::unique_ptr<T, ColorFreeBlock>;

// Index of the first largest value over [lo, hi], starting from start.
int PeakOf(const uint32_t *bins, int lo, int hi, int start) {
  // The strict comparison lets start win a tie even against a lower index; if all bins are zero,
  // start comes back.
  int best = start;
  for (int i = lo; i <= hi; ++i)
    if (bins[i] > bins[best]) best = i;
  return best;
}

struct Scan {
  const uint16_t *hsv;                  // H, S, V per pixel
  uint64_t width;                       // px
  int huePeak;                          // paper hue, degrees
  Thresholds th;                        // limits of the colour test

  const uint16_t *At(uint64_t x, uint64_t y) const { return hsv + 3 * (y * width + x); }

  // circular: hue distance on the circle (the pixel itself); else plain.
  bool Coloured(const uint16_t *p, bool circular) const {
    const int h = p[0], s = p[1], v = p[2];
    // On the circle, hue 350 against a paper hue of 1 differs by 349, folded to 11; the plain form
    // used for neighbours leaves it at 349.
    int d = h - huePeak;
    bool near;
    if (circular) {
      if (d < 0) d = -d;
      if (d > 180) d = 360 - d;
      near = d <= th.t;
    } else {
      near = d >= -th.t && d <= th.t;
    }
    // At the paper's hue one of S and V must exceed its high limit and the other its low one; off
    // that hue, moderate values of both above v also suffice.
    if (near) return (v > th.valHigh && s > th.satLow) || (s > th.satHigh && v > th.valLow);
    return (v > th.v && s > th.v) || (v > th.valHigh && s > th.satLow);
  }
  // A bright neighbour passes whatever its hue, but a dark one must itself be coloured. This
  // rejects colour fringes that touch black strokes.
  bool NeighbourPasses(const uint16_t *p) const { return p[2] > 70 || Coloured(p, false); }
  // Reads two rows up and down and one column to each side without a bounds check, so the caller
  // must keep that margin.
  bool Passes(uint64_t x, uint64_t y) const {
    if (!Coloured(At(x, y), true)) return false;
    return NeighbourPasses(At(x, y + 1)) && NeighbourPasses(At(x, y + 2)) && NeighbourPasses(At(x, y - 1)) &&
           NeighbourPasses(At(x, y - 2)) && NeighbourPasses(At(x + 1, y)) && NeighbourPasses(At(x - 1, y));
  }
};

}  // namespace

void AutoColorStatistics(const uint8_t *src, uint16_t *hsv, const NIDATA *ni, int32_t *huePeak, int32_t *satPeak,
                         int32_t *valuePeak, int bytesPerPixel) {
  const uint64_t width = ni->InImage.Pixel, lines = ni->InImage.Line, stride = ni->InImage.BytesPerLine;
  uint32_t hue[361] = {}, sat[101] = {}, val[101] = {};
  uint16_t *o = hsv;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t *p = src + y * stride;
    for (uint64_t x = 0; x < width; ++x, p += bytesPerPixel, o += 3) {
      const adrop::HsvPercent c = adrop::DegreePercent(p[0], p[1], p[2]);
      o[0] = uint16_t(c.h), o[1] = uint16_t(c.s), o[2] = uint16_t(c.v);
      ++hue[c.h], ++sat[c.s], ++val[c.v];
    }
  }
  uint32_t sh[361] = {}, ss[101] = {}, sv[101] = {};
  // Sums of three bins steady the peaks against noise. The end bins stay zero, and hue is not
  // joined across 360 and 0.
  for (int i = 1; i <= 358; ++i) sh[i] = hue[i - 1] + hue[i] + hue[i + 1];
  for (int i = 1; i <= 98; ++i) {
    ss[i] = sat[i - 1] + sat[i] + sat[i + 1];
    sv[i] = val[i - 1] + val[i] + val[i + 1];
  }
  *huePeak = PeakOf(sh, 1, 358, 1);
  *satPeak = PeakOf(ss, 1, 98, 1);
  *valuePeak = 1;
  // With nearly unsaturated paper the value peak stays at 1, which later selects the limits for a
  // value peak of 60 or less.
  if (*satPeak <= 5) return;
  const uint64_t count = width * lines;
  // The candidate outlives a broken run: without four matches in a row it is the starting bin of
  // the fallback search.
  int run = 0, candidate = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t *p = hsv + 3 * i;
    if (p[0] == *huePeak && p[1] == *satPeak) {
      // A dark pixel of the peak hue and saturation neither adds to the run nor breaks it. Runs
      // also continue across row ends.
      if (p[2] <= 20) continue;
      ++run;
      candidate = p[2];
      *valuePeak = candidate;
      if (run == 4) {
        // Looks for a fuller raw bin near the candidate. The upper bound follows the peak as it
        // moves: from 50 the search ends at 59, but a fuller bin 55 extends it to 64.
        for (int k = candidate < 10 ? 0 : candidate - 10; k < *valuePeak + 10 && k <= 100; ++k)
          if (val[k] > val[*valuePeak]) *valuePeak = k;
        return;
      }
    } else {
      run = 0;
    }
  }
  // No run of four: the smoothed value peak (bins 99 and 100 count as empty).
  *valuePeak = PeakOf(sv, 1, 98, candidate ? candidate : 1);
}

int Sensitivity(long colorThreshold, int productSetting) {
  if (colorThreshold >= 1 && colorThreshold <= 99) return int(colorThreshold);
  return productSetting > 117 ? 117 : productSetting;
}

uint64_t CountThreshold(int ct, uint64_t width, uint64_t lines) {
  // For 40 x 30 pixels at ct 37, the quarter is 300 and 64 ct is 2368, so 300 is needed. A ct of 0
  // needs nothing, and the first scanned row then reports colour.
  const uint64_t quarter = width * lines / 4, byCt = uint64_t(ct) * 64;
  return quarter < byCt ? quarter : byCt;
}

ScanResult ScanColour(const uint16_t *hsv, uint64_t width, uint64_t lines, int huePeak, const Thresholds &th,
                      uint64_t need, uint16_t *counter, uint8_t *paint, uint64_t stride) {
  ScanResult r;
  // No pixel of such a page has all its neighbours, so the answer is not colour even when need is
  // 0.
  if (lines <= 4 || width <= 2) return r;
  const Scan scan{hsv, width, huePeak, th};
  for (uint64_t y = 2; y + 2 < lines && !r.colour; ++y) {
    for (uint64_t x = 1; x + 1 < width; ++x) {
      if (!scan.Passes(x, y)) {
        counter[x] = 0;
        continue;
      }
      // counter[x - 1] already belongs to this row, while counter[x] still holds the row above.
      // Three adjacent pixels under an empty row count 1, 2, 3 and add 5; the same three below
      // them count 1, 3, 5 and add 8. Column 0 is never written and must start at zero.
      counter[x] = uint16_t(counter[x - 1] + counter[x] / 2 + 1);
      if (counter[x] > 1) {
        r.sum += counter[x];
        if (paint) {
          uint8_t *p = paint + y * stride + 3 * x;
          p[0] = 0, p[1] = 255, p[2] = 0;
        }
      }
    }
    // Tested only at the end of a row, so the sum can pass need and the last row is painted in
    // full.
    if (r.sum >= need) r.colour = true;
  }
  return r;
}

Thresholds ChooseThresholds(int ct, bool ignorePaper, int satPeak, int valuePeak) {
  Thresholds th;
  // Brighter paper may carry slightly more tint and still count as white: saturation up to 6 from
  // value 70, up to 9 from value 80.
  const bool whitePaper = valuePeak >= 70 && (satPeak <= 6 || (valuePeak >= 80 && satPeak <= 9));
  if (ignorePaper && !whitePaper) {
    th.t = ct > 21 ? ct - 17 : 5;
    th.v = th.t + 5;
    const int h = ct / 2;
    // The limits lie half of ct either side of the paper's peaks. With ct 37, saturation 32 and
    // value 98, saturation gets 15 to 50 and value 80 to 100 after clamping.
    const int sm = satPeak > 15 ? satPeak : 15, vm = valuePeak > 20 ? valuePeak : 20;
    // A sum of 15 becomes 16 so that the high saturation limit stays above the low one, which is
    // 15 when ct / 2 is 0.
    auto high = [](int sum) { return sum > 100 ? 100 : sum == 15 ? 16 : sum; };
    auto low = [](int d) { return d < 15 ? 15 : d > 100 ? 100 : d; };
    th.satHigh = high(sm + h);
    th.valHigh = high(vm + h);
    th.satLow = low(sm - h);
    th.valLow = low(vm - h);
    return th;
  }
  // With zero tolerance only the exact peak hue counts as the paper's.
  th.t = 0;
  th.v = ct > 21 ? ct - 12 : 10;
  th.valHigh = ct <= 87 ? ct + 13 : 100;
  th.satHigh = th.valHigh;
  if (valuePeak > 60)
    th.satLow = th.valLow = ct > 31 ? ct - 22 : 10;
  else
    th.satLow = th.valLow = ct > 26 ? ct - 17 : 10;
  return th;
}

}  // namespace acolor

uint64_t AutoColorWorkBytes(uint32_t width, uint32_t lines) {
  // Matches the HSV and counter blocks that AutoColor allocates, without the debug copy; 2000 x
  // 3000 pixels give 36004002 bytes. Widening first keeps the product from wrapping at 32 bits.
  return uint64_t(width) * lines * 6 + 1 + uint64_t(width) * 2 + 1;
}

extern "C" long AutoColor(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long colorThreshold, long *pStatus) {
  // An installed double replaces the whole call, argument checks included.
  if (const auto d = AutoColorDouble().get()) return d(pSrc, pDst, pNi, colorThreshold, pStatus);
  long local = 0;
  if (!pStatus) pStatus = &local;
  if (!pSrc || !pNi) {
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  ACLOG("AutoColor In - colorthreshold=%d, pNi->OutImage.OutMode=%X\n", int(colorThreshold), out.OutMode);
  const uint64_t width = in.Pixel, lines = in.Line, stride = in.BytesPerLine;
  if (stride < 3 * width) {
    ACLOG("AutoColor out - BytesPerLine below 3 x Pixel\n");
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  // The image dump takes int sizes; a larger page is still analysed, just not dumped.
  const bool dumpable = width <= 0x7FFFFFFF / 3 && lines <= 0x7FFFFFFF && stride <= 0x7FFFFFFF;
  if (dumpable)
    MDBG_IMG(0, pSrc, int(width), int(lines), int(stride), 4, in.XRes, in.YRes, "autocolor_in.tif");
  uint8_t setting = 37;
  GetProductSetting(nullptr, nullptr, 8, &setting);
  const int ct = acolor::Sensitivity(colorThreshold, setting);
  const uint64_t need = acolor::CountThreshold(ct, width, lines);

  auto counters = acolor::Block<uint16_t>(nullptr);
  // Zeroing matters: the first scanned row reads these counters as the row above.
  counters.reset(static_cast<uint16_t *>(AllocateMemory64(nullptr, width * 2 + 1, PM_ALLOC_ZERO)));
  acolor::Block<uint8_t> debug(nullptr);
  // The copy exists only while debugging; without it ScanColour gets a null paint and marks
  // nothing.
  if (nDebugLevel.load() != 0)
    debug.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, stride * lines + 1, 0)));
  acolor::Block<uint16_t> hsv(
      static_cast<uint16_t *>(AllocateMemory64(nullptr, width * lines * 6 + 1, PM_ALLOC_ZERO)));
  if (!counters || !hsv || (nDebugLevel.load() != 0 && !debug)) {
    ACLOG("AutoColor out - Allocate Failed\n");
    *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  if (debug) memcpy(debug.get(), pSrc, stride * lines);

  int32_t huePeak = 0, satPeak = 0, valuePeak = 0;
  acolor::AutoColorStatistics(pSrc, hsv.get(), pNi, &huePeak, &satPeak, &valuePeak, 3);
  const bool ignorePaper = (out.OutMode & 0x4000) != 0;
  const acolor::Thresholds th = acolor::ChooseThresholds(ct, ignorePaper, satPeak, valuePeak);
  ACLOG("huePeak=%d, satPeak=%d, valuePeak=%d, ct=%d, N=%d, t=%d, v=%d, sat=%d..%d, val=%d..%d\n", huePeak, satPeak,
        valuePeak, ct, int(need), th.t, th.v, th.satLow, th.satHigh, th.valLow, th.valHigh);

  const bool colour =
      acolor::ScanColour(hsv.get(), width, lines, huePeak, th, need, counters.get(), debug.get(), stride).colour;

  if (colour) {
    // A colour page gets only its size and status; pDst is left untouched.
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
    *pStatus = SS_ISCOLOR;
    if (debug && dumpable)
      MDBG_IMG(0, debug.get(), int(width), int(lines), int(stride), 4, in.XRes, in.YRes, "autocolor_out.tif");
    ACLOG("AutoColor out - Color\n");
    return 0;
  }
  if (debug && dumpable) {
    const uint16_t mode = out.OutMode;
    out.OutMode = NI_MODE_RGB;
    MDBG_IMG(0, debug.get(), int(width), int(lines), int(stride), 4, in.XRes, in.YRes, "autocolor_out.tif");
    // The mode must be put back, since its bits choose the conversion below.
    out.OutMode = mode;
  }
  // The work blocks are released here so that they are not held during the conversion.
  counters.reset();
  debug.reset();
  hsv.reset();
  *pStatus = SS_NOTCOLOR;
  if (!pDst) {
    ACLOG("AutoColor out - !Des\n");
    return 0;
  }
  long r = 0;
  // Gray wins if both kinds are set; with neither, the buffer stays as it was and the call returns
  // 0.
  if (out.OutMode & NI_MODE_GRAY) {
    // The caller's buffer is handed by value: the conversion writes into it.
    void *des = pDst;
    r = GDGrayQuality(const_cast<uint8_t *>(pSrc), &des, pNi, nullptr, pStatus);
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
  } else if (out.OutMode & NI_MODE_BW) {
    if (out.BW.Mode != 0) {
      // Coding would put the result into a new block and release the
      // caller's: the binarization runs without it.
      const uint8_t compression = out.BW.Compression;
      out.BW.Compression = 0;
      void *des = pDst;
      r = DTThresholdPage(const_cast<uint8_t *>(pSrc), &des, pNi, pStatus);
      // Restored whether or not the binarization succeeded, so the caller's record keeps its
      // setting.
      out.BW.Compression = compression;
    } else {
      r = Color2BW(pDst, pSrc, in.Line, in.BytesPerLine, out.BW.BytesPerLine, out.BW.BWThreshold,
                   out.BW.BackgroundColor, out.BW.ColorFilter);
    }
    // No G4 step: the coded data could not reach the caller through a buffer
    // handed by value, so the page stays uncompressed.
    out.ImageWidth = uint32_t(out.BW.BytesPerLine) * 8;
    // The width just set includes padding bits: rows of 8 bytes for 60 pixels report 64.
    out.ImageHeight = in.Line;
  }
  ACLOG("AutoColor out - BW, out: %d, status: %d\n", int(r), int(*pStatus));
  // A failed conversion returns its own code although the page was already judged not colour.
  return r;
}

#undef ACLOG
