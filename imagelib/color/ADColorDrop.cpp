/*
 * Fades one chosen colour out of a page, or keeps only that colour and the dark print, as gray or
 * bilevel output. The two exported calls differ in the Entry they hand to Run, which checks the
 * arguments and chooses a path by OutMode. Gray output comes from a worker or plain conversion;
 * bilevel output comes straight from a bilevel worker or through DynamicBW, which makes a gray
 * page, corrects its tone and binarizes it. The workers take settings and page size from the
 * shared NIDATA, so the output size is filled in before they run.
 */
#include "color/ADColorDrop.h"

#include <cstring>
#include <memory>

#include "color/ADHsv.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

namespace adrop {
namespace {

// The record a worker reads its colour settings from.
struct DropSettings {
  int filter;     // the record's ColorFilter (4: the custom colour below)
  int threshold;  // dropout threshold, 0-255
  int r, g, b;    // the custom colour dropped, 0-255 each
  int tolerance;  // distance around it still dropped, 0-255
};
DropSettings GraySettings(const NIDATA &ni) {
  const NIGRAY &g = ni.OutImage.Gray;
  return {.filter = g.ColorFilter,
          .threshold = g.DropThreshold,
          .r = g.RDropValue,
          .g = g.GDropValue,
          .b = g.BDropValue,
          .tolerance = g.DropTolerance};
}
DropSettings BWSettings(const NIDATA &ni) {
  const NIBW &b = ni.OutImage.BW;
  return {.filter = b.ColorFilter,
          .threshold = b.DropThreshold,
          .r = b.RDropValue,
          .g = b.GDropValue,
          .b = b.BDropValue,
          .tolerance = b.DropTolerance};
}

// Filters 1 to 3 (others but 0 and 4 count as blue): the chosen channel leads
// the other two by more than the threshold.
inline bool Dominant(int filter, int threshold, const uint8_t *p) {
  // Both leads must exceed the threshold: at 30, (200,150,160) leads by 50 and 40 and passes,
  // while (200,175,100) leads green by only 25 and fails.
  int c, o1, o2;
  if (filter == 1)
    c = p[0], o1 = p[1], o2 = p[2];
  else if (filter == 2)
    c = p[1], o1 = p[0], o2 = p[2];
  else
    c = p[2], o1 = p[0], o2 = p[1];
  return c - o1 > threshold && c - o2 > threshold;
}
// Must name the same channel as Dominant for each filter, since BWWorkerRun uses the two together.
inline int ChannelOf(int filter) { return filter == 1 ? 0 : filter == 2 ? 1 : 2; }

// Matters only for filter 4, and there only when PureChannel finds no single channel.
enum class Kind { Drop, Keep };

// Needs OutImage.ImageHeight set beforehand, as the line count comes from there and the width from
// the input. Each branch is one Walk over the page with its own rule for a pixel.
long GrayWorkerRun(const uint8_t *src, uint8_t *dst, NIDATA *ni, Kind kind) {
  const DropSettings st = GraySettings(*ni);
  const NIGRAY &g = ni->OutImage.Gray;
  PMLOG(1, "In, OutMode=%d, ColorFilter=%d, BackgroundLevel=%d\n", ni->OutImage.OutMode, st.filter,
        g.BackgroundLevel);
  uint8_t table[256];
  BuildLevelTable(table, g.BackgroundLevel);
  const uint8_t bg = g.BackgroundColor;
  const uint64_t width = ni->InImage.Pixel, lines = ni->OutImage.ImageHeight;
  if (st.filter == 0) {
    Walk(src, dst, ni->InImage, width, lines, [&](const uint8_t *p) { return table[GrayOf(p[0], p[1], p[2])]; });
  } else if (st.filter != 4) {
    PMLOG(1, "DropThreshold=%d\n", st.threshold);
    Walk(src, dst, ni->InImage, width, lines, [&](const uint8_t *p) {
      // Dropped pixels become 255 here, without the level table; the custom colour below uses the
      // record's background colour instead.
      return Dominant(st.filter, st.threshold, p) ? uint8_t(255) : table[GrayOf(p[0], p[1], p[2])];
    });
  } else {
    PMLOG(1, "R=%d, G=%d, B=%d, DropTolerance=%d\n", st.r, st.g, st.b, st.tolerance);
    const HsvPercent drop = DegreePercent(st.r, st.g, st.b);
    const HueWindow win{drop.h, st.tolerance};
    const int pure = PureChannel(drop, st.tolerance);
    if (pure >= 0) {
      Walk(src, dst, ni->InImage, width, lines, [&](const uint8_t *p) { return p[pure]; });
    } else if (kind == Kind::Drop) {
      // A drop colour of saturation 4 or less has hardly a hue to match, so the pixel must also
      // have a value of at least 60; dark print then stays.
      const bool colourful = drop.s > 4;
      Walk(src, dst, ni->InImage, width, lines, [&](const uint8_t *p) {
        const HsvPercent px = DegreePercent(p[0], p[1], p[2]);
        const bool dropped = win.Contains(px.h) && (colourful || px.v >= 60);
        return dropped ? bg : table[GrayOf(p[0], p[1], p[2])];
      });
    } else {
      Walk(src, dst, ni->InImage, width, lines, [&](const uint8_t *p) {
        const HsvPercent px = DegreePercent(p[0], p[1], p[2]);
        // Dark pixels can stay outside the hue window: value 30 with saturation 20 is kept there,
        // value 30 with saturation 70 is not.
        const bool stays = win.Contains(px.h) || px.v < 20 || (px.v < 40 && px.s < 40);
        return stays ? table[GrayOf(p[0], p[1], p[2])] : bg;
      });
    }
  }
  PMLOG(1, "Out, return=%d\n", 0);
  return 0;
}

// Works in two stages: an 8-bit work page filled by the filter's rule, then Gray2BW, which packs
// it into dst with packAt as threshold.
long BWWorkerRun(const uint8_t *src, uint8_t *dst, NIDATA *ni, Kind kind) {
  const DropSettings st = BWSettings(*ni);
  const NIBW &bw = ni->OutImage.BW;
  PMLOG(1, "In, OutMode=%d, ColorFilter=%d, BackgroundColor=%d\n", ni->OutImage.OutMode, st.filter,
        bw.BackgroundColor);
  const uint64_t width = ni->OutImage.ImageWidth, lines = ni->OutImage.ImageHeight;
  Block work(static_cast<uint8_t *>(AllocateMemory64(nullptr, width * lines, PM_ALLOC_ZERO)));
  // A null block is an error only if bytes were asked for; an empty page goes on.
  if (!work && width * lines != 0) {
    PMLOG(1, "Out, return=%d\n", ERR_LOWMEMORY);
    return ERR_LOWMEMORY;
  }
  const int bwt = bw.BWThreshold;
  int packAt = bwt;
  if (st.filter == 0) {
    Walk(src, work.get(), ni->InImage, width, lines,
         [&](const uint8_t *p) { return GrayOf(p[0], p[1], p[2]) < bwt ? uint8_t(0) : uint8_t(255); });
  } else if (st.filter != 4) {
    PMLOG(1, "DropThreshold=%d\n", st.threshold);
    const int c = ChannelOf(st.filter);
    Walk(src, work.get(), ni->InImage, width, lines, [&](const uint8_t *p) {
      // The pixel is judged by its own channel, not by its gray. With filter 1, threshold 30 and
      // bwt 128, (120,60,50) turns white as dominant red and (120,110,100) turns black.
      return Dominant(st.filter, st.threshold, p) || p[c] >= bwt ? uint8_t(255) : uint8_t(0);
    });
  } else {
    PMLOG(1, "R=%d, G=%d, B=%d, DropTolerance=%d\n", st.r, st.g, st.b, st.tolerance);
    const HsvPercent drop = DegreePercent(st.r, st.g, st.b);
    const HueWindow win{drop.h, st.tolerance};
    const int pure = PureChannel(drop, st.tolerance);
    // The value of a pixel is a percentage, so the 0-255 threshold is scaled to match: 128 becomes
    // 50.
    packAt = bwt * 100 / 255;
    if (pure >= 0) {
      Walk(src, work.get(), ni->InImage, width, lines, [&](const uint8_t *p) { return p[pure]; });
    } else if (kind == Kind::Drop) {
      Walk(src, work.get(), ni->InImage, width, lines, [&](const uint8_t *p) {
        const HsvPercent px = DegreePercent(p[0], p[1], p[2]);
        // The saturation test keeps near-gray pixels, whose hue means little, from being dropped
        // by it; they turn white only when brighter than packAt.
        return (win.Contains(px.h) && px.s > 20) || px.v > packAt ? uint8_t(255) : uint8_t(0);
      });
    } else {
      Walk(src, work.get(), ni->InImage, width, lines, [&](const uint8_t *p) {
        const HsvPercent px = DegreePercent(p[0], p[1], p[2]);
        return win.Contains(px.h) || px.v < 20 || (px.v < 40 && px.s < 40) ? uint8_t(0) : uint8_t(255);
      });
    }
  }
  const long r = Gray2BW(dst, work.get(), static_cast<uint32_t>(lines), static_cast<uint32_t>(width), bw.BytesPerLine,
                         static_cast<uint8_t>(packAt), bw.BackgroundColor);
  PMLOG(1, "Out, return=%d\n", static_cast<int>(r));
  return r;
}

struct Entry {
  const char *name;                     // the mode's name in the log
  GrayWorker gray;                      // makes the gray output
  GrayWorker bw;                        // makes the bilevel output
  bool toneStep;  // gray output tone-corrected (dropout, not keep)
};

// Callback for DynamicBW, with the Entry as ctx. BW.AdvDrop decides whether the worker is used,
// and the worker then reads the Gray fields DynamicBW has filled.
long MakeWithWorker(const uint8_t *src, uint8_t *work, NIDATA *ni, void *ctx) {
  const Entry &e = *static_cast<const Entry *>(ctx);
  return ni->OutImage.BW.AdvDrop == 1 ? e.gray(src, work, ni) : Color2Gray(work, src, ni);
}

long Run(const Entry &e, const uint8_t *src, uint8_t *dst, NIDATA *ni, long *pStatus) {
  long local = 0;
  if (!pStatus) pStatus = &local;
  if (!ni || !src) {
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  const NIINIMAGE &in = ni->InImage;
  MDBG(1, "", "", "[%s:%d] %s In: Pixel=%d, Line=%d, BytesPerLine=%d, BitsPerPixel=%d, ScanMode=%d\n",
       PM_SOURCE_FILE, __LINE__, e.name, static_cast<int>(in.Pixel), static_cast<int>(in.Line),
       static_cast<int>(in.BytesPerLine), in.BitsPerPixel, in.ScanMode);
  if (!dst) {
    *pStatus = ERR_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  long r = 0;
  NIOUTIMAGE &out = ni->OutImage;
  // The gray bit is tested first and wins if both are set; with neither, dst is left alone and the
  // result is 0.
  if (out.OutMode & NI_MODE_GRAY) {
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
    NiGuard guard(ni);
    r = out.Gray.AdvDrop == 1 ? e.gray(src, dst, ni) : Color2Gray(dst, src, ni);
    if (r == 0 && e.toneStep) r = GrayToneStep(dst, ni);
  } else if (out.OutMode & NI_MODE_BW) {
    if (out.BW.Mode == 1) {
      // The callback's context is a non-const pointer and e is const, hence a copy; it lives until
      // DynamicBW returns.
      Entry copy = e;
      r = DynamicBW(src, dst, ni, pStatus, &MakeWithWorker, &copy);
    } else {
      // The width is the row's full bits, padding included: 126 bytes give 1008 for a page of 1001
      // pixels.
      out.ImageWidth = static_cast<uint32_t>(out.BW.BytesPerLine) * 8;
      out.ImageHeight = in.Line;
      r = e.bw(src, dst, ni);
    }
  }
  *pStatus = StatusOf(r);
  MDBG(1, "", "", "[%s:%d] %s Out, return=%d, pStatus=%d\n", PM_SOURCE_FILE, __LINE__, e.name, static_cast<int>(r),
       static_cast<int>(*pStatus));
  return r;
}

}  // namespace

long DropOutGray(const uint8_t *src, uint8_t *dst, NIDATA *ni) { return GrayWorkerRun(src, dst, ni, Kind::Drop); }
long KeepOnGray(const uint8_t *src, uint8_t *dst, NIDATA *ni) { return GrayWorkerRun(src, dst, ni, Kind::Keep); }
long DropOutBW(const uint8_t *src, uint8_t *dst, NIDATA *ni) { return BWWorkerRun(src, dst, ni, Kind::Drop); }
long KeepOnBW(const uint8_t *src, uint8_t *dst, NIDATA *ni) { return BWWorkerRun(src, dst, ni, Kind::Keep); }

// Just two failures have a status of their own; another error, such as ERR_NOTAVAILABLE, gives
// status 0, so callers must look at the return value. Run stores this last, over anything
// DynamicBW wrote.
long StatusOf(long msg) {
  if (msg == ERR_LOWMEMORY) return ERR_LOWMEMORY;
  if (msg == ERR_PROCESSFAIL) return SS_BUFFEROVERWRITE;
  return 0;
}

// dst holds gray while InImage still describes the colour input, so InImage is changed for the
// tone calls and put back before returning. Gray modes other than 0 and 1 leave the page as it is.
long GrayToneStep(uint8_t *dst, NIDATA *ni) {
  const NIINIMAGE saved = ni->InImage;
  const uint32_t width = ni->OutImage.ImageWidth;
  ni->InImage.ScanMode = NI_MODE_GRAY;
  ni->InImage.BitsPerPixel = 8;
  ni->InImage.SamplePerPixel = 1;
  ni->InImage.BytesPerLine = width;
  long r = 0;
  if (ni->OutImage.Gray.Mode == 0) {
    GrayDocumentPlain(dst, dst, ni);
  } else if (ni->OutImage.Gray.Mode == 1) {
    if (PhotoGray(dst, dst, saved.Pixel, saved.Line) != 0) r = ERR_NOTAVAILABLE;
  }
  ni->InImage = saved;
  return r;
}

// Makes a gray page in a work block through makeGray, corrects it in place and has DoVistrel write
// dst. A failing makeGray ends the run with its own code before dst is touched.
long DynamicBW(const uint8_t *src, uint8_t *dst, NIDATA *ni, long *pStatus,
               long (*makeGray)(const uint8_t *, uint8_t *, NIDATA *, void *), void *ctx) {
  NIOUTIMAGE &out = ni->OutImage;
  const NIINIMAGE &in = ni->InImage;
  Block work(static_cast<uint8_t *>(
      AllocateMemory64(nullptr, static_cast<uint64_t>(in.Pixel) * in.Line, PM_ALLOC_ZERO)));
  if (!work) {
    PMLOG(1, "Allocate gray work page failed\n");
    return ERR_LOWMEMORY;
  }
  NiGuard guard(ni);
  NIGRAY &g = out.Gray;
  const NIBW &bw = out.BW;
  g.Mode = 0;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  // The gray worker takes its colour settings from the Gray record, so the bilevel ones are copied
  // there before makeGray runs.
  g.ColorFilter = bw.ColorFilter;
  g.DropThreshold = bw.DropThreshold;
  g.RDropValue = bw.RDropValue, g.GDropValue = bw.GDropValue, g.BDropValue = bw.BDropValue;
  g.DropTolerance = bw.DropTolerance;
  g.BackgroundLevel = 255;
  g.BackgroundColor = 255;
  long r = makeGray(src, work.get(), ni, ctx);
  if (r != 0) return r;
  const uint32_t pixel = in.Pixel, line = in.Line;
  const int dumpW = pixel <= INT32_MAX ? static_cast<int>(pixel) : 0;
  const int dumpH = line <= INT32_MAX ? static_cast<int>(line) : 0;
  MDBG_IMG(0, work.get(), dumpW, dumpH, dumpW, 2, in.XRes, in.YRes, "dropgray_out.tif");
  // This has to wait until here, because makeGray still needs the colour layout in ni->InImage.
  guard.DescribeGray(pixel);
  GrayDocumentPlain(work.get(), work.get(), ni);
  MDBG_IMG(0, work.get(), dumpW, dumpH, dumpW, 2, in.XRes, in.YRes, "dropdoc_out.tif");
  // The binarization sees the caller's gray mode and drop colour again.
  g.Mode = guard.Gray().Mode;
  g.RDropValue = guard.Gray().RDropValue, g.GDropValue = guard.Gray().GDropValue;
  g.BDropValue = guard.Gray().BDropValue, g.DropTolerance = guard.Gray().DropTolerance;
  r = DoVistrel(dst, work.get(), ni, line, pStatus, 0);
  return r;
}

}  // namespace adrop

extern "C" long DoAdvColorDrop(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus) {
  // A double, if one is set, takes over the call before any argument is checked.
  if (const auto d = DoAdvColorDropDouble().get()) return d(pSrc, pDst, pNi, pStatus);
  static const adrop::Entry e{"DoAdvColorDrop", &adrop::DropOutGray, &adrop::DropOutBW, true};
  return adrop::Run(e, pSrc, pDst, pNi, pStatus);
}

extern "C" long DoAdvColorKeep(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus) {
  if (const auto d = DoAdvColorKeepDouble().get()) return d(pSrc, pDst, pNi, pStatus);
  // With toneStep false, the gray output stays as the worker or the conversion left it.
  static const adrop::Entry e{"DoAdvColorKeep", &adrop::KeepOnGray, &adrop::KeepOnBW, false};
  return adrop::Run(e, pSrc, pDst, pNi, pStatus);
}
