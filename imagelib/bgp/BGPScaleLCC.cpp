// Reduced RGB and LCC planes of a page, with its foreground mask sampled onto
// the same grid.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgp/BGPCommon.h"
#include "toolkit/FFilter.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

// Inverts L = (r + g + b) / 3, C1 = (r - b) / 2 + 128 and C2 = (2g - r - b) / 4 + 128, up to
// integer rounding. Nothing is clamped: 250, 178, 128 gives 300, 250, 200, so a caller storing
// bytes must limit the values itself.
void bgpLCCToRGBInt(const int32_t *lcc, int32_t *rgb) {
  const int32_t l = lcc[0], a = lcc[1] - 128, b = lcc[2] - 128;
  rgb[0] = l + a - (2 * b) / 3;
  rgb[1] = l + (4 * b) / 3;
  rgb[2] = l - a - (2 * b) / 3;
}

// Converts columns from begin up to but not including end; the vector version also calls it for
// the pixels left over at the end of a row.
void bgpLCCRowPlain(const uint8_t *const *rgb, uint8_t *const *lcc, int32_t begin, int32_t end) {
  for (int32_t x = begin; x < end; ++x) {
    const uint8_t px[3] = {rgb[0][x], rgb[1][x], rgb[2][x]};
    uint8_t out[3];
    bgpRGBToLCC(px, out);
    lcc[0][x] = out[0], lcc[1][x] = out[1], lcc[2][x] = out[2];
  }
}

#if defined(__SSE2__)
namespace {
// L, C1 and C2 of eight pixels in 16-bit lanes (every result lies in 0..255).
inline void LCC8(__m128i r, __m128i g, __m128i b, __m128i *l, __m128i *c1, __m128i *c2) {
  // (r + g + b) / 3 for sums up to 765: the high half of the product with
  // 0xAAAB, halved, is the quotient for every 16-bit dividend.
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(r, g), b);
  *l = _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(short(0xAAAB))), 1);
  // The arithmetic shifts round negative differences down: r = 10 and b = 13 give -3 >> 1 = -2 and
  // C1 = 126. The extremes are -128 and 127 for both differences, so adding 128 lands exactly on
  // 0..255.
  const __m128i neutral = _mm_set1_epi16(128);
  *c1 = _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(r, b), 1), neutral);
  *c2 = _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(g, g), _mm_add_epi16(r, b)), 2), neutral);
}
}  // namespace

void bgpLCCRowVector(const uint8_t *const *rgb, uint8_t *const *lcc, int32_t begin, int32_t end) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = begin;
  // Sixteen pixels a turn, widened into two halves of eight because the channel sums do not fit a
  // byte. The loads and stores need no alignment, and the bound keeps them inside the range: 40
  // pixels take two turns and leave 8 to the plain loop.
  for (; x + 16 <= end; x += 16) {
    __m128i in[3];
    for (int c = 0; c < 3; ++c) in[c] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb[c] + x));
    __m128i lo[3], hi[3];
    LCC8(_mm_unpacklo_epi8(in[0], zero), _mm_unpacklo_epi8(in[1], zero), _mm_unpacklo_epi8(in[2], zero), &lo[0], &lo[1],
         &lo[2]);
    LCC8(_mm_unpackhi_epi8(in[0], zero), _mm_unpackhi_epi8(in[1], zero), _mm_unpackhi_epi8(in[2], zero), &hi[0], &hi[1],
         &hi[2]);
    for (int c = 0; c < 3; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(lcc[c] + x), _mm_packus_epi16(lo[c], hi[c]));
  }
  bgpLCCRowPlain(rgb, lcc, x, end);
}
#endif

namespace {
}

// Samples the page and its mask onto the output grid, converts to LCC, then blurs if asked. Mask
// value 255 marks background, and count receives the number of output pixels with that value.
int32_t bgpScaleToRGBLCC(const BGPPageIn &page, const uint8_t *mask, const BGPMapGrid &maskGrid,
                         const BGPReducedPlanes &out, const BGPReduceOptions &options, int32_t *count) {
  BGP_LOG_IN(BGP_LOG_STEP);
  // Cleared before the checks, so an early failure leaves 0. A failed blur still reports the full
  // total, because the sampling was finished by then.
  if (count) *count = 0;
  const bool bad = !page.pixels || !mask || !out.rgb || !out.lcc || !count || !out.mask || !out.rgb[0] || !out.rgb[1] ||
                   !out.rgb[2] || !out.lcc[0] || !out.lcc[1] || !out.lcc[2] || page.bitsPerSample != 8 ||
                   (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) ||
                   page.channelSeq > 5 || page.height < 1 || page.width < 1 || page.bytesPerLine < 1 ||
                   maskGrid.height < 1 || maskGrid.width < 1 || maskGrid.xRes < 50 || maskGrid.yRes < 50 ||
                   maskGrid.bpl < 1 || out.height < 1 || out.width < 1 || out.maskBpl < 1 || out.planeBpl < 1 ||
                   out.res < 50 || page.xRes < 1 || page.yRes < 1 || options.searchPixels > kBgpPositionPad;
  if (bad) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t offsets[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(page.samplesPerPixel, page.channelSeq, offsets);
  if (rc < 1) return rc;
  const uint64_t entries = uint64_t(out.width) + uint64_t(out.height) + 4 * kBgpPositionPad;
  // Two tables of out.width and two of out.height, each padded at both ends, take 2 * entries
  // ints, which is 8 bytes for each entry.
  const uint64_t bytes = entries * 8;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  // Every entry is clamped into its image (bgpGetPosition), so the pads and
  // the neighbour search stay inside the source and the mask.
  int32_t *srcCol = block + kBgpPositionPad;
  int32_t *maskCol = srcCol + out.width + 2 * kBgpPositionPad;
  int32_t *srcRow = maskCol + out.width + 2 * kBgpPositionPad;
  int32_t *maskRow = srcRow + out.height + 2 * kBgpPositionPad;
  rc = bgpGetPosition(srcCol, out.res, page.xRes, out.width, page.width, kBgpPositionPad, 12);
  if (rc >= 1) rc = bgpGetPosition(maskCol, out.res, maskGrid.xRes, out.width, maskGrid.width, kBgpPositionPad, 12);
  if (rc >= 1) rc = bgpGetPosition(srcRow, out.res, page.yRes, out.height, page.height, kBgpPositionPad, 12);
  if (rc >= 1) rc = bgpGetPosition(maskRow, out.res, maskGrid.yRes, out.height, maskGrid.height, kBgpPositionPad, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  const bool colour = page.samplesPerPixel != 1;
  const int32_t spp = page.samplesPerPixel;
  const int32_t oR = offsets[0], oG = offsets[1], oB = offsets[2];
  // The reach of the neighbour search in output pixels; 0 or less switches it off. It may not
  // exceed the pad, because the search indexes the tables up to D entries before the start and
  // after the end.
  const int32_t D = options.fillFromBackground ? options.searchPixels : 0;
  int64_t total = 0;
#pragma omp parallel reduction(+ : total) num_threads(pmTeam(int64_t(out.width) * out.height))
  {
    int64_t mine = 0;
#pragma omp for schedule(static)
    for (int32_t y = 0; y < out.height; ++y) {
      const int64_t o = int64_t(y) * out.planeBpl;
      uint8_t *r0 = out.rgb[0] + o, *r1 = out.rgb[1] + o, *r2 = out.rgb[2] + o;
      uint8_t *l0 = out.lcc[0] + o, *l1 = out.lcc[1] + o, *l2 = out.lcc[2] + o;
      uint8_t *om = out.mask + int64_t(y) * out.maskBpl;
      const uint8_t *srow = page.pixels + int64_t(srcRow[y]) * page.bytesPerLine;
      const uint8_t *mrow = mask + int64_t(maskRow[y]) * maskGrid.bpl;
      // Colour rows take their LCC from the row's final RGB below.
      auto put = [&](int32_t x, const uint8_t *px) {
        if (colour) {
          r0[x] = px[oR], r1[x] = px[oG], r2[x] = px[oB];
        } else {
          // On a one-sample page L is the gray value itself, so two planes are written here and
          // the other four are filled in after the blur.
          r0[x] = px[0];
          l0[x] = px[0];
        }
      };
      for (int32_t x = 0; x < out.width; ++x) {
        // The pixel's own sample goes in first and remains if the search finds no background.
        put(x, srow + int64_t(srcCol[x]) * spp);
        const uint8_t m = mrow[maskCol[x]];
        om[x] = m;
        if (m == 255) {
          ++mine;
          continue;
        }
        // Borrows the colour of the nearest background pixel, trying left, right, up and down at
        // each distance. Background two pixels to the left loses to background one row below,
        // since l = 1 is tried first. The output mask keeps its value, so a borrowed pixel is not
        // counted.
        for (int32_t l = 1; l <= D; ++l) {
          if (mrow[maskCol[x - l]] == 255) {
            put(x, srow + int64_t(srcCol[x - l]) * spp);
            break;
          }
          if (mrow[maskCol[x + l]] == 255) {
            put(x, srow + int64_t(srcCol[x + l]) * spp);
            break;
          }
          if (mask[int64_t(maskRow[y - l]) * maskGrid.bpl + maskCol[x]] == 255) {
            put(x, page.pixels + int64_t(srcRow[y - l]) * page.bytesPerLine + int64_t(srcCol[x]) * spp);
            break;
          }
          if (mask[int64_t(maskRow[y + l]) * maskGrid.bpl + maskCol[x]] == 255) {
            put(x, page.pixels + int64_t(srcRow[y + l]) * page.bytesPerLine + int64_t(srcCol[x]) * spp);
            break;
          }
        }
      }
      // Conversion waits for the complete row, so LCC also reflects the borrowed colours.
      if (colour) {
        const uint8_t *const rgbRow[3] = {r0, r1, r2};
        uint8_t *const lccRow[3] = {l0, l1, l2};
#if defined(__SSE2__)
        bgpLCCRowVector(rgbRow, lccRow, 0, out.width);
#else
        bgpLCCRowPlain(rgbRow, lccRow, 0, out.width);
#endif
      }
    }
    total += mine;
  }
  rc = BGP_OK;
  if (options.blurStrength > 0) {
    const int32_t planesToBlur = colour ? 3 : 1;
    // RGB and LCC are blurred separately, in place, so blurred LCC is not a conversion of blurred
    // RGB. The first failure ends the loop.
    for (int32_t c = 0; c < planesToBlur && rc >= 1; ++c) {
      rc = PMFBlur_8u_C1(out.rgb[c], out.rgb[c], 0, 8, 1, out.width, out.height, out.planeBpl, out.planeBpl,
                         options.blurKind, options.blurSize, options.blurStrength);
      if (rc >= 1)
        rc = PMFBlur_8u_C1(out.lcc[c], out.lcc[c], 0, 8, 1, out.width, out.height, out.planeBpl, out.planeBpl,
                           options.blurKind, options.blurSize, options.blurStrength);
    }
  }
  if (!colour && rc >= 1) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(out.width) * out.height))
    // Copying after the blur makes the three RGB planes identical without blurring each one. The
    // value 128 is neutral: it is what the conversion gives for equal channels.
    for (int32_t y = 0; y < out.height; ++y) {
      const int64_t o = int64_t(y) * out.planeBpl;
      std::memcpy(out.rgb[1] + o, out.rgb[0] + o, size_t(out.width));
      std::memcpy(out.rgb[2] + o, out.rgb[0] + o, size_t(out.width));
      std::memset(out.lcc[1] + o, 128, size_t(out.width));
      std::memset(out.lcc[2] + o, 128, size_t(out.width));
    }
  }
  FreeMemoryInternal(block);
  *count = int32_t(total);
  BGP_LOG_RESULT(BGP_LOG_STEP, rc);
  return rc;
}

// Marks the source rows bgpScaleToRGBLCC will read, given the same heights, resolutions and search
// settings. It only sets entries to 1, so wanted must hold height entries cleared by the caller.
int32_t bgpScaleToRGBLCCRows(uint8_t *wanted, int32_t height, int32_t yRes, int32_t scaledHeight, int32_t targetRes,
                             int32_t fill, int32_t searchDistance) {
  if (!wanted || height < 1 || yRes < 1 || scaledHeight < 1 || targetRes < 50 || searchDistance > kBgpPositionPad) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const uint64_t bytes = (uint64_t(scaledHeight) + 2 * kBgpPositionPad) * 4;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  // The same row table as the scaling; the neighbour search reaches D rows
  // either way.
  int32_t *srcRow = block + kBgpPositionPad;
  const int32_t rc = bgpGetPosition(srcRow, targetRes, yRes, scaledHeight, height, kBgpPositionPad, 12);
  // A negative distance is raised to 0 here because D also sets the loop bounds; left negative, it
  // would skip rows at both ends.
  const int32_t D = fill ? std::max(searchDistance, 0) : 0;
  if (rc >= 1)
    for (int32_t y = -D; y < scaledHeight + D; ++y) wanted[srcRow[y]] = 1;
  FreeMemoryInternal(block);
  return rc;
}
