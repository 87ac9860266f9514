/*
 * Turns an 8-bit gray page into a 1-bit page by comparing samples with a repeated tile of
 * thresholds. ApplyHalftone picks a screen from the job's resolution and feature bits, bends the
 * screen's cells by a gamma curve, expands them to page-wide threshold rows and runs HalftoneRow
 * down the page. The slot is changed only after the last row, so a failed or cancelled run leaves
 * the gray page in place. GrayToLineart is separate: it uses one fixed threshold and packs its
 * result into the caller's buffer.
 */
#include "halftone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "HalftoneTables.h"
#include "filter_log.h"
#include "job_state.h"
#include "page_geometry.h"
#include "page_memory.h"
#include "platform.h"
#include "stopwatch.h"

namespace {

// Exponents by density index. Index 2 is 1.0, which leaves the cell values as they are; larger
// exponents lower the middle of the curve, raise the thresholds and so darken the page.
constexpr float kGammaVal[10] = {0.4f, 0.6f, 1.0f, 1.35f, 2.0f, 2.35f, 3.5f, 4.5f, 6.0f, 8.0f};

// The 1200 dpi data printed through the 600 dpi path.
int Scaled1200Type(bool a3, bool kt9, bool lsu) {
  if (a3) return 4;
  return kt9 && lsu ? 8 : 3;
}

// One 8-bit row against its threshold row: bit set where sample >= threshold.
void HalftoneRow(const BYTE* s, const BYTE* t, BYTE* out, size_t pixels) {
  // The loops share x and hand over to one another: with SSE2, 45 pixels take two steps of 16, one
  // of 8 and five single pixels.
  size_t x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= pixels; x += 16) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x));
    // SSE2 has no unsigned byte "greater or equal", so max(s, t) == s stands in for s >= t.
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(sv, tv), sv)));
    // movemask puts the first pixel in bit 0, while the page keeps its leftmost pixel in bit 7, as
    // the loops below do.
    out[x / 8] = kBitReverse[m & 0xFF];
    out[x / 8 + 1] = kBitReverse[m >> 8];
  }
#endif
  for (; x + 8 <= pixels; x += 8) {
    unsigned b = 0;
    for (int i = 0; i < 8; ++i) b |= (s[x + i] >= t[x + i] ? 0x80u : 0u) >> i;
    out[x / 8] = static_cast<BYTE>(b);
  }
  // This loop only sets bits, so the caller must have cleared the last, partial byte.
  for (; x < pixels; ++x)
    if (s[x] >= t[x]) out[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
}

}  // namespace

// Resolutions below 600 count as 600. One above it that is not 1200, such as 720, gives type 0,
// which HalftoneScreenOf maps to its default table.
int SelectHalftoneType(const JobInfo* j) {
  int res = static_cast<int>(j->inheader.HWResolution[0]);
  if (res < 600) res = 600;
  const bool a3 = j->DriverFeature & DF_A3;
  const bool kt9 = j->DriverFeature & DF_CHIP_VARIANT;
  const bool lsu = j->Feature[0] & CAP0_LSU;
  if (res == 600) {
    // At 600 dpi the scale flag counts only together with mode 2; at 1200 dpi the flag is enough.
    if (j->SCALE1200 && j->inheader.cupsInteger[8] == 2) return Scaled1200Type(a3, kt9, lsu);
    if (lsu) return a3 ? 5 : 2;
    return 1;
  }
  if (res == 1200) {
    if (j->SCALE1200) return Scaled1200Type(a3, kt9, lsu);
    return a3 ? 6 : 7;
  }
  return 0;
}

// A table holds size x size cells, row by row. ApplyHalftone builds a tile row in a 128-byte
// array, so a size must not exceed 128.
HalftoneScreen HalftoneScreenOf(int type, bool a3) {
  switch (type) {
    case 1: return {1, "FINE_TAry_128", FINE_TAry_128, 128, a3 ? 0.0f : 0.3f};
    case 2: return {2, "LSU_106_Q83", LSU_106_Q83, 64, a3 ? 0.0f : 0.3f};
    case 3: return {3, "Sorrel2_212", Sorrel2_212, 64, 0.0f};
    case 4: return {4, "Tamber_212", Tamber_212, 64, 0.0f};
    case 5: return {5, "Tamber_106", Tamber_106, 64, 0.0f};
    case 6: return {6, "Tamber_1200_160", Tamber_1200_160, 64, 0.0f};
    case 7: return {7, "KT9_A4_1200_106LPI", KT9_A4_1200_106LPI, 64, 0.0f};
    case 8: return {8, "A4_LSU_600_212LPI", A4_LSU_600_212LPI, 64, 1.0f};
    default: return {type, "FINE_TAry_128", FINE_TAry_128, 128, 0.0f};
  }
}

void BuildGammaTable(int select, float fixVal, BYTE gammatbl[256]) {
  // A density outside the table is clamped to its nearest end.
  if (select < 0) select = 0;
  if (select > 9) select = 9;
  const float exponent = kGammaVal[select] + fixVal;
  for (int i = 0; i < 256; ++i) {
    // The ends stay fixed at 0 and 255 because the exponent is positive. With exponent 2.0, entry
    // 128 becomes 64.
    const float v = std::pow(static_cast<float>(i) / 255.0f, exponent);
    gammatbl[i] = static_cast<BYTE>(static_cast<int>(static_cast<double>(v) * 255.0 + 0.5));
  }
}

BOOL ApplyHalftone(JobInfo* lpJob) {
  const int type = SelectHalftoneType(lpJob);
  const HalftoneScreen sc = HalftoneScreenOf(type, lpJob->DriverFeature & DF_A3);
  LOG("HalftoneType = %d", type);
  LOG("using %s", sc.name);

  const size_t height = lpJob->page_height;
  const size_t srcStride = lpJob->linebyte;
  const size_t stride1 = GetBMPBytesPerLine(1, static_cast<int>(lpJob->page_width));
  // The 1-bit page goes to a buffer of its own; the 8-bit page's buffer is
  // given back as soon as the screen has been applied.
  MallocBytes work;
  // The size check keeps the row loop inside the 8-bit buffer. A failed check leaves work empty,
  // so it ends in the same return as a failed allocation.
  if (lpJob->lpbuf && srcStride && stride1 && height && srcStride * height <= lpJob->lpbufSize)
    work.reset(PageMalloc(page_step::kHalftone, height * stride1));
  if (!work) {
    LOG("Argument Incorrect");
    return FALSE;
  }

  LOG("Calculate Brightness & Gamma Start");
  const int select = lpJob->inheader.cupsInteger[0] ? 2 : lpJob->inheader.cupsInteger[11];
  BYTE gammatbl[256];
  BuildGammaTable(select, sc.fixVal, gammatbl);
  LOG("brightness = %d", 255);
  LOG("select = %d", select);
  LOG("Gamma = %f", static_cast<double>(kGammaVal[select < 0 ? 0 : select > 9 ? 9 : select]));
  LOG("Calculate Brightness & Gamma Finish");

  // Threshold rows repeated across the page width, one per tile row.
  LOG("Calculate Halftone Start");
  const size_t n = static_cast<size_t>(sc.size);
  // The smaller of the two widths keeps reads inside a source row and writes inside an output row:
  // 40 gray bytes against 8 x 8 bits gives 40.
  const size_t pixels = srcStride < stride1 * 8 ? srcStride : stride1 * 8;
  MallocBytes rows(PageMalloc(page_step::kHalftone, n * pixels));
  if (!rows) {
    LOG("Halftone_tbl is NULL");
    return FALSE;
  }
  for (size_t r = 0; r < n; ++r) {
    BYTE tile[128];
    for (size_t c = 0; c < n; ++c) {
      const BYTE g = gammatbl[sc.table[r * n + c]];
      // Thresholds stay within 1 to 254, so a sample of 0 never sets a bit and 255 always does. A
      // curve value of 100 gives 155.
      tile[c] = g >= 254 ? 1 : g == 0 ? 254 : static_cast<BYTE>(255 - g);
    }
    BYTE* dst = rows.get() + r * pixels;
    // The last copy is cut at the row's end: a 64-cell tile on 100 pixels is copied as 64 and then
    // 36 bytes.
    for (size_t x = 0; x < pixels; x += n) memcpy(dst + x, tile, x + n <= pixels ? n : pixels - x);
  }
  LOG("Calculate Halftone Finish");

  LOG("Apply Halftone Start");
  LOG("lineLeft = %u", lpJob->linebyteLeft);
  LOG("linebyte = %u", lpJob->linebyte);
  for (size_t y = 0; y < height; ++y) {
    if (gCancelJob) {
      LOG("Cancel job");
      return FALSE;
    }
    BYTE* out = work.get() + y * stride1;
    // Must come before HalftoneRow, which only adds bits to a partial byte. For 40 pixels in
    // 8-byte rows it clears bytes 5 to 7.
    memset(out + pixels / 8, 0, stride1 - pixels / 8);  // partial and padding bytes
    HalftoneRow(lpJob->lpbuf + y * srcStride, rows.get() + (y % n) * pixels, out, pixels);
  }
  LOG("Apply Halftone Finish");
  // Ownership of the new page passes to the slot here; linebyte and pagesize must follow, as they
  // still describe the gray page.
  SetPageBuffer(lpJob, work.release(), stride1 * height);
  lpJob->linebyte = static_cast<DWORD>(stride1);
  lpJob->pagesize = static_cast<DWORD>(stride1 * height);
  return TRUE;
}

// Sets a bit where the sample is above the threshold, not equal to it. The packed rows of width /
// 8 bytes, without padding, overwrite the start of lpbuf; the job's own fields stay unchanged, so
// the caller must account for the new layout.
BOOL GrayToLineart(JobInfo* lpJob, BYTE* lpbuf, int threshold) {
  Stopwatch clock;
  LOG("In, threshold = %d", threshold);
  const size_t width = lpJob->page_width, height = lpJob->page_height;
  const size_t stride = width / 8;
  if (!lpbuf) return FALSE;
  // Zeroed because the loop only sets bits.
  MallocBytes work(PageCalloc(page_step::kBorderFilter, height * stride));
  if (!work) return FALSE;
  for (size_t y = 0; y < height; ++y) {
    const BYTE* s = lpbuf + y * width;
    BYTE* o = work.get() + y * stride;
    for (size_t x = 0; x < stride * 8; ++x)
      if (static_cast<int>(s[x]) > threshold) o[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  }
  memcpy(lpbuf, work.get(), height * stride);
  LOG("Out, using = %f", clock.Seconds());
  return TRUE;
}
