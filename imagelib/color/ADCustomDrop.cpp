/*
 * Drops up to three custom colours from a colour page and delivers it as gray or bilevel. The
 * entry operation first compacts the caller's colour list, then picks a path by OutMode and
 * BW.Mode. One colour is worked straight into the output, two or three get a page each that is
 * merged afterwards, and any other count falls back to plain conversion. The dynamic-threshold
 * path makes its gray page through a callback. The steps share the caller's NIDATA, so fields
 * changed for a step are put back.
 */
#include "color/ADCustomDrop.h"

#include <cstring>

#include "color/ADColorDrop.h"
#include "color/ADHsv.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "color/Color.h"

namespace adrop {
namespace {

// Sizes the page array, the copy in CompactColours and the name table, and bounds the counts the
// per-colour paths accept.
constexpr int kMaxColours = 3;
// Bytes of an entry that CompactColours moves. It relies on these five fields being single bytes
// in a row at the start of the entry.
constexpr size_t kLeading = 5;  // R, G, B, tolerance, background level

// Reads the first four bytes at colour: the three channels and the tolerance.
HsvRange RangeOf(const uint8_t *colour) {
  HsvRange r;
  GetDropHSVRange(colour[0], colour[1], colour[2], colour[3], &r);
  PMLOG(1, "hsvRange.wHueStart=%d, hsvRange.wHueEnd=%d, hsvRange.bySatStart=%d, hsvRange.bySatEnd=%d, "
           "hsvRange.byValueStart=%d, hsvRange.byValueEnd=%d\n",
        r.wHueStart, r.wHueEnd, r.bySatStart, r.bySatEnd, r.byValueStart, r.byValueEnd);
  return r;
}

void DumpGray(const uint8_t *p, const NIDATA &ni, const char *name) {
  const NIINIMAGE &in = ni.InImage;
  // The image dump takes int sizes, so a page whose size would not fit is left out of the dump.
  if (in.Pixel <= INT32_MAX && in.Line <= INT32_MAX)
    MDBG_IMG(0, p, int(in.Pixel), int(in.Line), int(in.Pixel), 2, in.XRes, in.YRes, name);
}
void DumpBW(const uint8_t *p, const NIDATA &ni, const char *name) {
  const NIINIMAGE &in = ni.InImage;
  const uint16_t bpl = ni.OutImage.BW.BytesPerLine;
  if (in.Line <= INT32_MAX) MDBG_IMG(0, p, bpl * 8, int(in.Line), bpl, 1, in.XRes, in.YRes, name);
}

const char *const kPageNames[kMaxColours] = {"DoAdvColorDrop_CustomMode_ucpDropImage0.tif",
                                             "DoAdvColorDrop_CustomMode_ucpDropImage1.tif",
                                             "DoAdvColorDrop_CustomMode_ucpDropImage2.tif"};

// A view of the caller's array, which must outlive it. At returns the address of the first field,
// and the workers read on from there to colour[4].
struct Colours {
  const CustomColorEntry *entries;      // the caller's custom colours
  int n;                                // entries used
  const uint8_t *At(int k) const { return &entries[k].Drop_R; }
};

// One page per colour, merged: gray by the largest value, bilevel by OR (a
// pixel white in any page is white).
long PerColour(const uint8_t *src, uint8_t *dst, NIDATA *ni, const Colours &c, bool bilevel, uint64_t bytes) {
  // The blocks free themselves, so the early returns below leave nothing allocated. The count must
  // lie in 1 to kMaxColours: page 0 is copied without a test.
  Block pages[kMaxColours];
  for (int k = 0; k < c.n; ++k) {
    // An empty page still asks for one byte, so that a null result means failure.
    pages[k].reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, bytes ? bytes : 1, PM_ALLOC_ZERO)));
    if (!pages[k]) {
      PMLOG(1, "Allocate drop page %d failed\n", k);
      return ERR_LOWMEMORY;
    }
  }
  for (int k = 0; k < c.n; ++k) {
    const long r =
        bilevel ? MultiDropOutBW(src, pages[k].get(), ni, c.At(k)) : MultiDropOutGray(src, pages[k].get(), ni, c.At(k));
    // A colour that failed would merge as an empty page and hide the failure.
    if (r != 0) return r;
    if (bilevel)
      DumpBW(pages[k].get(), *ni, kPageNames[k]);
    else
      DumpGray(pages[k].get(), *ni, kPageNames[k]);
  }
  // The first page seeds the output and the others are merged into it. A pixel that is 240 in the
  // page that dropped it and 81 in another becomes 240; for bilevel, 0xF0 and 0x0F give 0xFF.
  memcpy(dst, pages[0].get(), bytes);
  for (int k = 1; k < c.n; ++k) {
    const uint8_t *p = pages[k].get();
    if (bilevel)
      for (uint64_t i = 0; i < bytes; ++i) dst[i] |= p[i];
    else
      for (uint64_t i = 0; i < bytes; ++i) dst[i] = p[i] > dst[i] ? p[i] : dst[i];
  }
  return 0;
}

// The gray page of the custom mode into dst (Pixel x Line): by n, or plain.
long CustomGray(const uint8_t *src, uint8_t *dst, NIDATA *ni, const Colours &c, bool advanced) {
  // CompactColours hands counts outside 1 to 3 through unchanged, so they are caught here before a
  // page array is indexed.
  if (!advanced || c.n < 1 || c.n > kMaxColours) return Color2Gray(dst, src, ni);
  if (c.n == 1) return MultiDropOutGray(src, dst, ni, c.At(0));
  return PerColour(src, dst, ni, c, false, uint64_t(ni->InImage.Pixel) * ni->InImage.Line);
}

struct DynamicCtx {
  Colours colours;                      // the colours to drop
};
// Callback for DynamicBW; ctx must be the DynamicCtx set up by the entry operation. The drop is
// switched by the AdvDrop bit of the BW record, since the final output is bilevel.
long MakeDynamicGray(const uint8_t *src, uint8_t *work, NIDATA *ni, void *ctx) {
  const Colours &c = static_cast<DynamicCtx *>(ctx)->colours;
  const long r = CustomGray(src, work, ni, c, ni->OutImage.BW.AdvDrop & 1);
  DumpGray(work, *ni, "DoAdvColorDrop_CustomMode_lpBufOut.tif");
  return r;
}

}  // namespace

long MultiDropOutGray(const uint8_t *src, uint8_t *dst, NIDATA *ni, const uint8_t *colour) {
  NIGRAY &g = ni->OutImage.Gray;
  const uint8_t savedLevel = g.BackgroundLevel;
  // Filters other than 4 go through DropOutGray, which takes its level from the record, so the
  // colour's own level is lent to it and put back at the end.
  g.BackgroundLevel = colour[4];
  if (g.ColorFilter != 4) {
    DropOutGray(src, dst, ni);
  } else {
    uint8_t table[256];
    BuildLevelTable(table, g.BackgroundLevel);
    const HsvRange range = RangeOf(colour);
    // The fifth byte serves twice: as the level of the table for kept pixels and as the value
    // written for dropped ones.
    const uint8_t bg = colour[4];
    Walk(src, dst, ni->InImage, ni->InImage.Pixel, ni->OutImage.ImageHeight, [&](const uint8_t *p) {
      int h, s, v;
      RGB2HSV(p[0], p[1], p[2], &h, &s, &v);
      return range.Contains(h, s, v) ? bg : table[GrayOf(p[0], p[1], p[2])];
    });
  }
  g.BackgroundLevel = savedLevel;
  return 0;
}

long MultiDropOutBW(const uint8_t *src, uint8_t *dst, NIDATA *ni, const uint8_t *colour) {
  const NIBW &bw = ni->OutImage.BW;
  if (bw.ColorFilter != 4) return DropOutBW(src, dst, ni);
  // The work page is as wide as the packed line, so Gray2BW gets whole bytes: 26 bytes a line make
  // 208 pixels. The extra byte in the allocation keeps the size above zero.
  const uint64_t width = uint64_t(bw.BytesPerLine) * 8, lines = ni->OutImage.ImageHeight;
  Block work(static_cast<uint8_t *>(AllocateMemory64(nullptr, width * lines + 1, PM_ALLOC_ZERO)));
  if (!work) return ERR_LOWMEMORY;
  const HsvRange range = RangeOf(colour);
  const int bwt = bw.BWThreshold;
  // The rest is cut by its gray, not by its brightest channel: dark-blue ink whose blue
  // reaches the threshold (as the document colour match leaves it) is ink.
  Walk(src, work.get(), ni->InImage, width, lines, [&](const uint8_t *p) {
    int h, s, v;
    RGB2HSV(p[0], p[1], p[2], &h, &s, &v);
    return range.Contains(h, s, v) || GrayOf(p[0], p[1], p[2]) >= bwt ? uint8_t(255) : uint8_t(0);
  });
  return Gray2BW(dst, work.get(), uint32_t(lines), uint32_t(width), bw.BytesPerLine, uint8_t(bwt),
                 bw.BackgroundColor);
}

// Moves the usable colours to the front of the caller's own array and returns their number; black
// (0,0,0) counts as unused. Red, black, blue with DropNum 3 become red, blue, zeros with DropNum
// 2. A count outside 1 to 3 is returned as it is, with nothing changed.
int CompactColours(CustomColorStructure *custom) {
  const int num = custom->DropNum;
  if (num < 1 || num > kMaxColours || !custom->DropColor) return num;
  CustomColorEntry *e = custom->DropColor;
  // Collected in a copy first, so an entry is not overwritten before it has been read.
  CustomColorEntry usable[kMaxColours];
  int n = 0;
  for (int k = 0; k < num; ++k) {
    PMLOG(1, "DropColor[%d].Drop_R=%d, Drop_G=%d, Drop_B=%d, Tolerance=%d, BackgroundLevel=%d\n", k, e[k].Drop_R,
          e[k].Drop_G, e[k].Drop_B, e[k].Tolerance, e[k].BackgroundLevel);
    if (e[k].Drop_R || e[k].Drop_G || e[k].Drop_B) usable[n++] = e[k];
  }
  if (n == num) return n;
  for (int k = 0; k < num; ++k) {
    if (k < n) {
      memcpy(&e[k], &usable[k], kLeading);
    } else {
      memset(&e[k], 0, kLeading);
    }
    PMLOG(1, "(Modify)DropColor[%d].Drop_R=%d, (Modify)Drop_G=%d, (Modify)Drop_B=%d, (Modify)Tolerance=%d, "
             "(Modify)BackgroundLevel=%d\n",
          k, e[k].Drop_R, e[k].Drop_G, e[k].Drop_B, e[k].Tolerance, e[k].BackgroundLevel);
  }
  custom->DropNum = uint8_t(n);
  return n;
}

}  // namespace adrop

extern "C" long DoAdvColorDrop_CustomMode(const uint8_t *pSrc, uint8_t **pDes, CustomColorStructure *pCustom,
                                          NIDATA *pNi, long *pStatus) {
  if (const auto d = DoAdvColorDrop_CustomModeDouble().get()) return d(pSrc, pDes, pCustom, pNi, pStatus);
  using namespace adrop;
  long local = 0;
  if (!pStatus) pStatus = &local;
  // A null colour array is accepted as long as DropNum is 0; the plain conversion then runs.
  if (!pSrc || !pNi || !pCustom || (pCustom->DropNum > 0 && !pCustom->DropColor)) {
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  const NIINIMAGE &in = pNi->InImage;
  PMLOG(1, "In: Pixel=%d, Line=%d, BytesPerLine=%d, DropNum=%d, BW.Mode=%d (1:Dynamic Threshold, 0:Fix Threshold)\n",
        int(in.Pixel), int(in.Line), int(in.BytesPerLine), pCustom->DropNum, pNi->OutImage.BW.Mode);
  // Comes before the output check, so the caller's list is compacted even when the call then ends
  // with ERR_LOWMEMORY.
  const int n = CompactColours(pCustom);
  if (!pDes || !*pDes) {
    *pStatus = ERR_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  uint8_t *dst = *pDes;
  const Colours colours{pCustom->DropColor, n};
  NIOUTIMAGE &out = pNi->OutImage;
  long r = 0;
  // Gray is tested first and wins if both mode bits are set. With neither set nothing is written
  // and the result is 0.
  if (out.OutMode & NI_MODE_GRAY) {
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
    // Restores the page description and the Gray record at the end of this block; the output size
    // set above is in neither and survives.
    NiGuard guard(pNi);
    r = CustomGray(pSrc, dst, pNi, colours, out.Gray.AdvDrop & 1);
    PMLOG(1, "XRes=%d, YRes=%d, Pixel=%d, Line=%d\n", in.XRes, in.YRes, int(in.Pixel), int(in.Line));
    DumpGray(dst, *pNi, "DoAdvColorDrop_CustomMode_lpBufOut.tif");
    // A failed drop skips the tone step, so its error is the one returned.
    if (r == 0) r = GrayToneStep(dst, pNi);
  } else if (out.OutMode & NI_MODE_BW) {
    if (out.BW.Mode == 1) {
      DynamicCtx ctx{colours};
      r = DynamicBW(pSrc, dst, pNi, pStatus, &MakeDynamicGray, &ctx);
    } else {
      out.ImageHeight = in.Line;
      out.ImageWidth = uint32_t(out.BW.BytesPerLine) * 8;
      // With a fixed threshold the number of usable colours alone decides the path.
      if (n == 1)
        r = MultiDropOutBW(pSrc, dst, pNi, colours.At(0));
      else if (n == 2 || n == 3)
        r = PerColour(pSrc, dst, pNi, colours, true, uint64_t(out.BW.BytesPerLine) * in.Line);
      else
        r = Color2BW(dst, pSrc, in.Line, in.BytesPerLine, out.BW.BytesPerLine, out.BW.BWThreshold,
                     out.BW.BackgroundColor, out.BW.ColorFilter);
      DumpBW(dst, *pNi, "DoAdvColorDrop_CustomMode_lpBufOut.tif");
    }
  }
  *pStatus = StatusOf(r);
  PMLOG(1, "Out, return=%d, pStatus=%d\n", int(r), int(*pStatus));
  return r;
}
