// The ID card's two tests: one-dimensional band profiles of a colour mask
// matched against fixed templates in the card's four orientations, then the
// card's sides from the edge and colour profiles.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "cdc/CDCRound.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCFixedSize.h"
#include "cdc/CDCIDCard.h"
#include "cdc/CDCMaskTools.h"

namespace {

struct Segment {
  double a, b;  // from, to, inches
  int value;    // template value there
};

// A template of L entries from segments given in inches at R dots an inch.
void MakeTemplate(int *t, int L, int R, std::initializer_list<Segment> segs) {
  // A segment fills from its rounded start up to, but not including, its rounded end, so
  // neighbours that share a bound do not overlap. At 100 dpi {0.34, 0.58, 4} sets entries 34 to
  // 57. Entries in no segment stay 0 and do not affect the score; parts beyond L are cut off.
  std::fill(t, t + L, 0);
  for (const Segment &s : segs)
    for (int j = std::max(0, cdcRoundHalfUp(s.a * R)); j < std::min(L, cdcRoundHalfUp(s.b * R)); j++) t[j] = s.value;
}

// One direction of band reads: lines run across the card's long side, bands
// lie parallel to it at a distance from the named edge.
struct Direction {
  // Position p of line n is the byte at base + p * step + n * lineStep. With this the tests can
  // treat all four orientations as one, reading from the card's own left end and named edge.
  const uint8_t *base = nullptr;  // the mask byte of position 0, line 0
  int step = 0, lineStep = 0;  // along, across (bytes)
  int N = 0, across = 0;       // extent along and across (pixels)
};

// The band tests read up to kIDCardPlaneMargin lines beyond the page.
Direction MakeDirection(const uint8_t *mask, int W, int H, int S, bool front, int d) {
  auto at = [&](int x, int y) { return mask + int64_t(y) * S + x; };
  Direction o;
  const bool horizontal = d == 0 || d == 2;
  o.N = horizontal ? W : H;
  o.across = horizontal ? H : W;
  // Front bands lie at the top (0), bottom (2), right (1), left (3) edge;
  // rear bands at the opposite edge. Profiles run from the left (0), right
  // (2), top (1), bottom (3).
  const int e = front ? d : (d + 2) % 4;
  switch (d) {
    case 0: o.step = 1; break;
    case 2: o.step = -1; break;
    case 1: o.step = S; break;
    default: o.step = -S; break;
  }
  // Directions 2 and 3 run backwards, so position 0 is the last column or row. In direction 2 on a
  // page 600 wide, position p is column 599 - p.
  const int alongStart = (d == 0 || d == 1) ? 0 : (horizontal ? W - 1 : H - 1);
  int x0 = 0, y0 = 0;
  switch (e) {
    case 0: o.lineStep = S, y0 = 0; break;        // from the top
    case 2: o.lineStep = -S, y0 = H - 1; break;   // from the bottom
    case 1: o.lineStep = -1, x0 = W - 1; break;   // from the right
    default: o.lineStep = 1, x0 = 0; break;       // from the left
  }
  // The edge switch has set the coordinate across the bands; this sets the one along them.
  if (horizontal) x0 = alongStart;
  else y0 = alongStart;
  o.base = at(x0, y0);
  return o;
}

// What both tests need to read a band and score it. The profile pointer must be set to at least N
// entries before Band is called, and Score works on the profile of the latest Band call.
struct Work {
  int R = 100, L = 0, Ma = 0, Mc = 0, w = 4;  // dpi; card length along; border along and across; band width, pixels
  bool landscape = true;                      // flag: the card lies landscape
  const uint8_t *mask = nullptr;              // the mask plane the bands read
  uint8_t bit = 0;                            // the mask bit read
  int *profile = nullptr;  // N entries
  int Band(const Direction &d, int firstLine) const {
    // Lines may lie outside the page, but no further than the plane's margin, since the read does
    // no clipping of its own here.
    assert(firstLine >= -kIDCardPlaneMargin && firstLine + w <= d.across + kIDCardPlaneMargin);
    // Cleared so that nothing of the previous band remains in the profile.
    std::fill(profile, profile + d.N, 0);
    return cdcGetDataLine(profile, d.N, d.base, firstLine, d.N, w, d.step, d.lineStep, bit);
  }
  int64_t Score(const Direction &d, const int *t, int s) const {
    // The shift s can be negative, for a card that starts before the page does. Template entries
    // that fall off either end add nothing, so a card that is cut off scores lower but is still
    // compared.
    int64_t sum = 0;
    for (int j = std::max(0, -s); j < L && s + j < d.N; j++) sum += int64_t(t[j]) * profile[s + j];
    return sum;
  }
};

int CommonChecks(const CdcCardPlanes &pl, const CdcCardShape &card, const CdcCardFound *out) {
  if (!pl.mask || !pl.colEdge || !pl.rowEdge || !pl.colColour || !pl.rowColour || !out || pl.width < 1 ||
      pl.height < 1 || pl.stride < pl.width) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  // A card side must be at least 0.8 inch, 80 pixels at 100 dpi.
  const int minSide = int(0.8f * float(pl.resolution) + 0.5f);
  if (card.width < minSide || card.height < minSide || pl.resolution < 50 || card.borderX < 0 || card.borderY < 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return CDC_ERR_FORMAT;
  }
  return CDC_OK;
}

int FinishCardTest(int result, int found, const CdcCardPlanes &pl, int X, int Y, int SX, int SY, CdcCardFound *out) {
  // An error or a miss gives the whole plane as the box, whatever the test had worked out before.
  if (result != CDC_OK || !found) found = 0, X = 0, Y = 0, SX = pl.width, SY = pl.height;
  if (out) *out = CdcCardFound{.isCard = found, .x = X, .y = Y, .sizeX = SX, .sizeY = SY};
  CDCLOG(CDC_LOG_STEP, "Out: nIsIDCard=%d", found);
  CDCLOG(CDC_LOG_STEP, "Out: X=%d", X);
  CDCLOG(CDC_LOG_STEP, "Out: Y=%d", Y);
  CDCLOG(CDC_LOG_STEP, "Out: SizeX=%d", SX);
  CDCLOG(CDC_LOG_STEP, "Out: SizeY=%d", SY);
  CDCLOG(CDC_LOG_STEP, "MSGOut: %d", result);
  return result;
}

// Both sides read bands of the same width along the card's long side.
Work MakeWork(int nLandscape, int R, const uint8_t *mask, uint8_t bit, int cardW, int cardH, int bX, int bY) {
  Work k;
  k.R = R, k.landscape = nLandscape != 0, k.mask = mask, k.bit = bit;
  // The bands are 0.04 inch wide: 4 pixels at 100 dpi, and never less than one.
  k.w = std::max(1, cdcRoundHalfUp(0.04 * R));
  k.L = k.landscape ? cardW : cardH;
  // Ma is the slack along the long side and Mc the slack across it, so they swap the two borders
  // when the card stands upright.
  k.Ma = k.landscape ? bX : bY;
  k.Mc = k.landscape ? bY : bX;
  return k;
}

}  // namespace

extern "C" {

// Three templates must fit in turn: F1 finds the card, F2 corrects its start and F3 its end. A
// direction that fails one of them gives way to the other; once all three fit, that direction
// decides the result. Both planes and shape are read before any check and must not be null.
int cdcCheckTaiwanIDCardFront(const CdcCardPlanes *planes, const CdcCardShape *shape, CdcCardFound *found) {
  const CdcCardPlanes &pl = *planes;
  const CdcCardShape &card = *shape;
  CDCLOG(CDC_LOG_STEP, "In");
  int X = 0, Y = 0, SX = pl.width, SY = pl.height;
  auto done = [&](int res, int isCard) { return FinishCardTest(res, isCard, pl, X, Y, SX, SY, found); };
  int res = CommonChecks(pl, card, found);
  if (res != CDC_OK) return done(res, 0);
  Work k =
      MakeWork(card.landscape, pl.resolution, pl.mask, pl.bit, card.width, card.height, card.borderX, card.borderY);
  // h is half a band: a profile value of at least h counts as print and one of at most -h as
  // blank. B, 32 pixels at 100 dpi, is how far from the page's end a card's end is still believed.
  const int w = k.w, h = w == 1 ? 1 : w / 2, B = cdcRoundHalfUp(0.32 * pl.resolution), L = k.L;
  CDCBuffer<int> lines;
  if (!lines.Allocate(uint64_t(3) * L + uint64_t(std::max(pl.width, pl.height)) + 2 * uint64_t(pl.margin + 8)))
    return done(CDC_ERR_MEMORY, 0);
  int *F1 = lines.get(), *F2 = F1 + L, *F3 = F2 + L;
  k.profile = F3 + L;
  MakeTemplate(F1, L, pl.resolution,
               {{0.1, 0.34, -1}, {0.34, 0.58, 4}, {0.58, 1.06, -1}, {1.06, 1.4, 1}, {1.4, 2.02, -1}});
  MakeTemplate(F2, L, pl.resolution, {{0.1, 0.58, 4}, {0.58, 1.06, -1}, {1.4, 2.02, -1}});
  MakeTemplate(F3, L, pl.resolution, {{0.2, 2.2, -1}, {2.2, 2.9, 2}});
  // The numbers 264, 302 and 340 are the sums of the templates' absolute values at 100 dpi, so
  // times w they are the score of a profile that has the right sign and full size w everywhere.
  // The bars ask for 75 or 55 percent of that: with w = 4, 792, 664 and 748.
  const int64_t barF1 = cdcRoundHalfUp(0.75 * w * 264), barF2 = cdcRoundHalfUp(0.55 * w * 302), barF3 = cdcRoundHalfUp(0.55 * w * 340);
  const int *prof = k.profile;
  const int dirs[2] = {k.landscape ? 0 : 1, k.landscape ? 2 : 3};
  for (int d : dirs) {
    const Direction dir = MakeDirection(pl.mask, pl.width, pl.height, pl.stride, true, d);
    const int N = dir.N;
    const int *alongEdge = (d == 0 || d == 2) ? pl.colEdge : pl.rowEdge;
    const bool reversed = d == 2 || d == 3;
    // Turns a position along the direction into an index of the page's profile, and gives 0
    // outside it. With N = 360 and a reversed direction, position 10 reads entry 349.
    auto edgeAt = [&](int i) { return i < 0 || i >= N ? 0 : alongEdge[reversed ? N - 1 - i : i]; };
    // 1. F1: band index and start as the score-weighted mean of the accepted places.
    int64_t bar = barF1, sum = 0, sumB = 0, sumS = 0;
    int bi = 0, start = 0;
    bool accepted = false;
    for (int b = 0; b < k.Mc; b++) {
      if ((res = k.Band(dir, cdcRoundHalfUp(0.24 * pl.resolution) + b)) != CDC_OK) return done(res, 0);
      for (int s = -k.Ma; s < k.Ma; s++) {
        const int64_t sc = k.Score(dir, F1, s);
        // The bar rises to each accepted score, so a later place counts only if it is at least as
        // good as the best so far.
        if (sc < bar) continue;
        accepted = true, bar = sc;
        sum += sc, sumB += b * sc, sumS += s * sc;
        // Adding half the sum before dividing rounds a positive mean to the nearest whole. Scores
        // of 800 at b = 2 and 900 at b = 5 give (850 + 6100) / 1700 = 4.
        bi = int((sum / 2 + sumB) / sum);
        start = int((sum / 2 + sumS) / sum);
        // The first step from blank to print is sharper than the mean and replaces it if it puts
        // the start near the page's end. At 100 dpi a step at i = 45 gives start 14, which is
        // below B; one at i = 70 gives 39, and the mean stays.
        for (int i = 0; i < N - 1; i++)
          if (prof[i] <= -h && prof[i + 1] >= h) {
            if (i - cdcRoundHalfUp(0.31 * pl.resolution) < B) start = i - cdcRoundHalfUp(0.31 * pl.resolution);
            break;
          }
      }
    }
    if (!accepted) continue;
    // A first guess from the nominal length; F3 must confirm or move it.
    int end = start + L;
    // 2. F2 confirms the start against the print's rise and the card's edge.
    accepted = false, bar = barF2;
    // The search window stays around the start that F1 found, although start itself moves in the
    // loop.
    const int s0 = start;
    for (int idx = bi - w - pl.margin; idx < bi + w + pl.margin; idx++) {
      if ((res = k.Band(dir, cdcRoundHalfUp(0.4 * pl.resolution) + idx)) != CDC_OK) return done(res, 0);
      // Asks for two print entries in a row after the blank one, so that a single speck is not
      // taken for the print's start.
      int rise = -1;
      for (int i = 0; i < N - 2 && rise < 0; i++)
        if (prof[i] <= -h && prof[i + 1] >= h && prof[i + 2] >= h) rise = i;
      for (int s = s0 - (w + pl.margin); s < s0 + w + pl.margin; s++) {
        const int64_t sc = k.Score(dir, F2, s);
        if (sc < bar) continue;
        // a is the start as the print suggests it. c lies just inside the print, and from there
        // the scan goes outwards to the first line with more than 1.4 inches of edge pixels, taken
        // as the card's edge.
        const int a = rise >= 0 ? rise - cdcRoundHalfUp(0.05 * pl.resolution) : start,
                  c = rise >= 0 ? rise + cdcRoundHalfUp(0.06 * pl.resolution) : start + B;
        const bool nearA = rise >= 0 && std::abs(start - a) < cdcRoundHalfUp(0.16 * pl.resolution);
        int e = -1;
        for (int i = c; i >= 0 && e < 0; i--)
          if (edgeAt(i) > cdcRoundHalfUp(1.4 * pl.resolution)) e = i;
        const bool agree = e >= 0 && std::abs(start - e) < cdcRoundHalfUp(0.16 * pl.resolution);
        int ns;
        // When print and edge both agree with the start and lie near the page's end, the inner one
        // wins: with start = 14, a = 15 and e = 12 the new start is 15. An edge too far in is not
        // used itself but still supports the print or the old start. With neither in agreement the
        // place is skipped and the bar stays.
        if (agree && e < B) ns = (nearA && a < B) ? std::max(a, e) : e;
        else if (agree) ns = nearA ? a : start;
        else if (nearA) ns = a;
        else continue;
        // Later candidates are compared with this new start and must reach this score.
        start = ns, bar = sc, accepted = true;
      }
    }
    if (!accepted) continue;
    // 3. F3 confirms the end against the print's fall and the card's edge.
    accepted = false, bar = barF3;
    const int s1 = start;
    for (int idx = bi - cdcRoundHalfUp(0.16 * pl.resolution) - pl.margin; idx < bi + cdcRoundHalfUp(0.16 * pl.resolution) + pl.margin; idx++) {
      if ((res = k.Band(dir, cdcRoundHalfUp(1.8 * pl.resolution) + idx)) != CDC_OK) return done(res, 0);
      int fall = -1;
      // The mirror image of the rise: searched from the far end, blank followed inwards by two
      // print entries.
      for (int i = N - 1; i >= 3 && fall < 0; i--)
        if (prof[i] <= -h && prof[i - 1] >= h && prof[i - 2] >= h) fall = i;
      for (int s = s1 - (cdcRoundHalfUp(0.12 * pl.resolution) + pl.margin); s < s1 + cdcRoundHalfUp(0.12 * pl.resolution) + pl.margin; s++) {
        const int64_t sc = k.Score(dir, F3, s);
        if (sc < bar) continue;
        const int a = fall >= 0 ? fall + cdcRoundHalfUp(0.08 * pl.resolution) : end,
                  c = fall >= 0 ? fall - cdcRoundHalfUp(0.06 * pl.resolution) : end - B;
        const bool nearA = fall >= 0 && std::abs(end - a) < cdcRoundHalfUp(0.2 * pl.resolution);
        int e = -1;
        // Scans outwards from just inside the print's end; the start is held at 0 because c can be
        // negative.
        for (int i = std::max(c, 0); i < N && e < 0; i++)
          if (edgeAt(i) > cdcRoundHalfUp(1.4 * pl.resolution)) e = i;
        const bool agree = e >= 0 && std::abs(end - e) < cdcRoundHalfUp(0.2 * pl.resolution);
        int ne;
        // The same choice as for the start, with the smaller value now the inner one. For N = 360,
        // end = 350, a = 346 and e = 349 the new end is 346. If the edge agrees but lies too far
        // in and the print gives no support, the template's own end s + L is taken.
        if (agree && nearA && a >= N - B) ne = e >= N - B ? std::min(a, e) : a;
        else if (agree && e >= N - B) ne = e;
        else if (agree) ne = nearA ? a : s + L;
        else if (nearA) ne = a;
        else continue;
        end = ne, bar = sc, accepted = true;
      }
    }
    if (!accepted) continue;
    // 4. Along the long side.
    const int along0 = reversed ? N - 1 - end : start, alongSize = end + 1 - start;
    // 5. Across: the first and last rows (columns) of the card's colour.
    const int *Q = k.landscape ? pl.rowColour : pl.colColour, *E = k.landscape ? pl.rowEdge : pl.colEdge;
    // From here on the profiles are used in page coordinates, whatever the direction. m is how
    // deep the search for a side goes: at least 0.3 inch, more if the card has a wider border.
    const int n = k.landscape ? pl.height : pl.width,
              m = std::max(cdcRoundHalfUp(0.3 * pl.resolution), k.Mc + cdcRoundHalfUp(0.16 * pl.resolution));
    int nearSide = -1, farSide = -1;
    {
      // A side needs an unbroken run of lines with at least 0.4 inch of colour. The first line
      // with 0.7 inch is the side once the run is 0.16 inch long; if none is that strong, a run of
      // 0.3 inch gives its strongest line. One line below 0.4 inch starts everything anew.
      int run = 0, mark = -1, big = -1, bigAt = -1;
      for (int i = 0; i < std::min(m, n) && nearSide < 0; i++) {
        const int v = Q[i];
        if (v < cdcRoundHalfUp(0.4 * pl.resolution)) {
          run = 0, mark = -1, big = -1, bigAt = -1;
          continue;
        }
        if (v >= cdcRoundHalfUp(0.7 * pl.resolution) && mark < 0) mark = i;
        run++;
        if (v > big) big = v, bigAt = i;
        if (mark >= 0 && run >= cdcRoundHalfUp(0.16 * pl.resolution)) nearSide = mark;
        else if (run >= cdcRoundHalfUp(0.3 * pl.resolution)) nearSide = bigAt;
      }
    }
    // Moves the side inwards by at most 0.06 inch to a strong luminance edge. The scan starts at
    // the inner end, so the innermost such edge wins.
    if (nearSide >= 0)
      for (int p = std::min(n - 1, nearSide + cdcRoundHalfUp(0.06 * pl.resolution)); p > nearSide; p--)
        if (E[p] > cdcRoundHalfUp(1.8 * pl.resolution)) {
          nearSide = p;
          break;
        }
    {
      // Looser than the near side: lines with 0.1 to 0.4 inch of colour do not break the run. They
      // help to reach the length of 0.24 inch as long as there are fewer than 0.12 inch of them; a
      // line below 0.1 inch still resets it.
      int strong = 0, weak = 0, mark = -1, big = -1, bigAt = -1;
      for (int i = n - 1; i >= std::max(0, n - m) && farSide < 0; i--) {
        const int v = Q[i];
        if (v >= cdcRoundHalfUp(0.4 * pl.resolution)) {
          if (v >= cdcRoundHalfUp(0.7 * pl.resolution) && mark < 0) mark = i;
          strong++;
          if (v > big) big = v, bigAt = i;
        } else if (v >= cdcRoundHalfUp(0.1 * pl.resolution)) {
          weak++;
        } else {
          strong = weak = 0, mark = -1, big = -1, bigAt = -1;
          continue;
        }
        if (mark >= 0 && (strong >= cdcRoundHalfUp(0.16 * pl.resolution) ||
                          (strong + weak >= cdcRoundHalfUp(0.24 * pl.resolution) && weak < cdcRoundHalfUp(0.12 * pl.resolution))))
          farSide = mark;
        else if (strong >= cdcRoundHalfUp(0.3 * pl.resolution)) farSide = bigAt;
      }
    }
    if (farSide >= 0)
      for (int p = std::max(0, farSide - cdcRoundHalfUp(0.06 * pl.resolution)); p < farSide; p++)
        if (E[p] > cdcRoundHalfUp(1.8 * pl.resolution)) {
          farSide = p;
          break;
        }
    // The print has matched in this direction, so a missing side ends the test without a card and
    // the other direction is not tried.
    if (nearSide < 0 || farSide < 0) return done(CDC_OK, 0);
    int a0 = along0, aSize = alongSize;
    if (k.landscape) Y = nearSide, SY = farSide - nearSide + 1;
    else X = nearSide, SX = farSide - nearSide + 1;
    // 6. The along ends snap to strong edge columns (rows).
    const int *Z = k.landscape ? pl.colEdge : pl.rowEdge;
    const int axis = k.landscape ? pl.width : pl.height, a1 = a0 + aSize;
    // a1 is one past the end and stays fixed while the start moves, so the size changes with it.
    // With a0 = 12 and a1 = 352, an edge at 14 gives a start of 14 and a size of 338.
    for (int p = std::min(axis - 1, a0 + w); p >= std::max(0, a0 - w); p--)
      if (Z[p] > cdcRoundHalfUp(1.2 * pl.resolution)) {
        a0 = p, aSize = a1 - p;
        break;
      }
    // The edge line found here is itself left out of the card: with a0 = 14, an edge at 350 gives
    // a size of 336, whose last line is 349.
    for (int q = std::max(0, a1 - w); q <= std::min(axis - 1, a1 + w); q++)
      if (Z[q] > cdcRoundHalfUp(1.2 * pl.resolution)) {
        aSize = q - a0;
        break;
      }
    if (k.landscape) X = a0, SX = aSize;
    else Y = a0, SY = aSize;
    return done(CDC_OK, 1);
  }
  return done(CDC_OK, 0);
}

// Decides by counting bands that fit two templates, first K1 nearer the card's edge and then K2
// further in. The position comes from the colour profiles alone, not from where the templates
// fitted.
int cdcCheckTaiwanIDCardRear(const CdcCardPlanes *planes, const CdcCardShape *shape, CdcCardFound *found) {
  const CdcCardPlanes &pl = *planes;
  const CdcCardShape &card = *shape;
  CDCLOG(CDC_LOG_STEP, "In");
  int X = 0, Y = 0, SX = pl.width, SY = pl.height;
  auto done = [&](int res, int isCard) { return FinishCardTest(res, isCard, pl, X, Y, SX, SY, found); };
  int res = CommonChecks(pl, card, found);
  if (res != CDC_OK) return done(res, 0);
  Work k =
      MakeWork(card.landscape, pl.resolution, pl.mask, pl.bit, card.width, card.height, card.borderX, card.borderY);
  const int w = k.w, L = k.L, t = std::max(1, cdcRoundHalfUp(0.02 * pl.resolution));
  CDCBuffer<int> lines;
  if (!lines.Allocate(uint64_t(2) * L + uint64_t(std::max(pl.width, pl.height)) + 2 * uint64_t(pl.margin + 8)))
    return done(CDC_ERR_MEMORY, 0);
  int *K1 = lines.get(), *K2 = K1 + L;
  k.profile = K2 + L;
  MakeTemplate(K1, L, pl.resolution, {{0.1, 0.26, -1}, {0.26, 1.87, 2}, {1.87, 2.06, -4}, {2.06, 2.8, 2}});
  MakeTemplate(K2, L, pl.resolution, {{0.1, 0.26, -1}, {0.26, 1.87, 2}, {1.87, 2.8, -4}});
  // As in the front test, 562 and 710 are the templates' absolute sums at 100 dpi; 70 percent is
  // asked for, 1574 and 1988 with w = 4.
  const int64_t barK1 = cdcRoundHalfUp(562 * w * 0.7), barK2 = cdcRoundHalfUp(710 * w * 0.7);
  // First line, depth and number of hits for K1. Since bands are read every t lines, the needed
  // height is divided by t: at 100 dpi round(0.4 * 12) = 5 lines over t = 2 makes 2 hits.
  const int o1 = cdcRoundHalfUp(0.12 * pl.resolution), l1 = cdcRoundHalfUp(0.12 * pl.resolution), need1 = cdcRoundHalfUp(0.4 * cdcRoundHalfUp(0.12 * pl.resolution)) / t;
  // K2 starts deeper, searches longer and needs 8 / 2 = 4 hits at 100 dpi.
  const int o2 = cdcRoundHalfUp(0.18 * pl.resolution), l2 = cdcRoundHalfUp(0.28 * pl.resolution), need2 = cdcRoundHalfUp(0.65 * cdcRoundHalfUp(0.12 * pl.resolution)) / t;
  const int dirs[2] = {k.landscape ? 0 : 1, k.landscape ? 2 : 3};
  for (int d : dirs) {
    const Direction dir = MakeDirection(pl.mask, pl.width, pl.height, pl.stride, false, d);
    auto match = [&](int o, int l, int need, const int *tmpl, int64_t bar, bool *ok) -> int {
      int hits = 0;
      *ok = false;
      for (int i = 0; i < l + k.Mc; i += t) {
        const int rr = k.Band(dir, o + i - w + 1);
        if (rr != CDC_OK) return rr;
        for (int s = -k.Ma; s < k.Ma + cdcRoundHalfUp(0.12 * pl.resolution); s++)
          if (k.Score(dir, tmpl, s) >= bar) {
            // A band counts once however many shifts fit. The bands that hit need not be
            // neighbours.
            hits++;
            break;
          }
        if (hits >= need) {
          *ok = true;
          break;
        }
      }
      return CDC_OK;
    };
    bool ok1 = false, ok2 = false;
    if ((res = match(o1, l1, need1, K1, barK1, &ok1)) != CDC_OK) return done(res, 0);
    if (!ok1) continue;
    if ((res = match(o2, l2, need2, K2, barK2, &ok2)) != CDC_OK) return done(res, 0);
    if (!ok2) continue;
    // Position: the card's colour seen from both ends of each axis.
    auto sides = [](const int *Q, int n, int depth, int markAbove, int runAbove, int runLength, int *lo, int *hi) {
      // Walks inwards from one end and returns the first line above markAbove once more than
      // runLength lines in a row exceed runAbove. Lines of middling strength lengthen the run
      // without setting the mark, and a weak line discards both.
      auto scan = [&](int from, int stepDir) {
        int run = 0, mark = -1;
        for (int j = 0; j < std::min(depth, n); j++) {
          const int i = from + j * stepDir, v = Q[i];
          if (v > markAbove) {
            if (mark < 0) mark = i;
            run++;
          } else if (v > runAbove) {
            run++;
          } else {
            run = 0, mark = -1;
          }
          if (mark >= 0 && run > runLength) return mark;
        }
        return -1;
      };
      *lo = scan(0, 1);
      *hi = scan(n - 1, -1);
      // Both sides must be found and in order; on a narrow page the two scans can overlap and
      // cross.
      return *lo >= 0 && *hi >= 0 && *hi >= *lo;
    };
    const int *QA = k.landscape ? pl.colColour : pl.rowColour, *QC = k.landscape ? pl.rowColour : pl.colColour;
    const int nA = k.landscape ? pl.width : pl.height, nC = k.landscape ? pl.height : pl.width;
    int a0, a1, c0, c1;
    // The long side must show more colour than the short one: at 100 dpi over 120 pixels against
    // over 90, in a run of at least 9 lines. As in the front test, a failure here ends the search
    // without trying the other direction.
    if (!sides(QA, nA, k.Ma + cdcRoundHalfUp(0.08 * pl.resolution), cdcRoundHalfUp(1.2 * pl.resolution), cdcRoundHalfUp(0.8 * pl.resolution),
               cdcRoundHalfUp(0.08 * pl.resolution), &a0, &a1) ||
        !sides(QC, nC, k.Mc + cdcRoundHalfUp(0.08 * pl.resolution), cdcRoundHalfUp(0.9 * pl.resolution), cdcRoundHalfUp(0.5 * pl.resolution),
               cdcRoundHalfUp(0.08 * pl.resolution), &c0, &c1))
      return done(CDC_OK, 0);
    // Both ends belong to the card, hence the added 1.
    if (k.landscape) X = a0, SX = a1 - a0 + 1, Y = c0, SY = c1 - c0 + 1;
    else Y = a0, SY = a1 - a0 + 1, X = c0, SX = c1 - c0 + 1;
    return done(CDC_OK, 1);
  }
  return done(CDC_OK, 0);
}
}
