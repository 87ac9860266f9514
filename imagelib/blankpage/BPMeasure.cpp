// The three stages of the gray and the colour measure: background level,
// base and top line checks, quadrants.
#include "blankpage/BPTransition.h"

BPMeasureContext::~BPMeasureContext() { releaseView(); }

// The context owns pageView. Clearing the pointer makes a second call do nothing, which is needed
// because Measure releases the view on its way out and the destructor calls this again.
void BPMeasureContext::releaseView() {
  if (pageView) FreeByteArray2D(&pageView);
  pageView = nullptr;
}

// The band reaches 50 levels to either side and is held within 0 to 255: 30 gives 0 to 80, 230
// gives 180 to 255. A background of -1, meaning no level was found, gives 0 to 49.
void bpBackgroundBand(int32_t background, int *lo, int *hi) {
  *lo = background > 50 ? background - 50 : 0;
  *hi = background <= 204 ? background + 50 : 255;
}

bool bpBandFirstRows(bool byArea, const BPContentArea &area, uint64_t newHigh, uint64_t high, uint64_t h_ref,
                     int32_t no_check, int64_t *base, int64_t *top) {
  // On false, base and top stay unwritten. Past this test high - h_ref is not negative, so the
  // clamps below have a valid range.
  if (h_ref == 0 || h_ref > high) return false;
  const int64_t href = bpmeasure::s64(h_ref), highS = bpmeasure::s64(high);
  const int64_t baseEnd = byArea ? static_cast<int64_t>(area.iend) : bpmeasure::s64(newHigh);
  // The no_check rows above the end are left out. Without the content area, high 1000, newHigh
  // 950, h_ref 100 and no_check 20 start the base band at row 830.
  int64_t b = baseEnd - href - no_check;
  if (b < 0) b = 0;
  if (b > highS - href) b = highS - href;
  // The top band starts one band height below the upper end, not at it. On a page shorter than two
  // bands it is pulled up: high 150 and h_ref 100 give row 50.
  int64_t t = byArea ? static_cast<int64_t>(area.istr) + href : href;
  if (t > highS - href) t = highS - href;
  if (t < 0) t = 0;
  *base = b;
  *top = t;
  return true;
}

namespace bpmeasure {
namespace {

constexpr const char *kPrefix = "      ";

struct Clock {
  uint64_t t0 = 0;  // tick at construction, ms
  Clock() { MGetTickCount(&t0); }
  void line(uint64_t since) const {
    uint64_t now = 0;
    MGetTickCount(&now);
    MDBG(0x80000000, "", kPrefix, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__,
         static_cast<long>(now - since));
  }
};

// A band view that is released on every path.
struct BandView {
  uint8_t **rows = nullptr;  // row pointers of the band, or NULL
  // This runs at the end of each band's turn as well as on the early returns, so the base view is
  // gone before the top view is made.
  ~BandView() {
    if (rows) FreeByteArray2D(&rows);
  }
};

template <class Px>
BPMeasureParams paramsFor(double gamma, uint32_t resolution, int32_t g, uint8_t spread, bool haveSpread,
                          double threshold) {
  // The ground level and its spread shape the gray parameters alone; the colour ones come from
  // gamma, resolution and threshold.
  if (Px::kBytes == 1) return bpGrayParams(gamma, resolution, g, spread, haveSpread, threshold);
  return bpColorParams(gamma, resolution, threshold);
}

}  // namespace

template <class Px>
int32_t Measure(BPMeasureContext *ctx, const char *name, const BPMeasurePage &page, const BPMeasureSettings &settings) {
  const uint8_t *const vec = page.vec;
  const Clock clock;
  const bool colour = Px::kBytes == 3;
  MDBG(3, "", kPrefix, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, name);
  const uint64_t rowBytes = page.width * Px::kBytes;
  const int byte128 = vec && rowBytes * page.high > 128 ? vec[128] : 0;
  if (colour)
    MDBG(6, "", kPrefix,
         "[%s:%d] vec[128]=%d\n%21swidth=%ld\n%21shigh=%ld\n%17s    resolution=%d\n%21smode=%d\n%21suser=%f\n"
         "%21sgamma=%f\n%21sno_check=%d\n%17s    h_ref=%ld\n%21sw_ref=%ld\n%21sarea=%ld\n%21sthreshold=%f\n",
         PM_SOURCE_FILE, __LINE__, byte128, kPrefix, static_cast<long>(page.width), kPrefix,
         static_cast<long>(page.high), kPrefix, page.resolution, kPrefix, page.mode, kPrefix, settings.user, kPrefix,
         settings.gamma, kPrefix, settings.no_check, kPrefix, static_cast<long>(settings.h_ref), kPrefix,
         static_cast<long>(settings.w_ref), kPrefix, static_cast<long>(settings.area), kPrefix, settings.threshold);
  else
    MDBG(6, "", kPrefix,
         "[%s:%d] vec[128]=%d\n%20swidth=%ld\n%20shigh=%ld\n%16s    resolution=%d\n%20smode=%d\n%20suser=%f\n"
         "%20sgamma=%f\n%20sno_check=%d\n%16s    h_ref=%ld\n%20sw_ref=%ld\n%20sarea=%ld\n%20sthreshold=%f\n",
         PM_SOURCE_FILE, __LINE__, byte128, kPrefix, static_cast<long>(page.width), kPrefix,
         static_cast<long>(page.high), kPrefix, page.resolution, kPrefix, page.mode, kPrefix, settings.user, kPrefix,
         settings.gamma, kPrefix, settings.no_check, kPrefix, static_cast<long>(settings.h_ref), kPrefix,
         static_cast<long>(settings.w_ref), kPrefix, static_cast<long>(settings.area), kPrefix, settings.threshold);
  // The ways out of Measure pass through here, so the context's view is released and the end
  // logged whatever the result.
  auto exit = [&](int32_t result, const char *how) {
    ctx->releaseView();
    MDBG(3, "", kPrefix, how, PM_SOURCE_FILE, __LINE__, name);
    clock.line(clock.t0);
    if (result == BP_BLANK) MDBG(9, "", kPrefix, Px::kBlankLine, PM_SOURCE_FILE, __LINE__);
    return result;
  };
  if (!vec || page.width == 0 || page.high == 0 || settings.area == 0)
    return exit(BP_BLANK, "<-[%s:%d] %s out(true)\n");

  uint64_t newHigh = page.high;
  // find_ground stores at most 58 here, so 0xFF can only mean that it wrote nothing: the
  // bottom-right byte was above 128, or the histogram gave no usable peak.
  uint8_t spread = 0xFF;  // written only by a histogram level
  const int32_t g = find_ground(vec, page.width, page.high, colour ? 24 : 8, &newHigh, &spread);
  ctx->groundLevel = g;
  const BPMeasureParams p =
      paramsFor<Px>(settings.gamma, page.resolution, g, spread, spread != 0xFF, settings.threshold);
  MDBG(9, "", kPrefix, "[%s:%d] line=%f  line2=%f\n", PM_SOURCE_FILE, __LINE__, p.line, p.line2);

  const BPContentArea &ca = ctx->area;
  // With BackgroundValue at 0 the bands are placed from the content area, otherwise from the
  // page's top and the row count that find_ground gave back.
  const bool byArea = BackgroundValue.load() == 0;
  // A page lower than a band is judged by the quadrants alone.
  int64_t baseFirst = 0, topFirst = 0;
  if (bpBandFirstRows(byArea, ca, newHigh, page.high, settings.h_ref, settings.no_check, &baseFirst, &topFirst)) {
    // One set of pairs serves both bands, so Load must refill it from the current view before the
    // left and right checks use it.
    BandPairs<Px> pairs(page.width);
    if (!pairs.ok()) return exit(BP_LOWMEMORY, "<-[%s:%d] %s out(OutofMemory)\n");
    BandArgs ba{.width = s64(page.width),
                .half = s64(page.width / 2),
                .jstr = ca.jstr,
                .jend = ca.jend,
                .wref = s64(settings.w_ref),
                .jump = p.jump,
                .area = settings.area,
                .Intline2 = static_cast<uint32_t>(p.Intline2),
                .limit = p.limit_point,
                .ink = p.ink_point,
                .point = p.point};
    const BandRules rules{colour, colour ? "_byte" : "", colour ? 3 : 1};
    // The state is declared outside the loops and carries over through the four checks; the edges
    // logged after a check are read from it.
    BandState st;
    const struct {
      int64_t first;
      bool base;
      const char *left, *right;
    } bands[] = {{baseFirst, true, "base_left", "base_right"}, {topFirst, false, "top_left", "top_right"}};
    // The base goes before the top and left before right. The first hit ends the measure as not
    // blank, so the quadrants are reached only when neither band gave one.
    for (const auto &b : bands) {
      const Clock check;
      BandView v;
      if (!CreateByteArray2DView(const_cast<uint8_t *>(vec), page.high, rowBytes, &v.rows, settings.h_ref, rowBytes,
                                 Px::kBytes, static_cast<uint64_t>(b.first), 0)) {
        // A failed call leaves nothing to free, and the cleared pointer keeps the destructor of v
        // from trying.
        v.rows = nullptr;
        return exit(BP_LOWMEMORY, colour && !b.base && !byArea ? "<-[%s:%d] %s out(OutofMemory) \n\n"
                                                               : "<-[%s:%d] %s out(OutofMemory)\n");
      }
      pairs.Load(v.rows, settings.h_ref, p.jump, p.point);
      for (int side = 0; side < 2; ++side) {
        const bool found = side == 0 ? LeftCheck<Px>(v.rows, settings.h_ref, ba, pairs, b.base, rules, &st)
                                     : RightCheck<Px>(v.rows, settings.h_ref, ba, pairs, b.base, rules, &st);
        // The edge serves the log alone; on a colour page it is multiplied by 3 to turn a pixel
        // column into a byte offset.
        const long edge = static_cast<long>(side == 0 ? st.left : st.right) * rules.edgeScale;
        const char *label = side == 0 ? b.left : b.right;
        const char *edgeName = side == 0 ? "j_str" : "j_end";
        if (found) {
          // The call is made for its release and log lines, which thus come before the detail
          // line; its result is the same as the one returned below.
          exit(BP_NOT_BLANK, "<-[%s:%d] %s out(false)\n");
          MDBG(9, "", kPrefix, "[%s:%d] %s(R): %s%s=%ld tr_var=%d Intline2=%d\n", PM_SOURCE_FILE, __LINE__, label,
               edgeName, rules.edgeName, edge, static_cast<int>(st.trVar), p.Intline2);
          return BP_NOT_BLANK;
        }
        check.line(check.t0);
        MDBG(9, "", kPrefix, "[%s:%d] %s: %s%s=%ld tr_var=%d Intline2=%d\n", PM_SOURCE_FILE, __LINE__, label,
             edgeName, rules.edgeName, edge, static_cast<int>(st.trVar), p.Intline2);
      }
    }
  }

  const int32_t userDefine = bpUserDefine(settings.user, page.width);
  MDBG(9, "", kPrefix, "[%s:%d] user_define=%f\n", PM_SOURCE_FILE, __LINE__, static_cast<double>(userDefine));
  QuadArgs qa{.page = {.vec = vec, .width = page.width, .high = page.high},
              .levels = {.background = g, .limit = p.limit_point, .point = p.point, .back = p.back, .line = p.line},
              .block = {.href = settings.h_ref, .wref = settings.w_ref, .area = settings.area, .jump = p.jump},
              .cordMode = 1,
              .userDefine = userDefine,
              .noCheck = settings.no_check,
              .content = ca};
  static const char *const kLabels[] = {"4Q", "3Q", "2Q", "1Q"};
  // A blank result needs all four quadrants to come back without content; the first that returns 0
  // settles the page.
  for (int32_t cm = 1; cm <= 4; ++cm) {
    qa.cordMode = cm;
    qa.levels.background = g;
    const int32_t r = CountTransitionNumber<Px>(ctx, qa, 0);
    MDBG(9, "", kPrefix, "[%s:%d] %s : iTransitionReturn=%d\n", PM_SOURCE_FILE, __LINE__, kLabels[cm - 1], r);
    if (r == 0) {
      // The second call runs with the ink level as background and 1 as its last argument. Its
      // result is ignored: the page is not blank whatever it gives.
      qa.levels.background = p.ink_point;
      CountTransitionNumber<Px>(ctx, qa, 1);
      return exit(BP_NOT_BLANK, "<-[%s:%d] %s out(false)\n");
    }
    if (r == BP_LOWMEMORY) return exit(BP_LOWMEMORY, "<-[%s:%d] %s out(OutofMemory)\n");
  }
  return exit(BP_BLANK, "<-[%s:%d] %s out(true)\n");
}

// The template's body is in this source file, so the pixel types used elsewhere must be
// instantiated here; a new one without its own line would fail to link.
template int32_t Measure<GrayPx>(BPMeasureContext *, const char *, const BPMeasurePage &, const BPMeasureSettings &);
template int32_t Measure<ColorPx>(BPMeasureContext *, const char *, const BPMeasurePage &, const BPMeasureSettings &);

}  // namespace bpmeasure
