// Shape templates of the orientation detector's glyph shape analysis, made by
// the library's own tracing, descriptor, alignment and check functions from
// glyph renderings that imagelib/orientation/tools/make_shape_templates.py
// streams in. Two stages: "select" accepts samples in rank order while their
// variants are recognised at their true turn only; "build" prints the
// template records of the selected samples.
//
// Input (standard input), one sample after another:
//   S group codepoint label W H\n  followed by 9 cells of W x H coverage bytes
//   (0 background .. 255 ink), pixel sizes 24, 36, 48 x turns -2, 0, +2 degrees;
//   cell 7 (48 px, upright) is the reference. A "D" header instead of "S"
//   (select only) gives a distractor: text no template may take at a wrong turn.
// Output (standard output), one line per sample:
//   select: "A" accepted, "R reason" refused, "F" the group is full, "D" kept;
//   build:  "T group holes {record}" or "R reason".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PmTool.h"
#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "structure/QLNumeric.h"
#include "structure/QLShape.h"
#include "orientation/AOModule.h"
#include "orientation/AOShape.h"

namespace {

const char kShapeTemplatesUsage[] = "shape-templates select|build [--counts N0,N1,N2,N3,N4] < samples";

constexpr int kCells = 9, kReference = 7;
constexpr int kThresholds[3] = {96, 128, 176};
constexpr int kReferenceThreshold = 128;
constexpr int kPool = QL_POOL_ORIENTATION;
QL_OWNER_KEY(kShapesToolKey);

// One traced picture: its contours and the groups the block recognition would form.
struct Traced {
  std::vector<uint8_t> buffer, marks;
  std::vector<ContourPoint> pool;
  std::vector<AOPContour> outerItems, innerItems;
  AOPPointPool points{};
  AOPContourList outer{}, inner{};
  std::vector<AOPContourGroup> groups;
  size_t dirty = 0;  // bytes of buffer and marks the last picture could reach
};

// Binarizes a cell (turned clockwise by quarter quarter turns) into the block
// buffer and extracts its contours and groups.
void trace(const uint8_t *cell, int w, int h, int threshold, int quarter, Traced *t) {
  // Buffers are kept between pictures; only the rows a cell can reach are
  // cleared, the larger of this cell's and the last picture's.
  const size_t used = size_t(std::max(w, h) + 4) * AO_BUF;
  if (t->buffer.empty()) {
    t->buffer.assign(AO_BUF * AO_BUF, 0);
    t->marks.assign(AO_BUF * AO_BUF, 0);
    t->pool.resize(AO_POOL_POINTS);
    t->outerItems.resize(AO_LIST_CAP);
    t->innerItems.resize(AO_LIST_CAP);
  } else {
    const size_t clear = std::max(used, t->dirty);
    std::fill(t->buffer.begin(), t->buffer.begin() + std::min(clear, t->buffer.size()), 0);
    std::fill(t->marks.begin(), t->marks.begin() + std::min(clear, t->marks.size()), 0);
  }
  t->dirty = used;
  t->points = AOPPointPool{t->pool.data(), 0, AO_POOL_POINTS};
  t->outer = AOPContourList{t->outerItems.data(), 0, AO_LIST_CAP};
  t->inner = AOPContourList{t->innerItems.data(), 0, AO_LIST_CAP};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (cell[y * w + x] < threshold) continue;
      int nx = x, ny = y;
      switch (quarter) {
        case 1: nx = h - 1 - y, ny = x; break;
        case 2: nx = w - 1 - x, ny = h - 1 - y; break;
        case 3: nx = y, ny = w - 1 - x; break;
        default: break;
      }
      t->buffer[(ny + 2) * AO_BUF + nx + 2] = 255;
    }
  AOPExtractContours(t->buffer.data(), kAONeighbourOffsets, t->marks.data(), &t->points, &t->outer, &t->inner);
  t->groups.clear();
  for (int32_t i = 0; i < t->outer.count; ++i) {
    AOPContourGroup g{};
    g.outer = &t->outer.items[i];
    const AOPContour &c = *g.outer;
    bool tooMany = false;
    for (int32_t k = 0; k < t->inner.count && !tooMany; ++k) {
      const AOPContour &in = t->inner.items[k];
      if (!(in.minX >= c.minX && in.maxX <= c.maxX && in.minY >= c.minY && in.maxY <= c.maxY)) continue;
      if (g.holes == 20) tooMany = true;
      else g.inner[g.holes++] = &t->inner.items[k];
    }
    if (!tooMany) t->groups.push_back(g);
  }
}

// The single qualifying group of a picture, or null.
const AOPContourGroup *single(const Traced &t) {
  if (t.groups.size() != 1 || t.outer.count != 1) return nullptr;
  const AOPContourGroup &g = t.groups[0];
  return g.outer->count >= 32 && g.holes <= 7 ? &g : nullptr;
}

double centroidOf(const ContourPoint *p, int32_t n, QLCentroid *c) {
  *c = QLCentroid{};
  c->scale = 128;
  QLGetCentroid(p, n, c);
  return 0;
}

// Start point: on each side of the centroid the point nearest the vertical
// through it; the side whose point lies farther from the centroid wins.
bool startPoint(const ContourPoint *p, int32_t n, const QLCentroid &c, int32_t *index, int8_t *side) {
  int32_t best[2] = {-1, -1};
  for (int32_t i = 0; i < n; ++i) {
    const int s = p[i].y < c.y ? 1 : p[i].y > c.y ? 0 : -1;
    if (s < 0) continue;
    if (best[s] < 0 || std::fabs(p[i].x - c.x) < std::fabs(p[best[s]].x - c.x)) best[s] = i;
  }
  auto dist = [&](int32_t i) { return i < 0 ? -1.0 : std::hypot(p[i].x - c.x, p[i].y - c.y); };
  const int s = dist(best[1]) >= dist(best[0]) ? 1 : 0;
  if (best[s] < 0 || dist(best[s]) <= 0) return false;
  *index = best[s];
  *side = int8_t(s);
  return true;
}

bool makeTemplate(const AOPContourGroup &g, int32_t cp, const std::string &label, AOShapeTemplate *t) {
  std::memset(t, 0, sizeof *t);
  const ContourPoint *p = g.outer->points;
  const int32_t n = g.outer->count;
  QLCentroid c;
  centroidOf(p, n, &c);
  int32_t start = 0;
  int8_t side = 1;
  if (!startPoint(p, n, c, &start, &side)) return false;
  std::vector<ContourPoint> from(p + start, p + n);
  from.insert(from.end(), p, p + start);
  if (AOShapeDescribe(from.data(), n, t) != QL_SUCCESS) return false;
  std::snprintf(t->Label, sizeof t->Label, "%s", label.c_str());
  t->CodePoint = cp;
  t->HoleCount = g.holes;
  t->StartSide = side;
  double norm = 0;
  for (uint32_t d : t->Descriptor) norm += double(d) * d;
  t->DescriptorNorm = norm;
  QLVector profile{nullptr, 0, 0, kShapesToolKey, QL_MODE_TRACKED};
  int32_t r = AOShapePolarProfile(p, n, &c, &profile, start, side, 0);
  if (r == QL_SUCCESS) {
    const double range = 4 * 3.141592653589793;
    r = AOShapeResampleProfile(t->PolarProfile, 64, range, 127, range, 127, &profile);
  }
  QLFreeOwner(kPool, kShapesToolKey);
  return r == QL_SUCCESS;
}

// What one upright variant says against its own template.
struct Spread {
  double residual = 0;
  uint32_t distance = 0;
  int64_t profileError = 0;  // smallest limit the profile check passes with; -1 none
  double aspect = 0;         // 10000 x width / height turned upright at the aligned point
};

int32_t alignedStart(const AOShapeTemplate &t, const AOShapeTemplate &cand, const ContourPoint *p, int32_t n,
                     const QLCentroid &c) {
  QLScaledVector dist{{nullptr, 0, 0, kShapesToolKey, QL_MODE_TRACKED}, 1.0, 0.0, 128.0, 5};
  QLCentroid cc = c;
  int32_t l = int32_t(int64_t(AOShapeSignatureShift(&t, &cand)) * n / 128);
  if (QLCentroidDistances(kPool, p, n, &cc, &dist) == QL_SUCCESS) l = AOShapeRefineStart(&dist, &t, l);
  QLFreeOwner(kPool, kShapesToolKey);
  return l;
}

bool spreadOf(const AOShapeTemplate &t, const AOPContourGroup &g, Spread *s) {
  const ContourPoint *p = g.outer->points;
  const int32_t n = g.outer->count;
  AOShapeTemplate cand;
  std::memset(&cand, 0, sizeof cand);
  if (AOShapeDescribe(p, n, &cand) != QL_SUCCESS) return false;
  AOShapeBest best{};
  AOShapeNearestTemplate(&t, 1, &cand, &best);
  AOShapeRanked ranked[1];
  int32_t rc = 0;
  AOShapeRankTemplates(&t, 1, &cand, ranked, 1, &rc);
  QLCentroid c;
  centroidOf(p, n, &c);
  const int32_t l = alignedStart(t, cand, p, n, c);
  s->residual = std::max(0.0, best.residual);
  s->distance = ranked[0].distance;
  // The check is monotonic in its limit: search the smallest passing one.
  AOShapeTemplate probe = t;
  int64_t lo = 1, hi = int64_t(1) << 24;
  probe.PolarLimit = int32_t(hi);
  QLCentroid pc = c;
  if (AOShapeCheckProfile(p, n, &pc, l, &probe) != 1) {
    s->profileError = -1;
  } else {
    while (lo < hi) {
      const int64_t mid = (lo + hi) / 2;
      probe.PolarLimit = int32_t(mid);
      pc = c;
      if (AOShapeCheckProfile(p, n, &pc, l, &probe) == 1) hi = mid;
      else lo = mid + 1;
    }
    s->profileError = lo;
  }
  const double dx = p[l].x - c.x, dy = p[l].y - c.y, r = std::hypot(dx, dy);
  if (r == 0) return false;
  double a = std::acos(std::fmax(-1.0, std::fmin(1.0, dy / r))) * 57.29577951308232;
  if (dx > 0) a = 360 - a;
  double *turned = nullptr;
  bool ok = QLRotatePoints(kPool, p, n, &turned, kShapesToolKey, -a) == QL_SUCCESS;
  double minY, maxY, minX, maxX;
  ok = ok && QLGetPointsRange(turned, n, &minY, &maxY, &minX, &maxX) == QL_SUCCESS;
  QLFreeOwner(kPool, kShapesToolKey);
  if (!ok || maxY - minY < 2) return false;
  s->aspect = 10000 * (maxX - minX) / (maxY - minY);
  return true;
}

struct Sample {
  bool distractor = false;
  int group = 0;
  int32_t cp = 0;
  std::string label;
  int w = 0, h = 0;
  std::vector<uint8_t> cells;
  const uint8_t *cell(int i) const { return cells.data() + size_t(i) * w * h; }
};

bool readSample(std::istream &in, Sample *s, std::string *err) {
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream ls(line);
  std::string tag;
  if (!(ls >> tag >> s->group >> s->cp >> s->label >> s->w >> s->h) || (tag != "S" && tag != "D") || s->group < 0 ||
      s->group >= AO_SHAPE_GROUPS || s->w <= 0 || s->h <= 0 || s->w > 590 || s->h > 590 || s->label.size() > 15) {
    *err = "bad sample header: " + line;
    return false;
  }
  s->distractor = tag == "D";
  s->cells.resize(size_t(kCells) * s->w * s->h);
  if (!in.read(reinterpret_cast<char *>(s->cells.data()), std::streamsize(s->cells.size()))) {
    *err = "short sample data";
    return false;
  }
  return true;
}

// The template of a sample with its limits from the upright variants; "" or why not.
std::string buildTemplate(const Sample &s, AOShapeTemplate *t) {
  static Traced ref, v;  // scratch kept between samples
  std::memset(t, 0, sizeof *t);  // a refused sample's line prints its hole count
  trace(s.cell(kReference), s.w, s.h, kReferenceThreshold, 0, &ref);
  const AOPContourGroup *g = single(ref);
  if (!g) return "reference-not-single";
  if (!makeTemplate(*g, s.cp, s.label, t)) return "no-start-point";
  double residual = 0, aspectMin = 1e18, aspectMax = 0;
  uint32_t distance = 0;
  int64_t profile = 0;
  for (int c = 0; c < kCells; ++c)
    for (int thr : kThresholds) {
      trace(s.cell(c), s.w, s.h, thr, 0, &v);
      const AOPContourGroup *vg = single(v);
      Spread sp;
      if (!vg || vg->holes != g->holes || !spreadOf(*t, *vg, &sp)) continue;
      residual = std::max(residual, sp.residual);
      distance = std::max(distance, sp.distance);
      profile = sp.profileError < 0 || profile < 0 ? -1 : std::max(profile, sp.profileError);
      aspectMin = std::min(aspectMin, sp.aspect);
      aspectMax = std::max(aspectMax, sp.aspect);
    }
  t->ResidualLimit = std::max(2000.0, 1.5 * residual);
  t->DistanceLimit = std::max(126u, uint32_t(std::ceil(1.25 * distance)));
  t->AspectMin = int32_t(std::floor(0.9 * aspectMin));
  t->AspectMax = int32_t(std::ceil(1.1 * aspectMax));
  const double limit = std::max(60.0, std::ceil(1.25 * double(profile)));
  t->PolarLimit = profile < 0 || limit > 65000 ? 10000000 : int32_t(limit);
  return "";
}

// Templates of one group by hole count, as the analysis state holds them.
struct Table {
  std::vector<AOShapeTemplate> lists[AO_SHAPE_LISTS];
  void add(const AOShapeTemplate &t) { lists[std::min(t.HoleCount, AO_SHAPE_LISTS - 1)].push_back(t); }
  AOShapeState state(int group) const {
    AOShapeState st{};
    for (int k = 0; k < AO_SHAPE_LISTS; ++k) {
      st.group[group].TemplateList[k] = lists[k].empty() ? nullptr : lists[k].data();
      st.group[group].TemplateCount[k] = int32_t(lists[k].size());
    }
    return st;
  }
  size_t size() const {
    size_t n = 0;
    for (const auto &l : lists) n += l.size();
    return n;
  }
};

// Turned variant pictures kept for later candidates: their groups' points.
struct Kept {
  int turn = 0;
  std::vector<std::vector<ContourPoint>> outers;
  std::vector<int32_t> holes;
  std::vector<AOShapeTemplate> described;
};

Kept keep(const Traced &t, int turn) {
  Kept k;
  k.turn = turn;
  for (const AOPContourGroup &g : t.groups) {
    if (g.outer->count < 32 || g.holes > 10) continue;
    k.outers.emplace_back(g.outer->points, g.outer->points + g.outer->count);
    k.holes.push_back(g.holes);
    AOShapeTemplate d;
    std::memset(&d, 0, sizeof d);
    AOShapeDescribe(g.outer->points, g.outer->count, &d);
    k.described.push_back(d);
  }
  return k;
}

bool trueTurn(int32_t angle, int turn) {
  const int d = std::abs(angle - turn) % 360;
  return std::min(d, 360 - d) <= 15;
}

// Recognitions of a picture's groups against a state: {accepted at the true turn, at a wrong one}.
struct Verdict {
  bool right = false, wrong = false;
};

Verdict judge(AOShapeState *st, int group, AOPContourGroup *groups, int32_t count, int turn) {
  AOShapeClearMatches(st);
  AOPVotes votes{};
  {
    QLPoolScope running(kPool);
    AOShapeAnalyze(st, groups, count, 10, -1.0, 32, &votes, 60);
  }
  Verdict v;
  const AOShapeGroup &g = st->group[group];
  for (int32_t i = 0; i < g.MatchCount; ++i) (trueTurn(g.MatchAngle[i], turn) ? v.right : v.wrong) = true;
  return v;
}

Verdict judgeKept(AOShapeState *st, int group, Kept &k) {
  std::vector<AOPContour> contours(k.outers.size());
  std::vector<AOPContourGroup> groups(k.outers.size());
  for (size_t i = 0; i < k.outers.size(); ++i) {
    contours[i] = AOPContour{k.outers[i].data(), int32_t(k.outers[i].size()), 0, 0, 0, 0, 0, 0, 0, 0};
    groups[i] = AOPContourGroup{};
    groups[i].outer = &contours[i];
    groups[i].holes = k.holes[i];
  }
  return judge(st, group, groups.data(), int32_t(groups.size()), k.turn);
}

std::string printRecord(const AOShapeTemplate &t) {
  std::string o;
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"%s\", %d, %d, {", t.Label, t.CodePoint, t.HoleCount);
  o += buf;
  for (int k = 0; k < 16; ++k) o += std::to_string(t.Descriptor[k]) + (k < 15 ? ", " : "}, ");
  std::snprintf(buf, sizeof buf, "%.1f, %.6f, %u, %d, %d, {", t.DescriptorNorm, t.ResidualLimit, t.DistanceLimit,
                t.AspectMin, t.AspectMax);
  o += buf;
  for (int k = 0; k < 128; ++k) o += std::to_string(t.Signature[k]) + (k < 127 ? ", " : "}, {");
  for (int k = 0; k < 64; ++k) o += std::to_string(t.PolarProfile[k]) + (k < 63 ? ", " : "}, ");
  std::snprintf(buf, sizeof buf, "%d, %d}", t.PolarLimit, t.StartSide);
  return o + buf;
}

int ShapeTemplates(const std::vector<std::string> &args) {
  if (args.empty() || (args[0] != "select" && args[0] != "build")) {
    std::fprintf(stderr, "usage: %s\n", kShapeTemplatesUsage);
    return 2;
  }
  const bool selecting = args[0] == "select";
  int counts[AO_SHAPE_GROUPS] = {261, 114, 153, 181, 21};
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--counts" && i + 1 < args.size()) {
      std::istringstream cs(args[++i]);
      char comma;
      for (int g = 0; g < AO_SHAPE_GROUPS; ++g)
        if (!(cs >> counts[g]) || (g < AO_SHAPE_GROUPS - 1 && !(cs >> comma))) {
          std::fprintf(stderr, "usage: %s\n", kShapeTemplatesUsage);
          return 2;
        }
    } else {
      std::fprintf(stderr, "usage: %s\n", kShapeTemplatesUsage);
      return 2;
    }
  }
  Table tables[AO_SHAPE_GROUPS];
  std::vector<Kept> kept[AO_SHAPE_GROUPS], distractors;
  Sample s;
  std::string err;
  while (readSample(std::cin, &s, &err)) {
    if (s.distractor) {
      // The 36 and 48 px upright cells at the middle threshold, in four turns.
      for (int c : {4, kReference})
        for (int q = 0; q < 4; ++q) {
          static Traced v;  // scratch kept between samples
          trace(s.cell(c), s.w, s.h, kReferenceThreshold, q, &v);
          distractors.push_back(keep(v, 90 * q));
        }
      std::printf("D\n");
      std::fflush(stdout);
      continue;
    }
    AOShapeTemplate t;
    std::string why = buildTemplate(s, &t);
    if (!selecting) {
      std::printf(why.empty() ? "T %d %d %s\n" : "R %d %d %s\n", s.group, t.HoleCount,
                  why.empty() ? printRecord(t).c_str() : why.c_str());
      std::fflush(stdout);
      continue;
    }
    Table &table = tables[s.group];
    if (int(table.size()) >= counts[s.group]) {
      std::printf("F\n");
      std::fflush(stdout);
      continue;
    }
    // Every variant in every turn: recognised at its true turn or not at all,
    // against the chosen templates and this one.
    const bool latin = s.group >= AO_SHAPE_LATIN;
    Table trial = table;
    if (why.empty()) trial.add(t);
    AOShapeState st = trial.state(s.group);
    std::vector<Kept> mine;
    int right = 0, total = 0;
    for (int c = 0; c < kCells && why.empty(); ++c)
      for (int thr : kThresholds)
        for (int q = 0; q < 4 && why.empty(); q += latin ? 2 : 1) {
          static Traced v;  // scratch kept between samples
          trace(s.cell(c), s.w, s.h, thr, q, &v);
          const Verdict vd = judge(&st, s.group, v.groups.data(), int32_t(v.groups.size()), 90 * q);
          ++total;
          if (vd.wrong) why = "variant-wrong-turn";
          else if (vd.right) ++right;
          mine.push_back(keep(v, 90 * q));
        }
    if (why.empty() && right * 5 < total * 4) why = "variants-unrecognised";
    // Neither an earlier template's variant nor a distractor may now be taken
    // at a wrong turn by this one.
    if (why.empty()) {
      Table alone;
      alone.add(t);
      AOShapeState one = alone.state(s.group);
      const auto &list = alone.lists[std::min(t.HoleCount, AO_SHAPE_LISTS - 1)];
      std::vector<Kept *> others;
      for (Kept &k : kept[s.group]) others.push_back(&k);
      for (Kept &k : distractors)
        if (!latin || k.turn % 180 == 0) others.push_back(&k);
      for (Kept *kp : others) {
        Kept &k = *kp;
        bool near = false;
        for (size_t i = 0; i < k.described.size() && !near; ++i) {
          AOShapeBest b{};
          near = k.holes[i] == t.HoleCount &&
                 AOShapeNearestTemplate(list.data(), 1, &k.described[i], &b) == 0 && b.residual < t.ResidualLimit;
        }
        if (near && judgeKept(&one, s.group, k).wrong) {
          why = "confuses-earlier";
          break;
        }
      }
    }
    if (!why.empty()) {
      std::printf("R %s\n", why.c_str());
    } else {
      table.add(t);
      for (Kept &k : mine) kept[s.group].push_back(std::move(k));
      std::printf("A\n");
    }
    std::fflush(stdout);
  }
  if (!err.empty()) {
    std::fprintf(stderr, "qv-pmtool: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

QV_PMTOOL_COMMAND("shape-templates", kShapeTemplatesUsage, ShapeTemplates);
