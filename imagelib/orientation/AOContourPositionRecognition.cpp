// Contour-position recognizer: the glyph template table, the rule chains that
// pick templates by margin shape, and the path walks through a template.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "orientation/AOModule.h"

// Decides between two candidate reading angles, upright and half-turned, by comparing glyph
// contours with glyph templates. AOMatchGlyphTemplates turns each contour by the line angle,
// scales it to a 0..99 box, expands it into a unit-step path and measures its edge margins. The
// margins and the hole count select which templates are worth a full path comparison. A direct hit
// votes at once and can end the run, while weaker hits are held back and counted together at the
// end. The template table is shared, and AOGetTemplates builds and frees it under the run lock.
const AOGlyphSample kAOGlyphSamples[AO_TEMPLATES] = {
#include "orientation/AOGlyphSamples.inc"
};

namespace {

// Read without the lock by the query modes; built and freed under it.
std::atomic<AOGlyphTemplate *> g_table{nullptr};
// Owns the allocation. g_table only publishes the same pointer to readers that do not take the
// lock.
AOGlyphTemplate *g_slot = nullptr;
// True while a build or a release is under way, so a nested call neither starts a second one nor
// frees a half-built table.
bool g_busy = false;

// Row numbers of a template profile. Each low bound sits directly before its high bound, and the
// turned set relies on that pairing through k ^ 1.
enum Profile { XWL, XWH, YWL, YWH, XPL, XPH, YPL, YPH };

void fillTemplate(AOGlyphTemplate *t, const AOGlyphSample &s) {
  t->Weight = s.weight;
  std::strncpy(t->Name, s.name, sizeof(t->Name) - 1);
  int32_t(*p)[22] = t->Profile[0];
  // Twenty samples become 21 waypoints: j = 20 wraps to sample 0, so a match has to come back to
  // where it began.
  for (int j = 0; j <= 20; ++j) {
    const int32_t x = s.x[j % 20], y = s.y[j % 20];
    p[XWL][j] = x - 10;
    p[XWH][j] = x + 10;
    p[YWL][j] = y - 10;
    p[YWH][j] = y + 10;
    // Nothing precedes waypoint 0, so its outer bounds admit the whole 0..99 box.
    if (j == 0) {
      p[XPL][j] = p[YPL][j] = -1;
      p[XPH][j] = p[YPH][j] = 101;
    } else {
      const int32_t px = s.x[j - 1], py = s.y[j - 1];
      // The outer bounds cover the segment from the previous sample to this one plus 20 on both
      // sides. With x going from 30 to 50, the path may roam 10..70 while it heads for the window
      // around 50.
      p[XPL][j] = std::min(px, x) - 20;
      p[XPH][j] = std::max(px, x) + 20;
      p[YPL][j] = std::min(py, y) - 20;
      p[YPH][j] = std::max(py, y) + 20;
    }
  }
  // Column 21 is the state after the last waypoint: an empty window with open bounds, so the rest
  // of the path can neither advance nor fail.
  p[XWL][21] = p[XWH][21] = p[YWL][21] = p[YWH][21] = -1;
  p[XPL][21] = p[YPL][21] = -1;
  p[XPH][21] = p[YPH][21] = 101;
  // The turned set is the half turn 99 - v. Mirroring swaps low and high, hence k ^ 1: a window of
  // 20..40 becomes 59..79. Column 21 keeps its empty window, now 100..100.
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 22; ++j) t->Profile[1][k][j] = 99 - t->Profile[0][k ^ 1][j];
}

}  // namespace

// On failure *slot is left null and ERR_LOWMEMORY is returned. On success the caller owns the
// block.
int32_t AOBuildTemplates(AOGlyphTemplate **slot) {
  *slot = static_cast<AOGlyphTemplate *>(
      AllocateMemoryInternal(nullptr, sizeof(AOGlyphTemplate) * AO_TEMPLATES, 0x40));
  if (*slot == nullptr) {
    MDBG(0x80000001, "", "", "[%s:%d] Allocate memory failed.\n", "AOContourPositionRecognition", __LINE__);
    return ERR_LOWMEMORY;
  }
  for (int i = 0; i < AO_TEMPLATES; ++i) fillTemplate(&(*slot)[i], kAOGlyphSamples[i]);
  return 0;
}

// Mode 0 returns the table, building it on first use; mode 1 frees it and returns null; other
// modes only peek and may get null. Pointers handed out earlier are invalid after a release.
extern "C" AOGlyphTemplate *AOGetTemplates(int mode) {
  // An installed double replaces the whole function, including the locking.
  if (const auto d = AOGetTemplatesDouble().get()) return d(mode);
  if (mode != 0 && mode != 1) return g_table.load();
  // A release waits for a running detection; the run's own fetch re-enters.
  AOLockRun();
  AOGlyphTemplate *result = nullptr;
  if (!g_busy) {
    if (mode == 0) {
      if (g_table.load() == nullptr) {
        g_busy = true;
        // The result code is not needed here: a failed build leaves g_slot null, so null is
        // published and the next mode 0 call tries again.
        AOBuildTemplates(&g_slot);
        // Published only after all templates are filled, so a reader without the lock cannot pick
        // up a partly built table.
        g_table.store(g_slot);
        g_busy = false;
      }
      result = g_table.load();
    } else if (g_table.load() != nullptr) {
      g_busy = true;
      // Withdrawn before the memory goes, so that later peeks get null instead of the freed block.
      g_table.store(nullptr);
      FreeMemoryInternal(g_slot);
      g_slot = nullptr;
      g_busy = false;
    }
  } else {
    // A nested fetch during a build gets null, because the table has not been published yet.
    result = mode == 0 ? g_table.load() : nullptr;
  }
  AOUnlockRun();
  return result;
}

// Follows the closed path once around and returns 1 if it enters all 21 windows in order without
// leaving the bounds in between. Order matters, so a path traced in the opposite direction to the
// samples does not match in general.
int32_t AOMatchTemplateSet(const int32_t *px, const int32_t *py, int32_t n, const int32_t (*profile)[22]) {
  if (n <= 0) return 0;
  // The midpoint of window 0 gives back the first sample, in the turned set as well: a sample at
  // 30 yields 69 there.
  const int32_t cx = (profile[XWL][0] + profile[XWH][0]) >> 1, cy = (profile[YWL][0] + profile[YWH][0]) >> 1;
  // The start must lie within a squared distance of 200, for example 10 off in both x and y. Only
  // every second path point is tried, and the first of equals wins.
  int32_t start = -1, best = 201;
  for (int32_t i = 0; i < n; i += 2) {
    const int32_t d = (px[i] - cx) * (px[i] - cx) + (py[i] - cy) * (py[i] - cy);
    if (d < best) {
      best = d;
      start = i;
    }
  }
  if (start < 0) return 0;
  int32_t j = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (start + k) % n;
    const int32_t x = px[i], y = py[i];
    // One path point advances at most one waypoint, so a match needs at least 21 path points. The
    // limits are exclusive, which means at most 9 away from the sample.
    if (profile[XWL][j] < x && x < profile[XWH][j] && profile[YWL][j] < y && y < profile[YWH][j]) {
      ++j;  // window 21 can never be entered, so j stays within the profile
    } else if (x < profile[XPL][j] || x > profile[XPH][j] || y < profile[YPL][j] || y > profile[YPH][j]) {
      return 0;
    }
  }
  return j > 20 ? 1 : 0;
}

namespace {

// One step of an extrema walk, as a filter and a comparison. The start values must lose to the
// first point that should be kept, hence -1 or 100 around the 0..99 box.
struct Stage {
  int32_t (*inRegion)(int32_t x, int32_t y);                      // whether a point belongs to the stage
  int32_t (*beats)(int32_t x, int32_t y, int32_t kx, int32_t ky);  // whether it replaces the kept point
  int32_t initX, initY;                                            // the kept point's start, pixels
};

// One extrema walk: start point, five stages, each scanning forward from the
// previous pick up to (not including) the point before the start.
int32_t extremaWalk(const int32_t *px, const int32_t *py, int32_t n, int32_t startRow, bool greatestX,
                    const Stage *stages, int32_t picks[5]) {
  if (n <= 1) return 0;
  int32_t start = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (py[i] != startRow) continue;
    if (start < 0 || (greatestX ? px[i] > px[start] : px[i] < px[start])) start = i;
  }
  // With no point on the start row, the walk begins at index 0.
  if (start < 0) start = 0;
  // With n of at least 2, end differs from start. A pick is never end either, so the scans below
  // always terminate.
  const int32_t end = (start + n - 1) % n;
  int32_t from = start;
  for (int s = 0; s < 5; ++s) {
    int32_t kx = stages[s].initX, ky = stages[s].initY, kept = -1;
    for (int32_t i = from; i != end; i = (i + 1) % n) {
      if (!stages[s].inRegion(px[i], py[i])) continue;
      if (stages[s].beats(px[i], py[i], kx, ky)) {
        kx = px[i];
        ky = py[i];
        kept = i;
      }
    }
    // A stage that finds no point fails the whole walk, and the remaining picks stay unset.
    if (kept < 0) return 0;
    picks[s] = kept;
    // The next scan includes this pick, so two stages may settle on the same point.
    from = kept;
  }
  return 1;
}

// Stages 0 and 1 share a region, so stage 1 first keeps pick 0 itself and moves on only if a later
// point lies further left and up. Testing x == 50 exactly works because the path moves at most one
// pixel per step and cannot jump over the column.
const Stage kUpright[5] = {
    {[](int32_t x, int32_t y) { return int32_t(x > 50 && y <= 39); },
     [](int32_t x, int32_t y, int32_t kx, int32_t ky) { return int32_t(x > kx && y > ky); }, -1, -1},
    {[](int32_t x, int32_t y) { return int32_t(x > 50 && y <= 39); },
     [](int32_t x, int32_t y, int32_t kx, int32_t ky) { return int32_t(x < kx && y < ky); }, 100, 100},
    {[](int32_t x, int32_t y) { return int32_t(x <= 9 && y > 50); },
     [](int32_t x, int32_t, int32_t kx, int32_t) { return int32_t(x < kx); }, 100, 0},
    {[](int32_t x, int32_t y) { return int32_t(x == 50 && y >= 31 && y <= 69); },
     [](int32_t, int32_t y, int32_t, int32_t ky) { return int32_t(y < ky); }, 0, 100},
    {[](int32_t, int32_t y) { return int32_t(y >= 21 && y <= 69); },
     [](int32_t x, int32_t, int32_t kx, int32_t) { return int32_t(x < kx); }, 100, 0},
};

// The same stages put through 100 - v with the comparisons reversed: y <= 39 becomes y >= 61, and
// 21..69 becomes 31..79. Change both tables together.
const Stage kTurned[5] = {
    {[](int32_t x, int32_t y) { return int32_t(x <= 49 && y >= 61); },
     [](int32_t x, int32_t y, int32_t kx, int32_t ky) { return int32_t(x < kx && y < ky); }, 100, 100},
    {[](int32_t x, int32_t y) { return int32_t(x <= 49 && y >= 61); },
     [](int32_t x, int32_t y, int32_t kx, int32_t ky) { return int32_t(x > kx && y > ky); }, -1, -1},
    {[](int32_t x, int32_t y) { return int32_t(x >= 91 && y <= 49); },
     [](int32_t x, int32_t, int32_t kx, int32_t) { return int32_t(x > kx); }, -1, 0},
    {[](int32_t x, int32_t y) { return int32_t(x == 50 && y >= 31 && y <= 69); },
     [](int32_t, int32_t y, int32_t, int32_t ky) { return int32_t(y > ky); }, 0, -1},
    {[](int32_t, int32_t y) { return int32_t(y >= 31 && y <= 79); },
     [](int32_t x, int32_t, int32_t kx, int32_t) { return int32_t(x > kx); }, -1, 0},
};

}  // namespace

// Requires a strict move left and up from pick 0 to 1 and from pick 3 to 4, so coinciding picks
// fail. Pick 2 is not compared; it only sets where stage 3 starts scanning.
int32_t AOExtremaWalkUpright(const int32_t *px, const int32_t *py, int32_t n) {
  int32_t p[5];
  if (!extremaWalk(px, py, n, 0, false, kUpright, p)) return 0;
  return px[p[1]] < px[p[0]] && py[p[1]] < py[p[0]] && px[p[4]] < px[p[3]] && py[p[4]] < py[p[3]];
}

int32_t AOExtremaWalkTurned(const int32_t *px, const int32_t *py, int32_t n) {
  int32_t p[5];
  if (!extremaWalk(px, py, n, 99, true, kTurned, p)) return 0;
  return px[p[1]] > px[p[0]] && py[p[1]] > py[p[0]] && px[p[4]] > px[p[3]] && py[p[4]] > py[p[3]];
}

// Sums up one edge from its eleven margins: 1 for a deep centre, 256 for a centre that sticks out
// beyond both ends, 48 for a flat edge, 16 for a fairly flat one, 0 otherwise. The tests run in
// that order, so a flat edge with rounded ends gives 256: margins 12, 8, 4, 2, 1, 0, 1, 2, 4, 8,
// 12 never reach the flat test.
int32_t AOMarginClass(const int32_t p[11]) {
  const int32_t m = p[5];
  if (m > 50 || (m >= 31 && m <= 50 && m > p[0] && m > p[1] && m > p[9] && m > p[10])) return 1;
  if (m <= 9 && m < p[0] && m < p[1] && m < p[9] && m < p[10]) return 256;
  bool flat = true, near = true;
  for (int k = 2; k <= 8; ++k) flat = flat && p[k] <= 9;
  // 48 includes bit 16, so has16 accepts both flat classes, while a comparison with 48 accepts
  // only the stricter one.
  if (flat) return 48;
  for (int k = 1; k <= 9; ++k) near = near && p[k] <= 29;
  return near ? 16 : 0;
}

// Held-back matches count only as a group: at least four, with a total weight above voteLimit.
// Four of weight 30 pass a limit of 100 but not one of 120.
int32_t AOApplyDeferred(const AOGlyphTemplate *const *entries, const int32_t *cells, int32_t count,
                        int32_t voteLimit, AOPVotes *votes) {
  if (count <= 3) return 0;
  int64_t sum = 0;
  // The total pools both angles; below, each weight still goes to its own angle.
  for (int32_t i = 0; i < count; ++i) sum += entries[i]->Weight;
  if (sum <= voteLimit) return 0;
  for (int32_t i = 0; i < count; ++i) votes->v[cells[i]] += entries[i]->Weight;
  return 1;
}

namespace {

// Template indices of the table's fixed order.
enum : int {
  // These numbers must follow the order of the sample table. The last block ends at 43 + 9 + 8 =
  // 60.
  kNum2 = 0, kNum3, kNum4, kNum5, kNum7,           // Arial digits; +5 Times New Roman
  kMicr1 = 10,                                     // MICR 1..9 at 10..18
  kCapA = 19, kCapC, kCapE, kCapF, kCapG, kCapJ, kCapK, kCapL, kCapM, kCapR, kCapT, kCapW,  // +12
  kSmA = 43, kSmE, kSmF, kSmH, kSmK, kSmM, kSmR, kSmT, kSmY,  // +9
};

// Gives the Times New Roman partner, for example 21 to 33. It has no meaning for 10..18, which
// have no partner.
int timesOf(int arial) {
  if (arial < 10) return arial + 5;
  if (arial < 43) return arial + 12;
  return arial + 9;
}

// The margin series run clockwise: T left to right, R top to bottom, B right to left, L bottom to
// top. A half turn therefore swaps T with B and R with L while the index stays the same, and the
// paired rules depend on this.
struct Candidate {
  const int32_t *px, *py;              // the glyph's path, pixels of the normalised box
  int32_t n;                           // path points
  int32_t T[11], R[11], B[11], L[11];  // margins at eleven cuts from the top, right, bottom, left edge, pixels
  int32_t cT, cR, cB, cL;              // margin class of each series (AOMarginClass)
};

bool has16(int32_t c) { return (c & 16) != 0; }

struct MatchState {
  const AOGlyphTemplate *table;          // the glyph templates
  AOPVotes *votes;                       // votes of the run
  int32_t cells[2];                      // vote angles, degrees: upright and turned
  int32_t voteLimit;                     // votes that decide an angle
  // Points into the table, which must stay alive until the deferred votes have been applied.
  const AOGlyphTemplate *deferred[100];  // matches held back for the deferred list
  int32_t deferredCells[100];            // their vote angles, degrees
  int32_t deferredCount;                 // entries of deferred in use
  int32_t result;                        // 0 when a vote was added, else 1
};

bool pathMatches(const Candidate &c, const AOGlyphTemplate &t, int set) {
  const int32_t(*p)[22] = t.Profile[set];
  return AOMatchTemplateSet(c.px, c.py, c.n, p) != 0;
}

// Direct rule: 0 no match, 1 matched, 2 matched and a cell passed the limit.
int direct(MatchState &st, const Candidate &c, bool cond, int arial, int set) {
  if (!cond) return 0;
  // The second typeface is tried only if the first fails, so one rule votes at most once.
  for (int idx : {arial, timesOf(arial)}) {
    const AOGlyphTemplate &t = st.table[idx];
    if (!pathMatches(c, t, set)) continue;
    st.votes->v[st.cells[set]] += t.Weight;
    st.result = 0;
    // The total must exceed the limit; reaching it exactly lets the run go on.
    return (st.votes->v[st.cells[0]] > st.voteLimit || st.votes->v[st.cells[1]] > st.voteLimit) ? 2 : 1;
  }
  return 0;
}

// Records a match without voting and without stopping the chain, so one glyph can add several
// entries. Once 100 are held, further matches are dropped.
void deferredRule(MatchState &st, const Candidate &c, bool cond, int idx, int set) {
  if (st.deferredCount >= 100 || !cond) return;
  if (!pathMatches(c, st.table[idx], set)) return;
  st.deferred[st.deferredCount] = &st.table[idx];
  st.deferredCells[st.deferredCount] = st.cells[set];
  ++st.deferredCount;
}

bool allAbove(const int32_t *p, int from, int to, int32_t v) {
  for (int k = from; k <= to; ++k)
    if (p[k] <= v) return false;
  return true;
}

// Rule chains by hole count; returns 2 on the early stop.
int runChain(MatchState &st, const Candidate &c, int32_t holes) {
  int r = 0;
// Leaves the chain at the first direct match, so the order of the rules is their priority and
// deferred rules see only glyphs that no direct rule matched.
#define AO_DIRECT(cond, idx, set)                     \
  do {                                                \
    if ((r = direct(st, c, (cond), (idx), (set))) != 0) \
      return r;                                       \
  } while (0)
  // Rules come in pairs: the set 1 rule is the set 0 rule with T and B, and R and L, exchanged.
  // Edit both halves together.
  if (holes == 0) {
    AO_DIRECT(c.cB == 48 && c.cT == 256, kNum2, 0);
    AO_DIRECT(c.cB == 256 && c.cT == 48, kNum2, 1);
    AO_DIRECT(c.cT == 256 && c.B[5] < c.B[0], kNum3, 0);
    AO_DIRECT(c.cB == 256 && c.T[5] < c.T[0], kNum3, 1);
    // The extrema walk acts as a veto: a glyph that completes it is not compared with this
    // template.
    AO_DIRECT(c.T[5] <= 9 && c.B[5] < c.B[0] && c.L[8] <= 19 && c.R[8] <= 19 && !AOExtremaWalkUpright(c.px, c.py, c.n),
              kNum5, 0);
    AO_DIRECT(c.B[5] <= 9 && c.T[5] < c.T[0] && c.R[8] <= 19 && c.L[8] <= 19 && !AOExtremaWalkTurned(c.px, c.py, c.n),
              kNum5, 1);
    AO_DIRECT(c.cT == 48 && c.L[0] < c.L[6] && c.R[1] < c.R[4] && c.R[4] < c.R[9], kNum7, 0);
    AO_DIRECT(c.cB == 48 && c.R[0] < c.R[6] && c.L[1] < c.L[4] && c.L[4] < c.L[9], kNum7, 1);
    AO_DIRECT(c.cR == 1 && c.cL == 256 && c.T[5] < c.T[0] && c.B[5] < c.B[10], kCapC, 0);
    AO_DIRECT(c.cR == 256 && c.cL == 1 && c.B[5] < c.B[0] && c.T[5] < c.T[10], kCapC, 1);
    // Stricter conditions come before looser ones: flat top and bottom, then flat top with a
    // fairly flat left side, and further down a flat top alone. A failed path comparison falls
    // through to the next rule.
    AO_DIRECT(c.cB == 48 && c.cT == 48 && has16(c.cL), kCapE, 0);
    AO_DIRECT(c.cB == 48 && c.cT == 48 && has16(c.cR), kCapE, 1);
    AO_DIRECT(c.cT == 48 && has16(c.cL), kCapF, 0);
    AO_DIRECT(c.cB == 48 && has16(c.cR), kCapF, 1);
    AO_DIRECT(c.cL == 256 && c.T[5] < c.T[0] && c.B[5] < c.B[10], kCapG, 0);
    AO_DIRECT(c.cR == 256 && c.B[5] < c.B[0] && c.T[5] < c.T[10], kCapG, 1);
    AO_DIRECT(c.L[0] < c.L[5], kCapJ, 0);
    AO_DIRECT(c.R[0] < c.R[5], kCapJ, 1);
    AO_DIRECT(c.cR == 1 && has16(c.cL), kCapK, 0);
    AO_DIRECT(has16(c.cR) && c.cL == 1, kCapK, 1);
    AO_DIRECT(c.cB == 48 && has16(c.cL), kCapL, 0);
    AO_DIRECT(c.cT == 48 && has16(c.cR), kCapL, 1);
    AO_DIRECT(c.cT == 1 && has16(c.cL) && has16(c.cR), kCapM, 0);
    AO_DIRECT(c.cB == 1 && has16(c.cL) && has16(c.cR), kCapM, 1);
    AO_DIRECT(c.cT == 48, kCapT, 0);
    AO_DIRECT(c.cB == 48, kCapT, 1);
    AO_DIRECT(c.R[1] < c.R[5] && c.R[5] < c.R[10] && c.L[9] < c.L[5] && c.L[5] < c.L[0], kCapW, 0);
    AO_DIRECT(c.L[1] < c.L[5] && c.L[5] < c.L[10] && c.R[9] < c.R[5] && c.R[5] < c.R[0], kCapW, 1);
    AO_DIRECT(c.R[0] < c.R[6], kSmF, 0);
    AO_DIRECT(c.L[0] < c.L[6], kSmF, 1);
    AO_DIRECT(has16(c.cL) && c.R[6] < c.R[0] && c.R[9] < c.R[0], kSmH, 0);
    AO_DIRECT(has16(c.cR) && c.L[6] < c.L[0] && c.L[9] < c.L[0], kSmH, 1);
    AO_DIRECT(has16(c.cL) && c.R[5] < c.R[0] && c.R[9] < c.R[0], kSmK, 0);
    AO_DIRECT(has16(c.cR) && c.L[5] < c.L[0] && c.L[9] < c.L[0], kSmK, 1);
    AO_DIRECT(has16(c.cL) && has16(c.cR) && c.B[5] <= 9, kSmM, 0);
    AO_DIRECT(has16(c.cL) && has16(c.cR) && c.T[5] <= 9, kSmM, 1);
    AO_DIRECT(c.R[0] < c.R[5], kSmR, 0);
    AO_DIRECT(c.L[0] < c.L[5], kSmR, 1);
    AO_DIRECT(c.B[10] > 50, kSmT, 0);
    AO_DIRECT(c.T[10] > 50, kSmT, 1);
    AO_DIRECT(c.R[1] < c.R[5] && c.R[5] < c.R[10] && c.L[10] < c.L[5], kSmY, 0);
    AO_DIRECT(c.L[1] < c.L[5] && c.L[5] < c.L[10] && c.R[10] < c.R[5], kSmY, 1);
    deferredRule(st, c, c.B[5] <= 9 && c.R[9] < c.R[0], kMicr1, 0);
    deferredRule(st, c, c.T[5] <= 9 && c.L[9] < c.L[0], kMicr1, 1);
    const bool tb = c.T[5] <= 9 && c.B[5] <= 9;
    // The conditions on both sides are symmetric under a half turn, so both sets use the same test
    // and only the path comparison tells them apart.
    deferredRule(st, c, tb && c.R[2] < c.R[8] && c.L[2] < c.L[8], kMicr1 + 1, 0);
    deferredRule(st, c, tb && c.R[2] < c.R[8] && c.L[2] < c.L[8], kMicr1 + 1, 1);
    deferredRule(st, c, tb && c.R[8] <= 9, kMicr1 + 2, 0);
    deferredRule(st, c, tb && c.L[8] <= 9, kMicr1 + 2, 1);
    deferredRule(st, c, c.R[10] < c.R[0] && c.L[10] < c.L[0], kMicr1 + 3, 0);
    deferredRule(st, c, c.R[10] < c.R[0] && c.L[10] < c.L[0], kMicr1 + 3, 1);
    deferredRule(st, c, tb && c.R[8] < c.R[2] && c.L[8] < c.L[2], kMicr1 + 4, 0);
    deferredRule(st, c, tb && c.R[8] < c.R[2] && c.L[8] < c.L[2], kMicr1 + 4, 1);
    deferredRule(st, c, c.T[5] <= 9 && c.R[1] < c.R[10] && c.L[9] < c.L[0], kMicr1 + 6, 0);
    deferredRule(st, c, c.B[5] <= 9 && c.L[1] < c.L[10] && c.R[9] < c.R[0], kMicr1 + 6, 1);
  } else if (holes == 1) {
    // L runs upwards, so rising values from L[5] to L[10] mean a left edge that recedes towards
    // the top. The comparisons are strict, so two equal neighbouring margins reject the glyph.
    AO_DIRECT(c.T[0] > c.T[1] && c.T[1] > c.T[2] && c.T[2] > c.T[3] && c.T[3] > c.T[4] && c.T[4] > c.T[5] &&
                  c.L[5] < c.L[6] && c.L[6] < c.L[7] && c.L[7] < c.L[8] && c.L[8] < c.L[9] && c.L[9] < c.L[10],
              kNum4, 0);
    AO_DIRECT(c.B[0] > c.B[1] && c.B[1] > c.B[2] && c.B[2] > c.B[3] && c.B[3] > c.B[4] && c.B[4] > c.B[5] &&
                  c.R[5] < c.R[6] && c.R[6] < c.R[7] && c.R[7] < c.R[8] && c.R[8] < c.R[9] && c.R[9] < c.R[10],
              kNum4, 1);
    AO_DIRECT(c.R[9] < c.R[5] && c.R[5] < c.R[0] && c.L[1] < c.L[5] && c.L[5] < c.L[10], kCapA, 0);
    AO_DIRECT(c.L[9] < c.L[5] && c.L[5] < c.L[0] && c.R[1] < c.R[5] && c.R[5] < c.R[10], kCapA, 1);
    AO_DIRECT(has16(c.cL) && c.T[1] <= 9 && c.T[2] <= 9 && c.T[3] <= 9 && c.T[4] <= 9, kCapR, 0);
    AO_DIRECT(has16(c.cR) && c.B[1] <= 9 && c.B[2] <= 9 && c.B[3] <= 9 && c.B[4] <= 9, kCapR, 1);
    // B[0] and R[10] both measure at the bottom right corner: the glyph has to come near it there
    // while staying more than 10 away from the right edge at cuts 0 to 8.
    AO_DIRECT(c.T[5] <= 9 && c.T[10] > 50 && (c.B[0] < 20 || c.R[10] < 20) && allAbove(c.R, 0, 8, 10), kSmA, 0);
    AO_DIRECT(c.B[5] <= 9 && c.B[10] > 50 && (c.T[0] < 20 || c.L[10] < 20) && allAbove(c.L, 0, 8, 10), kSmA, 1);
    AO_DIRECT(c.cB == 256 && c.cT == 256 && c.cL == 256 && c.B[10] < 80, kSmE, 0);
    AO_DIRECT(c.cB == 256 && c.cT == 256 && c.cR == 256 && c.T[10] < 80, kSmE, 1);
    deferredRule(st, c, c.B[5] <= 9 && c.L[5] <= 9 && c.R[9] < c.R[3], kMicr1 + 5, 0);
    deferredRule(st, c, c.T[5] <= 9 && c.R[5] <= 9 && c.L[9] < c.L[3], kMicr1 + 5, 1);
    deferredRule(st, c, c.T[5] <= 9 && c.R[5] <= 9 && c.L[9] < c.L[0], kMicr1 + 8, 0);
    deferredRule(st, c, c.B[5] <= 9 && c.L[5] <= 9 && c.R[9] < c.R[0], kMicr1 + 8, 1);
  } else if (holes == 2 && c.T[5] <= 9 && c.B[5] <= 9) {
    // Glyphs with two holes have no direct rule and can influence the votes only through the
    // deferred list.
    deferredRule(st, c, c.R[9] < c.R[0] && c.L[1] < c.L[10], kMicr1 + 7, 0);
    deferredRule(st, c, c.L[9] < c.L[0] && c.R[1] < c.R[10], kMicr1 + 7, 1);
  }
#undef AO_DIRECT
  return 0;
}

// Turns, normalises and lays out one candidate's path; false when it is skipped.
bool preparePath(const AOPGlyph &g, int32_t sin1024, int32_t cos1024, int32_t *pathX, int32_t *pathY,
                 int32_t *tx, int32_t *ty, Candidate &c, int32_t &wn, int32_t &hn) {
  const AOPContour *ct = g.contour;
  const int32_t m = ct ? ct->count : 0;
  if (m > 1000 || m <= 0) return false;
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t x = ct->points[i].x, y = ct->points[i].y;
    // Coordinates are now in 1/1024 pixel. The scale cancels when they are divided by the box size
    // below.
    tx[i] = x * cos1024 - y * sin1024;
    ty[i] = x * sin1024 + y * cos1024;
    if (i == 0 || tx[i] < minX) minX = tx[i];
    if (i == 0 || tx[i] > maxX) maxX = tx[i];
    if (i == 0 || ty[i] < minY) minY = ty[i];
    if (i == 0 || ty[i] > maxY) maxY = ty[i];
  }
  // An extent of zero becomes 1 to keep the divisions valid; wn or hn then comes out as 0 instead
  // of 99.
  const int32_t w = maxX - minX > 0 ? maxX - minX : 1;
  const int32_t h = maxY - minY > 0 ? maxY - minY : 1;
  // Very elongated boxes are skipped: 300 by 99 fails because 99 < 100, while 300 by 100 passes.
  if (h < w / 3 || w < h / 3) return false;
  for (int32_t i = 0; i < m; ++i) {
    // The product needs 64 bits: a width of 22000 pixels is 22528000 units, and 99 times that
    // exceeds int32_t.
    tx[i] = static_cast<int32_t>(int64_t(tx[i] - minX) * 99 / w);
    ty[i] = static_cast<int32_t>(int64_t(ty[i] - minY) * 99 / h);
  }
  wn = static_cast<int32_t>(int64_t(maxX - minX) * 99 / w);
  hn = static_cast<int32_t>(int64_t(maxY - minY) * 99 / h);
  // The path must fit the caller's room; a candidate that would not is skipped.
  int64_t total = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t j = i + 1 < m ? i + 1 : 0;
    total += std::max(std::abs(tx[j] - tx[i]), std::abs(ty[j] - ty[i]));
  }
  if (total > AO_PATH_ROOM) return false;
  int32_t n = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t j = i + 1 < m ? i + 1 : 0;
    const int32_t dx = tx[j] - tx[i], dy = ty[j] - ty[i];
    const int32_t steps = std::max(std::abs(dx), std::abs(dy));
    // The end point is left to the next segment, so corners are not doubled and repeated points
    // add nothing. From (0,0) to (4,2) this writes (0,0), (1,0), (2,1), (3,1).
    for (int32_t s = 0; s < steps; ++s) {
      pathX[n] = tx[i] + s * dx / steps;
      pathY[n] = ty[i] + s * dy / steps;
      ++n;
    }
  }
  // The candidate borrows the shared work buffers, so its path is valid only until the next glyph
  // is prepared.
  c.px = pathX;
  c.py = pathY;
  c.n = n;
  return true;
}

// Takes, for each cut, the smallest distance from the box edge to the path. Exact comparison with
// the cut positions works because the unit-step path cannot skip a row or column.
void measureMargins(Candidate &c, int32_t wn, int32_t hn) {
  int32_t gx[11], gy[11];
  for (int k = 0; k <= 10; ++k) {
    // For a box of 99 the cuts fall at 0, 9, 19, 29 and so on up to 89 and 99.
    gx[k] = k * wn / 10;
    gy[k] = k * hn / 10;
    // A cut that meets no path point keeps the full box size as its margin.
    c.T[k] = hn;
    c.R[k] = wn;
    c.B[k] = hn;
    c.L[k] = wn;
  }
  for (int32_t i = 0; i < c.n; ++i) {
    const int32_t x = c.px[i], y = c.py[i];
    for (int k = 0; k <= 10; ++k) {
      if (x == gx[k]) c.T[k] = std::min(c.T[k], y);
      if (y == gy[k]) c.R[k] = std::min(c.R[k], wn - x);
      if (x == gx[10 - k]) c.B[k] = std::min(c.B[k], hn - y);
      if (y == gy[10 - k]) c.L[k] = std::min(c.L[k], x);
    }
  }
  c.cT = AOMarginClass(c.T);
  c.cR = AOMarginClass(c.R);
  c.cB = AOMarginClass(c.B);
  c.cL = AOMarginClass(c.L);
}

}  // namespace

// Returns 0 when votes were added and 1 otherwise, including for an empty list. The table must
// already be built, and the two cells are used directly as indices into votes->v.
int32_t AOMatchGlyphTemplates(int32_t lineAngle, int32_t uprightCell, int32_t turnedCell, const AOPGlyph *glyphs,
                              int32_t count, int32_t voteLimit, const AOMatchBuffers &work,
                              const AOGlyphTemplate *table, AOPVotes *votes) {
  if (count < 1) return 1;
  const double rad = lineAngle * M_PI / 180.0;
  double s = 0, co = 0;
  sincos(rad, &s, &co);
  const int32_t sin1024 = static_cast<int32_t>(s * 1024), cos1024 = static_cast<int32_t>(co * 1024);
  MatchState st{};
  st.table = table;
  st.votes = votes;
  st.cells[0] = uprightCell;
  st.cells[1] = turnedCell;
  st.voteLimit = voteLimit;
  st.result = 1;
  for (int32_t i = 0; i < count; ++i) {
    Candidate c{};
    int32_t wn = 0, hn = 0;
    if (!preparePath(glyphs[i], sin1024, cos1024, work.pathX, work.pathY, work.turnedX, work.turnedY, c, wn, hn))
      continue;
    if (glyphs[i].holes >= 3) continue;
    measureMargins(c, wn, hn);
    // Once an angle has passed the limit the run ends here, and the matches held back so far are
    // discarded.
    if (runChain(st, c, glyphs[i].holes) == 2) return 0;
  }
  if (AOApplyDeferred(st.deferred, st.deferredCells, st.deferredCount, voteLimit, votes)) st.result = 0;
  return st.result;
}
