// Identity-card side detection.
#include "recognition/DetectChinaIDCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "recognition/Recognition.h"
#include "toolkit/PMBinaryMorph.h"
#include "toolkit/PMScaling.h"

namespace {

// Decides whether a page shows an identity card by measuring ink in fixed regions.
// DetectChinaIDCardMain reduces the page to about 50 dpi, turns it to gray, thresholds the
// quadrants separately into a mask where 255 is ink, drops isolated points and dilates the rest so
// that strokes merge into blocks. IDCardSide then compares that mask with the front table and, if
// this fails, the rear table, upright and turned by 180 degrees. A region asks for an ink share
// above or below its limit, and one failing region rejects the table. The work planes belong to
// Buffers and are freed on return.
struct Roi {
  int x0, x1, y0, y1;  // pixels at 50 dpi, inclusive
  bool above;  // share > limit, else share < limit
  double limit;        // share of ink, 0-1
};

// Seven regions must be inked and the last two mostly blank. The first spans 126 x 25 = 3150
// pixels, so it needs more than 1575 ink pixels.
const Roi kFront[9] = {
    {40, 165, 42, 66, true, 0.5},    {40, 222, 79, 105, true, 0.4},  {40, 264, 118, 143, true, 0.5},
    {40, 306, 159, 186, true, 0.5},  {40, 156, 259, 283, true, 0.7}, {177, 446, 261, 285, true, 0.7},
    {320, 472, 44, 238, true, 0.3},  {246, 319, 18, 103, false, 0.3}, {47, 283, 223, 244, false, 0.3},
};
// Eleven regions must be inked and the last three mostly blank.
const Roi kRear[14] = {
    {39, 103, 39, 106, true, 0.8},    {162, 431, 28, 61, true, 0.7},   {151, 188, 87, 127, true, 0.8},
    {216, 250, 87, 127, true, 0.8},   {282, 313, 87, 127, true, 0.7},  {348, 377, 87, 127, true, 0.8},
    {413, 447, 87, 127, true, 0.8},   {123, 189, 231, 247, true, 0.7}, {210, 328, 231, 248, true, 0.8},
    {123, 191, 272, 290, true, 0.7},  {210, 408, 272, 290, true, 0.8}, {24, 106, 152, 294, false, 0.3},
    {129, 285, 153, 203, false, 0.4}, {423, 478, 147, 292, false, 0.3},
};
// The regions reach column 478 and row 294.
constexpr long kReachWidth = 479, kReachHeight = 295;

// Takes the function name, the buffer name, the source file and the line, in that order.
const char *kLowMemory = "\n<=Out %s <DetectChinaIDCard>(Low memory!-Allocate(%s) fail!)\n[%s:%d]  \n";

// Work buffers of one call, released on every exit.
struct Buffers {
  // Page copies a byte a pixel (colour three), the ink mask, two work planes and the region dump.
  uint8_t *gray = nullptr, *colour = nullptr, *mask = nullptr, *a = nullptr, *b = nullptr, *roi = nullptr;
  ~Buffers() {
    // Planes that were not allocated are still null here, such as the colour copy of a gray page.
    for (uint8_t *p : {gray, colour, mask, a, b, roi}) FreeMemory(p);
  }
};

// Shares of a table's regions, upright or turned by 180 degrees; true when all pass.
bool passes(const uint8_t *mask, long w, long h, const Roi *rois, int n, bool turned, double *shares) {
  // The loop goes on after a failure so that the shares are complete for the log.
  bool all = true;
  for (int i = 0; i < n; ++i) {
    const Roi &r = rois[i];
    long ink = 0;
    for (int y = r.y0; y <= r.y1; ++y) {
      // Turning mirrors both axes: in a 551 x 350 mask, region point (40, 42) is read at (510,
      // 307). There is no bounds check, so the mask must cover the region tables.
      const long yy = turned ? h - 1 - y : y;
      const uint8_t *row = mask + yy * w;
      for (int x = r.x0; x <= r.x1; ++x) ink += row[turned ? w - 1 - x : x] == 255;
    }
    // The bounds are inclusive, hence the + 1 on both sides.
    shares[i] = static_cast<double>(ink) / (static_cast<double>(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1));
    // Both comparisons are strict: a share equal to its limit fails either way.
    all = all && (r.above ? shares[i] > r.limit : shares[i] < r.limit);
  }
  return all;
}

// Quadrant threshold from its histogram and mean (levels below it are ink).
int quadrantThreshold(const long hist[256], long mean) {
  // Starts 30 levels below the mean and walks darker until it meets a sparsely filled level, a gap
  // between ink and paper. With mean 150 it starts at 120 and takes that level at once if it holds
  // at most 80 pixels. If no level qualifies, the start level stays.
  const long t0 = mean - 30;
  auto h = [&](long level) { return level >= 0 && level < 256 ? hist[level] : 0; };
  if (t0 < 0) return 0;  // nothing is darker than level 0
  if (h(t0) <= 80) return static_cast<int>(t0);
  long t1 = t0;
  for (long l = mean - 31; l >= 1; --l)
    if (h(l) <= 79) {
      t1 = l;
      break;
    }
  long t = t1;
  // A gap at 89 or darker may lose faint ink, so the search is repeated with the looser limit of
  // 119 pixels. If level 120 holds 200 pixels, levels 71 to 119 hold 100 and level 70 holds 50,
  // the first search gives 70 and this one gives 119.
  if (t1 <= 89 && t0 > 0) {
    if (h(t0) <= 119) {
      t = t0;
    } else {
      for (long l = t0 - 1; l >= 1; --l)
        if (h(l) <= 119) {
          t = l;
          break;
        }
    }
  }
  return static_cast<int>(t);
}

// Paints the regions in rising gray levels so they can be told apart in the dump. The callers'
// values stay within a byte: the front ends at 50 + 8 * 25 = 250, the rear at 32 + 13 * 16 = 240.
void dumpRois(uint8_t *pic, long w, long h, const Roi *rois, int n, int first, int step, const char *name) {
  if (!(nDebugLevel.load() & PM_DBG_IMAGES)) return;
  for (int i = 0; i < n; ++i)
    for (int y = rois[i].y0; y <= rois[i].y1 && y < h; ++y)
      for (int x = rois[i].x0; x <= rois[i].x1 && x < w; ++x) pic[y * w + x] = uint8_t(first + i * step);
  MDBG_IMG(0, pic, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, 50, 50, name);
}

}  // namespace

// Expects packed rows, three bytes a pixel for colour input. Filter 1, 2 or 3 copies that one byte
// of the pixel; filter 0 takes the weighted mean, so weights 3, 6, 1 turn (100, 200, 50) into 1550
// / 10 = 155.
long DQColor2Gray(uint8_t *dst, const uint8_t *src, long w0, long w1, long w2, long bitsPerPixel, long filter,
                  long pixels, long lines) {
  MDBG(1, "", "", "[%s:%d] %s In: filter=%d, lines=%d, pixels=%d\n", PM_SOURCE_FILE, __LINE__, __func__,
       static_cast<int>(filter), static_cast<int>(lines), static_cast<int>(pixels));
  const size_t n = static_cast<size_t>(pixels) * static_cast<size_t>(lines);
  if (bitsPerPixel == 8) {
    if (dst) std::memcpy(dst, src, n);
    MDBG(1, "", "", "[%s:%d] %s Out: Success - 8 bit input so bypass\n", PM_SOURCE_FILE, __LINE__, __func__);
    return 0;
  }
  const long sum = w0 + w1 + w2;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = src + 3 * i;
    if (filter >= 1 && filter <= 3) {
      dst[i] = p[filter - 1];
    } else if (filter != 0 || sum == 0) {
      dst[i] = p[0];  // also for three zero weights, which would divide by 0
    } else {
      dst[i] = static_cast<uint8_t>((w0 * p[0] + w1 * p[1] + w2 * p[2]) / sum);
    }
  }
  MDBG(1, "", "", "[%s:%d] %s Out: Success\n", PM_SOURCE_FILE, __LINE__, __func__);
  return 0;
}

long IDCardReduction(long width, long height) {
  const long longer = width > height ? width : height;
  // Divides by whole steps of 500: a longer side of 1654 gives factor 3 and is reduced to 551.
  if (longer <= 500) return 1;
  const long f = longer / 500;
  return f > 20 ? 10 : f;
}

bool IDCardPasses(const uint8_t *mask, long w, long h, int side, bool turned) {
  // Sized for the rear table, the larger of the two. Any side other than 1 selects the rear.
  double shares[14];
  return side == 1 ? passes(mask, w, h, kFront, 9, turned, shares) : passes(mask, w, h, kRear, 14, turned, shares);
}

int IDCardSide(const uint8_t *mask, long w, long h) {
  double front[9], rear[14];
  int side = 0;
  // Evaluation stops at the first match, and a second orientation overwrites the shares of the
  // first, so the log shows the last one tried.
  if (passes(mask, w, h, kFront, 9, false, front) || passes(mask, w, h, kFront, 9, true, front)) {
    side = 1;
  } else if (passes(mask, w, h, kRear, 14, false, rear) || passes(mask, w, h, kRear, 14, true, rear)) {
    side = 2;
  }
  MDBG(1, "", "", "----------------------------------------\n");
  for (int i = 0; i < 9; ++i) MDBG(1, "", "", "ID_Front_Avg[%d] = %f\n", i + 1, front[i]);
  // The rear shares are not filled in when the front matched, so they must not be read then.
  if (side != 1)
    for (int i = 0; i < 14; ++i) MDBG(1, "", "", "ID_Rear_Avg[%d] = %f\n", i + 1, rear[i]);
  MDBG(1, "", "", "IsChinaIDCardFrontSide = %d\n", side == 1);
  MDBG(1, "", "", "IsChinaIDCardRearSide = %d\n", side == 2);
  MDBG(1, "", "", "----------------------------------------\n");
  return side;
}

extern "C" long DetectChinaIDCardMain(const uint8_t *pSrc, long lWidth, long lHeight, long lResolution, long *pReserved,
                                      NIDATA *pNi) {
  if (const auto d = DetectChinaIDCardMainDouble().get()) return d(pSrc, lWidth, lHeight, lResolution, pReserved, pNi);
  if (!pSrc || !pNi || lWidth < 0 || lHeight < 0) return ERR_BADVALUE;
  const int mode = pNi->InImage.ScanMode;
  if (mode != NI_MODE_GRAY && mode != NI_MODE_RGB) return ERR_NOTSUPPORT;
  const int res = static_cast<int>(lResolution);
  const long bpp = mode == NI_MODE_RGB ? 3 : 1;
  // Rows lie BytesPerLine apart; a record without one holds packed rows.
  const long stride = std::max<long>(lWidth * bpp, static_cast<long>(pNi->InImage.BytesPerLine));
  MDBG_IMG(0, pSrc, static_cast<int>(lWidth), static_cast<int>(lHeight), static_cast<int>(stride),
           static_cast<int>(mode), res, res, "DetectChinaIDCardMain_in.tif");
  const long factor = IDCardReduction(lWidth, lHeight);
  // Whole division drops the remainder, so up to factor - 1 source columns or rows have no pixel
  // of their own.
  const long w = lWidth / factor, h = lHeight / factor;
  // The regions would be read outside a smaller image: not a card.
  if (w < kReachWidth || h < kReachHeight) {
    MDBG(1, "", "", "It's not China ID Card!\n");
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  Buffers buf;
  buf.gray = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  buf.mask = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  if (!buf.gray || !buf.mask) {
    MDBG(1, "", "", kLowMemory, __func__, "ucp50dpiGrayImg", PM_SOURCE_FILE, __LINE__);
    return ERR_LOWMEMORY;
  }
  if (mode == NI_MODE_RGB) {
    buf.colour = static_cast<uint8_t *>(AllocateMemory64(nullptr, size * 3, PM_ALLOC_ZERO));
    if (!buf.colour) {
      MDBG(1, "", "", kLowMemory, __func__, "ucp50dpiColorImg", PM_SOURCE_FILE, __LINE__);
      return ERR_LOWMEMORY;
    }
    PMScalePlane page{}, at50{};
    page.width = static_cast<int32_t>(lWidth);
    page.height = static_cast<int32_t>(lHeight);
    page.stride = static_cast<int32_t>(stride);
    page.mode = 4;
    at50.width = static_cast<int32_t>(w);
    at50.height = static_cast<int32_t>(h);
    at50.stride = static_cast<int32_t>(w * 3);
    at50.mode = 4;
    const int32_t r = PMScaling(pSrc, &page, &buf.colour, &at50, 24, PM_SCALE_BILINEAR);
    if (r != 0) {
      MDBG(1, "", "", "[%s:%d] %s out(PMScaling fail! Error:%d): \n", PM_SOURCE_FILE, __LINE__, __func__,
           static_cast<int>(r));
      return r;
    }
    MDBG_IMG(0, buf.colour, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3), 4, 50, 50,
             "DetectChinaIDCard_50dpi_Scaling_Raw_2.tif");
    // Gray as 3:6:1 of bytes 0, 1 and 2 of a pixel (tenths), every channel mixed.
    constexpr long kWeight0 = 3, kWeight1 = 6, kWeight2 = 1;  // tenths of the gray from each byte
    constexpr long kColourBitsPerPixel = 24;                  // bits a pixel of the reduced colour page
    constexpr long kMixChannels = 0;                          // channel filter: none, the weighted mix
    // The reduced colour page has a stride of exactly w * 3, which the packed-row conversion
    // relies on.
    DQColor2Gray(buf.gray, buf.colour, kWeight0, kWeight1, kWeight2, kColourBitsPerPixel, kMixChannels, w, h);
  } else {
    PMScalePlane page{}, at50{};
    page.width = static_cast<int32_t>(lWidth);
    page.height = static_cast<int32_t>(lHeight);
    page.stride = static_cast<int32_t>(stride);
    page.mode = 2;
    at50.width = static_cast<int32_t>(w);
    at50.height = static_cast<int32_t>(h);
    at50.stride = static_cast<int32_t>(w);
    at50.mode = 2;
    const int32_t r = PMScaling(pSrc, &page, &buf.gray, &at50, 8, PM_SCALE_BILINEAR);
    if (r != 0) return r;
  }
  MDBG_IMG(0, buf.gray, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, 50, 50,
           "DetectChinaIDCard_ucp50dpiGrayImg.tif");

  // Quadrant thresholds.
  const long cx = w / 2, cy = h / 2;
  // The bounds are inclusive and the middle column and row belong to the left and upper parts:
  // width 551 splits into 0 to 275 and 276 to 550.
  const long quads[4][4] = {{0, cx, 0, cy}, {cx + 1, w - 1, 0, cy}, {0, cx, cy + 1, h - 1}, {cx + 1, w - 1, cy + 1, h - 1}};
  for (const auto &q : quads) {
    if (q[0] > q[1] || q[2] > q[3]) continue;
    // Declared inside the loop so that counts start at zero for each quadrant. Separate thresholds
    // let uneven lighting across the page be followed.
    long hist[256] = {};
    uint64_t sum = 0, n = 0;
    for (long y = q[2]; y <= q[3]; ++y)
      for (long x = q[0]; x <= q[1]; ++x) {
        const uint8_t v = buf.gray[y * w + x];
        ++hist[v], sum += v, ++n;
      }
    const int t = quadrantThreshold(hist, static_cast<long>(sum / n));
    // Strictly below the threshold, so a threshold of 0 leaves the quadrant without ink.
    for (long y = q[2]; y <= q[3]; ++y)
      for (long x = q[0]; x <= q[1]; ++x) buf.mask[y * w + x] = buf.gray[y * w + x] < t ? 255 : 0;
  }
  MDBG_IMG(0, buf.mask, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, 50, 50,
           "DetectChinaIDCard_ucp50dpiGrayImg_Filter_1.tif");
  // Isolated ink points, in place and in row order.
  for (long y = 1; y < h - 1; ++y)
    for (long x = 1; x < w - 1; ++x) {
      // Only the four direct neighbours count, so two points touching at a corner are both
      // removed. The outermost rows and columns are skipped because their neighbours would lie
      // outside the plane.
      uint8_t *p = buf.mask + y * w + x;
      if (*p == 255 && !p[-1] && !p[1] && !p[-w] && !p[w]) *p = 0;
    }
  MDBG_IMG(0, buf.mask, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, 50, 50,
           "DetectChinaIDCard_ucp50dpiGrayImg_Filter.tif");
  // Four 3 x 3 dilations of the ink.
  buf.a = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  buf.b = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  if (!buf.a || !buf.b) {
    MDBG(1, "", "", kLowMemory, __func__, "ucp50dpiGrayImg", PM_SOURCE_FILE, __LINE__);
    return ERR_LOWMEMORY;
  }
  // The passes alternate between the two work planes so that none reads what it is writing: mask
  // to a, a to b, b to a, a to b. Four passes let ink spread up to four pixels in each direction.
  const uint8_t *from = buf.mask;
  uint8_t *to = buf.a;
  for (int i = 1; i <= 4; ++i) {
    BinaryDilate3x3(from, static_cast<int32_t>(w), static_cast<int32_t>(h), to, static_cast<int32_t>(w),
                    static_cast<int32_t>(h), 255);
    char name[64];
    std::snprintf(name, sizeof name, "DetectChinaIDCard_Dilation_aftersobel_%d.tif", i);
    MDBG_IMG(0, to, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, 50, 50, name);
    // After the swap, from names the plane just written, so the side check below reads the fourth
    // result.
    from = to;
    to = to == buf.a ? buf.b : buf.a;
  }
  if (nDebugLevel.load() & PM_DBG_IMAGES) {
    buf.roi = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
    // The dump is a debugging aid: without memory for it, detection goes on unchanged.
    if (buf.roi) {
      dumpRois(buf.roi, w, h, kFront, 9, 50, 25, "DetectChinaIDCard_ucp50dpiGrayImg_ROI_ChinaIDCard_frontside.tif");
      // Clears the front regions, which would otherwise show up in the rear picture.
      std::memset(buf.roi, 0, size);
      dumpRois(buf.roi, w, h, kRear, 14, 32, 16, "DetectChinaIDCard_ucp50dpiGrayImg_ROI_ChinaIDCard_rearside.tif");
    }
  }
  const int side = IDCardSide(from, w, h);
  if (side) {
    MDBG(1, "", "", "IsChinaIDCardFrontSide = %d\n", side == 1);
    MDBG(1, "", "", "IsChinaIDCardRearSide = %d\n", side == 2);
    MDBG(1, "", "", "It's China ID Card!\n");
    // Both sides return 1; which side matched appears only in the log.
    return 1;
  }
  MDBG(1, "", "", "It's not China ID Card!\n");
  return 0;
}
