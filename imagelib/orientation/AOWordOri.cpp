// Word orientation rules: the left- and right-falling strokes, their pairs
// and end marks, the longest strokes and the zone counts decide whether a
// stroke set reads as a character, and which correction it needs.
#include <algorithm>
#include <cstdlib>

#include "orientation/AOStroke.h"

namespace {

// Zone counts are indexed [row band][column band][class] and edge counts [border][class], so these
// values must match the order in which the counts were filled.
enum { kH, kV, kLF, kRF };                 // class slots of the counts
enum { kTop, kMiddle, kBottom };           // row bands
enum { kLeft, kCentre, kRight };           // column bands
enum { eTop, eBottom, eLeft, eRight };     // borders

// Recorded counts are cut to the list capacity, and a negative one becomes 0, so the loops over
// the lists stay inside their arrays.
int32_t Clamp(int32_t n) { return std::max(0, std::min(n, int32_t(AO_STROKE_POINTS))); }

// A flag byte with at least three of the four direction bits.
bool Marked(uint8_t f) {
  // 21 (1 + 4 + 16) and 84 (4 + 16 + 64) both pass with three bits; the other bits of the byte are
  // ignored.
  return ((f & 1) != 0) + ((f & 4) != 0) + ((f & 16) != 0) + ((f & 64) != 0) >= 3;
}

struct Rules {
  const AOStroke *s;                   // the stroke set
  const AOWord *w;                     // its word record
  int32_t W, H, hH, hW, H8, W4, T;     // word width, height, their halves, H / 8, W / 4, a tenth of the larger; pixels
  int32_t nLA, nRA, nLB, nRB, nL, nR;  // fall counts by list (at most a set), and all left, all right
  int32_t *angle;                      // the answer: 0, 90, 180 or 270 degrees

  // An index outside the set falls back to stroke 0, which may be of another class. That is why
  // the rules test ori even on the longest horizontal or vertical.
  const AOStroke &At(int32_t idx) const { return s[idx >= 0 && idx < AO_STROKE_SET ? idx : 0]; }
  // Index of the last point: 12 points give 11. An empty stroke gives 0, so the readers below
  // still hit a valid slot.
  static int32_t Last(const AOStroke &t) { return std::max(0, std::min(t.count, int32_t(AO_STROKE_POINTS)) - 1); }
  static int32_t Mid(const AOStroke &t) { return std::min(std::max(t.count, 0) >> 1, int32_t(AO_STROKE_POINTS) - 1); }
  static int32_t FirstRow(const AOStroke &t) { return t.list_x[0]; }
  static int32_t FirstCol(const AOStroke &t) { return t.list_y[0]; }
  static int32_t LastRow(const AOStroke &t) { return t.list_x[Last(t)]; }
  static int32_t LastCol(const AOStroke &t) { return t.list_y[Last(t)]; }
  static int32_t MidRow(const AOStroke &t) { return t.list_x[Mid(t)]; }
  static int32_t MidCol(const AOStroke &t) { return t.list_y[Mid(t)]; }

  const AOStroke &LS() const { return At(w->longestStroke); }
  const AOStroke &LH() const { return At(w->longestHorizontal); }
  const AOStroke &LV() const { return At(w->longestVertical); }
  int32_t Zone(int r, int c, int k) const { return w->zoneCount[r][c][k]; }
  int32_t Edge(int b, int k) const { return w->edgeCount[b][k]; }
  int32_t TopRF() const { return Zone(kTop, kLeft, kRF) + Zone(kTop, kCentre, kRF); }
  int32_t BotRF() const { return Zone(kBottom, kRight, kRF) + Zone(kBottom, kCentre, kRF); }

  // Right-falling stroke with the most points (A list first); null when none.
  const AOStroke *LongestRight() const {
    // The strict comparison keeps the earlier stroke on a tie, so an A stroke beats a B stroke
    // with as many points.
    const AOStroke *m = nullptr;
    for (int32_t i = 0; i < nRA; ++i)
      if (!m || At(w->rightFallA[i]).count > m->count) m = &At(w->rightFallA[i]);
    for (int32_t i = 0; i < nRB; ++i)
      if (!m || At(w->rightFallB[i]).count > m->count) m = &At(w->rightFallB[i]);
    return m;
  }

  // True when the longest right-falling stroke ends at or below the start row of p, or starts at
  // or right of its middle column. The rules then accept without changing the angle.
  bool MAfterP(const AOStroke &p) const {
    const AOStroke *m = LongestRight();
    if (!m) m = &At(0);
    return LastRow(*m) >= FirstRow(p) || FirstCol(*m) >= MidCol(p);
  }

  bool TopStrokes() const { return Zone(kTop, kLeft, kV) && Zone(kTop, kCentre, kH) && Zone(kTop, kRight, kV); }

  // Passes the result o through and may replace the angle, even when o is 0. On a 30 x 20 word, a
  // horizontal of length 23 in row 15 with p starting in row 14 gives 270: 92 >= 85, 15 > 10 and 1
  // < 2.
  int32_t FinalCheck(const AOStroke &p, int32_t o) const {
    const AOStroke &ls = LS();
    if (ls.ori == AO_ORI_HORIZONTAL && FirstRow(ls) > hH && ls.length * 4 >= 3 * W - 5 &&
        std::abs(FirstRow(ls) - FirstRow(p)) < H8)
      *angle = 270;
    return o;
  }

  int32_t RuleA(const AOStroke &p, bool a1) const;
  int32_t ZoneRuleA(const AOStroke &p, bool a1) const;
  int32_t RuleB(const AOStroke &p, bool b1) const;
  int32_t Pairs() const;
};

// Entered for a left-falling stroke p whose head flags are exactly 21; a1 tells that p came from
// the A list. An angle set here can still be overwritten by ZoneRuleA or FinalCheck.
int32_t Rules::RuleA(const AOStroke &p, bool a1) const {
  const bool topLF = Edge(eTop, kLF) != 0, topRF = Edge(eTop, kRF) != 0;
  if (topLF && topRF && nL != 1 && nR >= 2) {
    const AOStroke *pu = nullptr, *ru = nullptr, *rl = nullptr;
    if (a1) {
      // For an A stroke the first upper-half match is taken, with the B list searched before the A
      // list.
      for (int32_t i = 0; i < nLB && !pu; ++i)
        if (FirstRow(At(w->leftFallB[i])) < hH) pu = &At(w->leftFallB[i]);
      for (int32_t i = 0; i < nLA && !pu; ++i)
        if (FirstRow(At(w->leftFallA[i])) < hH) pu = &At(w->leftFallA[i]);
      // Each match overwrites the one before, so the last stroke in each half wins, and B strokes
      // win over A strokes. A start in row hH counts as lower half.
      auto last = [&](const int32_t *list, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
          const AOStroke &t = At(list[i]);
          (FirstRow(t) < hH ? ru : rl) = &t;
        }
      };
      last(w->rightFallA, nRA);
      last(w->rightFallB, nRB);
    } else {
      // Here the stroke with the most points wins in each half, and the earlier one on a tie.
      auto most = [&](const int32_t *list, int32_t n, const AOStroke *&lo, const AOStroke *&hi) {
        for (int32_t i = 0; i < n; ++i) {
          const AOStroke &t = At(list[i]);
          const AOStroke *&slot = FirstRow(t) < hH ? lo : hi;
          if (!slot || t.count > slot->count) slot = &t;
        }
      };
      const AOStroke *unusedLow = nullptr;
      most(w->leftFallA, nLA, pu, unusedLow);
      most(w->leftFallB, nLB, pu, unusedLow);
      most(w->rightFallA, nRA, ru, rl);
      most(w->rightFallB, nRB, ru, rl);
    }
    // Rejects unless both halves supply a right-falling stroke, the upper half also a left-falling
    // one, and the lower pair has at least as many points as the upper pair.
    if (!pu || !ru || !rl || rl->count + p.count < ru->count + pu->count) return FinalCheck(p, 0);
    return ZoneRuleA(p, a1);
  }
  // At the top border only verticals may touch, and the longest vertical must span roughly 3/5 of
  // the height: for H = 20, length 11 passes since 110 >= 109.
  if (Edge(eTop, kH) == 0 && Edge(eTop, kV) != 0 && !topLF && !topRF && Zone(kMiddle, kLeft, kV) == 0 &&
      Zone(kMiddle, kRight, kV) == 0 && LV().length * 10 >= 6 * H - 11) {
    const AOStroke &ls = LS();
    if (a1) {
      *angle = ls.ori == AO_ORI_HORIZONTAL && ls.length * 5 >= 4 * W - 8 && 2 * FirstRow(ls) > H ? 0 : 180;
    } else {
      const AOStroke &lh = LH();
      *angle = ls.ori == AO_ORI_VERTICAL && ls.length * 5 > 4 * H - 8 && lh.length * 5 > 4 * W - 8 &&
                       std::abs(FirstRow(lh) - FirstRow(p)) < H8 && std::abs(W - 2 - FirstCol(p)) < W4
                   ? 270
                   : 180;
    }
  }
  if (nR > 0) return ZoneRuleA(p, a1);
  return FinalCheck(p, 1);
}

// Paths that return 1 without setting the angle keep the caller's value: 0, or what the top border
// branch of RuleA chose.
int32_t Rules::ZoneRuleA(const AOStroke &p, bool a1) const {
  const AOStroke &ls = LS();
  if (TopRF() > BotRF()) {
    if (ls.ori == AO_ORI_HORIZONTAL) {
      *angle = ls.length * 5 >= 4 * W - 8 && Zone(kTop, kLeft, kRF) >= 2 && Zone(kTop, kCentre, kV) != 0 ? 0 : 90;
    } else if (ls.ori == AO_ORI_VERTICAL) {
      if (ls.length > hH && FirstRow(p) > LastRow(ls)) {
        // Ratio of the shorter to the longer side in thousandths: 30 x 20 gives 666, which is
        // under 750 and so yields 180. The max guards against division by zero.
        const int32_t r = H <= W ? 1000 * H / std::max(W, 1) : 1000 * W / std::max(H, 1);
        *angle = a1 || r <= 750 ? 180 : 90;
      } else {
        *angle = 90;
      }
    } else {
      *angle = 90;
    }
    return 1;
  }
  // A set that passes this count test but whose longest stroke is not horizontal skips the else
  // branch and goes on to the MAfterP test.
  if (nL > 2 && nR > 1) {
    if (ls.ori == AO_ORI_HORIZONTAL) {
      if (ls.length * 3 >= 2 * W - 4 && TopStrokes()) *angle = 180;
      return 1;
    }
  } else if (ls.ori == AO_ORI_HORIZONTAL && LastCol(p) > hW) {
    if (ls.length * 5 >= 4 * W - 8) {
      bool all = true;
      for (int c = 0; c < 3; ++c) all = all && Zone(kTop, c, kV) && Zone(kBottom, c, kV);
      if (all) *angle = 180;
    }
    return 1;
  }
  if (MAfterP(p)) return 1;
  if (a1) {
    *angle = 90;
  } else if (ls.ori == AO_ORI_VERTICAL) {
    const AOStroke &lh = LH();
    *angle = FirstCol(ls) > hW && ls.length * 5 > 4 * H - 8 && lh.length * 2 >= W - 1 &&
                     std::abs(hH - FirstRow(lh)) < H8
                 ? 180
                 : 90;
  } else if (ls.ori == AO_ORI_HORIZONTAL) {
    *angle = ls.length * 5 > 4 * W - 8 && std::abs(H - 2 - FirstRow(ls)) < (H >> 2) ? 180 : 90;
  } else {
    *angle = 90;
  }
  return 1;
}

// Entered when the head flags of p hold all bits of 21 plus at least one more, such as 85. The
// angle is still 0 here, so a plain return 1 accepts with 0.
int32_t Rules::RuleB(const AOStroke &p, bool b1) const {
  if (nR < 1) return 1;
  const AOStroke &ls = LS();
  if (nL > 2) {
    // With hH = 10, a start in row 10 gives 270 and one in row 9 gives 90.
    if (nR > 5 && ls.ori == AO_ORI_HORIZONTAL) {
      *angle = FirstRow(p) >= hH ? 270 : 90;
      return 1;
    }
    if (nL >= 6 && nR >= 3 && ls.ori == AO_ORI_VERTICAL) {
      *angle = FirstRow(p) < hH ? 0 : 180;
      return 1;
    }
    if (nR != 1 && ls.ori == AO_ORI_HORIZONTAL) {
      const bool top = ls.length * 3 >= 2 * W - 4 && TopStrokes();
      if (b1) {
        if (top) *angle = 180;
        return 1;
      }
      // For W = 30 the second test needs length 19 or more (57 > 56) and p starting within 6
      // columns of column 28.
      if (top || (FirstRow(ls) > hH && ls.length * 3 > 2 * W - 4 && std::abs(W - 2 - FirstCol(p)) < W4)) {
        *angle = 180;
      } else if (ls.length * 5 <= 4 * W - 8 || LV().length * 5 <= 4 * H - 8 ||
                 FirstCol(p) <= std::abs(W - FirstCol(p))) {
        *angle = 0;
      } else {
        *angle = 90;
      }
      return 1;
    }
  }
  // No case of the many-stroke branch applied.
  if (TopRF() > BotRF()) {
    *angle = 90;
    return 1;
  }
  if (MAfterP(p)) return 1;
  if (b1) {
    const AOStroke &lh = LH();
    *angle = ls.ori == AO_ORI_VERTICAL && FirstCol(ls) > hW && ls.length * 5 > 4 * H - 8 &&
                     lh.length * 2 >= W - 1 && std::abs(hH - FirstRow(lh)) < H8
                 ? 180
                 : 90;
  } else {
    *angle = ls.ori == AO_ORI_VERTICAL && FirstCol(ls) < hW && ls.length * 5 > 2 * H - 4 &&
                     std::abs(W - FirstCol(p)) < W4
                 ? 0
                 : 90;
  }
  return 1;
}

// Picks the left and right pair that spreads most from heads to tails, derives the angle from its
// end flags, then applies vetoes. A veto returns 0 but leaves the angle already set, so the result
// must be read first.
int32_t Rules::Pairs() const {
  if (nLA == 1 && nRA == 1 && nLB == 0 && nRB == 0) return 0;
  if (nR < 1 || nL < 1) return 0;
  const AOStroke *bp = nullptr, *bq = nullptr;
  int32_t bestG = 0;
  auto eval = [&](const AOStroke &l, const AOStroke &r) {
    // Gap between the heads and between the tails. Left (2,15) to (13,4) and right (4,16) to
    // (13,25) give d0 = 1, d1 = 21, g = 20. That exceeds 11 - 9 = 2, the spread is 1 * 2 + 21 * 0
    // = 2, and the box is 11 * 21 = 231, so the pair qualifies.
    const int32_t d0 = std::abs(FirstCol(l) - FirstCol(r)), d1 = std::abs(LastCol(l) - LastCol(r));
    int32_t g = d1 - d0;
    if (g <= std::abs(FirstRow(l) - LastRow(r)) - std::abs(LastRow(l) - FirstRow(r))) g = 0;
    const int32_t spread = d0 * std::abs(FirstRow(l) - FirstRow(r)) + d1 * std::abs(LastRow(l) - LastRow(r));
    const int32_t box = (std::max(l.max_x, r.max_x) - std::min(l.min_x, r.min_x)) *
                        (std::max(l.max_y, r.max_y) - std::min(l.min_y, r.min_y));
    // As bestG starts at 0, pairs that converge or run parallel are dropped; on equal g the pair
    // seen first stays.
    if (10 * spread < 5 * box && g > bestG) {
      bestG = g;
      bp = &l;
      bq = &r;
    }
  };
  auto withRights = [&](const AOStroke &l) {
    for (int32_t j = 0; j < std::max(nRA, nRB); ++j) {
      if (j < nRA) eval(l, At(w->rightFallA[j]));
      // B strokes need more than T points to take part, while A strokes enter at any length.
      if (j < nRB && At(w->rightFallB[j]).count > T) eval(l, At(w->rightFallB[j]));
    }
  };
  for (int32_t i = 0; i < std::max(nLA, nLB); ++i) {
    if (i < nLA) withRights(At(w->leftFallA[i]));
    if (i < nLB && At(w->leftFallB[i]).count > T) withRights(At(w->leftFallB[i]));
  }
  if (!bp) return 0;
  const AOStroke &p = *bp, &q = *bq;

  // If either head carries flags, or no case below matches, the angle stays 0. The order matters,
  // since the first matching case decides.
  if (p.head_flags == 0 && q.head_flags == 0) {
    if ((p.tail_flags & AO_END_RIGHT) && (q.tail_flags & AO_END_LEFT))
      *angle = 180;
    else if (FirstRow(p) < hH && FirstRow(q) < hH)
      *angle = 180;
    else if (p.tail_flags & AO_END_UP)
      *angle = MidRow(LV()) > LastRow(p) ? 180 : 270;
    else if (q.tail_flags & AO_END_UP)
      *angle = ((q.tail_flags & AO_END_RIGHT) && LH().length > W / 3) ||
                       (Zone(kBottom, kRight, kH) && Zone(kBottom, kRight, kRF))
                   ? 0
                   : 90;
  }
  const AOStroke &lh = LH();
  if (lh.ori == AO_ORI_HORIZONTAL && lh.count > (p.count >> 1)) {
    // A horizontal in row 19 under a pair starting in row 11 is 8 rows away, less than hH = 10, so
    // the pair is rejected if the middle of q lies right of the horizontal's middle.
    if (FirstRow(lh) > FirstRow(p) && MidCol(q) > MidCol(lh) && FirstRow(lh) - FirstRow(p) < hH) return 0;
    // The difference is signed, so a right stroke ending left of the left stroke's end is rejected
    // too.
    if ((LastCol(q) - LastCol(p)) * 10 < lh.count * 6) return 0;
  }
  const AOStroke &lv = LV();
  if (lv.ori == AO_ORI_VERTICAL && p.head_flags == 0 && p.tail_flags == 4 && FirstCol(lv) < hW &&
      MidRow(lv) < LastRow(q))
    return 0;
  if (p.bend_offset < -1) return 0;
  if ((q.tail_flags & AO_END_UP) && (q.tail_flags & AO_END_DOWN)) return 0;
  // A right stroke with more points than the left one is accepted if the left one starts in row hH
  // or above: with hH = 10, row 10 passes and row 11 fails.
  return q.count <= p.count || FirstRow(p) <= hH ? 1 : 0;
}

}  // namespace

// Returns 1 to accept and 0 to reject. The strokes array must hold AO_STROKE_SET records, because
// At checks indices against that size and not against the count.
int32_t DecideWordOri(const AOStroke *strokes, const AOWord *word, int32_t /*count*/, int32_t W, int32_t H,
                      int32_t /*code*/, int32_t *angle) {
  *angle = 0;
  Rules r{};
  r.s = strokes;
  r.w = word;
  r.W = W;
  r.H = H;
  r.hH = H >> 1;
  r.hW = W >> 1;
  r.H8 = H >> 3;
  r.W4 = W >> 2;
  r.T = std::max(W, H) / 10;
  r.nLA = Clamp(word->nLeftFallA);
  r.nRA = Clamp(word->nRightFallA);
  r.nLB = Clamp(word->nLeftFallB);
  r.nRB = Clamp(word->nRightFallB);
  r.nL = r.nLA + r.nLB;
  r.nR = r.nRA + r.nRB;
  r.angle = angle;

  if (r.nL > 0) {
    bool marked = false;
    const AOStroke *lastSeen = nullptr;
    for (int list = 0; list < 2; ++list) {
      const int32_t *ids = list == 0 ? word->leftFallA : word->leftFallB;
      const int32_t n = list == 0 ? r.nLA : r.nLB;
      for (int32_t i = 0; i < n; ++i) {
        const AOStroke &p = r.At(ids[i]);
        lastSeen = &p;
        if (Marked(p.head_flags) || Marked(p.tail_flags)) marked = true;
        // The first left-falling stroke with a matching head ends the scan, A list first. 21
        // selects RuleA, 85 selects RuleB, and 84 matches neither because bit 1 is missing.
        if (p.head_flags == 21) return r.RuleA(p, list == 0);
        if ((p.head_flags & 21) == 21) return r.RuleB(p, list == 0);
      }
    }
    const uint8_t need = AO_END_RIGHT | AO_END_LEFT | AO_END_DOWN;
    // Any stroke can set the mark, but the head tested is that of the last stroke scanned, so list
    // order affects the result.
    if (marked && lastSeen && (lastSeen->head_flags & need) != need) return 0;
  }
  return r.Pairs();
}
