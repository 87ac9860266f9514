// One orientation run: work memory, rectangles, tiles and the passes over them.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "orientation/AOModule.h"

// Runs one orientation pass over a page, from clipping the rectangles to reporting an angle. The
// memory estimate is checked before anything is allocated, then the page is tiled and one shared
// context is handed to AOPRecognizeBlock block by block. A return of 0 from that call ends the
// search; otherwise further passes follow with inverted or swept thresholds. The votes and the
// point pool live across all passes, and the work buffers are released when AOP_Main returns.
#define AO_LOG(fmt, line, ...) MDBG(0x80000001, "", "", "[%s:%d] " fmt, "AOPreprocess", line, ##__VA_ARGS__)

// Edges are inclusive. Without its mode flag, a rectangle passed in is overwritten: the included
// one becomes the whole page, the excluded one all zeros.
void AOPClipRectangles(int32_t width, int32_t height, int32_t mode, int32_t incl[4], int32_t excl[4]) {
  if (!(mode & AO_MODE_INSIDE)) {
    incl[0] = 0, incl[1] = 0, incl[2] = width - 1, incl[3] = height - 1;
  } else {
    // An empty or reversed axis falls back to the full span before single edges are checked. With
    // width 1000, 700 to 100 becomes 0 to 999, and 200 to 1500 becomes 200 to 999.
    if (incl[0] >= incl[2]) incl[0] = 0, incl[2] = width - 1;
    if (incl[1] >= incl[3]) incl[1] = 0, incl[3] = height - 1;
    if (incl[0] >= width || incl[0] < 0) incl[0] = 0;
    if (incl[2] >= width || incl[2] < 0) incl[2] = width - 1;
    if (incl[1] >= height || incl[1] < 0) incl[1] = 0;
    if (incl[3] >= height || incl[3] < 0) incl[3] = height - 1;
  }
  if (!(mode & AO_MODE_OUTSIDE)) {
    // All zeros still covers pixel (0, 0), so the tiling gives the block at the page's top left
    // status 1, not 0.
    excl[0] = excl[1] = excl[2] = excl[3] = 0;
  } else {
    // Each axis is reset on its own, and the edges are not cut to the page.
    if (excl[0] > excl[2]) excl[0] = excl[2] = 0;
    if (excl[1] > excl[3]) excl[1] = excl[3] = 0;
  }
}

namespace {

struct Sweep {
  int32_t step, darkStart, darkEnd, lightStart, lightStop;  // gray levels: step, dark from-to, light from-before
};

Sweep sweepFor(int32_t xRes) {
  if (xRes >= 300) return Sweep{.step = 8, .darkStart = 8, .darkEnd = 216, .lightStart = 212, .lightStop = 4};
  return Sweep{.step = 5, .darkStart = 6, .darkEnd = 257, .lightStart = 247, .lightStop = -2};
}

// Every work buffer of one run; released together.
struct Work {
  uint8_t *blockBuffer = nullptr, *marks = nullptr;         // AO_BUF x AO_BUF bytes each
  ContourPoint *points = nullptr;                           // contour point pool
  AOPContour *outerItems = nullptr, *innerItems = nullptr;  // outline and hole lists
  int32_t *projections = nullptr, *profile = nullptr;       // line-angle estimate work
  AOPBlock *blocks = nullptr;                               // the tiling's blocks
  AOPGlyph *glyphs = nullptr;                               // a block's glyphs
  int32_t *gx = nullptr, *gy = nullptr, *px = nullptr, *py = nullptr;  // matcher: turned glyph, path
  AOPContourGroup *groups = nullptr;                        // outlines with their holes
  ~Work() {
    // A buffer added to Work must be listed here too, since the early returns of AOP_Main rely on
    // this destructor alone.
    for (void *p : {(void *)blockBuffer, (void *)marks, (void *)points, (void *)outerItems, (void *)innerItems,
                    (void *)projections, (void *)profile, (void *)blocks, (void *)glyphs, (void *)gx, (void *)gy,
                    (void *)px, (void *)py, (void *)groups})
      FreeMemory(p);
  }
};

template <typename T>
T *take(size_t n) {
  // The byte size is passed in 32 bits, so sizeof(T) * n must stay below 4 GiB.
  return static_cast<T *>(AllocateMemory(nullptr, static_cast<uint32_t>(sizeof(T) * n), 0x40));
}

// The run's buffers of fixed size, whatever the page.
constexpr uint64_t kFixedWorkBytes = 2 * uint64_t(AO_BUF) * AO_BUF + sizeof(ContourPoint) * uint64_t(AO_POOL_POINTS) +
                                     AO_LIST_CAP * (2 * sizeof(AOPContour) + sizeof(AOPGlyph) + sizeof(AOPContourGroup)) +
                                     sizeof(int32_t) * (1000 + 1200 + 1000 + 1000 + 2 * uint64_t(AO_PATH_ROOM));

}  // namespace

uint64_t AOWorkBytes(uint32_t width, uint32_t height, uint16_t xRes) {
  // The overlapped tiling of the sweeping modes makes the most blocks.
  const uint64_t blocks = AOPTileCount(width, height, xRes, true);
  // Dividing first keeps the sum below from wrapping. The maximum value returned instead exceeds
  // any smaller limit it is compared with.
  if (blocks > (UINT64_MAX - kFixedWorkBytes) / sizeof(AOPBlock)) return UINT64_MAX;
  return kFixedWorkBytes + blocks * sizeof(AOPBlock);
}

// Counts the threshold passes AOP_Main makes when no block ends the search. The loops must stay in
// step with the ones there.
void AOPSweepCounts(int32_t xRes, int32_t *dark, int32_t *light) {
  const Sweep s = sweepFor(xRes);
  *dark = *light = 0;
  // From 300 dpi this gives 26 dark levels (8 to 208) and 26 light ones (212 to 12); below that,
  // 51 (6 to 256) and 50 (247 to 2).
  for (int32_t t = s.darkStart; t == s.darkStart || t < s.darkEnd; t += s.step) ++*dark;
  for (int32_t t = s.lightStart; t > s.lightStop; t -= s.step) ++*light;
}

int32_t AOP_Main(const AOPRequest *req, double *degree) {
  AO_LOG("AOP Start.\n", __LINE__);
  AO_LOG("AOP mode: %d\n", __LINE__, req->mode);
  AOPVotes votes{};
  int32_t decided = 0;
  *degree = 0;
  const int32_t voteLimit = (req->mode & AO_MODE_EXHAUSTIVE) ? 10000000 : 60;
  // A copy, so clipping leaves the caller's request unchanged.
  AOPAreas areas = req->areas;
  AOPClipRectangles(req->page.width, req->page.height, req->mode, areas.incl, areas.excl);

  // The block table grows with the page: past the working memory nothing is taken.
  if (AOWorkBytes(uint32_t(req->page.width), uint32_t(req->page.height), uint16_t(req->xRes)) > kPMWorkMaxBytes) {
    AO_LOG("Error! The page asks for more than the working memory.\n", __LINE__);
    return ERR_LOWMEMORY;
  }
  Work w;
  // Leaves *degree at 0, whereas a run that completes without finding an angle reports -1.
  auto fail = [&](int line) {
    AO_LOG("Allocate memory failed.\n", line);
    AO_LOG("AODegree = %f\n", 2991, *degree);
    AO_LOG("AOP End.\n\n", 2992);
    return ERR_LOWMEMORY;
  };
  w.blockBuffer = take<uint8_t>(AO_BUF * AO_BUF);
  w.marks = take<uint8_t>(AO_BUF * AO_BUF);
  w.points = take<ContourPoint>(AO_POOL_POINTS);
  w.outerItems = take<AOPContour>(AO_LIST_CAP);
  w.innerItems = take<AOPContour>(AO_LIST_CAP);
  w.projections = take<int32_t>(1000);
  w.profile = take<int32_t>(1200);
  if (!w.blockBuffer || !w.marks || !w.points || !w.outerItems || !w.innerItems || !w.projections || !w.profile)
    return fail(2671);
  AOPPointPool pool{w.points, 0, AO_POOL_POINTS};
  AOPContourList outer{w.outerItems, 0, AO_LIST_CAP}, inner{w.innerItems, 0, AO_LIST_CAP};
  int32_t factor = 1, blockCount = 0;
  // The exhaustive and sweeping modes use half-step tiling, so text cut by one block's edge can
  // lie whole in a neighbour.
  const bool overlapped = (req->mode & (AO_MODE_EXHAUSTIVE | AO_MODE_SWEEP)) != 0;
  if ((overlapped ? AOPTileBlocksOverlapped : AOPTileBlocks)(req->page.width, req->page.height, req->xRes, areas,
                                                             &factor, &w.blocks, &blockCount))
    return fail(overlapped ? 2686 : 2695);
  const AOGlyphTemplate *templates = AOGetTemplates(0);
  w.glyphs = take<AOPGlyph>(AO_LIST_CAP);
  w.gx = take<int32_t>(1000);
  w.gy = take<int32_t>(1000);
  w.px = take<int32_t>(AO_PATH_ROOM);
  w.py = take<int32_t>(AO_PATH_ROOM);
  if (!templates || !w.glyphs || !w.gx || !w.gy || !w.px || !w.py) return fail(2710);
  w.groups = take<AOPContourGroup>(AO_LIST_CAP);
  if (!w.groups) return fail(2735);
  AOPClearAnalysisLists();

  AOPContext ctx{};
  ctx.image = req->page.image;
  ctx.width = req->page.width;
  ctx.height = req->page.height;
  ctx.bytesPerLine = req->page.bytesPerLine;
  ctx.xRes = req->xRes;
  ctx.colourCode = req->page.colourCode;
  ctx.factor = factor;
  // Copies four values starting at one field, so the context must keep the four edges adjacent and
  // in the order left, top, right, bottom.
  std::memcpy(&ctx.inclLeft, areas.incl, sizeof(areas.incl));
  std::memcpy(&ctx.exclLeft, areas.excl, sizeof(areas.excl));
  // Glyph sizes of 1 mm to 15 mm in pixels, rounded down: 11 to 177 at 300 dpi.
  ctx.minGlyphSize = static_cast<int32_t>(req->xRes / 25.4);
  ctx.maxGlyphSize = static_cast<int32_t>(static_cast<int32_t>(req->xRes * 15) / 25.4);
  ctx.voteLimit = voteLimit;
  ctx.pointPool = &pool;
  ctx.outerContours = &outer;
  ctx.innerContours = &inner;
  ctx.marks = w.marks;
  ctx.neighbourOffsets = kAONeighbourOffsets;
  ctx.blockBuffer = w.blockBuffer;
  ctx.lineAngle = -1;
  ctx.glyphs = w.glyphs;
  ctx.projections = w.projections;
  ctx.profile = w.profile;
  ctx.profileLength = 1200;
  ctx.templates = templates;
  ctx.matchPathX = w.px;
  ctx.matchPathY = w.py;
  ctx.matchGlyphX = w.gx;
  ctx.matchGlyphY = w.gy;
  ctx.groups = w.groups;
  ctx.votes = &votes;
  ctx.degree = degree;
  ctx.decided = &decided;
  ctx.blocks = w.blocks;

  // A bound below -1000 means the block's own stored threshold. The marker has to lie far from
  // real bounds, because -1 is a valid low.
  auto visitAll = [&](int32_t low, int32_t high, uint8_t invert) {
    for (int32_t i = 0; i < blockCount; ++i) {
      ctx.blockIndex = i;
      ctx.lowThreshold = low < -1000 ? w.blocks[i].lowThreshold : low;
      ctx.highThreshold = high < -1000 ? w.blocks[i].highThreshold : high;
      ctx.invert = invert;
      if (AOPRecognizeBlock(&ctx) == 0) return true;
    }
    return false;
  };
  constexpr int32_t kStored = -100000;
  bool done = false;
  // Thresholds are computed just before each block is tried, so an early result saves the
  // histograms of the remaining blocks. If none succeeds, every block has its thresholds stored,
  // which the next pass relies on.
  for (int32_t i = 0; i < blockCount && !done; ++i) {
    AOPBlock &b = w.blocks[i];
    AOPBlockThresholds(req->page, factor, {b.left, b.top, b.right, b.bottom}, b.histogram, &b.lowThreshold,
                       &b.highThreshold);
    ctx.blockIndex = i;
    ctx.lowThreshold = b.lowThreshold;
    ctx.highThreshold = b.highThreshold;
    ctx.invert = 0;
    done = AOPRecognizeBlock(&ctx) == 0;
  }
  // Same stored bands again, this time with the invert flag set.
  if (!done) done = visitAll(kStored, kStored, 1);
  // Bilevel pages skip the sweep, as their samples are only 0 or 255. Dark bands growing up from
  // black come first, then light bands growing down from white.
  if (!done && (req->mode & AO_MODE_SWEEP) && req->page.colourCode != 1) {
    const Sweep s = sweepFor(req->xRes);
    for (int32_t t = s.darkStart; !done && (t == s.darkStart || t < s.darkEnd); t += s.step)
      done = visitAll(-1, t, 0);
    for (int32_t t = s.lightStart; !done && t > s.lightStop; t -= s.step) done = visitAll(t, 256, 0);
  }
  if (!done) AO_LOG("All process done. #NEIFJSOFKUEJFHDL\n", 2917);
  // The context points at decided, so a non-zero value means *degree was settled during
  // recognition and is kept. Otherwise the votes of all passes choose the angle, or -1 when
  // AOPDecideAngle returns 0.
  if (decided == 0) {
    int32_t d = -1;
    *degree = AOPDecideAngle(&votes, &d) != 0 ? d : -1;
  }
  AO_LOG("AODegree = %f\n", 2991, *degree);
  AO_LOG("AOP End.\n\n", 2992);
  return 0;
}

#undef AO_LOG
