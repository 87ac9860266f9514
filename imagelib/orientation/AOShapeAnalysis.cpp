// Glyph shape analysis: descriptor, nearest templates, start point, turn and votes.
#include <cmath>
#include <cstring>

#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "structure/QLShape.h"
#include "orientation/AOShape.h"

namespace {

// Matches outer glyph outlines against per-group template lists and turns each accepted match into
// a vote for an angle. An outline is reduced to 128 centroid distances and a 16-value descriptor;
// the descriptor selects up to three templates, the distances find the start point, and the
// profile and aspect checks decide. With a vote limit of 60 the matches are stored in the state
// and become votes in AOShapeAddRecordedVotes, while 10000000 votes at once. Stored matches pile
// up over calls until AOShapeClearMatches. Integer forms of the transform and descriptor stand at
// the end.
QL_OWNER_KEY(kShapeKey);
// Separate from kShapeKey because AOShapeDescribe releases its own buffers on return, while the
// distance vector of AOShapeAnalyze has to survive from one outline to the next.
QL_OWNER_KEY(kDescribeKey);

#include "orientation/AOShapeTemplates.inc"

// Slots that no entry names keep a null list and a count of zero, which AOShapeAnalyze skips. The
// state points at the template tables and holds no copy of them.
AOShapeState makeState() {
  AOShapeState s{};
  for (const AOShapeListEntry &e : kAOShapeLists) {
    s.group[e.group].TemplateList[e.holes] = e.templates;
    s.group[e.group].TemplateCount[e.holes] = e.count;
  }
  return s;
}

AOShapeState gState = makeState();

// Null data with zero capacity makes the first routine that needs room allocate it under the key,
// so one release by key covers it.
QLVector emptyVector(QLOwnerKey key) {
  return QLVector{.data = nullptr, .capacity = 0, .count = 0, .owner = key, .mode = QL_MODE_TRACKED};
}
// A nonzero count presets the number of samples wanted before any data exists: the signature asks
// for 128, while distance vectors start at 0.
QLScaledVector emptyScaled(int32_t count, QLOwnerKey key) {
  return QLScaledVector{
      .buffer = QLBuffer{.data = nullptr, .capacity = 0, .count = count, .owner = key, .mode = QL_MODE_TRACKED},
      .scale = 1.0,
      .low = 0.0,
      .high = 128.0,
      .flags = 5};
}

// The band is 12 whole degrees on both sides, ends included: for a period of 180, 168 and 191 pass
// and 193 (remainder 13) fails. The angle must not be negative, since a negative remainder would
// pass the first comparison.
bool nearAxis(int32_t u, int32_t period) {
  const int32_t r = u % period;
  return r <= 12 || r >= period - 12;
}

// There is no bound check here: the caller must have made sure that MatchCount is below
// AO_SHAPE_RECORDS.
void record(AOShapeGroup &g, const AOShapeTemplate &t, int32_t angle) {
  g.MatchCodePoint[g.MatchCount] = t.CodePoint;
  memcpy(g.MatchLabel[g.MatchCount], t.Label, 16);
  // The copy takes 16 bytes whatever they hold, so the last one is forced to zero to keep the
  // label a terminated string.
  g.MatchLabel[g.MatchCount][15] = 0;
  g.MatchAngle[g.MatchCount] = angle;
  ++g.MatchCount;
}

// One candidate shape: its description, outline and centre.
struct ShapeCandidate {
  const AOShapeTemplate &shape;  // the candidate described as a template
  const ContourPoint *p;         // outline points
  int32_t n;                     // outline point count
  QLCentroid *centroid;         // of the outline
  const QLScaledVector *distances;  // of each outline point from the centroid
};

// The ranked templates of one list for one candidate; 1 when one was accepted.
bool tryRanked(AOShapeGroup &g, int32_t s, const AOShapeTemplate *list, const AOShapeRanked *ranked, int32_t count,
               const ShapeCandidate &c, double lineAngle, AOPVotes *votes, int32_t voteLimit) {
  const double cx = c.centroid->x, cy = c.centroid->y;
  for (int32_t r = 0; r < count; ++r) {
    const AOShapeTemplate &t = list[ranked[r].index];
    // Each template has its own limit, so a nearer one may fail where a farther one passes; the
    // loop goes on instead of stopping.
    if (!(ranked[r].distance < t.DistanceLimit)) continue;
    const int32_t s0 = AOShapeSignatureShift(&t, &c.shape);
    // Maps a signature index to an outline index: shift 32 of 128 on 300 points gives 75. The
    // largest shift, 127, gives 297, so the result stays below the point count.
    const int32_t k = int32_t(int64_t(s0) * c.n / 128);
    int32_t l = AOShapeRefineStart(c.distances, &t, k);
    double m = AOShapeTurnAngle(c.p[l].x, c.p[l].y, cx, cy, t.StartSide);
    if (m < 0) continue;  // start point on the centroid: no turn to read
    // A line angle of -1.0 means that none is known, and the axis test is then left out.
    if (lineAngle != -1.0 && !AOShapeAxisPasses(lineAngle, m, s)) {
      bool found = false;
      // The point before is tried ahead of the point after, both wrapped round the closed outline.
      for (int32_t nb : {l == 0 ? c.n - 1 : l - 1, l == c.n - 1 ? 0 : l + 1}) {
        const double mn = AOShapeTurnAngle(c.p[nb].x, c.p[nb].y, cx, cy, t.StartSide);
        if (mn >= 0 && AOShapeAxisPasses(lineAngle, mn, s)) {
          // Index and turn move together, because the checks below must see the same start point
          // that the vote angle comes from.
          l = nb, m = mn, found = true;
          break;
        }
      }
      if (!found) continue;
    }
    if (AOShapeCheckProfile(c.p, c.n, c.centroid, l, &t) != 1) continue;
    // AOShapeCheckAspect may write to the centre it is given, so each template gets a fresh copy.
    double centre[2] = {cx, cy};
    if (AOShapeCheckAspect(c.p, c.n, centre, l, &t) != 1) continue;
    const int32_t a = AOShapeVoteAngle(lineAngle, m);
    // Other limits run the whole match without recording or voting. The angle is a valid counter
    // index because AOShapeAnalyze has already limited the line angle.
    if (voteLimit == 60)
      record(g, t, a);
    else if (voteLimit == 10000000)
      votes->v[a] += 15;
    // The first accepted template ends the search, so an outline adds at most one match per script
    // group.
    return true;
  }
  return false;
}

}  // namespace

AOShapeState *AOShapeGlobalState() { return &gState; }

// VotedCount has to fall together with MatchCount; left high, it would make
// AOShapeAddRecordedVotes pass over the next matches. The template lists stay in place.
void AOShapeClearMatches(AOShapeState *state) {
  for (AOShapeGroup &g : state->group) {
    g.MatchCount = 0;
    g.VotedCount = 0;
    memset(g.MatchCodePoint, 0, sizeof g.MatchCodePoint);
    memset(g.MatchLabel, 0, sizeof g.MatchLabel);
    memset(g.MatchAngle, 0, sizeof g.MatchAngle);
  }
}

void AOPClearAnalysisLists() { AOShapeClearMatches(&gState); }

// Outlines need at least 32 points and at most 10 holes. In recording mode the stored matches are
// voted right after the analysis, and only those not voted before count. The pool scope is held
// until return, across both steps.
int32_t AOShapeVote(double lineAngle, AOPContourGroup *groups, int32_t count, AOPVotes *votes, int32_t voteLimit) {
  QLPoolScope running(kAOShapePool);
  AOShapeAnalyze(&gState, groups, count, 10, lineAngle, 32, votes, voteLimit);
  if (voteLimit == 60) AOShapeAddRecordedVotes(&gState, votes);
  return 0;
}

// Measures clockwise on a page whose y grows downwards, from straight up when startSide is set and
// from straight down otherwise. Around (10, 10) with startSide 1, the point (20, 10) gives 90 and
// (0, 10) gives 270.
double AOShapeTurnAngle(double x, double y, double cx, double cy, int32_t startSide) {
  const double dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
  if (r == 0) return -1;
  // Rounding can push the ratio just past 1, where acos would return NaN; the clamp prevents that.
  const double q = std::fmax(-1.0, std::fmin(1.0, startSide ? -dy / r : dy / r));
  double m = std::acos(q) * QL_RAD_TO_DEG;
  if (startSide ? x < cx : x > cx) m = 360 - m;
  return m;
}

int32_t AOShapeAxisPasses(double lineAngle, double m, int32_t scriptGroup) {
  const int32_t u = std::abs(int32_t(lineAngle + m));
  if (nearAxis(u, 180)) return 1;
  return scriptGroup != AO_SHAPE_LATIN && nearAxis(u, 90);
}

int32_t AOShapeVoteAngle(double lineAngle, double m) {
  if (lineAngle == -1.0) return int32_t(m + 0.5) % 360;
  const int32_t A = int32_t(m + lineAngle + 720) % 360;
  const int32_t Q = A >= 45 && A <= 134 ? 90 : A >= 135 && A <= 224 ? 180 : A >= 225 && A <= 314 ? 270 : 0;
  // Adding 360 keeps the dividend positive for line angles below 360, so the index cannot be
  // negative; the extra 0.5 rounds.
  return int32_t(Q + 360.5 - lineAngle) % 360;
}

// Each step runs only if the one before succeeded. Signature and Descriptor are the only fields
// written, and only on success, so limits and labels in the caller's template survive.
int32_t AOShapeDescribe(const ContourPoint *points, int32_t n, AOShapeTemplate *cand) {
  QLCentroid c{};
  c.scale = 128;
  int32_t r = QLGetCentroid(points, n, &c);
  QLScaledVector dist = emptyScaled(0, kDescribeKey), sig = emptyScaled(128, kDescribeKey);
  QLVector spectrum = emptyVector(kDescribeKey), mags = emptyVector(kDescribeKey), cosT = emptyVector(kDescribeKey),
           sinT = emptyVector(kDescribeKey), work = emptyVector(kDescribeKey);
  if (r == QL_SUCCESS) r = QLCentroidDistances(kAOShapePool, points, n, &c, &dist);
  sig.flags = 5;
  if (r == QL_SUCCESS) r = QLResampleVector(kAOShapePool, &sig, &dist, 4);
  if (r == QL_SUCCESS) r = QLFFT(kAOShapePool, &sig, &spectrum, 7, 1, 1, &cosT, &sinT, &work);
  if (r == QL_SUCCESS) r = QLNormalizeMagnitudes(kAOShapePool, &spectrum, &mags, 10000);
  // The copy below reads 16 magnitudes, so a shorter result has to be refused first.
  if (r == QL_SUCCESS && mags.count < 16) r = QL_NODATA;
  if (r == QL_SUCCESS) {
    const double *sv = static_cast<const double *>(sig.buffer.data), *mv = static_cast<const double *>(mags.data);
    // Clamping comes before narrowing to a byte: 130.4 is stored as 128 and -0.5 as 0 instead of
    // wrapping.
    for (int32_t i = 0; i < 128; ++i) cand->Signature[i] = uint8_t(std::fmin(128.0, std::fmax(0.0, sv[i])));
    for (int32_t k = 0; k < 16; ++k) cand->Descriptor[k] = uint32_t(mv[k]);
  }
  // Releases the buffers behind sv and mv, which is why the values are copied into cand first.
  return QLFreeOwnerAndReturn(kAOShapePool, r, kDescribeKey);
}

// Returns 0 on each path, so a caller learns the outcome from the state and the votes alone.
int32_t AOShapeAnalyze(AOShapeState *state, AOPContourGroup *groups, int32_t groupCount, int32_t maxHoles,
                       double lineAngle, int32_t minPoints, AOPVotes *votes, int32_t voteLimit) {
  if (!state || !groups || !votes) return 0;
  // The vote angle indexes the 360 counters only for a line angle in 0..359.
  if (lineAngle != -1.0 && !(lineAngle >= 0 && lineAngle < 360)) return 0;
  const bool recording = voteLimit == 60;
  AOShapeTemplate cand;
  // AOShapeDescribe fills two fields; the others stay zero.
  memset(&cand, 0, sizeof cand);
  QLScaledVector dist = emptyScaled(0, kShapeKey);
  for (int32_t gi = 0; gi < groupCount; ++gi) {
    const AOPContourGroup &cg = groups[gi];
    if (!cg.outer || cg.holes > maxHoles || cg.outer->count < minPoints || cg.holes < 0) continue;
    const ContourPoint *p = cg.outer->points;
    const int32_t n = cg.outer->count;
    if (AOShapeDescribe(p, n, &cand) != QL_SUCCESS) continue;
    // AOShapeDescribe keeps its centroid and distances to itself. They are computed again here
    // because refining the start needs one distance per outline point, not the 128 resampled ones.
    QLCentroid centroid{};
    centroid.scale = 128;
    QLGetCentroid(p, n, &centroid);
    if (QLCentroidDistances(kAOShapePool, p, n, &centroid, &dist) != QL_SUCCESS) continue;
    // Outlines with more holes than there are lists share the last list.
    const int32_t list = cg.holes < AO_SHAPE_LISTS - 1 ? cg.holes : AO_SHAPE_LISTS - 1;
    for (int32_t s = 0; s < AO_SHAPE_GROUPS; ++s) {
      AOShapeGroup &g = state->group[s];
      const AOShapeTemplate *tl = g.TemplateList[list];
      const int32_t tc = g.TemplateCount[list];
      if (!tl || tc <= 0) continue;
      // A full record table ends the analysis for the remaining outlines and script groups too,
      // not just for this group.
      if (recording && g.MatchCount >= AO_SHAPE_RECORDS) return QLFreeOwnerAndReturn(kAOShapePool, 0, kShapeKey);
      // The nearest template by residual only opens the gate to the list. Ranking then uses
      // another distance, so the accepted template may be a different one. The index is tested
      // before it is used, as it is -1 when nothing was found.
      AOShapeBest best{};
      if (AOShapeNearestTemplate(tl, tc, &cand, &best) < 0 || !(best.residual < tl[best.index].ResidualLimit))
        continue;
      AOShapeRanked ranked[3];
      int32_t rc = 0;
      AOShapeRankTemplates(tl, tc, &cand, ranked, 3, &rc);
      // Refers to locals of this loop pass and must not outlive it.
      const ShapeCandidate candidate{.shape = cand, .p = p, .n = n, .centroid = &centroid, .distances = &dist};
      tryRanked(g, s, tl, ranked, rc, candidate, lineAngle, votes, voteLimit);
      if (recording && g.MatchCount >= AO_SHAPE_RECORDS) return QLFreeOwnerAndReturn(kAOShapePool, 0, kShapeKey);
    }
  }
  return QLFreeOwnerAndReturn(kAOShapePool, 0, kShapeKey);
}

// The other groups vote first, and an angle they lift above 60 is held. If some angle is held,
// Latin matches count only at held angles; otherwise they all count. With 50 votes at 90 and two
// other matches there, 80 holds it, so a Latin match at 270 is dropped; starting from 20, the sum
// of 50 holds nothing and 270 gets its 15.
void AOShapeAddRecordedVotes(AOShapeState *state, AOPVotes *votes) {
  int32_t held[16], heldCount = 0;
  auto isHeld = [&](int32_t a) {
    for (int32_t i = 0; i < heldCount; ++i)
      if (held[i] == a) return true;
    return false;
  };
  auto voteAll = [&](AOShapeGroup &g) {
    // Starting at VotedCount lets a second call add nothing for matches already counted.
    for (int32_t i = g.VotedCount; i < g.MatchCount; ++i) {
      const int32_t a = g.MatchAngle[i];
      votes->v[a] += 15;
      // Votes already in the counter before this call count towards the 60.
      if (votes->v[a] > 60 && !isHeld(a) && heldCount < 16) held[heldCount++] = a;
    }
    g.VotedCount = g.MatchCount;
  };
  for (int32_t s : {0, 1, 2, 4}) voteAll(state->group[s]);
  AOShapeGroup &latin = state->group[AO_SHAPE_LATIN];
  if (latin.MatchCount == latin.VotedCount) return;
  if (heldCount == 0) {
    voteAll(latin);
    return;
  }
  for (int32_t i = latin.VotedCount; i < latin.MatchCount; ++i)
    if (isHeld(latin.MatchAngle[i])) votes->v[latin.MatchAngle[i]] += 15;
  // Matches dropped as unconfirmed are marked as voted too, so a later call does not bring them
  // back.
  latin.VotedCount = latin.MatchCount;
}

// The residual is the squared length of the template descriptor minus its projection on the
// candidate, so a common scale factor in the candidate has no effect. Second values of 300 against
// 100, both after 10000, give about 39996; equal descriptors give 0.
int32_t AOShapeNearestTemplate(const AOShapeTemplate *templates, int32_t count, const AOShapeTemplate *cand,
                               AOShapeBest *best) {
  uint32_t S = 0;
  // Sixteen values of up to 10000 sum to at most 1.6e9 when squared, which fits in 32 bits.
  for (int32_t k = 0; k < 16; ++k) S += cand->Descriptor[k] * cand->Descriptor[k];
  int32_t index = -1;
  double residual = 1e11;
  for (int32_t i = 0; templates && i < count; ++i) {
    uint32_t D = 0;
    for (int32_t k = 0; k < 16; ++k) D += templates[i].Descriptor[k] * cand->Descriptor[k];
    const double R = S ? templates[i].DescriptorNorm - double(D) * double(D) / double(S) : 1e11;
    // The strict comparison keeps the earlier of two equal templates. An all-zero candidate scores
    // 1e11, which is not below the starting value, so the index stays -1.
    if (R < residual) residual = R, index = i;
  }
  if (best) best->index = index, best->residual = residual;
  return index;
}

// Keeps a short list sorted by the sum of absolute differences, inserting each template as it
// comes. Distances 200, 0, 0 and 20 with room for three leave templates 1, 2 and 3.
void AOShapeRankTemplates(const AOShapeTemplate *templates, int32_t count, const AOShapeTemplate *cand,
                          AOShapeRanked *ranked, int32_t maxRanked, int32_t *rankedCount) {
  int32_t have = 0;
  for (int32_t i = 0; templates && ranked && i < count && maxRanked > 0; ++i) {
    uint32_t d = 0;
    for (int32_t k = 0; k < 16; ++k) {
      const uint32_t a = templates[i].Descriptor[k], b = cand->Descriptor[k];
      d += a > b ? a - b : b - a;
    }
    int32_t pos = have;
    while (pos > 0 && ranked[pos - 1].distance > d) --pos;
    if (pos >= maxRanked) continue;
    const int32_t last = have < maxRanked ? have : maxRanked - 1;
    // Entries move up from the back so none is overwritten before it is copied; when the list is
    // full, the last one drops out.
    for (int32_t j = last; j > pos; --j) ranked[j] = ranked[j - 1];
    ranked[pos] = {i, d};
    if (have < maxRanked) ++have;
  }
  if (rankedCount) *rankedCount = have;
}

// Tries all 128 rotations and keeps the one with the largest sum of products. The result is the
// candidate index that lines up with template index 0; ties go to the smaller shift.
int32_t AOShapeSignatureShift(const AOShapeTemplate *t, const AOShapeTemplate *cand) {
  int32_t bestShift = 0;
  uint32_t bestK = 0;
  for (int32_t s = 0; s < 128; ++s) {
    uint32_t K = 0;
    for (int32_t j = 0; j < 128; ++j) K += uint32_t(t->Signature[j]) * cand->Signature[(j + s) & 127];
    if (K > bestK) bestK = K, bestShift = s;
  }
  return bestShift;
}

namespace {

template <class D>
int32_t refine(const D *d, int32_t n, const AOShapeTemplate *t, int32_t start) {
  // Below 128 points the step c would be 0 and there would be nothing to search.
  if (n < 128) return start;
  // Traced contours (at most 999 points) give c <= 7; a longer vector keeps
  // the 2c searched indices within the 16 signature values.
  const int32_t c = n / 128 < 8 ? n / 128 : 8;
  int32_t W[16];
  // Puts the last eight signature values before the first eight, so the window runs across the
  // start of the closed outline.
  for (int32_t i = 0; i < 8; ++i) W[i] = t->Signature[120 + i], W[8 + i] = t->Signature[i];
  int64_t bestE = -1;
  int32_t bestJ = 0;
  for (int32_t j = 0; j < 2 * c; ++j) {
    // Candidates run from start - c to start + c - 1. For 300 points c is 2, so they are start - 2
    // to start + 1; adding n keeps the position from going negative.
    const int64_t p = int64_t(start) + n - c + j;
    int64_t E = 0;
    for (int32_t i = 0; i < 16; ++i) {
      int64_t idx = (p - 8 * int64_t(c) + int64_t(i) * c) % n;
      if (idx < 0) idx += n;
      E += std::llabs(int64_t(W[j]) - int64_t(d[idx]));
    }
    if (bestE < 0 || E < bestE) bestE = E, bestJ = j;
  }
  return int32_t((int64_t(start) + n - c + bestJ) % n);
}

}  // namespace

// The buffer must hold doubles, as the cast fixes the element type. Without data the start comes
// back unchanged.
int32_t AOShapeRefineStart(const QLScaledVector *distances, const AOShapeTemplate *t, int32_t start) {
  if (!distances || !t || !distances->buffer.data) return start;
  return refine(static_cast<const double *>(distances->buffer.data), distances->buffer.count, t, start);
}

// The same search over a buffer of 32-bit integers.
int32_t AOShapeRefineStartInt(const QLIntVector *distances, const AOShapeTemplate *t, int32_t start) {
  if (!distances || !t || !distances->buffer.data) return start;
  return refine(static_cast<const int32_t *>(distances->buffer.data), distances->buffer.count, t, start);
}

namespace {

int32_t growTo(QLVector *v, int32_t bytes) {
  if (QLEnsureCapacity(kAOShapePool, v, uint64_t(bytes)) != QL_SUCCESS) return QL_LOWMEMORY;
  return QL_SUCCESS;
}

}  // namespace

// Integer transform of 128 real values into 256 interleaved real and imaginary values. Factors are
// scaled by 128 and the shift by 7 takes that scale out again. Capacities are in bytes: 512 for
// the input, 1024 for the output.
int32_t AOShapeFFTFixed(const QLVector *input, QLVector *output) {
  if (!input || !output) return QL_PARAERROR;
  if (input->count != 128 || !input->data || input->capacity < 512) return QL_NODATA;
  if (growTo(output, 1024) != QL_SUCCESS) return QL_LOWMEMORY;
  output->count = 256;
  int32_t cs[128], sn[128];
  for (int32_t k = 0; k < 128; ++k) {
    // The cast cuts towards zero, so at k = 16 the cosine 90.5 becomes 90.
    cs[k] = int32_t(128 * std::cos(6.283185307179586 * k / 128));
    sn[k] = int32_t(-128 * std::sin(6.283185307179586 * k / 128));
  }
  int64_t w[256];
  const int32_t *in = static_cast<const int32_t *>(input->data);
  for (int32_t i = 0; i < 128; ++i) w[2 * i] = in[i], w[2 * i + 1] = 0;
  for (int32_t s = 0; s < 7; ++s) {
    // Each stage halves the blocks: 2h complex values take 4h array slots, hence the base offset.
    const int32_t h = 64 >> s, groups = 1 << s;
    for (int32_t g = 0; g < groups; ++g) {
      int64_t *base = w + 4 * g * h;
      for (int32_t k = 0; k < h; ++k) {
        int64_t *a = base + 2 * k, *b = base + 2 * (k + h);
        // The differences must be taken before a is overwritten by the sums.
        const int64_t dr = a[0] - b[0], di = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        const int64_t c = cs[k << s], si = sn[k << s];
        // Arithmetic shift of the signed products (floor).
        b[0] = (dr * c - di * si) >> 7;
        b[1] = (dr * si + di * c) >> 7;
      }
    }
  }
  int32_t *out = static_cast<int32_t *>(output->data);
  for (int32_t i = 0; i < 128; ++i) {
    uint32_t rev = 0;
    // The stages leave the bins in bit-reversed order; reversing seven bits puts them right, so
    // output 1 comes from slot 64 and output 3 from slot 96.
    for (int32_t bit = 0; bit < 7; ++bit) rev |= ((uint32_t(i) >> bit) & 1u) << (6 - bit);
    // The factor 11 applies to each bin: a constant input of 1000 gives 128 * 1000 * 11 = 1408000
    // in out[0].
    out[2 * i] = int32_t(w[2 * rev] * 11);
    out[2 * i + 1] = int32_t(w[2 * rev + 1] * 11);
  }
  return QL_SUCCESS;
}

// Expresses bins 1 to 15 relative to bin 0. With 1408000 in bin 0, q is 140, and a magnitude of
// 211200 becomes 1508.
int32_t AOShapeDescriptorFixed(const QLVector *transform, QLVector *output) {
  if (!transform || !output) return QL_PARAERROR;
  if (!transform->data || transform->count < 32 || int64_t(transform->capacity) < int64_t(transform->count) * 4)
    return QL_NODATA;
  if (growTo(output, 64) != QL_SUCCESS) return QL_LOWMEMORY;
  const int32_t *t = static_cast<const int32_t *>(transform->data);
  const double q = std::trunc(std::sqrt(double(t[0]) * t[0] + double(t[1]) * t[1] + 0.5) / 10000);
  // A transform whose reference magnitude is below 10000 gives no descriptor.
  if (q < 1) return QL_ZEROREFERENCE;
  int32_t *o = static_cast<int32_t *>(output->data);
  output->count = 16;
  // Set directly because dividing by the truncated q would overshoot: 1408000 / 140 is 10057.
  o[0] = 10000;
  for (int32_t k = 1; k < 16; ++k) o[k] = int32_t(std::hypot(double(t[2 * k]), double(t[2 * k + 1])) / q);
  return QL_SUCCESS;
}
