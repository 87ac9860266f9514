// blank_page, the Halvern-side decision: the small-page test, the G4 size
// test, or a transition measure confirmed by the block-wise G4 statistics on
// a page reduced to 100 to 200 dpi.
#include <cstdio>
#include <cstring>

#include "blankpage/BPDecisionSteps.h"
#include "blankpage/BPMeasure.h"
#include "blankpage/BPThreshold.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "toolkit/COMUnpack.h"

namespace {

// Decides whether one page is blank. A small page, or a nonzero RefBlankSize, hands the page to a
// shared step whose result is returned unchanged. Otherwise crop narrows the area held in ctx, the
// gray or colour measure judges the page, and only a blank verdict goes on to statistics, which
// can still overturn it. The same ctx takes the area into the measure and the ground level on to
// statistics, so these calls must keep their order. Converted copies belong to BPBlock owners that
// free them on every return.
constexpr const char *kBlankPageName = "blank_page";

// Takes one byte per pixel without row padding, since w is also passed as the row length. Sizes
// that do not fit an int are skipped before the casts.
void dumpGray(const uint8_t *page, uint64_t w, uint64_t h, int32_t res, const char *stem, int32_t pageNo) {
  if (!(nDebugLevel & PM_DBG_IMAGES) || w > INT32_MAX || h > INT32_MAX) return;
  char name[64];
  snprintf(name, sizeof name, "%s_%d.tif", stem, pageNo);
  MDBG_IMG(0, page, static_cast<int>(w), static_cast<int>(h), static_cast<int>(w), 2, res, res, name);
}

}  // namespace

// A user value of 0.005 or less replaces the caller's gamma, so even a gamma of exactly 1.0, which
// bpColorParams treats as its own case, becomes 2.2.
double bpMeasureGamma(double user, double gamma) { return user <= 0.005 ? 2.2 : gamma; }

// From 201 to 1200 dpi the division rounds up, which keeps the reduced page at 200 dpi or less:
// 300 gives 499 / 200 = 2, so 150 dpi, and 600 gives 799 / 200 = 3, so 200 dpi. Zero means no
// reduction, and the caller must test for it before dividing.
int32_t bpReductionFactor(uint32_t resolution) {
  if (resolution <= 200) return 0;
  if (resolution > 1200) return 1;
  return static_cast<int32_t>((resolution + 199) / 200);
}

// Only bilevel pages may carry row padding. For modes 8 and 24 bytes_per_line is not used, so
// their rows must follow each other without gaps.
int32_t blank_page(const uint8_t *vec, uint64_t bytes_per_line, uint64_t width, uint64_t high, uint16_t resolution,
                   uint8_t mode, double user, double gamma, NIDATA *pNi) {
  // An installed double takes over the whole call before the page counter moves.
  if (const auto d = blank_pageDouble().get())
    return d(vec, bytes_per_line, width, high, resolution, mode, user, gamma, pNi);
  BPTimeLine timeLine;
  MGetTickCount(&timeLine.t0);
  const int32_t pageNo = PageCount.fetch_add(1) + 1;
  // Logs the exit line and then the elapsed time. The small-page and G4 steps are given timeLine
  // instead, and argument errors return without either line.
  auto leave = [&](BPExit how, int32_t result) {
    bpDecisionExit(kBlankPageName, how);
    timeLine();
    return result;
  };
  // Sizes beyond 32 bits describe no page the steps below can index.
  if (width > INT32_MAX || high > INT32_MAX) return ERR_ILLEGALINPUTBUFFER;
  const int32_t W = static_cast<int32_t>(width), H = static_cast<int32_t>(high);
  // A bilevel page is read with rows of ceil(width / 8) bytes: a padded page is packed first.
  const uint64_t rowBytes = bpPackedRowBytes(mode, width);
  const uint8_t *page = vec;
  BPBlock packed;
  // A width of 1001 needs 126 bytes, so a stride of 128 drops two bytes per row here. A stride
  // shorter than the packed row cannot hold the pixels and is refused. The packed block must
  // outlive every use of page.
  if (vec && mode == 1 && bytes_per_line != rowBytes && high > 0) {
    if (bytes_per_line < rowBytes) return ERR_ILLEGALINPUTBUFFER;
    packed.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, rowBytes * high, 0)));
    if (!packed) return BP_LOWMEMORY;
    for (uint64_t y = 0; y < high; ++y) memcpy(packed.get() + rowBytes * y, vec + bytes_per_line * y, rowBytes);
    page = packed.get();
  }
  bpDecisionEntryDump(page, static_cast<uint32_t>(W), static_cast<uint32_t>(H), resolution, mode, pageNo);
  MDBG(2, "", kBPLogIndentEntry, "Page: %d\n", pageNo);
  MDBG(2, "", kBPLogIndentEntry, "=>[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, kBlankPageName);
  MDBG(5, "", kBPLogIndentEntry,
       "[%s:%d] vec[128]=%d\n%22swidth=%ld\n%22shigh=%ld\n%18s    resolution=%d\n%22smode=%d\n%22suser=%f\n"
       "%22sgamma=%f\n",
       PM_SOURCE_FILE, __LINE__, page && rowBytes * high > 128 ? page[128] : 0, kBPLogIndentEntry, static_cast<long>(W),
       kBPLogIndentEntry, static_cast<long>(H), kBPLogIndentEntry, resolution, kBPLogIndentEntry, mode, kBPLogIndentEntry, user, kBPLogIndentEntry, gamma);
  // Must stay ahead of the first read through pNi and of the tests that read pixels.
  if (!vec || !pNi) return ERR_ILLEGALINPUTBUFFER;

  // The integer division makes this grow in steps: 300 dpi gives 30, 400 gives 60, 600 gives 90.
  // At 300 dpi href and wref are both 128, so area is 16384; below 200 dpi it is 20 * 40 = 800.
  const int32_t noCheck = resolution < 200 ? 10 : 30 * (resolution / 200);
  const uint64_t href = resolution < 200 ? 20 : static_cast<uint64_t>(resolution) * 128 / 300;
  const uint64_t wref = resolution < 200 ? 40 : href;
  const uint64_t area = href * wref;
  BPMeasureContext ctx;
  ctx.area = {0, static_cast<long>(H) - 1, 0, static_cast<long>(W) - 1};

  const bool g4Test = pNi->OutImage.RefBlankSize != 0;
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] Do transitionCount\n", PM_SOURCE_FILE, __LINE__);
  // Runs before the mode check, so bpSmallPageTest has to deal with other bits values itself.
  if (W < 200 || H < 100)
    return bpSmallPageTest(kBlankPageName, page, W, H, mode, bpSmallPageAllowance(user, W, H), resolution, pageNo, timeLine);
  if (mode != 1 && mode != 8 && mode != 24) return leave(BPExit::ModeErr, BP_MODE_ERR);
  if (g4Test) {
    // The stride is changed in a copy because src may be the packed page; the caller's NIDATA
    // keeps its own value.
    NIDATA view = *pNi;
    view.InImage.BytesPerLine = static_cast<uint32_t>(rowBytes);
    return bpG4SizeStage(
        kBlankPageName, {.src = page, .original = page, .pixel = W, .line = H, .xRes = resolution, .bits = mode, .ni = &view},
        pageNo, static_cast<int64_t>(area), timeLine);
  }

  // Measure test.
  BPBlock grayCopy;
  if (mode == 1) {
    uint8_t *g = nullptr;
    if (!BitsToGrayInv(page, rowBytes, &g, width, high)) return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
    grayCopy.reset(g);
    dumpGray(g, width, high, resolution, "BPBW2Gray", pageNo);
  }
  const uint8_t *gray8 = mode == 1 ? grayCopy.get() : vec;
  // With a BackgroundValue of 255 the area stays the whole page. A bilevel page is passed as mode
  // 8 because crop reads its expanded copy.
  if (BackgroundValue.load() != 255 &&
      crop(gray8, width, high, resolution, mode == 1 ? 8 : mode, 30, &ctx.area) == BP_LOWMEMORY)
    return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] area=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(area));
  // The copy that crop reads is a negative (paper 0, ink 255); the measure and
  // the statistics look for dark steps on light paper, so they get the positive.
  if (mode == 1) {
    // Works in place on the buffer gray8 points to, so it must follow crop and precede the
    // measure.
    uint8_t *g = grayCopy.get();
    for (uint64_t i = 0, n = width * high; i < n; ++i) g[i] = static_cast<uint8_t>(255 - g[i]);
  }
  const double measureGamma = bpMeasureGamma(user, gamma);
  // Read once, so a concurrent ChangeThreshold cannot alter the value halfway through a page.
  const double threshold = DefThreshold.load();
  const BPMeasureSettings settings = {.user = user,
                                      .gamma = measureGamma,
                                      .no_check = noCheck,
                                      .h_ref = href,
                                      .w_ref = wref,
                                      .area = area,
                                      .threshold = threshold};
  const int32_t isBlank =
      mode == 24
          ? color(&ctx, {.vec = vec, .width = width, .high = high, .resolution = resolution, .mode = 24}, settings)
          : gray(&ctx, {.vec = gray8, .width = width, .high = high, .resolution = resolution, .mode = 8}, settings);
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] ISblank=%d\n", PM_SOURCE_FILE, __LINE__, isBlank);
  if (isBlank == BP_LOWMEMORY) return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
  if (isBlank == BP_NOT_BLANK) return leave(BPExit::Plain, BP_NOT_BLANK);

  // The measure found the page blank: the statistics must agree.
  int32_t s;
  const int32_t time = bpReductionFactor(resolution);
  if (time == 0) {
    const long w = W, h = H;
    if (mode == 24) {
      uint8_t *g = nullptr;
      if (!RGBToGray(vec, &g, width, high)) return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
      BPBlock copy(g);
      dumpGray(g, width, high, resolution, "BPColor2Gray", pageNo);
      s = statistics(g, &w, &h, resolution, 24, ctx.groundLevel);
      MDBG(8, "", kBPLogIndentEntry, "[%s:%d] statistics: ISblank=%d\n", PM_SOURCE_FILE, __LINE__, s);
    } else {
      s = statistics(gray8, &w, &h, resolution, 8, ctx.groundLevel);
    }
  } else {
    MDBG(8, "", kBPLogIndentEntry, "[%s:%d] time=%d,rew=%d,reh=%d\n", PM_SOURCE_FILE, __LINE__, time,
         static_cast<int>(width / time), static_cast<int>(high / time));
    uint8_t *r = nullptr;
    uint64_t rew = 0, reh = 0;
    // The argument order differs: RGBToGrayScaled takes width first, DecimateGray takes height
    // first, for both the input and the output sizes.
    const int ok = mode == 24 ? RGBToGrayScaled(vec, &r, width, high, &rew, &reh, time)
                              : DecimateGray(gray8, high, width, &r, &reh, &rew, time);
    if (!ok) return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
    BPBlock reduced(r);
    dumpGray(r, rew, reh, resolution, mode == 1 ? "BPBWScaleGray" : mode == 8 ? "BPScaleGray" : "BPColorScale2Gray",
             pageNo);
    const long w = static_cast<long>(rew), h = static_cast<long>(reh);
    s = statistics(r, &w, &h, resolution, mode == 24 ? 24 : 8, ctx.groundLevel);
    MDBG(8, "", kBPLogIndentEntry, "[%s:%d] statistics: ISblank=%d\n", PM_SOURCE_FILE, __LINE__, s);
    timeLine();
  }
  if (s == BP_LOWMEMORY) return leave(BPExit::OutOfMemory, BP_LOWMEMORY);
  // Any other statistics result, not just BP_NOT_BLANK, counts as not blank.
  return leave(BPExit::Plain, s == BP_BLANK ? BP_BLANK : BP_NOT_BLANK);
}
