/*
 * Resizes and places a job's page in memory, and turns or mirrors packed 1-bit pages. DoScaling
 * and DoWholePage work on the job's shared buffer and must keep its pointer, size, width, height,
 * line bytes and plane size in agreement. Both treat a two-plane page as two equal images stacked
 * in one buffer, with page_height counting the rows of both. DoWholePage lays the page out at the
 * resolution DoScaling brings it to, so scaling belongs first. The rotation routines take whole
 * bytes, so unused bits at a row's end move with the pixels.
 */
#include "page_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter_log.h"
#include "stopwatch.h"
#include "job_state.h"
#include "page_memory.h"
#include "paper.h"

namespace {

// Source index pair and weights of one target column or row.
struct Tap {
  // Both indices stay below the source length. At the last source pixel b equals a, so nothing
  // past the edge is read.
  DWORD a, b;
  // f is the weight of b and r that of a. They add up to 1.
  float f, r;
};

// Sample positions along one axis: o + i / rate, limited to the last source index.
bool IsPaperListed(int w, int h) {
  // Both sides must match in this order and the row must be enabled. A disabled size is treated by
  // PrintableArea as custom paper.
  for (const PAPERFORMAT& row : gPaperFormat)
    if (row.enable && row.w == w && row.h == h) return true;
  return false;
}

// Works out each target position once per axis, so ScaleImage needs no division in its pixel loop.
// srcLen must be at least 1 when count is not 0, and taps must already hold count entries.
void BuildTaps(std::vector<Tap>& taps, size_t count, float rate, DWORD srcLen) {
  // When shrinking, the start offset moves samples between source pixels: rate 0.5 gives 0.5, 2.5,
  // 4.5. When enlarging it is 0: rate 2 gives 0, 0.5, 1.
  const float o = rate > 1.0f ? 0.0f : 1.0f - rate;
  const float last = static_cast<float>(srcLen - 1);
  for (size_t i = 0; i < count; ++i) {
    float x = o + static_cast<float>(i) / rate;
    // Enlarging runs past the end: 16 pixels at rate 2 reach 15.5 for target 31, which is pulled
    // back to 15 with f = 0.
    if (x > last) x = last;
    DWORD a = static_cast<DWORD>(x);
    Tap t;
    t.a = a;
    t.b = a + 1 < srcLen ? a + 1 : a;
    t.f = x - static_cast<float>(a);
    t.r = 1.0f - t.f;
    taps[i] = t;
  }
}

}  // namespace

// Each macro level fixes two bits of the value and lists them in the order 0, 2, 1, 3, which is
// two bits reversed. The table therefore starts 0, 128, 64, 192, and entry 1 is 128.
const BYTE kBitReverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

// Rounds first to whole bytes, then to four: 5 pixels at 24 bits take 15 bytes, so 16. A negative
// width counts as 0.
size_t GetBMPBytesPerLine(int bitcolor, int width) {
  const size_t w = width > 0 ? size_t(width) : 0;
  switch (bitcolor) {
    case 1: return ((w + 7) / 8 + 3) / 4 * 4;
    case 4: return ((w + 1) / 2 + 3) / 4 * 4;
    case 8: return (w + 3) / 4 * 4;
    case 24: return (3 * w + 3) / 4 * 4;
    default: return 0;
  }
}

// Blends four source samples for each target byte. Source and target rows are packed without
// padding. After a cancel the full row count is still returned and the remaining rows keep what
// the caller put there, so the target should be filled beforehand.
long ScaleImage(const BYTE* src, DWORD srcWidth, DWORD srcHigh, DWORD lines, BYTE* trg,
                DWORD trgWidth, int Xratio, int Yratio, WORD colorbits, DWORD trgRowsMax) {
  LOG("in");
  if (!src || !trg || srcWidth == 0 || srcHigh == 0 || Xratio <= 0 || Yratio <= 0) return 0;
  // Bytes per pixel. Depths below 8 are handled as one byte per sample, not as packed bits.
  const size_t p = colorbits >= 8 ? colorbits / 8 : 1;
  const float xrate = static_cast<float>(Xratio) / 1000.0f;
  const float yrate = static_cast<float>(Yratio) / 1000.0f;
  LOG("srcWidth = %u", srcWidth);
  LOG("srcHigh = %u", srcHigh);
  LOG("lines = %u", lines);
  LOG("trgWidth = %u", trgWidth);
  LOG("Xrate = %f", xrate);
  LOG("Yrate = %f", yrate);
  LOG("ThreadHoldBufLines = %d", 100);

  uint64_t trgHigh = static_cast<uint64_t>(static_cast<double>(lines) * static_cast<double>(yrate));
  // The row count comes from floating-point arithmetic, so the caller's limit is what guarantees
  // that trg is not overrun.
  if (trgHigh > trgRowsMax) trgHigh = trgRowsMax;
  LOG("trgHigh = %llu", static_cast<unsigned long long>(trgHigh));

  std::vector<Tap> cols, rows;
  try {
    cols.resize(trgWidth);
    rows.resize(trgHigh);
  } catch (const std::bad_alloc&) {
    NotePageAllocationFailed(page_step::kScaling, (static_cast<size_t>(trgWidth) + trgHigh) * sizeof(Tap));
    return 0;
  }
  BuildTaps(cols, trgWidth, xrate, srcWidth);
  // The smaller of the two heights bounds the row indices, so no row beyond either is read.
  BuildTaps(rows, trgHigh, yrate, srcHigh < lines ? srcHigh : lines);
  LOG("scale start");

  const size_t srcStride = static_cast<size_t>(srcWidth) * p;
  const size_t trgStride = static_cast<size_t>(trgWidth) * p;
  for (uint64_t i = 0; i < trgHigh; ++i) {
    if (gCancelJob) {
      LOG("Cancel job");
      break;
    }
    const Tap& ty = rows[i];
    const BYTE* up = src + ty.a * srcStride;
    const BYTE* lo = src + ty.b * srcStride;
    const double fy = ty.f, ry = ty.r;
    BYTE* out = trg + i * trgStride;
    for (DWORD j = 0; j < trgWidth; ++j) {
      const Tap& tx = cols[j];
      const double fx = tx.f, rx = tx.r;
      const size_t l = tx.a * p, r = tx.b * p;
      for (size_t c = 0; c < p; ++c) {
        // The sum is cut to a whole number after every term, so the order of the terms affects the
        // result. White between four pixels goes 63, 126, 189, 252 instead of reaching 255.
        double s = static_cast<long>(fx * ry * up[r + c]);
        s = static_cast<long>(fx * fy * lo[r + c] + s);
        s = static_cast<long>(rx * ry * up[l + c] + s);
        // The added 2 makes up part of that loss, giving 254 in the white example. It also lifts
        // black to 2, and sums over 255 are capped before the cast.
        long v = static_cast<long>(rx * fy * lo[l + c] + s) + 2;
        out[j * p + c] = static_cast<BYTE>(v >= 255 ? 255 : v);
      }
    }
  }
  LOG("scale done");
  LOG("return %llu line", static_cast<unsigned long long>(trgHigh));
  LOG("out");
  return static_cast<long>(trgHigh);
}

// Combines the percentage in cupsInteger[7] with the change to 600 dpi in one pass. The job's
// fields change only after every plane has succeeded, so a FALSE return leaves the page as it was.
BOOL DoScaling(JobInfo* lpJob) {
  const cups_page_header2_t& h = lpJob->inheader;
  int64_t ratio = h.cupsInteger[7];
  // Both 0 and 100 mean that no percentage was asked for.
  const bool doScale = ratio != 0 && ratio != 100;
  if (!doScale) ratio = 100;
  const int res = static_cast<int>(h.HWResolution[0]);
  LOG("In");
  LOG("Xresolution = %d", res);
  LOG("ratio = %d", static_cast<int>(ratio));
  const bool need = (lpJob->SCALE1200 && res == 1200) || res < 600 || doScale;
  if (!need) return TRUE;
  if (res <= 0) return FALSE;
  // At 300 dpi 100 becomes 200, and at 1200 dpi with SCALE1200 it becomes 50. Without SCALE1200 a
  // 1200 dpi page keeps its resolution and only the percentage applies. The check for res above
  // must come first because of this division.
  if (!(res == 1200 && !lpJob->SCALE1200)) ratio = ratio * 600 / res;
  // The upper limit keeps ratio * 10 within an int. Equal line bytes and width mean one byte per
  // pixel without padding, which ScaleImage relies on.
  if (ratio <= 0 || ratio > 100000 || lpJob->linebyte != lpJob->page_width) {
    LOG("out, rc = %d", 0);
    return FALSE;
  }

  const uint64_t planes = IsTwoPlane(lpJob) ? 2 : 1;
  const uint64_t srcH = lpJob->page_height / planes;
  const uint64_t tw = static_cast<uint64_t>(ratio) * lpJob->page_width / 100;
  const uint64_t th = static_cast<uint64_t>(ratio) * srcH / 100;
  LOG("width = %llu", static_cast<unsigned long long>(tw));
  LOG("height = %llu", static_cast<unsigned long long>(th));
  const uint64_t plane = tw * th;
  if (tw == 0 || th == 0 || plane * planes > kMaxPageBytes) {
    LOG("out, rc = %d", 0);
    return FALSE;
  }
  BYTE* buf = PageMalloc(page_step::kScaling, plane * planes);
  if (!buf) {
    LOG("out, rc = %d", 0);
    return FALSE;
  }
  // Rows that ScaleImage leaves out, after a cancel or through rounding, stay 255.
  memset(buf, 255, plane * planes);
  const size_t srcPlane = static_cast<size_t>(lpJob->page_width) * srcH;
  for (uint64_t k = 0; k < planes; ++k) {
    // Planes are scaled separately, so rows at the border do not blend into the other plane. The
    // limit th keeps the first plane from running into the second.
    if (ScaleImage(lpJob->lpbuf + k * srcPlane, lpJob->page_width, static_cast<DWORD>(srcH),
                   static_cast<DWORD>(srcH), buf + k * plane, static_cast<DWORD>(tw),
                   static_cast<int>(ratio * 10), static_cast<int>(ratio * 10), 8,
                   static_cast<DWORD>(th)) == 0) {
      free(buf);
      LOG("out, rc = %d", 0);
      return FALSE;
    }
  }
  // The old buffer is the source of the loop above, so it is replaced only after the last plane.
  SetPageBuffer(lpJob, buf, plane * planes);
  lpJob->page_width = lpJob->linebyte = static_cast<DWORD>(tw);
  lpJob->page_height = static_cast<DWORD>(th * planes);
  lpJob->pagesize = static_cast<DWORD>(plane);
  LOG("out, rc = %d", 1);
  return TRUE;
}

// Takes 24 points off each side length and converts at 72 points per inch: 144 points at 600 dpi
// give 120 * 600 / 72 = 1000 pixels. The media limits apply only to paper that is not listed.
void PrintableArea(int pageW, int pageH, int res, float maxW, float maxH, uint64_t* width,
                   uint64_t* height) {
  int64_t w, hgt;
  if (IsPaperListed(pageW, pageH)) {
    w = (static_cast<int64_t>(pageW) - 24) * res / 72;
    hgt = (static_cast<int64_t>(pageH) - 24) * res / 72;
  } else {
    LOG("NeedCrop = %d", 2);
    // One side over its limit is enough for both sides to take the maximum.
    if (pageW > maxW || pageH > maxH) {
      w = static_cast<int64_t>((maxW - 24) * res / 72);
      hgt = static_cast<int64_t>((maxH - 24) * res / 72);
    } else {
      w = (static_cast<int64_t>(pageW) - 24) * res / 72;
      hgt = (static_cast<int64_t>(pageH) - 24) * res / 72;
    }
  }
  // Paper no larger than its margins still gets one aligned block.
  *width = w > 0 ? static_cast<uint64_t>(w) : 1;
  *height = hgt > 0 ? static_cast<uint64_t>(hgt) : 1;
}

// Puts the page in the top-left corner of the aligned printable area, cutting off what does not
// fit and filling the rest with 255. Handles byte pixels and packed bits.
BOOL DoWholePage(JobInfo* lpJob) {
  const cups_page_header2_t& h = lpJob->inheader;
  int res = static_cast<int>(h.HWResolution[0]);
  // A page above 600 dpi without SCALE1200 keeps its resolution here, as in DoScaling.
  if (lpJob->SCALE1200) res = 600;
  else if (res < 600) res = 600;
  const cups_page_header2_t& paper = (lpJob->DriverFeature & DF_A3) ? h : ginheader_bak;
  const int pw = static_cast<int>(paper.PageSize[0]), ph = static_cast<int>(paper.PageSize[1]);
  LOG("PageSize[0] = %d", pw);
  LOG("PageSize[1] = %d", ph);
  LOG("MaxMediaWidth = %f", lpJob->MaxMediaWidth);
  LOG("MaxMediaHeight = %f", lpJob->MaxMediaHeight);

  uint64_t w, hg;
  PrintableArea(pw, ph, res, lpJob->MaxMediaWidth, lpJob->MaxMediaHeight, &w, &hg);
  const uint64_t aw = RoundUp32(w), ah = RoundUp32(hg);
  LOG("alignment width = %llu", static_cast<unsigned long long>(aw));
  LOG("alignment height = %llu", static_cast<unsigned long long>(ah));
  const bool bytePixels = h.cupsBitsPerPixel >= 8;
  // aw is a multiple of 32, so the division is exact.
  const uint64_t stride = bytePixels ? aw : aw / 8;
  const uint64_t planes = IsTwoPlane(lpJob) ? 2 : 1;
  const uint64_t plane = stride * ah;
  if (plane * planes > kMaxPageBytes) {
    LOG("out, rc = %d", 0);
    return FALSE;
  }
  const uint64_t oldH = lpJob->page_height / planes;
  const uint64_t oldStride = lpJob->linebyte;
  const uint64_t oldRowBytes = bytePixels ? lpJob->page_width : (lpJob->page_width + 7) / 8;
  const uint64_t rows = std::min(ah, oldH);

  // Equal strides are not enough: if the old row had padding, those bytes would become visible
  // pixels, so such a page takes the copying branch.
  if (stride == oldStride && oldRowBytes == stride) {
    // Same rows: the page keeps its buffer (grown when the area is taller);
    // a red plane moves to its new place and new rows are white.
    if (plane * planes > lpJob->lpbufSize) {
      BYTE* grown = PageRealloc(page_step::kPlacement, lpJob->lpbuf, plane * planes);
      if (!grown) {
        LOG("out, rc = %d", 0);
        return FALSE;
      }
      lpJob->lpbuf = grown;
      lpJob->lpbufSize = plane * planes;
    }
    BYTE* p = lpJob->lpbuf;
    // Must run before the fill below, which would overwrite the old red plane when the area grows.
    // With stride 96, growing from 64 to 128 rows moves red from byte 6144 to 12288. The ranges
    // can overlap, hence memmove.
    if (planes == 2) memmove(p + plane, p + stride * oldH, stride * rows);
    for (uint64_t k = 0; k < planes; ++k)
      if (ah > rows) memset(p + k * plane + stride * rows, 255, stride * (ah - rows));
  } else {
    BYTE* buf = PageMalloc(page_step::kPlacement, plane * planes);
    if (!buf) {
      LOG("out, rc = %d", 0);
      return FALSE;
    }
    memset(buf, 255, plane * planes);
    // The smallest of the three keeps the copy inside both rows and leaves out old padding.
    const uint64_t rowBytes = std::min({stride, oldRowBytes, oldStride});
    for (uint64_t k = 0; k < planes; ++k) {
      const BYTE* s = lpJob->lpbuf + k * oldStride * oldH;
      BYTE* d = buf + k * plane;
      for (uint64_t y = 0; y < rows; ++y) memcpy(d + y * stride, s + y * oldStride, rowBytes);
    }
    SetPageBuffer(lpJob, buf, plane * planes);
  }
  lpJob->page_width = static_cast<DWORD>(aw);
  lpJob->page_height = static_cast<DWORD>(ah * planes);
  lpJob->linebyte = static_cast<DWORD>(stride);
  lpJob->pagesize = static_cast<DWORD>(plane);
  LOG("page_width = %u", lpJob->page_width);
  LOG("page_height = %u", lpJob->page_height);
  LOG("out, rc = %d", 1);
  return TRUE;
}

// Swaps bytes from both ends inward and reverses the bits of each, which turns the whole image in
// place. widthBytes is also the row stride.
void Transpose_1BPP180(BYTE* buf, long widthBytes, long height) {
  if (!buf || widthBytes <= 0 || height <= 0) return;
  BYTE* a = buf;
  BYTE* b = buf + static_cast<size_t>(widthBytes) * static_cast<size_t>(height) - 1;
  while (a < b) {
    const BYTE t = kBitReverse[*a];
    *a++ = kBitReverse[*b];
    *b-- = t;
  }
  // With an odd byte count the pointers meet on the middle byte, which still needs its bits
  // reversed.
  if (a == b) *a = kBitReverse[*a];
}

// Mirrors left to right in place by reversing the bytes of a row and then the bits in each byte.
// It suits packed bits only, since byte samples would change value. page_height covers both
// planes, so both are mirrored.
void DoMirror(JobInfo* lpJob) {
  Stopwatch clock;
  LOG("In");
  LOG("SCALE1200 = %d", lpJob->SCALE1200);
  const size_t lb = lpJob->linebyte;
  for (DWORD y = 0; y < lpJob->page_height; ++y) {
    BYTE* row = lpJob->lpbuf + y * lb;
    std::reverse(row, row + lb);
    for (size_t x = 0; x < lb; ++x) row[x] = kBitReverse[row[x]];
  }
  LOG("Out, using %f sec, rc = %d", clock.Seconds(), 1);
}

namespace {
// Transposes an 8x8 bit block held as 8 row bytes (row 0 in the top byte).
inline uint64_t Transpose8x8(uint64_t x) {
  // Each step swaps bit groups across the diagonal with the XOR trick: single bits, then 2x2
  // groups, then 4x4 groups. The masks pick one side of each pair, and the shift is the distance
  // to its partner.
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}
}  // namespace

// Turns the page clockwise: target pixel (c, x) comes from source pixel (x, srcH - 1 - c). src and
// dst must not overlap, dst needs srcW rows, and dststep must be at least (srcH + 7) / 8.
void MISC_1BPP90(const BYTE* src, BYTE* dst, long srcstep, long dststep, long srcW, long srcH) {
  if (!src || !dst || srcW <= 0 || srcH <= 0) return;
  const long bands = (srcH + 7) / 8;
  const long srcBytes = (srcW + 7) / 8;
  for (long k = 0; k < bands; ++k) {
    // Band k gathers source rows srcH-1-8k-b (b = 0..7) into bits 7-b of
    // destination byte column k; rows above the page read as 0.
    const BYTE* rowp[8];
    for (int b = 0; b < 8; ++b) {
      const long r = srcH - 1 - 8 * k - b;
      rowp[b] = r >= 0 ? src + static_cast<size_t>(r) * srcstep : nullptr;
    }
    for (long X = 0; X < srcBytes; ++X) {
      uint64_t blk = 0;
      for (int b = 0; b < 8; ++b) blk = (blk << 8) | (rowp[b] ? rowp[b][X] : 0);
      blk = Transpose8x8(blk);
      // The last block may be narrower: at srcW = 12 the second byte yields 4 target rows, so
      // nothing is written past row 11.
      const long n = std::min<long>(8, srcW - 8 * X);
      for (long j = 0; j < n; ++j)
        dst[static_cast<size_t>(8 * X + j) * dststep + k] = static_cast<BYTE>(blk >> (56 - 8 * j));
    }
  }
}
