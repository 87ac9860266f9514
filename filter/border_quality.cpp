/*
 * Finds edges on a copy of the gray page and clears the matching pixels of the halftoned page, so
 * both come from the same gray input. The copy is filtered, then cut to one bit a pixel by a
 * threshold, while the page itself goes through the halftone. The gray copy has to be taken first,
 * because the halftone replaces the page in the job's buffer. The two bit images meet in a
 * byte-wise merge at the end, and a failed or cancelled step returns before it.
 */
#include "border_quality.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "filter_log.h"
#include "halftone.h"
#include "job_state.h"
#include "page_memory.h"
#include "platform.h"
#include "stopwatch.h"

namespace {

// Each kernel sums to 0, so flat areas give no response. A black column on white gives 5 * 255 =
// 1275 on the line with the first kernel, and the same on the white pixels beside it with the
// second.
constexpr int kBorderKernel[9] = {2, 1, 2, 1, -12, 1, 2, 1, 2};
constexpr int kTextEnhanceKernel[9] = {-2, -1, -2, -1, 12, -1, -2, -1, -2};

inline BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

WORD ApplyFilter3x3(JobInfo* lpJob, BYTE* lpbuf, WORD bits, const int* filterArray,
                    short filterArrayWidth) {
  Stopwatch clock;
  if (!lpJob || !lpbuf || !filterArray || bits != 8 || filterArrayWidth != 3) {
    LOG("unsupported filter: bits %d, width %d", bits, filterArrayWidth);
    return 0;
  }
  const size_t width = lpJob->page_width;
  const size_t height = lpJob->page_height;
  if (width == 0 || height == 0) return 0;

  int divisor = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      LOG("Matrix[%d][%d] = %d", i, j, filterArray[i * 3 + j]);
      divisor += filterArray[i * 3 + j];
    }
  LOG("MatrixCount = %d", divisor);
  // A zero sum, as both kernels above have, would divide by zero.
  if (divisor < 1) divisor = 1;

  // Image rows with one replicated row above and below.
  LOG("Allocate s_imgbuf");
  // The neighbours must be read unfiltered while lpbuf is overwritten, so the work copy holds
  // image row y at row y + 1.
  const size_t bufsize = width * (height + 2);
  LOG("bufsize = %zu", bufsize);
  MallocBytes work(PageMalloc(page_step::kBorderFilter, bufsize));
  if (!work) return 0;
  BYTE* rows = work.get();
  memcpy(rows + width, lpbuf, width * height);
  LOG("First Block");
  memcpy(rows, lpbuf, width);
  LOG("Last Block");
  memcpy(rows + width * (height + 1), lpbuf + width * (height - 1), width);

  const int* k = filterArray;
  for (size_t y = 0; y < height; ++y) {
    if (gCancelJob) {
      LOG("Cancel job");
      LOG("Out, using = %f", clock.Seconds());
      return 0;
    }
    const BYTE* up = rows + y * width;
    const BYTE* mid = up + width;
    const BYTE* down = mid + width;
    BYTE* out = lpbuf + y * width;
    for (size_t x = 0; x < width; ++x) {
      // Edge columns repeat themselves: x = 0 reads column 0 as its left neighbour.
      const size_t l = x > 0 ? x - 1 : x;
      const size_t r = x + 1 < width ? x + 1 : x;
      const int sum = k[0] * up[l] + k[1] * up[x] + k[2] * up[r] + k[3] * mid[l] + k[4] * mid[x] +
                      k[5] * mid[r] + k[6] * down[l] + k[7] * down[x] + k[8] * down[r];
      // Negative responses become 0, so each kernel marks just one side of an edge.
      out[x] = Clamp(sum / divisor);
    }
  }
  LOG("Final Copy Memory");
  LOG("Out, using = %f", clock.Seconds());
  return 1;
}

BOOL DoBorderQuality(JobInfo* lpJob) {
  Stopwatch clock;
  LOG("In, imgWidth = %u, imgHeight = %u", lpJob->page_width, lpJob->page_height);
  LOG("SCALE1200 = %d", lpJob->SCALE1200);
  const size_t width = lpJob->page_width, height = lpJob->page_height;
  const size_t pixels = width * height;
  if (!lpJob->lpbuf || pixels == 0 || pixels > lpJob->lpbufSize) {
    LOG("Argument Incorrect");
    return FALSE;
  }
  MallocBytes mask(PageMalloc(page_step::kBorderFilter, pixels));
  if (!mask) return FALSE;

  // Another mode selects no kernel: the page is only halftoned.
  const unsigned mode = lpJob->inheader.cupsInteger[10];
  const int* kernel = nullptr;
  if (mode == kQualityBorder) {
    LOG("Apply border Filter");
    kernel = kBorderKernel;
  } else if (mode == kQualityTextEnhance) {
    LOG("Apply text enhance Filter");
    kernel = kTextEnhanceKernel;
  }
  if (kernel) {
    LOG("Copy Image Data");
    memcpy(mask.get(), lpJob->lpbuf, pixels);
    if (!ApplyFilter3x3(lpJob, mask.get(), 8, kernel, 3)) return FALSE;
    LOG("Convert to Lineart");
    // The mask is packed in place, from one byte to one bit a pixel.
    if (!GrayToLineart(lpJob, mask.get(), kBorderThreshold)) return FALSE;
  }

  if (!ApplyHalftone(lpJob)) return FALSE;

  // The mask rows are width / 8 bytes; the halftone's rows are as wide or
  // wider (pages are a multiple of 32 pixels wide here, so both are equal).
  const size_t maskBytes = width / 8;
  // Read after the halftone, which changes linebyte to the 1-bit row size.
  const size_t lineBytes = lpJob->linebyte;
  if (kernel) {
    LOG("Merge Halftone and Filter");
    LOG("BWlinebytes = %zu", maskBytes);
    LOG("lpJob->page_height = %zu", height);
    LOG("bufsize = %zu", maskBytes * height);
    for (size_t y = 0; y < height; ++y) {
      BYTE* page = lpJob->lpbuf + y * lineBytes;
      const BYTE* m = mask.get() + y * maskBytes;
      // Set page bits are white, so a set mask bit prints black: for column 10 the mask byte 0x20
      // turns 0xFF into 0xDF.
      for (size_t i = 0; i < maskBytes && i < lineBytes; ++i) page[i] &= static_cast<BYTE>(~m[i]);
    }
  }
  lpJob->pagesize = static_cast<DWORD>(lineBytes * height);
  LOG("Out, using %f sec, rc = %d", clock.Seconds(), 1);
  return TRUE;
}
