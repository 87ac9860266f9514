// Camera-document crop entries: orientation from the text, a reduced gray work
// copy, a document mask, the skew search, then one rotation of the full page.
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "geometry/CDFCCamera.h"
#include "orientation/AOModule.h"
#include "toolkit/HistogramShape.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/PMScaling.h"

namespace {

// Scope owner of one block, as needed by the many early returns below. Pass it by pointer or
// reference, since a copy would free the block a second time.
struct AreaBytes {
  uint8_t *p = nullptr;  // the block, or NULL
  ~AreaBytes() { toolkit::freeBytes(p); }
  // Hands the block over and forgets it, so the destructor no longer frees it. The receiver must
  // free it or pass it on.
  uint8_t *release() {
    uint8_t *q = p;
    p = nullptr;
    return q;
  }
};

const char *entryName(int generation) {
  return generation == 1 ? "CropDeskewForCameraFindArea" : "CropDeskewForCameraFindArea2";
}

// Returns the code as well as logging it, so callers can leave in one statement. A null what gives
// the message without a buffer name, which the size limits in CDFCFindArea use too.
long areaLowMemory(int generation, const char *what, int line) {
  if (what)
    MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Low memory!-Allocate(%s) fail!)\n[%s:%d]  \n",
         entryName(generation), what, PM_SOURCE_FILE, line);
  else
    MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Low memory!)\n[%s:%d]  \n", entryName(generation),
         PM_SOURCE_FILE, line);
  return ERR_LOWMEMORY;
}

// Moves *since forward to now, so repeated calls on one variable time consecutive stages. The
// total therefore needs its own start value.
uint64_t elapsed(uint64_t *since) {
  uint64_t now = 0;
  MGetTickCount(&now);
  const uint64_t d = now - *since;
  *since = now;
  return d;
}

// Gray work copy of the page, reduced by ratio.
long workGray(int generation, const uint8_t *src, int32_t width, int32_t height, uint16_t res, int32_t ratio,
              NIDATA *ni, AreaBytes *gray) {
  const int32_t w = width / ratio, h = height / ratio;
  gray->p = toolkit::allocArray<uint8_t>(uint64_t(w) * h, PM_ALLOC_ZERO);
  if (!gray->p) return areaLowMemory(generation, "ucp50dpiGrayImg", __LINE__);
  int32_t scaled = 0;
  if (ni->InImage.BitsPerPixel == 8) {
    PMScalePlane page{}, reduced{};
    page.width = width;
    page.height = height;
    page.stride = width;
    page.mode = NI_MODE_GRAY;
    reduced.width = w;
    reduced.height = h;
    reduced.stride = w;
    reduced.mode = NI_MODE_GRAY;
    scaled = PMScaling(src, &page, &gray->p, &reduced, 8, PM_SCALE_BILINEAR);
  } else {
    // Colour is reduced first and turned to gray afterwards, so the conversion handles only w * h
    // pixels. This block is freed at the end of the branch.
    AreaBytes colour;
    colour.p = toolkit::allocArray<uint8_t>(uint64_t(w) * h * 3, PM_ALLOC_ZERO);
    if (!colour.p) return areaLowMemory(generation, "ucp50dpiColorImg", __LINE__);
    PMScalePlane page{}, reduced{};
    page.width = width;
    page.height = height;
    page.stride = width * 3;
    page.mode = NI_MODE_RGB;
    reduced.width = w;
    reduced.height = h;
    reduced.stride = w * 3;
    reduced.mode = NI_MODE_RGB;
    scaled = PMScaling(src, &page, &colour.p, &reduced, 24, PM_SCALE_BILINEAR);
    if (scaled == 0) {
      MDBG_IMG(0, colour.p, w, h, w * 3, 4, res, res, "CropDeskewCamera_50dpi_Scaling_Raw.tif");
      // CDFCColor2Gray takes its pixel count from ni, not from a parameter. The reduced size is
      // put in for the call and the page's size restored after it; with the full size it would run
      // past both reduced buffers.
      const uint32_t pixel = ni->InImage.Pixel, line = ni->InImage.Line;
      ni->InImage.Pixel = uint32_t(w), ni->InImage.Line = uint32_t(h);
      // With weights 1, 0, 0 the gray value is the first byte of each pixel, unless the colour
      // filter in ni selects another one.
      CDFCColor2Gray(gray->p, colour.p, 1, 0, 0, ni);
      ni->InImage.Pixel = pixel, ni->InImage.Line = line;
    }
  }
  if (scaled != 0) {
    MDBG(0x80000001, "", "", "[%s:%d] %s out(PMScaling fail! Error:%d): \n", PM_SOURCE_FILE, __LINE__,
         entryName(generation), scaled);
    return scaled == SS_LOWMEMORY ? ERR_LOWMEMORY : scaled;
  }
  MDBG_IMG(0, gray->p, w, h, w, 2, res, res, "CropDeskewCamera_50dpi_Raw.tif");
  return 0;
}

// First generation's mask: the side of a threshold that the page centre's most frequent level lies on.
void centreMask(uint8_t *img, int32_t w, int32_t h) {
  int32_t hist[256] = {};
  for (int32_t y = (h / 8) * 3; y < (h / 8) * 5; ++y)
    for (int32_t x = (w / 8) * 3; x < (w / 8) * 5; ++x) ++hist[img[int64_t(y) * w + x]];
  int g = 0;
  int32_t best = 0;
  // The first level of the scan order to reach the highest count.
  for (int32_t y = (h / 8) * 3; y < (h / 8) * 5; ++y)
    for (int32_t x = (w / 8) * 3; x < (w / 8) * 5; ++x) {
      const int v = img[int64_t(y) * w + x];
      if (hist[v] > best) best = hist[v], g = v;
    }
  // The level is moved 20 towards the middle, then the threshold is set halfway between that and
  // 128, but never under 128. A level of 200 gives 180 and a threshold of 154; a level of 60 gives
  // 80 and a threshold of 128.
  const int hv = g >= 128 ? g - 20 : g + 20;
  const int th = hv <= 128 ? 128 : (hv + 128) / 2;
  MDBG(0x80000004, "", "", "[%s:%d] TH=%d \n", PM_SOURCE_FILE, __LINE__, th);
  // Bright paper keeps what lies above the threshold, dark paper what lies at or below it. A
  // centre level of exactly 128 takes the dark branch, where <= still includes it.
  for (int64_t i = 0; i < int64_t(w) * h; ++i)
    img[i] = g > 128 ? (img[i] > th ? 255 : 0) : (img[i] <= th ? 255 : 0);
}

// Rows (or columns) of a profile: the document's extent around the band's densest line.
void extent(const int32_t *v, int32_t n, int32_t *lo, int32_t *hi) {
  // Starting best at -1 lets even an all-zero profile yield a pivot. Only a profile of one or two
  // lines leaves the search range empty and falls back to n / 2.
  int32_t pivot = -1, best = -1;
  for (int32_t i = n / 4 + 1; i < 3 * n / 4; ++i)
    if (v[i] > best) best = v[i], pivot = i;
  if (pivot < 0) pivot = n / 2;
  // A densest line whose neighbours both count under 10 is an isolated streak, not the document,
  // so the search starts from the middle instead.
  const bool thinBefore = pivot - 1 < 0 || v[pivot - 1] < 10, thinAfter = pivot + 1 >= n || v[pivot + 1] < 10;
  if (thinBefore && thinAfter) pivot = n / 2;
  *hi = n - 1;
  // The document ends at the first five lines in a row that each count under 10. The bound is set
  // six lines beyond the gap's start as a margin: with n = 400 a gap from 350 gives 356, and one
  // from 392 on gives 399.
  for (int32_t r = pivot; r < n - 4; ++r) {
    bool gap = true;
    for (int k = 0; k <= 4 && gap; ++k) gap = v[r + k] < 10;
    if (gap) {
      *hi = (r >= n - 8 || r == 0) ? n - 1 : r + 6;
      break;
    }
  }
  *lo = 0;
  for (int32_t r = pivot; r >= 4; --r) {
    bool gap = true;
    for (int k = 0; k <= 4 && gap; ++k) gap = v[r - k] < 10;
    if (gap) {
      *lo = r < 7 ? 0 : r - 6;
      break;
    }
  }
}

}  // namespace

// Runs the whole crop for both generations: orientation, reduced gray copy, mask, skew search, one
// rotation of the full page and, for the second generation, an edge trim. *out and the two sizes
// change only on success, but ni may already be altered when an error is returned.
long CDFCFindArea(int generation, const CDFCImage &src, uint16_t resolution, uint8_t **out, int32_t *outWidth,
                  int32_t *outHeight, NIDATA *ni, CDFCOrientationFn orient, CDFCCropGeometry *geom) {
  const char *name = entryName(generation);
  uint64_t total = 0, stage = 0;
  MGetTickCount(&total);
  stage = total;
  MDBG(0x80000002, "", "", "[%s:%d] %s in: \n", PM_SOURCE_FILE, __LINE__, name);
  if (!src.pixels || !out || !outWidth || !outHeight || !ni || !orient || src.width <= 0 || src.height <= 0) {
    MDBG(0x80000001, "", "", "[%s:%d] %s out(W or H value Error!): \n", PM_SOURCE_FILE, __LINE__, name);
    return ERR_BADVALUE;
  }
  const int bits = ni->InImage.BitsPerPixel, scanMode = ni->InImage.ScanMode & NI_MODE_MASK;
  // The rotation reads the page by its colour mode and the buffers follow the bits: they must agree.
  if ((bits != 8 && bits != 24) || (bits == 24) != (scanMode == NI_MODE_RGB)) {
    MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Input mode is not support!)\n[%s:%d]  \n", name,
         PM_SOURCE_FILE, __LINE__);
    return ERR_NOTSUPPORT;
  }
  // Keeps three bytes per pixel within a 32-bit int, so at most 715827882 pixels pass. Larger
  // pages are reported as low memory before anything is allocated.
  if (int64_t(src.width) * src.height > INT32_MAX / 3) return areaLowMemory(generation, nullptr, __LINE__);
  MDBG(0x80000003, "", "", "[%s:%d] iH=%d iW=%d usR=%d \n", PM_SOURCE_FILE, __LINE__, src.height, src.width,
       resolution);
  double aoDegree = 0;
  const AOPRequest request{.page = {.image = src.pixels,
                                    .width = src.width,
                                    .height = src.height,
                                    .bytesPerLine = src.width / 8,
                                    .colourCode = scanMode == NI_MODE_RGB ? 4 : 2},
                           .xRes = resolution,
                           .mode = 1,
                           .areas = {.incl = {0, 0, src.width - 1, src.height - 1}, .excl = {0, 0, 0, 0}}};
  // The detector is a parameter, so a caller can supply its own; the two public entries pass
  // AOP_Main. Any non-zero result ends the crop and is returned unchanged.
  const int32_t ao = orient(&request, &aoDegree);
  if (ao != 0) {
    MDBG(0x80000001, "", "", "[%s:%d] %s out(AOP_Main fail! Error:%d): \n", PM_SOURCE_FILE, __LINE__, name, ao);
    return ao;
  }
  // The second generation reads exactly -1 as upright. The first keeps the value, and it goes into
  // the search and the final angle.
  if (generation == 2 && aoDegree == -1) aoDegree = 0;
  MDBG(0x80000001, "", "", "[%s:%d] Time[AOP_Main]= %ld ms \n", PM_SOURCE_FILE, __LINE__, long(elapsed(&stage)));

  // The larger divisor gives the second generation a finer work copy. A page of 2400 by 3300 is
  // reduced by 8 to 300 by 412 in the first and by 4 to 600 by 825 in the second.
  const int32_t ratio = CDFCScaleRatio(src.width, src.height, generation == 1 ? 300 : 600);
  const int32_t w = src.width / ratio, h = src.height / ratio;
  MDBG(0x80000003, "", "", "[%s:%d] ScaleRatio=%d \n i50dpiW=%d\n i50dpiH=%d\n", PM_SOURCE_FILE, __LINE__, ratio, w,
       h);
  AreaBytes gray;
  long r = workGray(generation, src.pixels, src.width, src.height, resolution, ratio, ni, &gray);
  if (r != 0) return r;

  CDFCSearchResult found;
  // Cleared up front so that a field the search leaves alone reads as 0 in the size and shift sums
  // below.
  std::memset(&found, 0, sizeof found);
  if (generation == 1) {
    // The mask replaces the gray levels in the same block, so they are gone after this call.
    centreMask(gray.p, w, h);
    MDBG_IMG(0, gray.p, w, h, w, 2, resolution, resolution, "CropDeskewCamera_50dpi_BW.tif");
    MDBG(0x80000001, "", "", "[%s:%d] Time[Preprocess]= %ld ms \n", PM_SOURCE_FILE, __LINE__,
         long(elapsed(&stage)));
    r = CDFCSearchFirst(gray.p, w, h, aoDegree, ni, &found);
  } else {
    AreaBytes full;
    full.p = toolkit::allocArray<uint8_t>(uint64_t(w) * h, 0);
    if (!full.p) return areaLowMemory(generation, nullptr, __LINE__);
    int32_t whole[256] = {};
    // A fixed threshold of 90 is enough to find the document's box. The histogram of the whole
    // picture is counted in the same pass, for the fallback level below.
    for (int64_t i = 0; i < int64_t(w) * h; ++i) full.p[i] = gray.p[i] >= 90 ? 255 : 0, ++whole[gray.p[i]];
    MDBG_IMG(0, full.p, w, h, w, 2, resolution, resolution, "CropDeskewCamera_ucp50dpiBWFULLImg.tif");
    SmoothHistogram5Tap(whole);
    SmoothHistogram5Tap(whole);
    // Fallback for the case where the box centre shows no peak. If the loop finds nothing either,
    // the level stays -20, which leads to the default threshold of 60.
    int candLevel = -20;
    int32_t candHeight = 0;
    for (int v = 250; v >= 5; --v) {
      bool ok = whole[v] > 200;
      // The brightest level with more than 200 pixels that stands strictly above three neighbours
      // on each side wins. Its level is stored 20 lower: a peak at 190 gives 170.
      for (int k = 1; k <= 3 && ok; ++k) ok = whole[v] > whole[v - k] && whole[v] > whole[v + k];
      if (ok) {
        candLevel = v - 20, candHeight = whole[v];
        break;
      }
    }
    // The document box on the full mask.
    AreaBytes prof;
    // One zeroed block holds both profiles, h row counts followed by w column counts. They are
    // only incremented, so they must start at 0.
    prof.p = toolkit::allocArray<uint8_t>((uint64_t(w) + h) * sizeof(int32_t), PM_ALLOC_ZERO);
    if (!prof.p) return areaLowMemory(generation, nullptr, __LINE__);
    int32_t *rows = reinterpret_cast<int32_t *>(prof.p), *cols = rows + h;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (full.p[int64_t(y) * w + x] == 255) ++rows[y], ++cols[x];
    int32_t top, bottom, left, right;
    extent(rows, h, &top, &bottom);
    extent(cols, w, &left, &right);
    // An extent this short is not taken for a document, and that axis goes back to the full
    // picture. Each axis is judged on its own.
    const bool wholeW = right < left || right - left < 100, wholeH = bottom - top < 100;
    if (wholeW) left = 0, right = w - 1;
    if (wholeH) top = 0, bottom = h - 1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (y < top || y > bottom || x < left || x > right) full.p[int64_t(y) * w + x] = 0;
    MDBG_IMG(0, full.p, w, h, w, 2, resolution, resolution, "CropDeskewCamera_ucp50dpiBWFULLImg_Filled.tif");
    // The paper's level from the box centre's histogram.
    const int32_t bw = right - left + 1, bh = bottom - top + 1;
    // Samples the middle of the box, from three to five eighths. With left = 40 and bw = 560, x
    // runs from 250 to 389.
    int32_t y0 = top + (bh / 8) * 3, y1 = top + (bh / 8) * 5, x0 = left + (bw / 8) * 3, x1 = left + (bw / 8) * 5;
    // With no believable extent on either axis, nearly the whole picture is sampled, leaving out a
    // margin of about ten lines.
    if (wholeW && wholeH) y0 = 10, y1 = h - 11, x0 = 10, x1 = w - 11;
    int32_t hist[256] = {}, highest = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) ++hist[gray.p[int64_t(y) * w + x]];
    for (int v = 0; v < 256; ++v) highest = hist[v] > highest ? hist[v] : highest;
    // Taken from the raw counts, so it must come before the two smoothing calls, which flatten the
    // peaks.
    const int32_t q = highest / 4;
    SmoothHistogram5Tap(hist);
    SmoothHistogram5Tap(hist);
    int P = -1;
    int32_t L = 0;
    for (int v = 255; v >= 5 && P < 0; --v) {
      bool ok = hist[v] > q;
      // From 251 up only the darker neighbours are compared, so paper piled up against the white
      // end still counts as a peak. Below that both sides are checked, and flat tops pass.
      for (int k = 1; k <= 3 && ok; ++k) ok = hist[v] >= hist[v - k] && (v >= 251 || hist[v] >= hist[v + k]);
      if (ok) P = v, L = hist[v];
    }
    if (P < 0) P = candLevel, L = candHeight;
    int T = 60;
    // The threshold depends on the paper level. A level of 200 gives 140. From 61 to 128 the code
    // walks down to a valley and goes 30 below it, so a valley at 70 gives 40; with no valley T is
    // -30 and each pixel passes. Levels up to 60 keep T at 60.
    if (P > 128) {
      T = P - 60;
    } else if (P > 60) {
      int F = 0;
      // A valley is three consecutive levels at a quarter of the peak's height or less, the first
      // of them strictly less, so a single dip doesn't end the walk.
      for (int j = P; j >= 5; --j)
        if (hist[j] < L / 4 && hist[j - 1] <= L / 4 && hist[j - 2] <= L / 4) {
          F = j;
          break;
        }
      T = F - 30;
    }
    AreaBytes box;
    box.p = toolkit::allocArray<uint8_t>(uint64_t(bw) * bh, 0);
    if (!box.p) return areaLowMemory(generation, nullptr, __LINE__);
    for (int32_t y = 0; y < bh; ++y)
      for (int32_t x = 0; x < bw; ++x)
        box.p[int64_t(y) * bw + x] = gray.p[int64_t(top + y) * w + left + x] > T ? 255 : 0;
    MDBG_IMG(0, box.p, bw, bh, bw, 2, resolution, resolution, "CropDeskewForCamera_ucp50dpiBWImg.tif");
    // The gray copy is no longer needed, so its memory goes back before the search and the
    // full-size rotation. release() clears the pointer, which stops the destructor from freeing it
    // again.
    toolkit::freeBytes(gray.release());
    MDBG(0x80000001, "", "", "[%s:%d] Time[Preprocess]= %ld ms \n", PM_SOURCE_FILE, __LINE__,
         long(elapsed(&stage)));
    // box holds only the cut-out, with its own origin, so left and top go along to place it in the
    // reduced page.
    r = CDFCSearchSecond(box.p, bw, bh, left, top, aoDegree, ni, &found);
  }
  if (r != 0) return r;
  MDBG(0x80000001, "", "", "[%s:%d] Time[Project]= %ld ms \n", PM_SOURCE_FILE, __LINE__, long(elapsed(&stage)));

  // The second generation counts both bounds as part of the area, the first leaves one out. With
  // ratio 4 and bounds 10 and 509 that is 2000 pixels against 1996.
  const int plus = generation == 1 ? 0 : 1;
  int64_t dw = int64_t(ratio) * (found.right - found.left + plus), dh = int64_t(ratio) * (found.bottom - found.top + plus);
  const int32_t shiftX = ratio * (found.left + found.offX), shiftY = ratio * (found.top + found.offY);
  // The reduction drops the remainder of width / ratio. A width of 2403 at ratio 4 comes back as
  // 2400, so an almost unturned result within 9 pixels of the page on both axes takes the page's
  // exact size.
  if (generation == 2 && std::fabs(found.offsetDeg) < 0.1 && std::llabs(dw - src.width) <= 9 &&
      std::llabs(dh - src.height) <= 9)
    dw = src.width, dh = src.height;
  MDBG(0x80000003, "", "",
       "[%s:%d] UpperBound=%d\n LowerBound=%d\n LeftBound=%d\n RightBound=%d\n *dwpDesW=%d\n *dwpDesH=%d\n "
       "shift_x=%d\n shift_y=%d\n",
       PM_SOURCE_FILE, __LINE__, found.top, found.bottom, found.left, found.right, int(dw), int(dh), shiftX, shiftY);
  const int channels = bits == 24 ? 3 : 1;
  // Rejects crossed or empty bounds as well as sizes whose byte count would overflow 32 bits. The
  // casts of dw and dh to int32_t below depend on it.
  if (dw <= 0 || dh <= 0 || dw * dh > INT32_MAX / 3) return areaLowMemory(generation, nullptr, __LINE__);
  // Adds orientation and skew, wraps the sum once into 0 to 360 and converts it to radians: 0 and
  // -1.5 give 358.5 degrees.
  const double rad = [&] {
    double a = aoDegree + found.offsetDeg;
    if (a < 0) a += 360;
    else if (a >= 360) a -= 360;
    return a * 0.017453292519943295;
  }();
  // The result is in the page's own mode: RGB from colour, gray from gray.
  ni->OutImage.OutMode = channels == 3 ? NI_MODE_RGB : ni->InImage.ScanMode;
  AreaBytes rotated;
  // The rotation skips target pixels that fall outside the page, so this fill is what shows in the
  // corners. The first generation makes them white; the second leaves them 0, which the edge trim
  // can tell from light paper.
  rotated.p = toolkit::allocArray<uint8_t>(uint64_t(dw) * dh * channels, generation == 1 ? 0 : PM_ALLOC_ZERO);
  if (!rotated.p) return areaLowMemory(generation, nullptr, __LINE__);
  if (generation == 1) std::memset(rotated.p, 255, size_t(dw * dh * channels));
  const CDFCRotation turn{
      .x0 = 0, .y0 = 0, .x1 = int32_t(dw), .y1 = int32_t(dh), .offX = shiftX, .offY = shiftY, .angle = rad};
  CDFCDeskewOnly(src, turn, rotated.p, channels == 3 ? 3 : 1, ni);
  MDBG(0x80000001, "", "", "[%s:%d] Time[Rotate]= %ld ms \n", PM_SOURCE_FILE, __LINE__, long(elapsed(&stage)));
  int32_t rw = int32_t(dw), rh = int32_t(dh), trimLeft = 0, trimTop = 0;
  AreaBytes result;
  if (generation == 1) {
    result.p = rotated.release();
  } else {
    // From here on ni->InImage describes the rotated picture, and it stays that way after the
    // return.
    ni->InImage.Pixel = uint32_t(dw), ni->InImage.Line = uint32_t(dh), ni->InImage.BytesPerLine = uint32_t(dw * channels);
    MDBG_IMG(0, rotated.p, rw, rh, rw * channels, channels == 3 ? 4 : 2, resolution, resolution,
             "CropDeskewForCamera_ucppDesImg_Crop.tif");
    int32_t tw = 0, th = 0;
    // Only the bounds are computed here; the rows are then copied into a block of exactly the
    // trimmed size. An error still leaves the caller's *out as it was.
    r = CDFCFillEdgeBounds(rotated.p, rw, rh, resolution, ni, &trimLeft, &trimTop, &tw, &th);
    if (r != 0) return r;
    result.p = toolkit::allocArray<uint8_t>(uint64_t(tw) * th * channels, 0);
    if (!result.p) return areaLowMemory(generation, nullptr, __LINE__);
    const int64_t rowBytes = int64_t(tw) * channels;
    for (int32_t y = 0; y < th; ++y)
      std::memcpy(result.p + y * rowBytes, rotated.p + (int64_t(trimTop + y) * rw + trimLeft) * channels,
                  size_t(rowBytes));
    rw = tw, rh = th;
  }
  MDBG_IMG(0, result.p, rw, rh, rw * channels, channels == 3 ? 4 : 2, resolution, resolution,
           "CropDeskewForCamera_ucppDesImg.tif");
  // A block of the caller's own (stack, its heap) is not ours to release.
  if (*out && PMIsLibraryBlock(*out)) FreeMemory(*out);
  *out = result.release();
  *outWidth = rw, *outHeight = rh;
  // Replaces the reduced size that CDFCColor2Gray stored here during the gray conversion.
  ni->OutImage.ImageWidth = uint32_t(rw), ni->OutImage.ImageHeight = uint32_t(rh);
  // Optional output for mapping a result pixel back to the page: add the trim, add the shift, then
  // turn by the sum of the two angles.
  if (geom) {
    geom->orientationDeg = aoDegree, geom->skewDeg = found.offsetDeg, geom->scaleRatio = ratio;
    geom->shiftX = shiftX, geom->shiftY = shiftY, geom->trimLeft = trimLeft, geom->trimTop = trimTop;
    geom->width = rw, geom->height = rh;
  }
  MDBG(0x80000001, "", "", "[%s:%d] Time[Total]= %ld ms \n", PM_SOURCE_FILE, __LINE__, long(elapsed(&total)));
  MDBG(0x80000002, "", "", "[%s:%d] %s out(Success): \n", PM_SOURCE_FILE, __LINE__, name);
  return 0;
}

// First generation without geometry output. *out must be initialised, to null or to a block,
// because it is examined before being replaced.
long CropDeskewForCameraFindArea(const uint8_t *src, int32_t width, int32_t height, uint16_t resolution,
                                 uint8_t **out, int32_t *outWidth, int32_t *outHeight, NIDATA *ni) {
  return CDFCFindArea(1, {src, width, height}, resolution, out, outWidth, outHeight, ni, AOP_Main, nullptr);
}

// Second generation, with the finer work copy and the final edge trim. The same rule for *out
// applies.
long CropDeskewForCameraFindArea2(const uint8_t *src, int32_t width, int32_t height, uint16_t resolution,
                                  uint8_t **out, int32_t *outWidth, int32_t *outHeight, NIDATA *ni) {
  return CDFCFindArea(2, {src, width, height}, resolution, out, outWidth, outHeight, ni, AOP_Main, nullptr);
}
