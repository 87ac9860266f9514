// Firm variant of the document type: photo or not, from the gray levels of a
// frame along the page border.
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "geometry/DOCType.h"

// Splits the histogram in two, takes the level of the larger part as background, moves it to a
// nearby peak and measures how many pixels lie close to it. Returns 1 for a photo. ulCount must
// equal the sum of the bins, as it is used in an unsigned subtraction. Unusable input returns 0
// and leaves pSplit and pLevel unwritten.
int docCheckPhoto(const uint64_t *pulHist, long lHistBins, uint64_t ulCount, long lPhotoThreshold, long *pSplit,
                 long *pLevel) {
  PMLOG(0x80000003, "In: pulHist=%p\n", static_cast<const void *>(pulHist));
  PMLOG(0x80000003, "In: lHistBins=%d\n", static_cast<int>(lHistBins));
  PMLOG(0x80000003, "In: ulCount=%d\n", static_cast<int>(ulCount));
  PMLOG(0x80000003, "In: lPhotoThreshold=%d\n", static_cast<int>(lPhotoThreshold));
  if (!pulHist || lHistBins != 256 || ulCount == 0) return 0;
  // Otsu: the first bin L maximising w0 w1 (m1 - m0)^2, lower class 0..L.
  double total = 0, all = 0;
  for (int i = 0; i < 256; ++i) total += static_cast<double>(pulHist[i]), all += static_cast<double>(pulHist[i]) * i;
  double n0 = 0, s0 = 0, best = -1;
  long split = 0;
  double m0 = 0, m1 = 0;
  for (int l = 0; l < 256; ++l) {
    n0 += static_cast<double>(pulHist[l]), s0 += static_cast<double>(pulHist[l]) * l;
    const double n1 = total - n0;
    // With one class empty its mean would divide by zero. A histogram with a single level skips
    // every bin and leaves best at -1.
    if (n0 == 0 || n1 == 0) continue;
    const double a = s0 / n0, b = (all - s0) / n1;
    const double v = (n0 / total) * (n1 / total) * (b - a) * (b - a);
    // The strict comparison keeps the lowest bin among equal maxima.
    if (v > best) best = v, split = l, m0 = a, m1 = b;
  }
  if (best < 0) {  // one level only: both classes are that level
    for (int i = 0; i < 256; ++i)
      if (pulHist[i]) split = i, m0 = m1 = i;
  }
  const long low = std::lround(m0), high = std::lround(m1);
  if (pSplit) *pSplit = split;
  if (low > 255 || high > 255) {
    PMLOG(0x80000001, "Warning!! Wrong pixel range, function returns.\n");
    return 0;
  }
  uint64_t below = 0;
  // The split bin is left out here although its pixels helped to form m0, so it counts towards the
  // upper part.
  for (long i = 0; i < split; ++i) below += pulHist[i];
  const uint64_t above = ulCount - below;  // bins split .. 255
  // On a tie the brighter mean is taken.
  long s = above < below ? low : high;
  // Climbs to the next local peak, trying upwards first and never moving past the split bin. From
  // 240 with rising counts at 241 and 242 it stops at 242 unless 243 is higher still; equal
  // neighbours also stop it.
  if (s < 255 && s != split && pulHist[s + 1] > pulHist[s]) {
    while (s < 255 && s != split && pulHist[s + 1] > pulHist[s]) ++s;
  } else if (s > 0 && s != split && pulHist[s - 1] > pulHist[s]) {
    while (s > 0 && s != split && pulHist[s - 1] > pulHist[s]) --s;
  }
  if (pLevel) *pLevel = s;
  // A background darker than the threshold stays a photo without further testing.
  int photo = 1;
  if (s >= lPhotoThreshold) {
    uint64_t near = 0;
    for (long i = s - 15 < 0 ? 0 : s - 15; i <= (s + 15 > 255 ? 255 : s + 15); ++i) near += pulHist[i];
    // Integer form of a share below 68 percent. Of 10000 pixels, 6800 within 15 levels of the
    // background are enough for no photo, 6799 are not.
    photo = near * 100 < ulCount * 68;
  }
  PMLOG(0x80000003, "Out: pnIsPhoto[0]=%d\n", photo);
  return photo;
}

// Builds a gray histogram from a frame about 0.1 inch wide along the page border and lets
// docCheckPhoto decide. The result is type 2 or 0; the other types do not occur here.
extern "C" long dtDTDocumentType_Halvern(const DocTypePage *page, long lPhotoThreshold, long *plDocType,
                                         long *plStatus) {
  if (const auto d = dtDTDocumentType_HalvernDouble().get()) return d(page, lPhotoThreshold, plDocType, plStatus);
  // Must come before docCheckArguments, because the call already reads fields of page. Both
  // outputs may be null on this path.
  if (!page) {
    if (plDocType) *plDocType = 0;
    if (plStatus) *plStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  long lXResolution = page->xResolution, lYResolution = page->yResolution;  // a missing resolution defaults
  const long bad = docCheckArguments(page->pixels, page->bitsPerPixel, page->channelSeq, page->width, page->height,
                                     page->bytesPerLine, &lXResolution, &lYResolution, plDocType, plStatus);
  if (bad) return bad;
  *plStatus = 0;
  // The page must be larger than two frame widths in both directions. Otherwise the call succeeds
  // with type 0, which docCheckArguments has already stored.
  const long t = static_cast<long>(0.2 * lXResolution + 0.5), u = static_cast<long>(0.2 * lYResolution + 0.5);
  if (t >= page->width || u >= page->height) {
    PMLOG(0x80000001, "Warning!! Detect range is bigger than image size. No need to check document type.\n");
    return 0;
  }
  // No background level exceeds 255, so a higher threshold would turn every page into a photo.
  if (lPhotoThreshold > 255) {
    *plStatus = SS_ILLEGALDATA;
    return ERR_BADVALUE;
  }
  long bw = static_cast<long>(0.1 * lXResolution + 0.5), bh = static_cast<long>(0.1 * lYResolution + 0.5);
  // With the sides limited to half the page, left and right strips cannot overlap and no pixel is
  // counted twice.
  if (bw > page->width / 2) bw = page->width / 2;
  if (bh > page->height / 2) bh = page->height / 2;
  PMLOG(0x80000002, "lSampleWidth=%d, lSampleHeight=%d\n", static_cast<int>(bw), static_cast<int>(bh));
  // Must start zeroed, since the counting below only increments.
  auto *hist = static_cast<uint64_t *>(AllocateMemoryInternal(nullptr, 256 * sizeof(uint64_t), PM_ALLOC_ZERO));
  if (!hist) {
    PMLOG(0x80000001, "Error!!Allocate buffer failed!\n");
    *plStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const int samples = static_cast<int>(page->bitsPerPixel / 8);
  int r = 0, g = 0, b = 0;
  // Sample offsets of red, green and blue. Sequence 3 swaps red and blue; with four samples,
  // sequence 5 has the colours after the first sample.
  if (samples == 3) r = page->channelSeq == 3 ? 2 : 0, g = 1, b = page->channelSeq == 3 ? 0 : 2;
  if (samples == 4) {
    if (page->channelSeq == 5) r = 1, g = 2, b = 3;
    else if (page->channelSeq == 4 || page->channelSeq == 3) r = 2, g = 1, b = 0;
    else r = 0, g = 1, b = 2;
  }
  auto count = [&](long y, long x0, long x1) {
    const uint8_t *p = page->pixels + static_cast<size_t>(y) * static_cast<size_t>(page->bytesPerLine) +
                       static_cast<size_t>(x0) * samples;
    for (long x = x0; x < x1; ++x, p += samples) {
      // The weights add up to 2047, so white gives (255 * 2047 + 1024) / 2048 = 255 and the index
      // stays within the 256 bins.
      const int v = samples == 1 ? p[0] : (612 * p[r] + 1202 * p[g] + 233 * p[b] + 1024) / 2048;
      ++hist[v];
    }
  };
  uint64_t n = 0;
  for (long y = 0; y < page->height; ++y) {
    // Rows at the top and bottom count in full, the others only at both ends. n follows exactly
    // what count() adds: 1700 by 2200 pixels with a frame of 20 give 68000 + 86400 = 154400.
    if (y < bh || y >= page->height - bh) {
      count(y, 0, page->width);
      n += static_cast<uint64_t>(page->width);
    } else {
      count(y, 0, bw);
      count(y, page->width - bw, page->width);
      n += 2 * static_cast<uint64_t>(bw);
    }
  }
  const int photo = docCheckPhoto(hist, 256, n, lPhotoThreshold, nullptr, nullptr);
  FreeMemoryInternal(hist);
  *plDocType = photo ? 2 : 0;
  return 0;
}
