// Camera crop edge trimming: lines along the sides of a deskewed crop that hold
// no paper-coloured pixel (background, the rotation's empty corners) are cut off.
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "geometry/CDFCCamera.h"
#include "toolkit/HistogramShape.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/PMBinaryMorph.h"
#include "toolkit/PMScaling.h"

namespace {

// Owns one block and frees it on each way out of a scope, so the early error returns need no
// clean-up. Don't copy it: both copies would free the same block.
struct EdgeBytes {
  uint8_t *p = nullptr;  // the block, or NULL
  ~EdgeBytes() { toolkit::freeBytes(p); }
};

// Returns nothing, so callers join it to the error code with a comma. The line number comes from
// the caller, because __LINE__ in here would name this helper.
void logLowMemory(const char *what, int line) {
  MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Low memory!-Allocate(%s) fail!)\n[%s:%d]  \n",
       "CDFCFillEdge", what, PM_SOURCE_FILE, line);
}

// The first value of 1..254 to reach the highest count of the box.
int rawMode(const int32_t *hist, int32_t *highest) {
  int mode = 1;
  *highest = hist[1];
  // The strict test keeps the lower level on a tie: equal counts at 90 and 200 give 90. If only
  // levels 0 and 255 occur, the mode stays 1 with a highest count of 0.
  for (int v = 2; v <= 254; ++v)
    if (hist[v] > *highest) *highest = hist[v], mode = v;
  return mode;
}

// Scan of one side. line(i) tells whether line i is blank; lines run from
// edge towards limit in steps of dir. Second pass: a non-blank line that ends
// a run begun at the edge is a bound too.
template <class Blank>
int32_t scanSide(int32_t edge, int32_t limit, int dir, int32_t bound, bool second, Blank blank) {
  int32_t run = 0;
  for (int32_t i = edge;; i += dir) {
    if (blank(i)) {
      if (++run >= 6) bound = i;
    } else {
      if (second && run > 0 && std::abs(i - edge) == run) bound = i;
      run = 0;
    }
    // Tested after the line itself, so limit is scanned too. The loop has no other end: dir must
    // lead from edge to limit.
    if (i == limit) break;
  }
  return bound;
}

}  // namespace

// Finds the rectangle on a reduced copy: the centre gives the paper colour, a mask marks pixels
// near it, and two scans from each side look for blank lines. The result is in full-size pixels,
// and the four outputs are written only when 0 is returned.
long CDFCFillEdgeBounds(const uint8_t *image, int32_t width, int32_t height, uint16_t resolution, NIDATA *ni,
                        int32_t *left, int32_t *top, int32_t *rectWidth, int32_t *rectHeight) {
  const int bits = ni->InImage.BitsPerPixel;
  MDBG_IMG(0, image, width, height, width * (bits == 24 ? 3 : 1), bits == 24 ? 4 : 2, resolution, resolution,
           "CropDeskewForCamera_CDFCFillEdge_in.tif");
  if (bits != 8 && bits != 24) {
    MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Input mode is not support!)\n[%s:%d]  \n",
         "CDFCFillEdge", PM_SOURCE_FILE, __LINE__);
    return ERR_NOTSUPPORT;
  }
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  const int32_t ratio = CDFCScaleRatio(width, height, 300);
  const int32_t w = width / ratio, h = height / ratio;
  MDBG(0x80000003, "", "", "[%s:%d] ScaleRatio=%d \n i50dpiW=%d\n i50dpiH=%d\n", PM_SOURCE_FILE, __LINE__, ratio, w,
       h);
  // The box from three to five eighths serves twice, as the paper sample and as the innermost line
  // each scan may reach. With w = 300 it spans columns 111 to 184.
  const int32_t bx0 = (w / 8) * 3, bx1 = (w / 8) * 5, by0 = (h / 8) * 3, by1 = (h / 8) * 5;
  EdgeBytes mask, work;
  mask.p = toolkit::allocArray<uint8_t>(uint64_t(w) * h, PM_ALLOC_ZERO);
  if (!mask.p) return logLowMemory("ucp50dpiGrayImg", __LINE__), ERR_LOWMEMORY;
  const int channels = bits == 24 ? 3 : 1;
  PMScalePlane page{}, at50{};
  page.width = width;
  page.height = height;
  page.stride = width * channels;
  page.mode = channels == 3 ? 4 : 2;
  at50.width = w;
  at50.height = h;
  at50.stride = w * channels;
  at50.mode = channels == 3 ? 4 : 2;
  const int32_t scaled = PMScaling(image, &page, &work.p, &at50, bits, PM_SCALE_BILINEAR);
  // Only the scaler's low-memory code is translated; its other codes reach the caller unchanged.
  if (scaled != 0) {
    MDBG(0x80000001, "", "", "[%s:%d] %s out(PMScaling fail! Error:%d): \n", PM_SOURCE_FILE, __LINE__,
         "CDFCFillEdge", scaled);
    return scaled == SS_LOWMEMORY ? ERR_LOWMEMORY : scaled;
  }
  MDBG_IMG(0, work.p, w, h, w * channels, channels == 3 ? 4 : 2, resolution, resolution,
           channels == 3 ? "CropDeskewCamera_50dpi_Scaling_Raw_2.tif" : "CropDeskewCamera_50dpi_Raw_2.tif");
  int ref[3] = {255, 255, 255};
  for (int c = 0; c < channels; ++c) {
    int32_t hist[256] = {};
    for (int32_t y = by0; y < by1; ++y)
      for (int32_t x = bx0; x < bx1; ++x) ++hist[work.p[(int64_t(y) * w + x) * channels + c]];
    int32_t highest = 0;
    // Must run before the smoothing, which changes hist in place: both the fallback level and the
    // peak limits below rest on raw counts.
    const int mode = rawMode(hist, &highest);
    SmoothHistogram5Tap(hist);
    int found = -1;
    // Searching downwards takes the brightest peak that qualifies, not the tallest. Stopping at
    // 250 and 5 keeps the neighbours two levels away inside the table.
    for (int v = 250; v >= 5 && found < 0; --v) {
      const int32_t n = hist[v];
      // Gray asks for more than half of the raw highest count, colour for more than a fifth: with
      // 1000 that is 501 against 201. Colour also accepts flat tops.
      const bool peak = channels == 1
                            ? n >= hist[v + 1] && n > hist[v + 2] && n >= hist[v - 1] && n > hist[v - 2] &&
                                  n > highest / 2
                            : n >= hist[v + 1] && n >= hist[v + 2] && n >= hist[v - 1] && n >= hist[v - 2] &&
                                  n > highest / 5;
      if (peak) found = v;
    }
    ref[c] = found >= 0 ? found : mode;
    // White paper: a peak lower than the smoothed count at 255.
    const int32_t height255 = found >= 0 ? hist[found] : highest;
    if (channels == 3 && height255 < hist[255]) ref[c] = 255;
  }
  for (int64_t i = 0; i < int64_t(w) * h; ++i) {
    bool paper = true;
    // All channels must lie within 60 of their reference, inclusive. A reference of 200 accepts
    // 140 to 255, and one channel further off makes the pixel background.
    for (int c = 0; c < channels; ++c) paper = paper && std::abs(work.p[i * channels + c] - ref[c]) <= 60;
    mask.p[i] = paper ? 255 : 0;
  }
  MDBG_IMG(0, mask.p, w, h, w, 2, resolution, resolution, "CropDeskewCamera_ucp50dpiGrayImg_Filter.tif");
  {
    EdgeBytes opened;
    opened.p = toolkit::allocArray<uint8_t>(uint64_t(w) * h, PM_ALLOC_ZERO);
    if (!opened.p) return logLowMemory("ucpErosionImage", __LINE__), ERR_LOWMEMORY;
    // Erosion followed by dilation removes paper specks too small for the 3x3 window. Otherwise
    // one stray pixel would make a background line count as non-blank.
    BinaryErode3x3(mask.p, w, h, opened.p, w, h, 255);
    BinaryDilate3x3(opened.p, w, h, mask.p, w, h, 255);
  }
  MDBG_IMG(0, mask.p, w, h, w, 2, resolution, resolution, "CropDeskewForCamera_ucp50dpiGrayImg_Filter_2.tif");
  const uint8_t *m = mask.p;
  auto colBlank = [&](int32_t x, int32_t r0, int32_t r1) {
    for (int32_t y = r0; y <= r1; ++y)
      if (m[int64_t(y) * w + x]) return false;
    return true;
  };
  auto rowBlank = [&](int32_t y, int32_t c0, int32_t c1) {
    for (int32_t x = c0; x <= c1; ++x)
      if (m[int64_t(y) * w + x]) return false;
    return true;
  };
  // First pass over whole lines.
  int32_t l1 = scanSide(0, bx0, 1, 0, false, [&](int32_t x) { return colBlank(x, 0, h - 1); });
  int32_t r1 = scanSide(w - 1, bx1, -1, w - 1, false, [&](int32_t x) { return colBlank(x, 0, h - 1); });
  int32_t t1 = scanSide(0, by0, 1, 0, false, [&](int32_t y) { return rowBlank(y, 0, w - 1); });
  int32_t b1 = scanSide(h - 1, by1, -1, h - 1, false, [&](int32_t y) { return rowBlank(y, 0, w - 1); });
  // Second pass inside the first pass' bounds.
  const int32_t l2 = scanSide(0, bx0, 1, 0, true, [&](int32_t x) { return colBlank(x, t1, b1); });
  // A column blank over the full height is also blank over t1..b1, so this pass never gives back
  // what the first one cut. Leaving out the trimmed rows lets more columns count as blank.
  const int32_t r2 = scanSide(w - 1, bx1, -1, r1, true, [&](int32_t x) { return colBlank(x, t1, b1); });
  const int32_t t2 = scanSide(0, by0, 1, 0, true, [&](int32_t y) { return rowBlank(y, l1, r1); });
  const int32_t b2 = scanSide(h - 1, by1, -1, b1, true, [&](int32_t y) { return rowBlank(y, l1, r1); });
  // When all four scans ran through to the centre box, no edge was really found, so the whole page
  // is kept. One side stopping earlier is enough for a trim.
  if (l2 == bx0 && r2 == bx1 && t2 == by0 && b2 == by1) {
    *left = 0, *top = 0, *rectWidth = width, *rectHeight = height;
    return 0;
  }
  const int32_t L = ratio * l2, T = ratio * t2;
  // The last reduced line maps to the last full line, which keeps the remainder lost in width /
  // ratio. For width 2405 and ratio 8, r2 = 299 gives 2404, while r2 = 290 gives 2320.
  const int32_t R = r2 == w - 1 ? width - 1 : ratio * r2, B = b2 == h - 1 ? height - 1 : ratio * b2;
  *left = L, *top = T, *rectWidth = R - L + 1, *rectHeight = B - T + 1;
  return 0;
}

// Trims the page into *out. A null *out gets a new block, which then belongs to the caller;
// otherwise the caller's block is filled and must be large enough. One the size of the input page
// is, since the rectangle lies inside it.
long CDFCFillEdge(const uint8_t *image, int32_t width, int32_t height, uint16_t resolution, uint8_t **out,
                  int32_t *outWidth, int32_t *outHeight, NIDATA *ni) {
  int32_t left = 0, top = 0, rw = 0, rh = 0;
  const long r = CDFCFillEdgeBounds(image, width, height, resolution, ni, &left, &top, &rw, &rh);
  if (r != 0) return r;
  *outWidth = rw, *outHeight = rh;
  const int channels = ni->InImage.BitsPerPixel == 24 ? 3 : 1;
  if (!*out) *out = toolkit::allocArray<uint8_t>(uint64_t(rw) * rh * channels, 0);
  if (!*out) {
    MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Low memory!)\n[%s:%d]  \n", "CDFCFillEdge",
         PM_SOURCE_FILE, __LINE__);
    return ERR_LOWMEMORY;
  }
  const int64_t rowBytes = int64_t(rw) * channels;
  // Source rows are taken as packed, width * channels bytes each with no padding, and the result
  // is packed in the same way.
  for (int32_t y = 0; y < rh; ++y)
    std::memcpy(*out + y * rowBytes, image + (int64_t(top + y) * width + left) * channels, size_t(rowBytes));
  MDBG_IMG(0, *out, rw, rh, int(rowBytes), channels == 3 ? 4 : 2, resolution, resolution,
           "CropDeskewForCamera_ucppDesImg_Crop.tif");
  return 0;
}
