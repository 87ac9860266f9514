// Full-size light/dark masks of a page: by a fixed gray threshold on the mask
// grid, or by the library's dynamic threshold.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "bgp/BGP.h"
#include "core/PMTeam.h"
#include "threshold/Threshold.h"

namespace {

struct Bytes {
  uint8_t *p = nullptr;  // owned byte block, freed with the record
  ~Bytes() { FreeMemoryInternal(p); }
};

// Mask row of an RGB or BGR row: R + 2G + B against 4 x the threshold (red
// and blue weigh alike). The compiler does not vectorise three-byte pixels;
// with SSE2 sixteen pixels are split into their channels by byte unpacking.
void ThresholdRGBRow(const uint8_t *src, uint8_t *m, int32_t n, int32_t limit4, uint8_t dark, uint8_t light) {
  int32_t x = 0;
#if defined(__SSE2__)
  // The weighted sum is at most 4 x 255 = 1020, as is the limit, so signed 16-bit lanes suffice.
  // With threshold 128 the limit is 512: R 100, G 130, B 150 sum to 510 and come out dark.
  const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(int16_t(limit4));
  const __m128i darkV = _mm_set1_epi8(char(dark)), lightV = _mm_set1_epi8(char(light));
  for (; x + 16 <= n; x += 16) {
    const uint8_t *p = src + int64_t(x) * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    // Each of the four rounds interleaves the first 24 of the 48 bytes with the last 24, moving
    // byte i to 2i mod 47 (byte 47 stays). After four rounds byte 3, the second pixel's first
    // channel, is at 48 mod 47 = 1, and byte 1, the first pixel's second channel, is at 16, the
    // start of g.
    const __m128i t00 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i t01 = _mm_unpackhi_epi8(a, _mm_unpacklo_epi64(c, c));
    const __m128i t02 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    const __m128i t10 = _mm_unpacklo_epi8(t00, _mm_unpackhi_epi64(t01, t01));
    const __m128i t11 = _mm_unpackhi_epi8(t00, _mm_unpacklo_epi64(t02, t02));
    const __m128i t12 = _mm_unpacklo_epi8(t01, _mm_unpackhi_epi64(t02, t02));
    const __m128i t20 = _mm_unpacklo_epi8(t10, _mm_unpackhi_epi64(t11, t11));
    const __m128i t21 = _mm_unpackhi_epi8(t10, _mm_unpacklo_epi64(t12, t12));
    const __m128i t22 = _mm_unpacklo_epi8(t11, _mm_unpackhi_epi64(t12, t12));
    const __m128i r = _mm_unpacklo_epi8(t20, _mm_unpackhi_epi64(t21, t21));
    const __m128i g = _mm_unpackhi_epi8(t20, _mm_unpacklo_epi64(t22, t22));
    const __m128i bl = _mm_unpacklo_epi8(t21, _mm_unpackhi_epi64(t22, t22));
    const __m128i gLo = _mm_unpacklo_epi8(g, zero), gHi = _mm_unpackhi_epi8(g, zero);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(bl, zero)),
                                     _mm_add_epi16(gLo, gLo));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(bl, zero)),
                                     _mm_add_epi16(gHi, gHi));
    // The comparison masks are 0 or -1, which signed saturation narrows to bytes unchanged.
    const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(lo, limit), _mm_cmplt_epi16(hi, limit));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(m + x),
                     _mm_or_si128(_mm_and_si128(below, darkV), _mm_andnot_si128(below, lightV)));
  }
#endif
  for (; x < n; ++x) m[x] = (src[3 * x] + 2 * src[3 * x + 1] + src[3 * x + 2] < limit4) ? dark : light;
}

}  // namespace

// Fills each mask pixel from one page pixel, found through a column table and a row table built
// from the two resolutions and sizes. Gray and colour samples are dark strictly below the
// threshold, so threshold 0 makes nothing dark. On a one-bit page a set bit is light and the
// threshold has no effect. The branches per row differ in speed and in how columns are found, not
// in this rule.
int32_t bgpThreshold(const BGPPageIn &pageIn, uint8_t *mask, const BGPMapGrid &grid, uint8_t lightValue,
                     uint8_t darkValue, uint8_t threshold) {
  const uint8_t *page = pageIn.pixels;
  const int32_t maskYRes = grid.yRes;
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!mask || !page || (pageIn.bitsPerSample != 8 && pageIn.bitsPerSample != 1) ||
      (pageIn.samplesPerPixel != 1 && pageIn.samplesPerPixel != 3 && pageIn.samplesPerPixel != 4) ||
      pageIn.channelSeq > 5 || pageIn.height < 1 || pageIn.width < 1 || pageIn.xRes < 50 || pageIn.bytesPerLine < 1 ||
      pageIn.yRes < 50 || grid.height < 1 || grid.width < 1 || grid.xRes < 50 || maskYRes < 50 || grid.bpl < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // Rows shorter than the pixels they hold would be read past.
  const int64_t rowBytes =
      pageIn.bitsPerSample == 1 ? (int64_t(pageIn.width) + 7) / 8 : int64_t(pageIn.width) * pageIn.samplesPerPixel;
  if (pageIn.bytesPerLine < rowBytes) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t off[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(pageIn.samplesPerPixel, pageIn.channelSeq, off);
  if (rc < 1) return rc;
  // One block holds both tables, each with kBgpPositionPad entries before and after it: pad,
  // columns, pad, pad, rows, pad. That is why rows starts two pads after the last column.
  const uint64_t bytes = (uint64_t(grid.width) + uint64_t(grid.height) + 4 * kBgpPositionPad) * sizeof(int32_t);
  BGPIntBlock tables;
  tables.p = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!tables.p) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  std::memset(tables.p, 0, size_t(bytes));
  int32_t *cols = tables.p + kBgpPositionPad;
  int32_t *rows = cols + grid.width + 2 * kBgpPositionPad;
  const bool bits = pageIn.bitsPerSample == 1;
  // At equal horizontal resolution a bit page is read straight through, eight columns a byte, and
  // the column table is neither filled nor used.
  const bool sameRow = bits && grid.xRes == pageIn.xRes;
  if (!sameRow) {
    rc = bgpGetPosition(cols, grid.xRes, pageIn.xRes, grid.width, pageIn.width, kBgpPositionPad, kBgpPositionShift);
    if (rc < 1) return rc;
  }
  rc = bgpGetPosition(rows, maskYRes, pageIn.yRes, grid.height, pageIn.height, kBgpPositionPad, kBgpPositionShift);
  if (rc < 1) return rc;

  const int32_t spp = pageIn.samplesPerPixel;
  const int32_t oR = off[0], oG = off[1], oB = off[2];
  // Scaled by four to match R + 2G + B, which avoids a division per pixel.
  const int32_t limit4 = 4 * int32_t(threshold);
  // Columns the page line has bits for. A 2-byte line under a 20-column mask gives 16; the other
  // four repeat column 15.
  const int32_t packed = int32_t(std::min<int64_t>(int64_t(pageIn.bytesPerLine) * 8, grid.width));
  // Mask columns that are the page's own: contiguous loops the compiler
  // vectorises. Red and blue weigh alike, so RGB and BGR share one.
  bool sameCols = !bits && grid.width <= pageIn.width;
  // Equal resolutions are not taken as proof: the table itself must map each column to itself
  // before the contiguous loops may skip it.
  for (int32_t x = 0; sameCols && x < grid.width; ++x) sameCols = cols[x] == x;
  // Green in the middle and red and blue at offsets 0 and 2 in either order, the layout
  // ThresholdRGBRow assumes.
  const bool plainColour = spp == 3 && oG == 1 && oR + oB == 2;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(grid.width) * grid.height))
  for (int32_t y = 0; y < grid.height; ++y) {
    const uint8_t *src = page + int64_t(rows[y]) * pageIn.bytesPerLine;
    uint8_t *m = mask + int64_t(y) * grid.bpl;
    if (sameRow) {
      int32_t x = 0;
      for (; x + 8 <= packed; x += 8) {
        const uint8_t b = src[x >> 3];
        for (int32_t i = 0; i < 8; ++i) m[x + i] = (b & (0x80 >> i)) ? lightValue : darkValue;
      }
      for (; x < packed; ++x) m[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? lightValue : darkValue;
      // m[x - 1] exists here: bytesPerLine is at least 1, so packed is at least 8 whenever it is
      // smaller than the grid width.
      for (; x < grid.width; ++x) m[x] = m[x - 1];
    } else if (bits) {
      for (int32_t x = 0; x < grid.width; ++x) {
        const int32_t c = cols[x];
        m[x] = (src[c >> 3] & (0x80 >> (c & 7))) ? lightValue : darkValue;
      }
    } else if (sameCols && spp == 1) {
#pragma omp simd
      for (int32_t x = 0; x < grid.width; ++x) m[x] = src[x] < threshold ? darkValue : lightValue;
    } else if (sameCols && plainColour) {
      ThresholdRGBRow(src, m, grid.width, limit4, darkValue, lightValue);
    } else if (spp == 1) {
      for (int32_t x = 0; x < grid.width; ++x) m[x] = src[cols[x]] < threshold ? darkValue : lightValue;
    } else {
      for (int32_t x = 0; x < grid.width; ++x) {
        const uint8_t *px = src + int64_t(cols[x]) * spp;
        m[x] = (px[oR] + 2 * px[oG] + px[oB] < limit4) ? darkValue : lightValue;
      }
    }
  }
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}

// Runs the dynamic threshold on the whole page into a one-bit image, repairs its row spacing, and
// lets bgpThreshold scale that image to the mask grid and turn bits into lightValue and darkValue.
// Only 8-bit pages with equal resolutions and unpadded rows are taken.
int32_t bgpExtractForegroundDT(const BGPPageIn &pageIn, uint8_t *mask, const BGPMapGrid &grid, uint8_t lightValue,
                               uint8_t darkValue, uint8_t dyThreshold, uint8_t threshold) {
  const uint8_t *page = pageIn.pixels;
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!mask || !page || pageIn.bitsPerSample != 8 ||
      (pageIn.samplesPerPixel != 1 && pageIn.samplesPerPixel != 3 && pageIn.samplesPerPixel != 4) ||
      pageIn.channelSeq > 5 || pageIn.height < 1 || pageIn.width < 1 || pageIn.xRes < 50 || pageIn.bytesPerLine < 1 ||
      pageIn.yRes < 50 || grid.height < 1 || grid.width < 1 || grid.xRes < 50 || grid.bpl < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (pageIn.xRes != pageIn.yRes) {
    BGP_LOG_BADPARAM();
    return BGP_NOTSUPPORT;
  }
  // Rows must be exactly tight: a three-channel page 101 pixels wide needs 303 bytes a line, and
  // one padded to 304 is refused.
  if (int64_t(pageIn.bytesPerLine) != int64_t(pageIn.width) * pageIn.samplesPerPixel) {
    PMLOG(BGP_LOG_ERROR,
          "Error!! Wrong parameters. Dynamice Threshold must run on BytesPerLine = Width x nChannels.\n");
    return BGP_NOTSUPPORT;
  }
  const int64_t B = (int64_t(pageIn.width) + 7) / 8;
  // Owned by a local record, so the returns below, failures included, release the image.
  Bytes bw;
  bw.p = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, uint64_t(B) * uint64_t(pageIn.height)));
  if (!bw.p) {
    PMLOG(BGP_LOG_ERROR, "Error!! Allocate memory failed.\n");
    return BGP_NOMEMORY;
  }
  NIDATA ni;
  // Fields not set below must reach the call as zero.
  std::memset(&ni, 0, sizeof ni);
  NIINIMAGE &in = ni.InImage;
  // Gray pages ignore the channel code. Colour pages are accepted with codes 1, 2 and 5 only,
  // fewer than the 0..5 that pass the parameter check.
  if (pageIn.samplesPerPixel == 1) {
    in.ScanMode = NI_MODE_GRAY;
  } else if (pageIn.channelSeq == 1) {
    in.ScanMode = NI_MODE_RGB;
  } else if (pageIn.channelSeq == 2) {
    in.ScanMode = NI_MODE_RGBA;
  } else if (pageIn.channelSeq == 5) {
    in.ScanMode = NI_MODE_ARGB;
  } else {
    PMLOG(BGP_LOG_ERROR, "Error!! Not support image format.\n");
    return BGP_NOTSUPPORT;
  }
  in.BitsPerPixel = uint8_t(8 * pageIn.samplesPerPixel);
  in.SamplePerPixel = uint8_t(pageIn.samplesPerPixel);
  in.x = in.y = 0;
  in.Pixel = uint32_t(pageIn.width);
  in.ScanTypeMaxWidth = uint16_t(pageIn.width);
  in.Line = uint32_t(pageIn.height);
  in.XRes = uint16_t(pageIn.xRes);
  in.YRes = uint16_t(pageIn.yRes);
  in.BytesPerLine = uint32_t(pageIn.bytesPerLine);
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.Mode = 1;
  ni.OutImage.BW.ColorFilter = 0;
  // Whole bytes only, so up to seven last columns have no output byte; the buffer's own rows have
  // B bytes, rounded up.
  ni.OutImage.BW.BytesPerLine = uint16_t(pageIn.width / 8);
  ni.OutImage.BW.BackgroundColor = 0;
  ni.OutImage.BW.DyThreshold = dyThreshold;

  long status = 0;
  const long r = DoVistrel(bw.p, page, &ni, pageIn.height, &status, 0);
  // Either the return value or the status may report the failure, so both are tested.
  if (r < 0 || status < 0) {
    PMLOG(BGP_LOG_ERROR, "Error!! Unknown.\n");
    return BGP_DTFAILED;
  }
  // Rows come back with width / 8 bytes; spread them to B and fill the tail.
  const int64_t b = std::min<int64_t>(ni.OutImage.BW.BytesPerLine, B);
  const int64_t lines = std::min<int64_t>(ni.OutImage.ImageHeight, pageIn.height);
  if (int64_t(ni.OutImage.ImageWidth) != pageIn.width || b != B) {
    // For width 100, b is 12 and B is 13, so row 1 moves from byte 12 to byte 13. Going from the
    // last row up keeps a move from overwriting a row still waiting; memmove is needed because old
    // and new places can overlap. Row 0 is already in place.
    for (int64_t y = lines - 1; y >= 1; --y) std::memmove(bw.p + y * B, bw.p + y * b, size_t(b));
    // Tail bytes are read as bits (1 light), whatever byte value a light pixel gets in the mask.
    for (int64_t y = 0; y < pageIn.height; ++y) std::memset(bw.p + y * B + b, 0xFF, size_t(B - b));
  }
  // The image goes in as a one-bit page with B bytes a line, the least bgpThreshold accepts for
  // this width. Its result, failure included, is returned as it is.
  const int32_t rc = bgpThreshold(
      BGPPageIn{.pixels = bw.p,
                .bitsPerSample = 1,
                .samplesPerPixel = 1,
                .channelSeq = 0,
                .width = pageIn.width,
                .height = pageIn.height,
                .bytesPerLine = int32_t(B),
                .xRes = pageIn.xRes,
                .yRes = pageIn.yRes},
      mask,
      BGPMapGrid{.width = grid.width, .height = grid.height, .bpl = grid.bpl, .xRes = grid.xRes, .yRes = grid.xRes},
      lightValue, darkValue, threshold);
  BGP_LOG_RESULT(BGP_LOG_STEP, rc);
  return rc;
}
