// Shear and spacing correction of a two-line zone: characters paired across the
// lines become anchors whose slant is undone column by column, then the anchor
// spacing is evened to the mean pitch.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "recognition/MRDBlock.h"
#include "recognition/MRDNetwork.h"
#include "recognition/MRDZone.h"

namespace {

// One stretch of neighbouring columns of a line that are all marked or all unmarked.
struct ColumnRun {
  MRDCharBox box;  // the run's box
  int32_t kind;  // 0 characters, 1 empty columns; +2 once paired
};

// Splits the line's middle row into alternating runs, left to right. With width 8 and marks on
// columns 0, 1 and 5 to 7, it records 0-1 as empty and 2-4 as characters; 5-7 is dropped.
std::vector<ColumnRun> Runs(const uint8_t *marker, int32_t width, int32_t top, int32_t bottom) {
  std::vector<ColumnRun> runs;
  const int32_t row = MRDTrunc((top + bottom) * 0.5);
  const uint8_t *m = marker + static_cast<int64_t>(row) * width;
  int32_t start = 0;
  for (int32_t x = 1; x <= width; ++x) {
    if (x < width && (m[x] == MRD_MARK) == (m[start] == MRD_MARK)) continue;
    if (x == width) break;  // the run reaching the last column is not recorded
    ColumnRun r{};
    r.box.left = start;
    r.box.right = x - 1;
    r.box.top = top;
    r.box.bottom = bottom;
    MRDSetBoxGeometry(&r.box);
    // -1 means no partner, since 0 is a valid run index.
    r.box.firstPartner = r.box.lastPartner = -1;
    r.kind = m[start] == MRD_MARK ? 1 : 0;
    runs.push_back(r);
    start = x;
  }
  return runs;
}

struct Anchor {
  double column;          // column of the anchor, pixels
  double x1, y1, x2, y2;  // the slant through the two paired centres
  bool vertical;          // the closing anchor: x = column on every row
  // Follows the line through both centres, also above and below them. Centres (100, 10) and (104,
  // 50) give column 102 on row 30. y1 and y2 must differ unless the anchor is vertical.
  double At(int32_t y) const {
    if (vertical) return column;
    return x1 + (x2 - x1) / (y2 - y1) * (y - y1);
  }
};

// Two-tap interpolation of source column x into output column X of row y.
void Sample(const std::vector<uint8_t> &g, const std::vector<uint8_t> &b, uint8_t *gray, uint8_t *bilevel,
            int32_t width, int32_t y, int32_t X, double x, bool strict) {
  // A position without a right neighbour inside the strip is skipped, and the output pixel keeps
  // the 0 it was created with.
  const int32_t k = MRDTrunc(x);
  if (!(x >= 0) || k > width - 2) return;
  const double f = x - k;
  const int64_t row = static_cast<int64_t>(y) * width;
  gray[row + X] = static_cast<uint8_t>(MRDTrunc(g[row + k] * (1 - f) + g[row + k + 1] * f));
  const int32_t v = MRDTrunc(b[row + k] * (1 - f) + b[row + k + 1] * f);
  // Halfway between 255 and 0 the value is 127: strict makes that 0, the loose test makes it 255.
  bilevel[row + X] = (strict ? v > 128 : v != 0) ? 255 : 0;
}

}  // namespace

int MRDCorrectShear(uint8_t *marker, uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height, int32_t top1,
                    int32_t bottom1, int32_t top2, int32_t bottom2) {
  try {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<ColumnRun> runs[2] = {Runs(marker, width, top1, bottom1), Runs(marker, width, top2, bottom2)};

    // Runs alternate in kind, so the run two places on is the next of the same kind and the
    // distance is a pitch. Distances outside 0 to 49 are counted in the end bins.
    int32_t bins[50] = {};
    for (const auto &line : runs)
      for (size_t i = 0; i + 2 < line.size(); ++i)
        bins[std::min(49, std::max(0, MRDTrunc(line[i + 2].box.centreX - line[i].box.centreX)))]++;
    int32_t h = 0;
    // On a tie the smaller distance wins.
    for (int32_t k = 1; k < 50; ++k)
      if (bins[k] > bins[h]) h = k;
    double pitchSum = 0;
    int32_t pitchCount = 0;
    for (auto &line : runs)
      for (size_t i = 0; i + 2 < line.size(); ++i) {
        const double d = line[i + 2].box.centreX - line[i].box.centreX;
        // Distances near the most frequent one count as regular: for h = 20 those from 16 to 25.
        // Both runs are marked, and only these distances enter the mean.
        if (d >= 0.8 * h && d <= 1.25 * h) {
          line[i].box.regular = line[i + 2].box.regular = 1;
          pitchSum += d;
          ++pitchCount;
        }
      }
    const int32_t meanPitch = pitchCount ? MRDTrunc(pitchSum / pitchCount) : 0;

    // Each regular run collects its partners in the other line, in both directions, so that the
    // pairing below can demand that the choice is mutual.
    for (int l = 0; l < 2; ++l) {
      for (ColumnRun &r : runs[l]) {
        if (r.box.regular != 1) continue;
        const std::vector<ColumnRun> &other = runs[1 - l];
        for (size_t i = 0; i < other.size(); ++i) {
          const ColumnRun &o = other[i];
          const bool inside = o.box.regular == 1 && o.kind == r.kind && o.box.centreX > r.box.left &&
                              o.box.centreX < r.box.right;
          // This test ignores the other run's kind and regularity, so an irregular run across from
          // the centre also counts as a partner.
          const bool holds = r.box.centreX > o.box.left && r.box.centreX < o.box.right;
          if (!inside && !holds) continue;
          if (r.box.firstPartner < 0) r.box.firstPartner = static_cast<int32_t>(i);
          // Indices ascend, so first and last partner are equal exactly when there is one partner.
          r.box.lastPartner = static_cast<int32_t>(i);
        }
      }
    }

    std::vector<Anchor> anchors;
    // This anchor and the closing one enclose the strip, so the correction also runs when no
    // characters pair up.
    anchors.push_back(Anchor{.column = 0, .x1 = 0, .y1 = 0, .x2 = 0, .y2 = 0, .vertical = true});
    anchors.back().column = 0;
    for (size_t i = 0; i < runs[0].size(); ++i) {
      ColumnRun &a = runs[0][i];
      if (a.box.firstPartner < 0 || a.box.firstPartner != a.box.lastPartner) continue;
      ColumnRun &b = runs[1][static_cast<size_t>(a.box.firstPartner)];
      // The partner must point back to this run and to no other.
      if (b.box.firstPartner != static_cast<int32_t>(i) || b.box.lastPartner != b.box.firstPartner) continue;
      // Has to be read before the kinds are raised, as a paired character run becomes 2.
      const bool characters = a.kind == 0 && b.kind == 0;
      a.kind += 2;
      b.kind += 2;
      // Equal centre rows would make At divide by zero.
      if (!characters || b.box.centreY == a.box.centreY) continue;
      const double col = MRDTrunc((a.box.centreX + b.box.centreX) * 0.5);
      if (col <= anchors.back().column || col >= width - 1) continue;  // anchors run left to right inside the strip
      anchors.push_back(Anchor{.column = col,
                               .x1 = a.box.centreX,
                               .y1 = a.box.centreY,
                               .x2 = b.box.centreX,
                               .y2 = b.box.centreY,
                               .vertical = false});
    }
    anchors.push_back(
        Anchor{.column = static_cast<double>(width - 1), .x1 = 0, .y1 = 0, .x2 = 0, .y2 = 0, .vertical = true});
    // The first anchor samples column 0 on every row.

    std::vector<uint8_t> g(gray, gray + pixels), b(bilevel, bilevel + pixels);
    std::vector<uint8_t> outG(pixels, 0), outB(pixels, 0);
    // Between two anchors, each row is stretched from slant to slant. For a = 100, e = 120, px =
    // 98 and qx = 120, output column 110 samples column 109. Column e belongs to the next stretch.
    for (size_t i = 0; i + 1 < anchors.size(); ++i) {
      const Anchor &p = anchors[i], &q = anchors[i + 1];
      const int32_t a = MRDTrunc(p.column), e = MRDTrunc(q.column);
      const bool last = i + 2 == anchors.size();
      for (int32_t y = 0; y < height; ++y) {
        const double px = i == 0 ? 0.0 : p.At(y), qx = q.At(y);
        for (int32_t X = a; X < e; ++X)
          Sample(g, b, outG.data(), outB.data(), width, y, X, px + (qx - px) * (X - a) / (e - a), last);
      }
    }

    // Spacing: anchor distances near the pitch become the mean pitch.
    std::vector<double> from, to;
    for (const Anchor &a : anchors) from.push_back(a.column);
    to.push_back(0);
    // With h = 20 and a mean pitch of 20, anchors at 0, 102 and 124 move to 0, 102 and 122: the
    // 102 is no pitch and stays, the 22 becomes 20. Later anchors shift along.
    for (size_t i = 0; i + 1 < from.size(); ++i) {
      const double d = from[i + 1] - from[i];
      to.push_back(to.back() + ((d >= 0.8 * h && d <= 1.25 * h && meanPitch > 0) ? meanPitch : d));
    }
    std::vector<uint8_t> finG(pixels, 0), finB(pixels, 0);
    for (size_t i = 0; i + 1 < from.size(); ++i) {
      const int32_t n0 = MRDTrunc(to[i]), n1 = std::min(MRDTrunc(to[i + 1]), width);  // columns past the strip are cut
      // A stretch of no width, as in a strip of one column, would divide by zero.
      if (to[i + 1] == to[i]) continue;
      // Source columns per output column: 22 / 20 = 1.1 in that example, so output column 112
      // samples column 113.
      const double scale = (from[i + 1] - from[i]) / (to[i + 1] - to[i]);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t X = n0; X < n1; ++X)
          Sample(outG, outB, finG.data(), finB.data(), width, y, X, from[i] + scale * (X - to[i]), true);
    }
    // The caller's images change only here, after the last allocation, so ERR_LOWMEMORY leaves all
    // three untouched.
    std::memcpy(gray, finG.data(), pixels);
    std::memcpy(bilevel, finB.data(), pixels);

    // The columns have moved, so the marker is built anew from the corrected bilevel image: a
    // column without ink between a line's top and bottom row, both included, is marked over that
    // height. Rows outside the two lines stay 0.
    std::memset(marker, 0, pixels);
    for (const auto &rows : {std::pair<int32_t, int32_t>{top1, bottom1}, {top2, bottom2}})
      for (int32_t x = 0; x < width; ++x) {
        bool ink = false;
        for (int32_t y = rows.first; y <= rows.second && !ink; ++y) ink = bilevel[static_cast<int64_t>(y) * width + x];
        if (!ink)
          for (int32_t y = rows.first; y <= rows.second; ++y) marker[static_cast<int64_t>(y) * width + x] = MRD_MARK;
      }
  } catch (const std::bad_alloc &) {
    return ERR_LOWMEMORY;
  }
  return 0;
}
