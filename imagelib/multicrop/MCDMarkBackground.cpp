// Background marking of the reduced flatbed page: the bed's gray level from the
// dark side of strong edges (on a gray bed without them the page's lid model,
// else a plain histogram; a dark bed's never below the model's), refined on
// the smoothed level histogram, then a 0/255 mark image with lone marks removed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "LidColour.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDPipeline.h"
#include "toolkit/HistogramShape.h"

namespace {

// Edge samples: the dark side of a step of more than kEdgeStepLevels, read as
// the mean of the kSampleRun pixels beside it; kSamplesPerPass make a pass.
constexpr int kSamplesPerPass = 21;
constexpr int kEdgeStepLevels = 30;
constexpr int kSampleRun = 5;
// The passes' sums are taken over this many samples, as the levels were tuned.
constexpr double kSampleDivisor = 20.0;
// What counts as the dark side, levels: below the ceiling (on a gray bed
// kMCDGrayBedTop, and above the floor).
constexpr int kDarkBedDarkCeiling = 45;
constexpr int kGrayBedDarkFloor = 80;
// With no edges, the bed is the first histogram peak of more than
// kFallbackPeakPixels up to level kFallbackHighestPeak, plus kFallbackAbovePeak.
constexpr int kFallbackPeakPixels = 2000;
constexpr int kFallbackHighestPeak = 69;
constexpr int kFallbackAbovePeak = 5;
// How far above a gray lid's level its noise and shading reach, levels.
constexpr int kGrayBedBandLevels = 14;
// A dark bed's level this far above a darker histogram peak, levels.
constexpr int kAboveDarkerPeakLevels = 15;
// A gray bed's darker peak in this range may be the lid's, levels.
constexpr int kGrayBedPeakLow = 71;
constexpr int kGrayBedPeakHigh = 127;
// Mark mode 1: the level moves toward the middle gray (kMCDMidGray) when more
// than kUpperMassPixels lie above that midpoint; a gray bed only by
// kGrayBedRaiseLevels.
constexpr int64_t kUpperMassPixels = 30000;
constexpr int kGrayBedRaiseLevels = 10;
// A histogram slope walked down while its bins hold more than this, pixels.
constexpr int kSlopePixels = 100;
// A gray bed's band: a peak of more than kBandPeakPixels from kBandSearchBelow
// under the level; band sides between kBandNarrowestLevels and kBandWidestLevels
// from it, else kBandDefaultLevels.
constexpr int kBandSearchBelow = 15;
constexpr int kBandPeakPixels = 10000;
constexpr int kBandNarrowestLevels = 8;
constexpr int kBandWidestLevels = 24;
constexpr int kBandDefaultLevels = 20;
// On a dark bed nothing at or below this level is marked; the log's mean of the
// area outside the documents reads pixels up to kDarkAreaLevel.
constexpr int kDarkBedMarkFloor = 25;
constexpr int kDarkAreaLevel = 49;
// A mark with this many of its eight neighbours unmarked is dropped.
constexpr int kLoneMarkZeros = 5;
// The marking runs on several threads from this many pixels.
constexpr uint64_t kParallelPixels = 65536;

// The most frequent level of first..last, the first of equal counts.
int MostFrequentFrom(const int32_t *hist, int first, int last) {
  int best = first;
  for (int i = first + 1; i <= last; ++i)
    if (hist[i] > hist[best]) best = i;
  return best;
}

struct DarkRule {
  int ceiling;  // dark below this
  int floor;    // and above this on a gray bed (-1: none)
  bool isDark(double v) const { return v < ceiling && v > floor; }
};

// One sampling pass: lines of length len, line l starting at origin(l) and
// walking by step. Returns true with the pass sum when 21 samples were taken.
template <class Origin>
bool samplePass(const uint8_t *img, long lines, long len, long step, Origin origin, const DarkRule &dark,
                double *sum) {
  int state = 0, count = 0;
  double total = 0;
  for (long l = 0; l < lines; ++l) {
    const uint8_t *line = img + origin(l);
    for (long t = kSampleRun; t <= len - kSampleRun - 2; ++t) {
      const int a = line[t * step], b = line[(t + 1) * step];
      double sample = -1;
      int kind = 0;
      if (b - a > kEdgeStepLevels && dark.isDark(a) && (state == 0 || state == 1)) {
        sample = (line[(t - 5) * step] + line[(t - 4) * step] + line[(t - 3) * step] + line[(t - 2) * step] +
                  line[(t - 1) * step]) / double(kSampleRun);
        kind = 1;
      } else if (a - b > kEdgeStepLevels && dark.isDark(b) && (state == 0 || state == 2)) {
        sample = (b + line[(t + 2) * step] + line[(t + 3) * step] + line[(t + 4) * step] + line[(t + 5) * step]) /
                 double(kSampleRun);
        kind = 2;
      }
      if (kind && dark.isDark(sample)) {
        total += sample;
        state = kind;
        if (++count == kSamplesPerPass) {
          *sum = total;
          return true;
        }
      }
    }
  }
  return false;
}

// The gray page being marked.
struct MarkPage {
  const uint8_t *gray;
  long w, h;
  uint64_t pixels;  // 0 when the page is empty
};

// 1. Four edge-sampling passes (along rows, up columns, back along rows,
// down columns): the sum of their samples and how many passes filled.
struct EdgeSamples {
  double sums;
  int passes;
};
EdgeSamples SampleEdges(const MarkPage &p, const DarkRule &dark) {
  EdgeSamples e{.sums = 0, .passes = 0};
  if (!p.pixels) return e;
  const long w = p.w, h = p.h;
  double s = 0;
  if (samplePass(p.gray, h, w, 1, [&](long l) { return l * w; }, dark, &s)) e.sums += s, ++e.passes;
  if (samplePass(p.gray, w - 1, h, w, [&](long l) { return w - 1 - l; }, dark, &s)) e.sums += s, ++e.passes;
  if (samplePass(p.gray, h - 1, w, -1, [&](long l) { return (h - 1 - l) * w + (w - 1); }, dark, &s))
    e.sums += s, ++e.passes;
  if (samplePass(p.gray, w, h, -w, [&](long l) { return (h - 1) * w + l; }, dark, &s)) e.sums += s, ++e.passes;
  return e;
}

// 2. The base level: the edges' dark side, or with no edges on a gray bed
// the lid the model shows (a photo's black border gives the histogram its
// darkest strong peak, which marks the lid as document), else the first dark
// histogram peak; -1 when there is none.
int BaseLevel(const MarkPage &p, const EdgeSamples &e, const MCDLidModel &lid, bool grayBed) {
  if (e.passes) {
    const double avg = e.sums / (kSampleDivisor * e.passes);
    MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, avg);
    MDBG(2, "", "", "[%s:%d] background_avg2: %f\n", PM_SOURCE_FILE, __LINE__, avg);
    return int(avg);
  }
  MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, -1.0);
  if (grayBed && lid.found) {
    MDBG(1, "", "", "[%s:%d] no edge with a dark side on the gray bed: the lid's level (%d) taken\n", PM_SOURCE_FILE,
         __LINE__, lid.level);
    return lid.level;
  }
  int32_t count[256] = {};
  for (uint64_t i = 0; i + 1 < p.pixels; ++i) ++count[p.gray[i]];
  int base = -1;
  if (count[0] > count[1] && count[0] > kFallbackPeakPixels) {
    base = kFallbackAbovePeak;
  } else {
    for (int i = 1; i <= kFallbackHighestPeak; ++i)
      if (count[i] >= count[i - 1] && count[i] >= count[i + 1] && count[i] > kFallbackPeakPixels) {
        base = i + kFallbackAbovePeak;
        break;
      }
  }
  if (base < 0)
    MDBG(2, "", "", "[%s:%d] Didn't find black background!\n", PM_SOURCE_FILE, __LINE__);
  else
    MDBG(2, "", "", "[%s:%d] background_avg2: %f\n", PM_SOURCE_FILE, __LINE__, double(base));
  return base;
}

// 2b. On a dark bed, the base no darker than the bed the lid model shows: a
// document's own border darker than the bed (a photo's black border round
// its picture, a black card's light print) gives the edges' dark side, and a
// level taken from it marks the whole bed as document.
int NotBelowTheBed(int base, const MCDLidModel &bed) {
  // Only a dark band is the bed: a page across most of the band is no bed to lift the level to.
  if (!bed.found || bed.level >= qvlevels::kDarkLidBelow || base >= bed.level - kMCDDarkBedNoiseLevels) return base;
  MDBG(1, "", "", "[%s:%d] the edges' dark side (%d) lies below the bed the edge band shows (%d): the bed's taken\n",
       PM_SOURCE_FILE, __LINE__, base, bed.level);
  return bed.level;
}

// 3. The level histogram without the last row and column, smoothed twice.
void SmoothedHistogram(const MarkPage &p, int32_t (&hist)[256]) {
  std::fill(std::begin(hist), std::end(hist), 0);
  for (long y = 0; y + 1 < p.h; ++y) {
    const uint8_t *row = p.gray + uint64_t(y) * uint64_t(p.w);
    for (long x = 0; x + 1 < p.w; ++x) ++hist[row[x]];
  }
  SmoothHistogram5Tap(hist);
  SmoothHistogram5Tap(hist);
}

// The bed as the marking knows it.
struct MarkBed {
  int reported;   // the scanner's lid level, 0 for a dark bed
  bool grayBed;   // a lid level was reported
  int markMode;   // 1: the level moves toward the middle gray
};

// Where the base level came from: a gray bed's lid model found on the glass
// is the bed's level itself, never a darker document's peak.
enum class BaseFrom { EdgesOrHistogram, LidModel };

// 4. The level choice: l0 the bed's level, level the marking's, shown the peak logged.
struct LevelChoice {
  int l0;
  double level;
  int shown;
};

int BedLevel(const int32_t *hist, int base, const MarkBed &bed, BaseFrom from, int *darkerPeak) {
  if (from == BaseFrom::LidModel) {
    *darkerPeak = 0;
    return base;
  }
  int p = -1;
  for (int i = base - 1; i >= 0; --i)
    if (hist[i] > hist[base] && (p < 0 || hist[i] > hist[p])) p = i;
  if (p < 0) p = 0;
  *darkerPeak = p;
  if (p != 0 && !bed.grayBed) return p + kAboveDarkerPeakLevels;
  if (bed.grayBed && p >= kGrayBedPeakLow && p <= kGrayBedPeakHigh)
    // The darkest peak below the edges' dark side is the lid's only when no
    // level up to the lid's noise holds more pixels: a darker document (a
    // card among pale pages) must not pass for the lid.
    return MostFrequentFrom(hist, p, std::min(std::max(base, bed.reported) + kGrayBedBandLevels, 254));
  if (!bed.grayBed) return base + kMCDDarkBedNoiseLevels;
  return base;
}

LevelChoice ChooseLevel(const int32_t *hist, int base, const MarkBed &bed, BaseFrom from) {
  base = std::min(std::max(base, 0), 255);
  int darkerPeak = 0;
  const int l0 = BedLevel(hist, base, bed, from, &darkerPeak);
  LevelChoice c{.l0 = l0, .level = double(l0), .shown = darkerPeak};
  if (bed.markMode != 1) return c;
  const double mid = (l0 + kMCDMidGray) / 2.0;
  const int k = int(mid);
  int64_t upperMass = 0;
  for (int i = std::max(k, 0); i <= 255; ++i) upperMass += hist[i];
  c.shown = 0;
  if (k > 255 || upperMass <= kUpperMassPixels) {
    c.level = l0;
  } else if (bed.grayBed) {
    c.level = l0 + kGrayBedRaiseLevels;
  } else if (k >= 1 && k <= 254 && hist[k] > kSlopePixels && hist[k - 1] < hist[k + 1]) {
    // Walk down the slope to its foot; the walk stops at bin 2.
    int e = k, n = k - 1;
    for (;;) {
      n = e - 1;
      if (e < 3 || hist[e - 1] <= kSlopePixels || hist[e - 2] >= hist[e]) break;
      --e;
    }
    c.level = std::max(n, l0);
    c.shown = n;
  } else {
    c.level = mid;
    c.shown = k;
  }
  return c;
}

// 5. The band around a gray bed's level that is marked as bed: the level
// moved to a strong peak near it, the band's sides at the valleys beside it.
void GrayBedBand(const int32_t *hist, int reported, double *level, MCDMarkLevels *levels) {
  int v = int(*level);
  for (int c = v - kBandSearchBelow; c <= std::max(v, reported) + kGrayBedBandLevels; ++c) {
    if (c < 1 || c > 254) continue;
    if (hist[c] > hist[c - 1] && hist[c] > hist[c + 1] && hist[c] > kBandPeakPixels) {
      v = c;
      *level = c;
      MDBG(2, "", "", "[%s:%d] background_avg(modify): %f\n", PM_SOURCE_FILE, __LINE__, *level);
      break;
    }
  }
  const auto usable = [v](int side) {
    return v - side >= -kBandWidestLevels && v - side <= kBandWidestLevels && std::abs(v - side) >= kBandNarrowestLevels;
  };
  int upper = 0, lower = 0;
  for (int m = std::max(v, 1); m <= 254; ++m)
    if (hist[m] < hist[m - 1] && hist[m] <= hist[m + 1]) {
      upper = m;
      break;
    }
  if (!usable(upper)) upper = v + kBandDefaultLevels;
  for (int m = std::min(v, 254); m >= 1; --m)
    if (hist[m] < hist[m + 1] && hist[m - 1] >= hist[m]) {
      lower = m;
      break;
    }
  if (!usable(lower)) lower = v - kBandDefaultLevels;
  levels->upper = upper;
  levels->lower = lower;
  MDBG(2, "", "", "[%s:%d] mean_background_upper = %d\n", PM_SOURCE_FILE, __LINE__, upper);
  MDBG(2, "", "", "[%s:%d] mean_background_lower = %d\n", PM_SOURCE_FILE, __LINE__, lower);
}

// 6. Marking, one mark row per image row: a gray bed's band is bed, on a dark
// bed what lies above the level is document.
void MarkPixels(const MarkPage &p, bool grayBed, double level, const MCDMarkLevels &band, uint8_t *marks) {
  const long mw = p.w + 2;
  int64_t darkCount = 0, darkSum = 0;
#pragma omp parallel if (p.pixels > kParallelPixels)
  {
    int64_t c = 0, s = 0;
#pragma omp for schedule(static)
    for (long y = 0; y < p.h; ++y) {
      const uint8_t *row = p.gray + uint64_t(y) * uint64_t(p.w);
      uint8_t *mark = marks + uint64_t(y + 1) * uint64_t(mw) + 1;
      for (long x = 0; x < p.w; ++x) {
        const int v = row[x];
        if (grayBed) {
          mark[x] = (v >= band.lower && v <= band.upper) ? 0 : 255;
        } else {
          mark[x] = (v > level && v > kDarkBedMarkFloor) ? 255 : 0;
          if (v <= kDarkAreaLevel) ++c, s += v;
        }
      }
    }
#pragma omp atomic
    darkCount += c;
#pragma omp atomic
    darkSum += s;
  }
  MDBG(2, "", "", "[%s:%d] avg_temp(average of out area): %d\n", PM_SOURCE_FILE, __LINE__,
       (!grayBed && darkCount) ? int(darkSum / darkCount) : 0);
}

// 7. Lone marks dropped, in raster order (cleared pixels count for the ones after).
void DropLoneMarks(const MarkPage &p, uint8_t *marks) {
  const long mw = p.w + 2;
  for (long y = 1; y + 1 < p.h; ++y)
    for (long x = 1; x + 1 < p.w; ++x) {
      uint8_t *m = marks + uint64_t(y + 1) * uint64_t(mw) + uint64_t(x + 1);
      if (!*m) continue;
      const int zeros = (m[-mw - 1] == 0) + (m[-mw] == 0) + (m[-mw + 1] == 0) + (m[-1] == 0) + (m[1] == 0) +
                        (m[mw - 1] == 0) + (m[mw] == 0) + (m[mw + 1] == 0);
      if (zeros >= kLoneMarkZeros) *m = 0;
    }
}

}  // namespace

int MCDMarkBackground(const uint8_t *gray_image, long width, long height, uint8_t *Mark_background_image, int mark_mode,
                      const NIDATA *pNi, MCDMarkLevels *levels, const MCDLidModel *lid) {
  uint64_t start = 0;
  MCD_ENTER(2, "MCDMark", " ");
  MGetTickCount(&start);
  const int reported = pNi ? pNi->InImage.BackgroundColor : 0;
  const MarkBed bed{.reported = reported, .grayBed = reported != 0, .markMode = mark_mode};
  const DarkRule dark = bed.grayBed ? DarkRule{.ceiling = kMCDGrayBedTop, .floor = kGrayBedDarkFloor}
                                    : DarkRule{.ceiling = kDarkBedDarkCeiling, .floor = -1};
  const MarkPage page{.gray = gray_image,
                      .w = width,
                      .h = height,
                      .pixels = (width > 0 && height > 0) ? uint64_t(width) * uint64_t(height) : 0};

  // A test area that is its own page has its lid measured here, as the run measures the working page's.
  const MCDLidModel model =
      lid ? *lid
          : MCDGrayLidModel(gray_image, page.pixels ? uint64_t(width) : 0, page.pixels ? uint64_t(height) : 0,
                            uint16_t(kMCDTestAreaDpi), uint16_t(kMCDTestAreaDpi), reported);
  const EdgeSamples edges = SampleEdges(page, dark);
  int base = BaseLevel(page, edges, model, bed.grayBed);
  const BaseFrom from = bed.grayBed && model.found && !edges.passes ? BaseFrom::LidModel : BaseFrom::EdgesOrHistogram;
  if (base < 0) return 1;
  if (!bed.grayBed && page.pixels) base = NotBelowTheBed(base, model);
  int32_t hist[256];
  SmoothedHistogram(page, hist);
  LevelChoice choice = ChooseLevel(hist, base, bed, from);
  MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, choice.level);
  MDBG(2, "", "", "[%s:%d] background_max(gray_level): %d\n", PM_SOURCE_FILE, __LINE__, choice.shown);
  MCDMarkLevels band{.threshold = 0, .upper = 0, .lower = 0};
  if (bed.grayBed) {
    GrayBedBand(hist, bed.reported, &choice.level, &band);
    levels->upper = band.upper;
    levels->lower = band.lower;
  }
  MarkPixels(page, bed.grayBed, choice.level, band, Mark_background_image);
  DropLoneMarks(page, Mark_background_image);

  // 8. The threshold the closing and the edges read: the bed's level in mark mode 1.
  levels->threshold = mark_mode == 1 ? choice.l0 : int(choice.level);
  MCD_LEAVE(2, "MCDMark", " ");
  MCD_TIME(start);
  return 0;
}
