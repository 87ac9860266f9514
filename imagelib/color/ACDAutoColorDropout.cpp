// AutoColorDropout: the colour printing of a page removed, the colours to
// remove chosen from the page itself (or the reference tables of a primary
// channel), into 8-bit gray or bilevel output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "color/ACDDecision.h"
#include "color/ACDDropColor.h"
#include "color/ACDHelpers.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "toolkit/PMScaling.h"
#include "bgp/BGP.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

#define ACDLOG(fmt, ...) MDBG(1, "AutoColorDropout", "", fmt, ##__VA_ARGS__)

namespace acd {
namespace {

using Block = std::unique_ptr<uint8_t, ColorFreeBlock>;

Block Allocate(uint64_t bytes) {
  return Block(static_cast<uint8_t *>(AllocateMemory64(nullptr, bytes ? bytes : 1, PM_ALLOC_ZERO)));
}

// The output: allocated here when the caller gave none; released on failure
// only then (a caller's own buffer is never freed here).
struct Output {
  uint8_t **pDes;                       // where the output's address goes
  bool ours = false;                    // flag: the output was allocated here
  long Fail(long r) {
    if (ours && *pDes) {
      FreeMemory(*pDes);
      *pDes = nullptr;
    }
    return r;
  }
};

void DescribeGrayInput(NIDATA *ni, uint32_t pixels) {
  ni->InImage.BitsPerPixel = 8;
  ni->InImage.ScanMode = NI_MODE_GRAY;
  ni->InImage.SamplePerPixel = 1;
  ni->OutImage.BW.Mode = 1;
  ni->InImage.BytesPerLine = pixels;
  ni->OutImage.BW.BytesPerLine = uint16_t(BilevelRowBytes(pixels));
}

void Dump(const uint8_t *p, uint32_t w, uint32_t h, uint32_t bpl, int mode, int res, const char *name) {
  if (w <= INT32_MAX && h <= INT32_MAX && bpl <= INT32_MAX) MDBG_IMG(0, p, int(w), int(h), int(bpl), mode, res, res, name);
}

// Threshold of the IR analysis image: the first level from 128 up holding at
// most 19 pixels, overridden by the tenth of ten levels from 129 up holding at
// most 9 each; 0 when neither exists.
int IrThreshold(const uint32_t hist[256]) {
  if (hist[128] < 10) return 128;
  int t = -1, quiet = 0;
  for (int v = 128; v <= 255; ++v) {
    if (t < 0 && hist[v] <= 19) t = v;
    if (v >= 129) {
      quiet = hist[v] <= 9 ? quiet + 1 : 0;
      if (quiet == 10) return v;
    }
  }
  return t >= 0 ? t : 0;
}

long ChannelSeq(int scanMode) {
  switch (scanMode & NI_MODE_MASK) {
    case NI_MODE_RGB: return 1;
    case NI_MODE_RGBA: return 2;
    case NI_MODE_ARGB: return 5;
    default: return 0;
  }
}

// (3R + 6G + B) / 10 of a page of bpp-byte pixels (ARGB skips the first).
void GrayPage(const uint8_t *src, uint64_t count, uint64_t bpp, uint64_t skip, uint8_t *dst) {
  const uint8_t *p = src + skip;
  for (uint64_t i = 0; i < count; ++i, p += bpp) dst[i] = uint8_t((3 * p[0] + 6 * p[1] + p[2]) / 10);
}

constexpr int kListColours = 5;

struct CustomList {
  uint8_t rgb[kListColours][3] = {};    // the colours, R G B
  int n = 0;                            // colours in rgb
};

long ReadCustomList(const uint8_t *list, CustomList *out) {
  out->n = 0;
  for (int k = 0; list && k <= kListColours; ++k) {
    const uint8_t *c = list + 3 * k;
    if (c[0] == 255 && c[1] == 255 && c[2] == 255) break;
    if (k == kListColours) return ERR_BADVALUE;  // a sixth colour
    memcpy(out->rgb[out->n++], c, 3);
    ACDLOG("[%s:%d]  Input Color=(%d, %d, %d)\n", PM_SOURCE_FILE, __LINE__, c[0], c[1], c[2]);
  }
  if (out->n == 0) {  // an empty list counts as one white entry
    memset(out->rgb[0], 255, 3);
    out->n = 1;
  }
  return 0;
}

struct CustomGroups {
  DropColorEntry lists[kListColours][kEngineColours] = {};  // the engine's drop colours per group
  int counts[kListColours] = {};        // colours per group
  int groups = 0;                       // groups in use
  bool neutral = false;  // a neutral colour was given
  bool primary = false;  // a red, green or blue group exists
};

// Groups of the custom colours: red, green and blue each one group, every
// other colour its own; a near-neutral colour joins the group of its strongest
// channel, that channel raised by 20; colours that are shades of the paper or
// neutral form no group.
CustomGroups GroupCustomList(const Paper &paper, const CustomList &list) {
  CustomGroups g;
  BGPColorRecord rec[kListColours];
  memset(rec, 0, sizeof rec);
  for (int k = 0; k < list.n; ++k) {
    const int R = list.rgb[k][0], G = list.rgb[k][1], B = list.rgb[k][2];
    BGPColorRecord &r = rec[k];
    memcpy(r.RGB, list.rgb[k], 3);
    r.LCC[0] = (R + G + B) / 3;
    r.LCC[1] = (R - B) / 2 + 128;
    r.LCC[2] = (2 * G - R - B) / 4 + 128;
    r.lC1C2Ratio = r.LCC[2] ? r.LCC[1] * 100 / r.LCC[2] : 0;
    for (int c = 0; c < 3; ++c) r.lLCCRangeL[c] = r.LCC[c], r.lLCCRangeH[c] = r.LCC[c];
    r.lFeatureType = 1;
  }
  NeutraliseRecords(paper, rec, list.n);
  int slot[3] = {-1, -1, -1};  // group of red, green, blue
  auto add = [&](int cls, uint8_t c[3]) {
    int gi;
    if (cls >= kRed && cls <= kBlue && slot[cls - kRed] >= 0) {
      gi = slot[cls - kRed];
    } else {
      gi = g.groups++;
      if (cls >= kRed && cls <= kBlue) slot[cls - kRed] = gi, g.primary = true;
    }
    if (g.counts[gi] >= kEngineColours) return;
    DropColorEntry &e = g.lists[gi][g.counts[gi]++];
    e.R = c[0], e.G = c[1], e.B = c[2];
    e.C1 = uint8_t((c[0] - c[2]) / 2 + 128);
    e.C2 = uint8_t((2 * c[1] - c[0] - c[2]) / 4 + 128);
    e.ratio = e.C2 ? e.C1 * 100 / e.C2 : 0;
    e.cls = cls;
  };
  for (int k = 0; k < list.n; ++k) {
    BGPColorRecord &r = rec[k];
    uint8_t c[3] = {r.RGB[0], r.RGB[1], r.RGB[2]};
    const long C1 = r.LCC[1], C2 = r.LCC[2];
    const int spread = std::max({std::abs(c[0] - c[1]), std::abs(c[1] - c[2]), std::abs(c[2] - c[0])});
    if (r.lFeatureType == kNeutral && r.lC1C2Ratio == 100 && C1 == 128 && C2 == 128) {
      g.neutral = true;
    } else if (C1 >= 121 && C1 <= 145 && C2 >= 121 && C2 <= 145 && r.lC1C2Ratio >= 93 && r.lC1C2Ratio <= 109) {
      if (spread <= 19) {
        g.neutral = true;
        continue;
      }
      const int ch = (c[0] >= c[1] && c[0] >= c[2]) ? 0 : c[1] >= c[2] ? 1 : 2;
      c[ch] = uint8_t(std::min(255, c[ch] + 20));
      add(kRed + ch, c);
    } else if (c[0] >= 60 && C1 >= 143 && C1 <= 250 && C2 >= 16 && C2 <= 130) {
      add(kRed, c);
    } else if (c[1] >= 60 && C1 >= 83 && C1 <= 210 && C2 >= 136 && C2 <= 194) {
      add(kGreen, c);
    } else if (c[2] >= 60 && C1 >= 1 && C1 <= 118 && C2 >= 47 && C2 <= 143) {
      add(kBlue, c);
    } else {
      add(kOther, c);
    }
  }
  return g;
}

// One call of AutoColorDropout: the page and what the caller asked for.
struct Job {
  const uint8_t *src;                   // the page, pixels as its scan mode says
  const uint8_t *ir;  // infrared page or null
  uint32_t pixels, lines;               // px, lines
  uint64_t total;  // pixels of the page
  int res;         // dots per inch
  int scanMode;    // NI_MODE_* of the page without flags
  uint64_t bpp;    // bytes per pixel: 3, 4, or 0 for a mode the analysis cannot read
  long channel;    // 1..3 one colour, 4 the caller's list, 5 automatic
  long speed;      // 1 the reference colours, 0 the detected ones
  const uint8_t *colourList;            // up to five R G B colours, white-terminated
  uint8_t **pDes;                       // where the output's address goes
  bool gray;   // gray output, else bilevel
  uint32_t s;  // darkening of the drop engine, from the drop threshold
  NIDATA *pNi;                          // the caller's page and output record
  long *pStatus;                        // where the status word goes
};

// Each group dropped (keep colour black, no map) and the drop images merged
// lighter; the result is the gray output or is made bilevel.
long DropCustomGroups(const Job &job, const CustomGroups &g, const int32_t bg[3]) {
  Block merged = Allocate(job.total), next = Allocate(job.total);
  if (!merged || !next) return ERR_LOWMEMORY;
  NIOUTIMAGE &out = job.pNi->OutImage;
  const uint16_t mode = out.OutMode;
  for (int k = 0; k < g.groups; ++k) {
    uint8_t *into = k == 0 ? merged.get() : next.get();
    out.OutMode = NI_MODE_GRAY;
    const DropRequest req = {.channel = 4,
                             .map = nullptr,
                             .marker = 254,
                             .list = g.lists[k],
                             .count = g.counts[k],
                             .paper = {bg[0], bg[1], bg[2]},
                             .keep = {0, 0, 0},
                             .s = job.s};
    const long r = DoDropColor(job.src, int32_t(job.pixels), int32_t(job.lines), uint16_t(job.res), req, &into, job.pNi,
                               job.pStatus);
    out.OutMode = mode;
    if (r != 0) return r;
    if (k > 0)
      AutoColorDropout_MergeLighter(merged.get(), int32_t(job.pixels), int32_t(job.lines), next.get(), merged.get());
  }
  if (job.gray) {
    memcpy(*job.pDes, merged.get(), job.total);
    return 0;
  }
  DescribeGrayInput(job.pNi, job.pixels);
  if (DoVistrel(*job.pDes, merged.get(), job.pNi, job.pNi->InImage.Line, job.pStatus, 0) != 0)
    Gray2BW(*job.pDes, merged.get(), job.lines, job.pixels, BilevelRowBytes(job.pixels), 128, 255);
  return 0;
}

// Channel-only shortcut of a gray output that asks for one channel (AdvDrop
// 0x05, 0x09, 0x11); false when the request is no such shortcut.
bool ChannelOnly(const Job &job, long *result) {
  NIOUTIMAGE &out = job.pNi->OutImage;
  if (out.OutMode != NI_MODE_GRAY) return false;
  const uint8_t adv = out.Gray.AdvDrop;
  int w[3] = {0, 0, 0};
  const char *name = nullptr;
  if ((adv & 0x05) == 0x05) w[0] = 1, name = "AutoColorDropout_Get_R_channelonly.tif";
  else if ((adv & 0x09) == 0x09) w[1] = 1, name = "AutoColorDropout_Get_G_channelonly.tif";
  else if ((adv & 0x11) == 0x11) w[2] = 1, name = "AutoColorDropout_Get_B_channelonly.tif";
  if (!name) return false;
  if (job.pixels == 0 || job.lines == 0) {
    *result = ERR_ILLEGALINPUTBUFFER;
    return true;
  }
  if (!*job.pDes) {
    *job.pDes = static_cast<uint8_t *>(AllocateMemory64(nullptr, job.total, PM_ALLOC_ZERO));
    if (!*job.pDes) {
      *result = ERR_LOWMEMORY;
      return true;
    }
  }
  *result = AutoColorDropout_Color2Gray(*job.pDes, job.src, w[0], w[1], w[2], job.pNi);
  Dump(*job.pDes, job.pixels, job.lines, job.pixels, 2, job.res, name);
  out.ImageHeight = job.lines;
  out.ImageWidth = job.pixels;
  out.OutMode = NI_MODE_GRAY;
  ACDLOG("[%s:%d] %s out: \n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout");
  return true;
}

// The drop threshold of the output kind sets the dynamic threshold and the
// engine's darkening (returned).
uint32_t SetThresholds(NIOUTIMAGE &out, bool gray, long speed) {
  uint8_t &t = gray ? out.Gray.DropThreshold : out.BW.DropThreshold;
  if (speed == 1) {
    t = 10;
    out.BW.DyThreshold = 20;
  } else if (t > 20) {
    t = 20;
    out.BW.DyThreshold = 1;
  } else {
    out.BW.DyThreshold = uint8_t(t <= 9 ? 30 - t : t == 10 ? 20 : 41 - 2 * t);
  }
  return t <= 10 ? t : 11 + uint32_t((t - 11) * 0.45);
}

// The analysis images: the page (and the infrared page) scaled down so that
// the short side has about 300 pixels.
struct Analysis {
  Block rgb, ir;                        // the scaled page and infrared page
  uint32_t w50 = 0, h50 = 0;            // their size, px, lines
};
long MakeAnalysis(const Job &job, Analysis *a) {
  uint32_t f = (job.pixels < job.lines ? job.pixels : job.lines) / 300;
  if (f == 0) f = 1;
  if (f > 20) f = 10;
  a->w50 = job.pixels / f;
  a->h50 = job.lines / f;
  const uint32_t w50 = a->w50, h50 = a->h50;
  ACDLOG("[%s:%d] iH=%d iW=%d in: \n", PM_SOURCE_FILE, __LINE__, int(job.lines), int(job.pixels));
  ACDLOG("[%s:%d] usR=%d in: \n", PM_SOURCE_FILE, __LINE__, job.res);
  ACDLOG("[%s:%d] i50dpiH=%d i50dpiW=%d in: \n", PM_SOURCE_FILE, __LINE__, int(h50), int(w50));
  if (job.bpp == 0) return ERR_NOTSUPPORT;
  a->rgb = Allocate(job.bpp * w50 * h50);
  if (!a->rgb) return ERR_LOWMEMORY;
  uint8_t *ana = a->rgb.get();
  PMScalePlane page{}, at50{};
  page.width = int32_t(job.pixels);
  page.height = int32_t(job.lines);
  page.stride = int32_t(job.pixels * job.bpp);
  page.mode = job.scanMode;
  at50.width = int32_t(w50);
  at50.height = int32_t(h50);
  at50.stride = int32_t(w50 * 3);
  at50.mode = NI_MODE_RGB;
  long r = PMScaling(job.src, &page, &ana, &at50, int32_t(job.bpp * 8), PM_SCALE_BILINEAR);
  if (r != 0) return r;
  Dump(ana, w50, h50, w50 * 3, 4, 50, "AutoColorDropout_ScalingImg.tif");
  if (job.ir) {
    a->ir = Allocate(uint64_t(w50) * h50);
    if (!a->ir) return ERR_LOWMEMORY;
    uint8_t *ia = a->ir.get();
    PMScalePlane irPage{}, irAt50{};
    irPage.width = int32_t(job.pixels);
    irPage.height = int32_t(job.lines);
    irPage.stride = int32_t(job.pixels);
    irPage.mode = NI_MODE_GRAY;
    irAt50.width = int32_t(w50);
    irAt50.height = int32_t(h50);
    irAt50.stride = int32_t(w50);
    irAt50.mode = NI_MODE_GRAY;
    r = PMScaling(job.ir, &irPage, &ia, &irAt50, 8, PM_SCALE_BILINEAR);
    if (r != 0) return r;
    Dump(ia, w50, h50, w50, 2, 50, "AutoColorDropout_ScalingImg_IR.tif");
  }
  return 0;
}

// Paper colour over the columns of the document: the simple crop of a custom
// preview, or the infrared page's paper, or every column.
void PaperColour(const Job &job, const Analysis &a, int32_t bg[3]) {
  const uint32_t w50 = a.w50, h50 = a.h50;
  NIDATA *pNi = job.pNi;
  int32_t xs = 0, xe = int32_t(w50) - 1;
  ACDLOG("[%s:%d] pNi->OutImage.AutoCrop=%d ,mode=%d  in: \n", PM_SOURCE_FILE, __LINE__, pNi->OutImage.AutoCrop,
         int(job.channel));
  if (job.channel == 4 && (pNi->OutImage.AutoCrop & 0x01)) {
    AutoColorDropout_SimpleCrop(a.rgb.get(), int32_t(w50), int32_t(h50), job.res, &xs, &xe, pNi);
    ACDLOG("[%s:%d] It's preview mode and custom mode!!\n", PM_SOURCE_FILE, __LINE__);
  } else if (a.ir) {
    uint8_t *ia = a.ir.get();
    uint32_t hist[256] = {};
    for (uint64_t i = 0; i < uint64_t(w50) * h50; ++i) ++hist[ia[i]];
    const int T = IrThreshold(hist);
    for (uint64_t i = 0; i < uint64_t(w50) * h50; ++i)
      if (ia[i] > T) ia[i] = 255;
    Dump(ia, w50, h50, w50, 2, 50, "AutoColorDropout_ucpScalingImg_IR_Binary.tif");
    AutoColorDropout_SimpleCropMask(ia, int32_t(w50), int32_t(h50), job.res, &xs, &xe);
    ACDLOG("[%s:%d] It's preview mode and custom mode!!\n", PM_SOURCE_FILE, __LINE__);
  }
  ACDLOG("[%s:%d] OutRange_XStr=%d ,OutRange_XEnd=%d  , pNi->InImage.BackgroundColor=%d in: \n", PM_SOURCE_FILE,
         __LINE__, xs, xe, pNi->InImage.BackgroundColor);
  GetMaxChannelLevels(a.rgb.get(), int32_t(w50), int32_t(h50), &bg[0], &bg[1], &bg[2], xs, xe, a.ir.get(),
                      a.ir ? 1 : 0);
}

// Colours found on the page (automatic channel, or a colour at quality speed)
// into a decision; *map receives the region map.
long DetectAndDecide(const Job &job, const Paper &paper, Block *map, Decision *d) {
  const NIINIMAGE &in = job.pNi->InImage;
  const long channel = job.channel;
  *map = Allocate(job.total);
  if (!*map) return ERR_LOWMEMORY;
  BGPColorRecord rec[kMaxRecords];
  memset(rec, 0, sizeof rec);
  long n = 0;
  BGPEntryPage page;
  page.src = job.src, page.bitsPerPixel = in.BitsPerPixel, page.channelSeq = ChannelSeq(job.scanMode);
  page.width = long(job.pixels), page.height = long(job.lines), page.bytesPerLine = in.BytesPerLine;
  page.xResolution = in.XRes, page.yResolution = in.YRes;
  BGPDetectSettings detect;
  detect.detectResolution = 100, detect.mode = 5, detect.detectForegroundOnly = 1;
  detect.performanceMode = channel == 5 ? job.speed : 0, detect.threshold = 128;
  detect.foregroundSensitivity = uint8_t(job.s), detect.colorDetectRange = 20;
  detect.maskROI = map->get(), detect.roiBytesPerLine = long(job.pixels);
  const long r = bgpColorDetection(&n, channel == 5 ? 6 : 5, rec, &page, &detect, job.pStatus);
  if (r != 0) return channel == 3 ? ERR_NOTAVAILABLE : r;
  if (n > kMaxRecords) n = kMaxRecords;
  if (n < 1) {
    if (channel == 5) d->tone = true;
    else *d = Reference(channel == 5 ? 0 : int(channel) + 2);
  } else {
    const int pc = NeutraliseRecords(paper, rec, int(n));
    *d = Decide(int(channel), int(job.speed), paper, pc, rec, int(n));
  }
  return 0;
}

// The decided colours dropped, in one pass or in two merged lighter.
long DropDecided(const Job &job, const Decision &d, const uint8_t *map, const int32_t bg[3]) {
  NIOUTIMAGE &out = job.pNi->OutImage;
  auto drop = [&](const DropColorEntry *list, int count, uint8_t **into) {
    const DropRequest req = {.channel = int32_t(job.channel),
                             .map = map,
                             .marker = d.marker,
                             .list = list,
                             .count = count,
                             .paper = {bg[0], bg[1], bg[2]},
                             .keep = {d.keep[0], d.keep[1], d.keep[2]},
                             .s = job.s};
    return DoDropColor(job.src, int32_t(job.pixels), int32_t(job.lines), uint16_t(job.res), req, into, job.pNi,
                       job.pStatus);
  };
  if (!d.twoPass) return drop(d.list, d.count, job.pDes);
  Block a = Allocate(job.total), b = Allocate(job.total);
  if (!a || !b) return ERR_LOWMEMORY;
  const uint16_t mode = out.OutMode;
  uint8_t *pa = a.get(), *pb = b.get();
  out.OutMode = NI_MODE_GRAY;
  long r = drop(d.list, d.count, &pa);
  out.OutMode = mode;
  if (r != 0) return r;
  Dump(pa, job.pixels, job.lines, job.pixels, 2, job.res, "AutoColorDropout_ucpDropImage0.tif");
  out.OutMode = NI_MODE_GRAY;
  r = drop(d.pass2, d.pass2Count, &pb);
  out.OutMode = mode;
  if (r != 0) return r;
  Dump(pb, job.pixels, job.lines, job.pixels, 2, job.res, "AutoColorDropout_ucpDropImage1.tif");
  if (job.gray) {
    AutoColorDropout_MergeLighter(pa, int32_t(job.pixels), int32_t(job.lines), pb, *job.pDes);
    return 0;
  }
  Block merged = Allocate(job.total);
  if (!merged) return ERR_LOWMEMORY;
  AutoColorDropout_MergeLighter(pa, int32_t(job.pixels), int32_t(job.lines), pb, merged.get());
  DescribeGrayInput(job.pNi, job.pixels);
  Dump(merged.get(), job.pixels, job.lines, job.pixels, 2, job.res, "AutoColorDropout_beforeDynamic.tif");
  r = DoVistrel(*job.pDes, merged.get(), job.pNi, job.pNi->InImage.Line, job.pStatus, 0);
  if (r != 0) return r;
  Dump(*job.pDes, job.pixels, job.lines, BilevelRowBytes(job.pixels), 1, job.res, "AutoColorDropout_afterDynamic.tif");
  return 0;
}

// Tone path: the page in gray, stretched against the paper's brightness.
long ToneOnly(const Job &job, const int32_t bg[3]) {
  NIOUTIMAGE &out = job.pNi->OutImage;
  out.Gray.ColorFilter = 0;
  const int P = bg[0] > bg[1] ? (bg[0] > bg[2] ? bg[0] : bg[2]) : (bg[1] > bg[2] ? bg[1] : bg[2]);
  const int T = P - 20;
  ACDLOG("[%s:%d] THPoint=background_peak-20=%d in: \n", PM_SOURCE_FILE, __LINE__, T);
  out.ImageHeight = job.lines;
  out.ImageWidth = job.pixels;
  Block page = Allocate(job.total);
  if (!page) return ERR_LOWMEMORY;
  GrayPage(job.src, job.total, job.bpp, job.scanMode == NI_MODE_ARGB ? 1 : 0, page.get());
  ACDLOG("[%s:%d] ret=%d in: \n", PM_SOURCE_FILE, __LINE__, 0);
  // A paper peak of 20 or less leaves nothing to stretch: every pixel is white.
  const int64_t k = T > 0 ? int64_t(255.0 / T * 1024.0) : 0;
  uint8_t *g = page.get();
  for (uint64_t i = 0; i < job.total; ++i) {
    const int v = g[i];
    g[i] = v > T ? 255 : uint8_t(255 - (((T - v) * k) >> 10));
  }
  if (job.gray) {
    memcpy(*job.pDes, g, job.total);
    return 0;
  }
  DescribeGrayInput(job.pNi, job.pixels);
  if (DoVistrel(*job.pDes, g, job.pNi, job.pNi->InImage.Line, job.pStatus, 0) != 0)
    Gray2BW(*job.pDes, g, job.lines, job.pixels, BilevelRowBytes(job.pixels), 128, 255);
  return 0;
}

}  // namespace
}  // namespace acd

extern "C" long AutoColorDropout(const AutoColorDropoutPage *page, uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight,
                                 NIDATA *pNi, long *pStatus) {
  if (const auto d = AutoColorDropoutDouble().get()) return d(page, pDes, pWidth, pHeight, pNi, pStatus);
  using namespace acd;
  ACDLOG("[%s:%d] %s in: \n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout");
  if (!page || !page->src || !pDes || !pWidth || !pHeight || !pNi) return ERR_BADVALUE;
  const long channel = page->channel;
  long localStatus = 0;
  NIOUTIMAGE &out = pNi->OutImage;
  out.BW.BWThreshold = 128;
  if (channel < 1 || channel > 5) return ERR_NOTSUPPORT;
  Job job{};
  job.src = page->src;
  job.ir = page->ir;
  job.pixels = uint32_t(page->width);
  job.lines = uint32_t(page->height);
  job.total = uint64_t(job.pixels) * job.lines;
  job.res = int(uint16_t(page->xRes));
  job.scanMode = pNi->InImage.ScanMode & NI_MODE_MASK;
  job.bpp = job.scanMode == NI_MODE_RGB ? 3 : (job.scanMode == NI_MODE_RGBA || job.scanMode == NI_MODE_ARGB) ? 4 : 0;
  job.channel = channel;
  job.speed = page->speed;
  job.colourList = page->colourList;
  job.pDes = pDes;
  job.pNi = pNi;
  job.pStatus = pStatus ? pStatus : &localStatus;
  long shortcut = 0;
  if (ChannelOnly(job, &shortcut)) return shortcut;

  if (out.OutMode != NI_MODE_GRAY && out.OutMode != NI_MODE_BW) return ERR_NOTSUPPORT;
  if (job.pixels == 0 || job.lines == 0) return ERR_ILLEGALINPUTBUFFER;
  // Channel 4: the caller's colours, read to the (255, 255, 255) end but never
  // past six triples; more than five colours are refused before anything is made.
  CustomList custom;
  if (channel == 4) {
    const long r = ReadCustomList(page->colourList, &custom);
    if (r != 0) return r;
    out.Gray.DropThreshold = out.BW.DropThreshold = 10;
    job.speed = 1;
  }
  job.gray = out.OutMode == NI_MODE_GRAY;
  // Bilevel rows of (Pixel + 7) / 8 bytes: rows of Pixel / 8 would lose the
  // last columns of a page whose width is not a multiple of 8.
  if (!job.gray && BilevelRowBytes(job.pixels) > UINT16_MAX) return ERR_BADVALUE;
  if (!job.gray) out.BW.BytesPerLine = uint16_t(BilevelRowBytes(job.pixels));
  Output output{pDes};
  if (!*pDes) {
    *pDes = static_cast<uint8_t *>(AllocateMemory64(
        nullptr, job.gray ? job.total : uint64_t(job.lines) * BilevelRowBytes(job.pixels), PM_ALLOC_ZERO));
    if (!*pDes) return ERR_LOWMEMORY;
    output.ours = true;
  }
  job.s = SetThresholds(out, job.gray, job.speed);
  *pWidth = job.pixels;
  *pHeight = job.lines;

  Analysis analysis;
  long r = MakeAnalysis(job, &analysis);
  if (r != 0) return output.Fail(r);
  int32_t bg[3] = {0, 0, 0};
  PaperColour(job, analysis, bg);
  const Paper paper = PaperOf(bg[0], bg[1], bg[2]);

  // Colour decision.
  Decision d;
  Block map;
  if (channel == 4) {
    const CustomGroups groups = GroupCustomList(paper, custom);
    if (groups.neutral && !groups.primary) {
      d.tone = true;
    } else {
      r = DropCustomGroups(job, groups, bg);
      return r != 0 ? output.Fail(r) : 0;
    }
  } else if (channel != 5 && job.speed != 0) {
    d = Reference(int(channel) + 2);
  } else {
    r = DetectAndDecide(job, paper, &map, &d);
    if (r != 0) return output.Fail(r);
  }
  r = d.tone ? ToneOnly(job, bg) : DropDecided(job, d, map.get(), bg);
  return r != 0 ? output.Fail(r) : 0;
}

#undef ACDLOG
