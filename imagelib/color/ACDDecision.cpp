/*
 * Turns a list of measured colour records and a paper colour into a Decision naming the colours to
 * drop. PaperOf derives the paper's chroma values, and NeutraliseRecords rewrites, in place, the
 * records that are shades of a tinted paper and returns a tint code. Decide takes the same records
 * and code, retypes the records again, then picks a class and lets Select gather its colours, with
 * the fixed tables of Reference as fallback. NeutraliseRecords has to run before Decide, since
 * both share state through the record array.
 */
#include "color/ACDDecision.h"

#include <cmath>
#include <cstdlib>

namespace acd {
namespace {

const uint8_t kRedRef[5][3] = {{255, 29, 19}, {226, 158, 143}, {162, 44, 31}, {192, 59, 40}, {120, 20, 15}};
const uint8_t kGreenRef[5][3] = {{10, 80, 10}, {47, 120, 30}, {30, 160, 40}, {30, 100, 35}, {190, 200, 25}};
const uint8_t kBlueRef[5][3] = {{100, 170, 180}, {10, 41, 110}, {34, 106, 168}, {8, 30, 80}, {19, 70, 140}};

bool Within(long v, long lo, long hi) { return v >= lo && v <= hi; }
// Largest pairwise channel difference, which equals max minus min: {100, 110, 130} gives 30.
int Spread(const uint8_t c[3]) {
  const int a = std::abs(c[0] - c[1]), b = std::abs(c[1] - c[2]), d = std::abs(c[2] - c[0]);
  return a > b ? (a > d ? a : d) : (b > d ? b : d);
}

// The values written here fall inside the near-neutral window of Decide, and with Spread 0 the
// record keeps kNeutral there instead of becoming kIgnored.
void Neutralise(BGPColorRecord &r) {
  const uint8_t v = uint8_t(int((r.RGB[0] + r.RGB[1] + r.RGB[2]) / 3.0));
  r.RGB[0] = r.RGB[1] = r.RGB[2] = v;
  r.LCC[1] = r.LCC[2] = 128;
  r.lFeatureType = kNeutral;
  r.lC1C2Ratio = 100;
}

bool IsPaper(const Paper &p, const uint8_t c[3]) { return c[0] == p.r && c[1] == p.g && c[2] == p.b; }

// Neutralised when on a shade of the paper (or the paper itself).
void ByDistance(const Paper &p, BGPColorRecord &r) {
  if (IsPaper(p, r.RGB) || DistanceToBlack(p, r.RGB) <= 29) Neutralise(r);
}

// Needs red or green above 149. With both bright, blue must be above 149 or within 50 of either:
// (200, 180, 140) passes, (200, 180, 120) fails. With just one bright, blue must be bright and the
// darker channel within 50 of one of the others.
bool LineMethod(const Paper &p) {
  // locals: R, G, B are the paper colour rule's own names
  const int R = p.r, G = p.g, B = p.b;
  if (R > 149 && G > 149) return B > 149 || std::abs(B - R) < 51 || std::abs(B - G) <= 50;
  if ((R > 149) != (G > 149)) {
    if (B <= 149) return false;
    if (R <= 149 && std::abs(R - G) > 50 && std::abs(R - B) > 50) return false;
    return G > 149 || std::abs(G - R) < 51 || std::abs(G - B) <= 50;
  }
  return false;
}

void AddColour(Decision &d, const uint8_t c[3], int cls) {
  // Colours past the capacity are silently dropped, so earlier records win.
  if (d.count >= kMaxDrop) return;
  DropColorEntry &e = d.list[d.count++];
  e.R = c[0], e.G = c[1], e.B = c[2];
  e.cls = cls;
}

void SetPass2(Decision &d, int cls) {
  const uint8_t(*ref)[3] = ReferenceColours(cls);
  d.pass2Count = 0;
  if (!ref) return;
  // Indexes the table up to kMaxDrop, which therefore must not exceed the five rows of each table.
  for (int k = 0; k < kMaxDrop; ++k) {
    DropColorEntry &e = d.pass2[d.pass2Count++];
    e.R = ref[k][0], e.G = ref[k][1], e.B = ref[k][2];
    e.cls = cls;
  }
}

// Strict, then lenient selection of class c; the reference table when both find nothing.
Decision Select(int cls, int speed, const BGPColorRecord *rec, int n) {
  Decision d;
  // Used as an index into RGB, so cls must be kRed, kGreen or kBlue.
  const int ch = cls - kRed;  // 0 R, 1 G, 2 B
  for (int i = 0; i < n && d.count < kMaxDrop; ++i)
    if (rec[i].lFeatureType == cls && rec[i].RGB[ch] > 79 && rec[i].lRegionSizeRatio > 1) AddColour(d, rec[i].RGB, cls);
  if (d.count == 0) {
    for (int i = 0; i < n && d.count < kMaxDrop; ++i) {
      const uint8_t *c = rec[i].RGB;
      const int o1 = c[(ch + 1) % 3], o2 = c[(ch + 2) % 3];
      const bool typed = rec[i].lFeatureType == cls && c[ch] > 59 && rec[i].lRegionSizeRatio > 1;
      // Ignores type and region size, and a lead over one channel is enough: for green, {90, 100,
      // 75} passes because 100 - 75 = 25, though red is just 10 behind. Neutralised records have
      // equal channels and cannot pass.
      const bool dominant = c[ch] > o1 && c[ch] > o2 && (c[ch] - o1 > 20 || c[ch] - o2 > 20);
      if (typed || dominant) AddColour(d, c, cls);
    }
  }
  // Returns before twoPass and pass2 are set, so they keep their initial values.
  if (d.count == 0) return Reference(cls);
  d.cls = cls;
  KeepColour(cls, d.keep);
  d.twoPass = speed == 0;
  SetPass2(d, cls);
  return d;
}

}  // namespace

Paper PaperOf(int r, int g, int b) {
  Paper p;
  p.r = r, p.g = g, p.b = b;
  p.c1 = ((r - b) >> 1) + 128;
  p.c2 = ((2 * g - r - b) >> 2) + 128;
  const int div = 2 * g - r - b;
  // Ratio of the unshifted chroma offsets, (r - b) / 2 over (2g - r - b) / 4. Paper (200, 180,
  // 120) gives c1 168, c2 138 and slope 160 / 40 = 4.
  p.slope = div != 0 ? std::fabs(2.0 * (r - b) / div) : std::fabs(2.0 * (r - b));
  return p;
}

// Returns null for a class without a table; callers test for that before indexing.
const uint8_t (*ReferenceColours(int cls))[3] {
  switch (cls) {
    case kRed: return kRedRef;
    case kGreen: return kGreenRef;
    case kBlue: return kBlueRef;
    default: return nullptr;
  }
}

void KeepColour(int cls, int keep[3]) {
  keep[0] = keep[1] = keep[2] = 0;
  if (cls == kGreen) keep[0] = 10, keep[2] = 30;
  if (cls == kBlue) keep[0] = 10, keep[1] = 30;
}

// Distance in RGB space from black to the line through the paper and c. A small result means c is
// roughly the paper colour scaled darker or lighter: (100, 100, 100) on paper (200, 200, 200)
// gives 0.
int DistanceToBlack(const Paper &p, const uint8_t c[3]) {
  const double P[3] = {double(p.r), double(p.g), double(p.b)};
  const double d[3] = {c[0] - P[0], c[1] - P[1], c[2] - P[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (dd == 0) return 0;
  // Parameter of the point on the line nearest to black; q is that point.
  const double t = -(d[0] * P[0] + d[1] * P[1] + d[2] * P[2]) / dd;
  const double q[3] = {P[0] + t * d[0], P[1] + t * d[1], P[2] + t * d[2]};
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (!(len > 0)) return 0;  // the line runs through black
  const int64_t u0 = int64_t(-q[0] / len * 1024), u1 = int64_t(-q[1] / len * 1024), u2 = int64_t(-q[2] / len * 1024);
  // The paper lies on the line, so its projection on the unit normal is the distance. The shift
  // rounds the negative sum down, so the magnitude rounds up: paper (200, 0, 0) with c (0, 200, 0)
  // gives 142.
  const int64_t v = (u0 * p.r + u1 * p.g + u2 * p.b) >> 10;
  return int(v < 0 ? -v : v);
}

// Returns 0 for untinted paper, leaving the records alone. Otherwise 1, 2 or 3 names the channel
// leading both others by more than 20, and 4 reports that LineMethod refused the paper. A tinted
// paper with no such leader, like (200, 195, 160), also returns 0, but its records have been
// processed.
int NeutraliseRecords(const Paper &p, BGPColorRecord *rec, int n) {
  // locals: R, G, B are the tint rule's own names
  const int R = p.r, G = p.g, B = p.b;
  const bool tinted = std::abs(R - G) > 20 || std::abs(G - B) > 20 || std::abs(B - R) > 20;
  if (!tinted) return 0;
  int pc = 0;
  if (R > G && R > B && std::abs(R - G) >= 21 && std::abs(R - B) > 20)
    pc = 1;
  else if (G > B && G > R && std::abs(G - R) >= 21 && std::abs(G - B) > 20)
    pc = 2;
  else if (B > G && B > R && std::abs(B - R) >= 21 && std::abs(B - G) > 20)
    pc = 3;
  if (LineMethod(p)) {
    for (int i = 0; i < n; ++i) {
      BGPColorRecord &r = rec[i];
      if (Within(p.c1, r.lLCCRangeL[1] - 2, r.lLCCRangeH[1] + 2) && Within(p.c2, r.lLCCRangeL[2] - 2, r.lLCCRangeH[2] + 2))
        Neutralise(r);
      else
        ByDistance(p, r);
    }
    return pc;
  }
  for (int i = 0; i < n; ++i) {
    BGPColorRecord &r = rec[i];
    if (r.LCC[0] < 126) {
      const long c1 = r.LCC[1] - 128, c2 = r.LCC[2] - 128;
      const double slope = c2 != 0 ? std::fabs(double(c1) / double(c2)) : std::fabs(double(c1));
      // The Spread limit keeps strongly coloured records from being neutralised on a similar slope
      // alone.
      const bool sameSlope = std::fabs(slope - p.slope) < 2 && Spread(r.RGB) <= 49;
      const bool holdsPaper = Within(p.c1, r.lLCCRangeL[1], r.lLCCRangeH[1]) && Within(p.c2, r.lLCCRangeL[2], r.lLCCRangeH[2]);
      if (sameSlope || holdsPaper) {
        Neutralise(r);
        continue;
      }
    }
    ByDistance(p, r);
  }
  return 4;
}

Decision Reference(int cls) {
  Decision d;
  d.cls = cls;
  KeepColour(cls, d.keep);
  const uint8_t(*ref)[3] = ReferenceColours(cls);
  for (int k = 0; ref && k < kMaxDrop; ++k) AddColour(d, ref[k], cls);
  return d;
}

Decision Decide(int channel, int speed, const Paper &p, int pc, BGPColorRecord *rec, int n) {
  int marker = 254, first = 0;
  long sums[3] = {0, 0, 0};
  long firstOtherRatio = 0;
  if (n > 0 && rec[0].lRegionSizeRatio >= 2) {
    const long ratio0 = rec[0].lRegionSizeRatio;
    // Stops at the first small region, so larger ones behind it are not retyped; Select still
    // scans the whole array with whatever type they hold.
    for (int i = 0; i < n && rec[i].lRegionSizeRatio >= 2; ++i) {
      BGPColorRecord &r = rec[i];
      const uint8_t *c = r.RGB;
      const long C1 = r.LCC[1], C2 = r.LCC[2];
      bool byColourTest = false;
      if (Within(C1, 121, 145) && Within(C2, 121, 145) && Within(r.lC1C2Ratio, 93, 109)) {
        const bool paper = std::abs(c[0] - p.r) < 20 && std::abs(c[1] - p.g) < 20 && std::abs(c[2] - p.b) <= 19;
        // Keeps the first light, near-grey record that is not the paper; 254 means none was found.
        if (ratio0 < 80 && marker == 254 && !paper && c[1] >= 160 && Spread(c) <= 20) marker = int(r.lIndex);
        if (Spread(c) <= 19) {
          r.lFeatureType = r.lFeatureType == kNeutral ? kNeutral : kIgnored;
        } else if (c[0] >= c[1] && c[0] >= c[2] && c[0] >= 60) {
          r.lFeatureType = kRed;
        } else if (c[1] >= c[2] && c[1] >= 60) {
          r.lFeatureType = kGreen;
        } else if (c[2] >= c[0] && c[2] >= c[1] && c[2] >= 60) {
          r.lFeatureType = kBlue;
        } else {
          r.lFeatureType = kIgnored;
        }
      } else if (c[0] >= 60 && Within(C1, 143, 250) && Within(C2, 16, 130)) {
        // A red record on red-tinted paper counts as paper, so it is neutralised and adds nothing
        // to the sums.
        if (pc == 1) Neutralise(r); else r.lFeatureType = kRed, byColourTest = true;
      } else if (c[1] >= 60 && Within(C1, 83, 210) && Within(C2, 136, 194)) {
        // Tested before blue because the windows overlap: C1 100 with C2 140 fits both, and green
        // wins if its channel reaches 60.
        if (pc == 2) Neutralise(r); else r.lFeatureType = kGreen, byColourTest = true;
      } else if (c[2] >= 60 && Within(C1, 1, 118) && Within(C2, 47, 143)) {
        if (pc == 3) Neutralise(r); else r.lFeatureType = kBlue, byColourTest = true;
      } else if (c[0] <= 59 && c[1] <= 79 && c[2] < 80) {
        // dark: left as it is
      } else {
        r.lFeatureType = kOther;
      }
      // Read back from the record because a dark one keeps its incoming type and may still count
      // as a colour.
      const long t = r.lFeatureType;
      if (t >= kRed && t <= kBlue) sums[t - kRed] += r.lRegionSizeRatio;
      if (t >= kRed && t <= kOther) {
        if (first == 0) {
          first = int(t);
          if (t == kOther) firstOtherRatio = r.lRegionSizeRatio;
        } else if (first == kOther && byColourTest && r.lRegionSizeRatio >= firstOtherRatio - 4) {
          first = int(t);
        }
      }
    }
  }
  if (channel >= 1 && channel <= 3) {
    // Maps channels 1 to 3 onto kRed to kBlue, whatever class dominates.
    Decision d = Select(channel + 2, speed, rec, n);
    d.marker = marker;
    return d;
  }
  // Channel 5: the dominant class.
  Decision d;
  d.marker = marker;
  if (first == 0) {
    d.tone = true;
    return d;
  }
  int cls = first;
  if (first >= kRed && first <= kBlue) {
    // Only a strict maximum overrides the first class seen; sums of 12, 12 and 5 leave it in
    // place.
    if (sums[0] > sums[1] && sums[0] > sums[2])
      cls = kRed;
    else if (sums[1] > sums[0] && sums[1] > sums[2])
      cls = kGreen;
    else if (sums[2] > sums[0] && sums[2] > sums[1])
      cls = kBlue;
  }
  if (cls == kOther) {
    for (int i = 0; i < n; ++i)
      if (rec[i].lFeatureType == kOther && rec[i].lRegionSizeRatio > 1) {
        AddColour(d, rec[i].RGB, kOther);
        break;
      }
    if (d.count == 0) {
      d.tone = true;
      return d;
    }
    d.cls = kOther;
    d.twoPass = speed == 0;
    // kOther has no reference table, so the second pass repeats the single colour found.
    d.pass2[0] = d.list[0];
    d.pass2Count = 1;
    return d;
  }
  d = Select(cls, speed, rec, n);
  // Select returned a fresh Decision, so the marker has to be stored again.
  d.marker = marker;
  return d;
}

}  // namespace acd
