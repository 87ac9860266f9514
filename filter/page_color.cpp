/*
 * Converts a job's page in memory: colour into a black and a red plane, colour into 8-bit gray, or
 * all bits flipped. The two colour conversions build a new buffer from lpbuf, hand it over with
 * SetPageBuffer and then update the job's size fields, so later steps see the new layout; when
 * they return FALSE the job is unchanged. Inversion works in place, and DoNegative can stop after
 * the first half, which after red separation is the black plane.
 */
#include "page_color.h"

#include <cstdlib>
#include <cstring>

#include "filter_log.h"
#include "page_memory.h"
#include "stopwatch.h"
#include "page_geometry.h"

namespace {
constexpr int qv_rRate = 30;
constexpr int qv_gRate = 53;
constexpr int qv_bRate = 17;
constexpr int qv_rgbTotal = 100;

size_t PixelBytes(const JobInfo* j) {
  const size_t p = j->inheader.cupsBitsPerPixel / 8;
  return p ? p : 1;
}

// Goes four bytes at a time through memcpy, so p needs no alignment, then finishes byte by byte:
// 30 bytes are 7 words and 2 single bytes.
void InvertBytes(BYTE* p, size_t len) {
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t w;
    memcpy(&w, p + i, 4);
    w = ~w;
    memcpy(p + i, &w, 4);
  }
  for (; i < len; ++i) p[i] = static_cast<BYTE>(~p[i]);
}
}  // namespace

BOOL Page_24BitProcessRedColor(JobInfo* lpJob) {
  Stopwatch clock;
  const size_t height = lpJob->page_height, stride = lpJob->linebyte;
  const int diff = lpJob->inheader.cupsInteger[5] & 0xFF;
  LOG("block_height = %zu", height);
  LOG("linebytes = %zu", stride);
  LOG("pagesize = %u", lpJob->pagesize);
  LOG("TwinColorDiff = %d", diff);
  LOG("SCALE1200 = %d", lpJob->SCALE1200);
  const size_t plane = height * stride;
  const size_t p = PixelBytes(lpJob);
  if (p < 3 || plane > lpJob->lpbufSize || plane * 2 > kMaxPageBytes) return FALSE;
  BYTE* buf = PageMalloc(page_step::kRedSeparation, plane * 2);
  if (!buf) return FALSE;
  // Both planes start white, because each pixel below is written to one plane and must stay blank
  // in the other.
  memset(buf, 255, plane * 2);
  const bool keepColour =
      (lpJob->DriverFeature & DF_HALFTONE_RED) || lpJob->inheader.cupsInteger[10] != 0;
  const size_t pixels = stride / p;
  for (size_t y = 0; y < height; ++y) {
    const BYTE* s = lpJob->lpbuf + y * stride;
    BYTE* black = buf + y * stride;
    BYTE* red = buf + plane + y * stride;
    for (size_t x = 0; x < pixels; ++x) {
      const BYTE* px = s + x * p;
      const int r = px[0], g = px[1], b = px[2];
      const int gb = g > b ? g : b;
      // With diff 60, (255, 194, 0) is red because 195 > 194, while (255, 200, 0) goes to the
      // black plane.
      if (r > 150 && r - diff > gb) {
        if (keepColour) memcpy(red + x * p, px, 3);
        else memset(red + x * p, 0, 3);
      } else {
        memcpy(black + x * p, px, p);
      }
    }
  }
  SetPageBuffer(lpJob, buf, plane * 2);
  // The red rows follow the black ones at the same stride, so only the height doubles.
  lpJob->page_height = static_cast<DWORD>(height * 2);
  LOG("Out, using %f sec, rc = %d", clock.Seconds(), 1);
  return TRUE;
}

BOOL ImageToGray(JobInfo* lpJob) {
  Stopwatch clock;
  const size_t p = PixelBytes(lpJob);
  const size_t width = lpJob->page_width, height = lpJob->page_height;
  const size_t sStride = lpJob->linebyte;
  const size_t tStride = GetBMPBytesPerLine(8, static_cast<int>(width));
  LOG("In");
  LOG("s_bytesperline %zu", sStride);
  LOG("t_bytesperline %zu", tStride);
  LOG("linebyteLeft %u", lpJob->linebyteLeft);
  LOG("SCALE1200 = %d", lpJob->SCALE1200);
  LOG("ColorBits %u", lpJob->inheader.cupsBitsPerPixel);
  if (p != 3 && p != 4) return FALSE;
  if (sStride < width * p || sStride * height > lpJob->lpbufSize) return FALSE;
  BYTE* gray = PageMalloc(page_step::kGray, tStride * height);
  if (!gray) return FALSE;
  const size_t left = lpJob->linebyteLeft < width ? lpJob->linebyteLeft : width;
  const size_t colour = width - left;
  for (size_t y = 0; y < height; ++y) {
    const BYTE* s = lpJob->lpbuf + y * sStride;
    BYTE* d = gray + y * tStride;
    // The weights add up to 100, so white stays white: 25501 / 100 gives 255.
    for (size_t x = 0; x < colour; ++x, s += p)
      d[x] = static_cast<BYTE>((qv_rRate * s[0] + qv_gRate * s[1] + qv_bRate * s[2] + 1) / qv_rgbTotal);
    // Whitens the linebyteLeft columns on the right together with the row padding.
    memset(d + colour, 255, tStride - colour);
  }
  SetPageBuffer(lpJob, gray, tStride * height);
  lpJob->linebyte = static_cast<DWORD>(tStride);
  lpJob->pagesize = static_cast<DWORD>(tStride * height);
  LOG("Out, using %f sec, rc = %d", clock.Seconds(), 1);
  return TRUE;
}

void DoNegative(JobInfo* lpJob, int InvertHalfImage) {
  Stopwatch clock;
  size_t len = static_cast<size_t>(lpJob->linebyte) * lpJob->page_height;
  if (InvertHalfImage) len /= 2;
  if (len > lpJob->lpbufSize) len = lpJob->lpbufSize;
  LOG("In, len = %zu", len);
  if (lpJob->lpbuf) InvertBytes(lpJob->lpbuf, len);
  LOG("Out, using %f sec, rc = %d", clock.Seconds(), 1);
}

void ReverseBuf(BYTE* lpbuf, long len) {
  LOG("In, len = %ld", len);
  if (lpbuf && len > 0) InvertBytes(lpbuf, static_cast<size_t>(len));
  LOG("Out");
}
