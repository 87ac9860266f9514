// One block in one pass: contours, glyph candidates, line direction, votes;
// and the decision over the run's votes.
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "orientation/AOModule.h"

namespace {

// The outermost buffer ring is cleared, so ink reaching column or row 1 or 598 may have been cut
// by the block's edge and its box cannot be relied on.
bool touchesFrame(const AOPContour &c) {
  return c.minX == 1 || c.minY == 1 || c.maxX == AO_BUF - 2 || c.maxY == AO_BUF - 2;
}

// Overlapped blocks accept only contours that reach their middle line, within 2 pixels for classes
// 1 and 2. With halfW 300, class 1 needs minX up to 302 and maxX from 298. Class 3 must cover the
// centre point itself, without slack.
bool passesOverlap(const AOPContour &c, int32_t cls, int32_t halfW, int32_t halfH) {
  switch (cls) {
    case 1: return c.minX <= halfW + 2 && c.maxX >= halfW - 2;
    case 2: return c.minY <= halfH + 2 && c.maxY >= halfH - 2;
    case 3: return c.minX <= halfW && halfW <= c.maxX && c.minY <= halfH && halfH <= c.maxY;
    default: return true;
  }
}

// Compares boxes alone, and shared edges count as inside. A hole of another glyph lying within the
// box is therefore counted too.
bool inside(const AOPContour &in, const AOPContour &out) {
  return in.minX >= out.minX && in.maxX <= out.maxX && in.minY >= out.minY && in.maxY <= out.maxY;
}

}  // namespace

// Tries the templates first, along the estimated line direction, and falls back to the shape
// analysis. Votes are not cleared here, so they add up over the blocks of a run and the template
// votes also weigh in the final decision. On 0, degree and decided are set; otherwise both are
// left as they were.
int32_t AOPRecognizeBlock(AOPContext *ctx) {
  const AOPBlock &b = ctx->blocks[ctx->blockIndex];
  if (b.status == 2) return AO_NO_DECISION;
  const AOPPage page{.image = ctx->image,
                     .width = ctx->width,
                     .height = ctx->height,
                     .bytesPerLine = ctx->bytesPerLine,
                     .colourCode = ctx->colourCode};
  const AOPForeground fg{ctx->lowThreshold, ctx->highThreshold, ctx->invert};
  if (AOPBinarizeBlock(page, ctx->factor, {b.left, b.top, b.right, b.bottom}, fg, b.histogram, ctx->blockBuffer) == 3)
    return AO_NO_DECISION;
  // The contours point into the pool, so pool and lists must be emptied together. Marks left from
  // the previous block would hide ink from the tracer.
  ctx->pointPool->count = 0;
  ctx->outerContours->count = 0;
  ctx->innerContours->count = 0;
  std::memset(ctx->marks, 0, AO_BUF * AO_BUF);
  if (b.status == 0) {
    AOPExtractContours(ctx->blockBuffer, ctx->neighbourOffsets, ctx->marks, ctx->pointPool, ctx->outerContours,
                       ctx->innerContours);
  } else {
    const AOPAreas areas{{ctx->inclLeft, ctx->inclTop, ctx->inclRight, ctx->inclBottom},
                         {ctx->exclLeft, ctx->exclTop, ctx->exclRight, ctx->exclBottom}};
    AOPExtractContoursInArea(ctx->blockBuffer, ctx->neighbourOffsets, ctx->marks, b.left, b.top, ctx->factor, areas,
                             ctx->pointPool, ctx->outerContours, ctx->innerContours);
  }
  const int32_t halfW = b.centreX - b.left, halfH = b.centreY - b.top;
  const AOPContourList &outer = *ctx->outerContours, &inner = *ctx->innerContours;
  int32_t glyphs = 0;
  for (int32_t i = 0; i < outer.count; ++i) {
    AOPContour &c = outer.items[i];
    if (c.width < ctx->minGlyphSize || c.width > ctx->maxGlyphSize || c.height < ctx->minGlyphSize ||
        c.height > ctx->maxGlyphSize || touchesFrame(c) || !passesOverlap(c, b.overlapClass, halfW, halfH))
      continue;
    int32_t holes = 0;
    for (int32_t k = 0; k < inner.count; ++k) holes += inside(inner.items[k], c);
    if (holes > 20) continue;
    AOPGlyph &g = ctx->glyphs[glyphs++];
    g = AOPGlyph{.contour = &c,
                 .holes = holes,
                 .width = c.width,
                 .height = c.height,
                 .minX = c.minX,
                 .maxX = c.maxX,
                 .minY = c.minY,
                 .maxY = c.maxY,
                 .centreX = c.centreX,
                 .centreY = c.centreY};
  }
  // The estimate leaves the angle alone when it has fewer than three glyphs. The -1 then skips the
  // templates and is passed on to the shape analysis.
  ctx->lineAngle = -1;
  AOPEstimateLineAngle(ctx->glyphs, glyphs, ctx->projections, ctx->profile, ctx->profileLength, &ctx->lineAngle);
  if (glyphs > 0 && ctx->lineAngle >= 0) {
    // Text along a line can be upright or upside down, so two opposite answers are open: line
    // angle 10 gives 350 and 170.
    const int32_t a0 = (360 - ctx->lineAngle) % 360, a180 = (a0 + 180) % 360;
    const AOMatchBuffers work{ctx->matchPathX, ctx->matchPathY, ctx->matchGlyphX, ctx->matchGlyphY};
    if (AOMatchGlyphTemplates(ctx->lineAngle, a0, a180, ctx->glyphs, glyphs, ctx->voteLimit, work, ctx->templates,
                              ctx->votes) == 0) {
      int32_t d = -1;
      // The comma discards the vote count and keeps the angle written to d. The candidate must
      // pass the limit and also win over the whole tally, including votes from earlier blocks.
      if (ctx->votes->v[a0] > ctx->voteLimit && (AOPDecideAngle(ctx->votes, &d), d == a0)) {
        MDBG(0x80000001, "", "", "[%s:%d] Recognition success. #QGDSUJNYYGPZODJE\n", "AOPreprocess", 2168);
        *ctx->degree = a0;
        *ctx->decided = 1;
        return 0;
      }
      if (ctx->votes->v[a180] > ctx->voteLimit && (AOPDecideAngle(ctx->votes, &d), d == a180)) {
        MDBG(0x80000001, "", "", "[%s:%d] Recognition success. #EOJDKSNJUGXPLWUF\n", "AOPreprocess", 2183);
        *ctx->degree = a180;
        *ctx->decided = 1;
        return 0;
      }
    }
  }
  int32_t groups = 0;
  // Unlike the glyphs above, groups have no size limits, so small and large outlines reach the
  // shape analysis too.
  for (int32_t i = 0; i < outer.count; ++i) {
    AOPContour &c = outer.items[i];
    if (touchesFrame(c) || !passesOverlap(c, b.overlapClass, halfW, halfH)) continue;
    AOPContourGroup &g = ctx->groups[groups];
    g.outer = &c;
    g.holes = 0;
    bool tooMany = false;
    for (int32_t k = 0; k < inner.count && !tooMany; ++k) {
      if (!inside(inner.items[k], c)) continue;
      if (g.holes == 20) tooMany = true;
      else g.inner[g.holes++] = &inner.items[k];
    }
    // A group with more than 20 holes is not counted, and the next contour reuses its slot.
    if (!tooMany) ++groups;
  }
  AOShapeVote(ctx->lineAngle, ctx->groups, groups, ctx->votes, ctx->voteLimit);
  int32_t d = -1;
  if (AOPDecideAngle(ctx->votes, &d) > ctx->voteLimit) {
    MDBG(0x80000001, "", "", "[%s:%d] Recognition success. #FTJHSKMUHSTRKSBVKSPK\n", "AOPreprocess", 2308);
    *ctx->degree = d;
    *ctx->decided = 2;
    return 0;
  }
  return AO_NO_DECISION;
}

// Returns the winner's votes and writes its angle, or returns 0 and writes -1 when there are no
// votes. With 50 votes at 10 and 20 at 12, both windows hold 70; 10 becomes best and 12 the
// runner. 50 exceeds 0.4 x 70 and 2 x 20, so 10 wins.
int32_t AOPDecideAngle(const AOPVotes *votes, int32_t *degree) {
  const int32_t *v = votes->v;
  struct Pick {
    int32_t index, count, window;  // angle, degrees; its votes; votes within 3 degrees
  } best{-1, 0, 0}, runner{-1, 0, 0};
  int64_t total = 0;
  for (int32_t i = 0; i < 360; ++i) {
    if (v[i] == 0) continue;
    int32_t w = 0;
    // The window wraps around, so 359 and 1 support each other.
    for (int k = -3; k <= 3; ++k) w += v[(i + k + 360) % 360];
    total += v[i];
    if (w >= best.window) {
      if (v[i] > best.count) best = Pick{i, v[i], w};
      else if (w >= runner.window && v[i] > runner.count) runner = Pick{i, v[i], w};
    }
  }
  Pick win = best;
  int32_t count = best.count;
  const bool bestClear = best.count > 0.4 * static_cast<double>(total) && best.count > 2 * runner.count &&
                         total != 0 && runner.count != 0;
  if (!bestClear && runner.index >= 0) {
    const int32_t d = std::abs(best.index - runner.index);
    // The runner replaces an unclear best only if it is more than 6 degrees away either way round,
    // has 60 votes and a fuller window. Say best has 80 votes in a window of 80 and an opposite
    // runner 70 in a window of 90: the runner wins.
    if (d > 6 && 360 - d > 6 && runner.count >= 60 && runner.window > best.window) {
      win = runner;
      // Reports 60 as 61, so that it passes a limit of 60 under the callers' greater-than test.
      count = runner.count == 60 ? 61 : runner.count;
    }
  }
  *degree = win.index;
  return count;
}

// Groups records of 11 integers by size class, in place, and cuts count to those that matched.
// Order within a class is not kept. Values 20, 100, 400 and 0 in field 8, with 50 in field 7, end
// as 100, 20, 400, and the record with 0 falls off.
int32_t AOPSortBySize(int32_t *records, int32_t *count) {
  int32_t front = 0;
  auto y = [&](int32_t i) { return records[i * 11 + 8]; };
  auto x = [&](int32_t i) { return records[i * 11 + 7]; };
  const auto rules = {
      +[](int32_t yy, int32_t xx) { return yy >= 49 && yy <= 179 && yy >= xx; },
      +[](int32_t yy, int32_t xx) { return yy >= 49 && yy <= 179 && yy < xx; },
      +[](int32_t yy, int32_t) { return yy >= 17 && yy <= 48; },
      +[](int32_t yy, int32_t) { return yy >= 180 && yy <= 384; },
      +[](int32_t yy, int32_t) { return yy > 384; },
      +[](int32_t yy, int32_t) { return yy > 0; },
  };
  for (auto rule : rules)
    for (int32_t i = front; i < *count; ++i)
      if (rule(y(i), x(i))) {
        // The record swapped back to i has already failed this rule or is the same one, so the
        // pass misses nothing.
        for (int f = 0; f < 11; ++f) std::swap(records[i * 11 + f], records[front * 11 + f]);
        ++front;
      }
  *count = front;
  return 0;
}

// Lets pairs of nearby, similar glyphs vote for a direction, then decides between that direction
// and its perpendicular by how well the glyphs fall into separate lines. Needs three glyphs; with
// fewer it returns 1 and leaves angle untouched.
int32_t AOPEstimateLineAngle(const AOPGlyph *g, int32_t count, int32_t *projections, int32_t *profile,
                             int32_t profileLength, int32_t *angle) {
  if (count < 3) return 1;
  // Limits the pair search to about 20 starting glyphs: 100 glyphs give step 5. An elongated glyph
  // is passed over by one, not by a full step.
  const int32_t step = count <= 20 ? 1 : count / 20;
  int32_t hist[361] = {};
  for (int32_t a = 0; a < count;) {
    const AOPGlyph &e = g[a];
    if (e.width > 3 * e.height || e.height > 3 * e.width) {
      ++a;
      continue;
    }
    // Squared distance limit: a 20 x 30 glyph reaches 2 x 50 = 100 pixels between centres.
    const int64_t reach = int64_t(2 * (e.width + e.height)) * (2 * (e.width + e.height));
    const int32_t area = e.width * e.height;
    for (int32_t q = 0; q < count; ++q) {
      if (q == a) continue;
      const AOPGlyph &o = g[q];
      const int32_t qa = o.width * o.height;
      if (qa > 2 * area || qa < (area >> 1)) continue;
      if (o.width > 3 * o.height || o.height > 3 * o.width) continue;
      // Glyphs whose centre lies in the other's box are nested or overlapping and say nothing
      // about a line. This also rules out dx and dy both being 0 below.
      if (!(e.centreX < o.minX || e.centreX > o.maxX || e.centreY < o.minY || e.centreY > o.maxY)) continue;
      if (!(o.centreX < e.minX || o.centreX > e.maxX || o.centreY < e.minY || o.centreY > e.maxY)) continue;
      const int64_t dx = e.centreX - o.centreX, dy = e.centreY - o.centreY;
      if (dx * dx + dy * dy > reach) continue;
      int32_t bin;
      if (dx == 0) {
        bin = dy > 0 ? 270 : dy < 0 ? 90 : 0;
      } else {
        // Image rows grow downwards, so the sign is turned: dx 100 and dy -10 give bin 5, while dy
        // 10 gives 355. Swapping the two glyphs gives the same slope.
        const int32_t v = static_cast<int32_t>(std::atan(double(dy) / double(dx)) * 57.29577951308232);
        bin = v <= 0 ? -v : 360 - v;
      }
      ++hist[bin];
    }
    a += step;
  }
  auto score = [&](int32_t i) { return hist[(i + 359) % 360] + 2 * hist[i % 360] + hist[(i + 1) % 360]; };
  int32_t a1 = 0, bestS = score(0);
  auto consider = [&](int32_t i) {
    if (score(i) > bestS) {
      bestS = score(i);
      a1 = i;
    }
  };
  // The strict comparison makes the order matter: on a tie, 0 wins over its neighbours. The votes
  // fall in 0 to 90 and 270 to 359, so other angles need no search.
  consider(359);
  for (int32_t i = 1; i <= 90; ++i) consider(i);
  for (int32_t i = 270; i <= 358; ++i) consider(i);
  // The perpendicular is kept within the same half circle: 30 gives 300, 300 gives 30, and 90
  // gives 0.
  const int32_t a2 = a1 > 90 ? a1 - 270 : a1 == 90 ? 0 : a1 + 270;
  int64_t bestScore = 0;
  for (int32_t o : {a1, a2}) {
    const double r = o * 0.017453292519943295;
    const int32_t c = static_cast<int32_t>(1024 * std::cos(r)), s = static_cast<int32_t>(1024 * std::sin(r));
    int32_t pmin = 0, pmax = 0;
    for (int32_t i = 0; i < count; ++i) {
      // Glyph centres on one line at angle o share nearly the same projection, so true lines pile
      // up with gaps between them. The shift removes the factor 1024 of c and s.
      const int32_t p = (c * g[i].centreY + s * g[i].centreX) >> 10;
      projections[i] = p;
      if (i == 0 || p < pmin) pmin = p;
      if (i == 0 || p > pmax) pmax = p;
    }
    const int32_t span = std::min(pmax - pmin + 10, profileLength - 1);
    std::memset(profile, 0, sizeof(int32_t) * profileLength);
    for (int32_t i = 0; i < count; ++i)
      for (int32_t k = 0; k <= 10; ++k) {
        const int32_t bin = projections[i] - pmin + k;
        if (bin < profileLength) ++profile[bin];
      }
    int32_t peak = 0, zeros = 0, changes = 0;
    bool inGap = false;
    for (int32_t i = 0; i < span; ++i) {
      peak = std::max(peak, profile[i]);
      if (profile[i] == 0) ++zeros;
      if (!inGap && profile[i] == 0) {
        inGap = true;
        ++changes;
      } else if (inGap && profile[i] > 2) {
        // A gap opens at an empty bin but closes only above 2, so one or two stray glyphs do not
        // count as a line.
        inGap = false;
        ++changes;
      }
    }
    // A high peak, empty bins and many line edges raise the score, and the span is taken off. Peak
    // 20, 60 zeros, 4 changes and span 110 give 978. The perpendicular must score strictly higher
    // to replace the first choice.
    const int64_t sc = int64_t(peak) + zeros + 2 * changes - span + 1000;
    if (sc > bestScore) {
      bestScore = sc;
      *angle = o;
    }
  }
  return 0;
}
