// Line search in the strip, the two-line preparation before matching and the
// refinement after it.
#include "recognition/MRDBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/PMDebug.h"
#include "recognition/MRDLog.h"
#include "recognition/MRDNetwork.h"
#include "recognition/MRDZone.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both end rows belong to the range and must lie inside the image; nothing is clipped here. The
// index is widened before the multiplication so large images do not overflow it.
bool ColumnHasInk(const uint8_t *img, int32_t width, int32_t x, int32_t top, int32_t bottom) {
  for (int32_t y = top; y <= bottom; ++y)
    if (img[static_cast<int64_t>(y) * width + x]) return true;
  return false;
}

struct LineRows {
  int32_t top = -1, peak = -1, bottom = -1;  // rows, pixels (-1: none)
};

// From row v up (down) to the limit: the first row whose profile doubled is below the profile at v.
int32_t ExtentUp(const uint32_t *profile, int32_t v, uint32_t level, int32_t limit) {
  // The row returned is the first one already below half, so it lies just outside the strong part:
  // with a level of 100 the walk stops at the first row of 49 or less. Doubling in 64 bits cannot
  // overflow. A level of 0 has nothing below it, so the walk ends at the limit.
  for (int32_t y = v; y >= limit; --y)
    if (2ull * profile[y] < level) return y;
  return limit;
}
int32_t ExtentDown(const uint32_t *profile, int32_t v, uint32_t level, int32_t limit) {
  for (int32_t y = v; y <= limit; ++y)
    if (2ull * profile[y] < level) return y;
  return limit;
}

// The line may reach at most one character height from its peak on each side: a peak at row 50
// with height 20 is held to rows 30 to 70, cut to the image.
LineRows Extent(const uint32_t *profile, int32_t height, int32_t peak, int32_t charHeight) {
  LineRows l;
  l.peak = peak;
  l.top = ExtentUp(profile, peak, profile[peak], std::max(0, peak - charHeight));
  l.bottom = ExtentDown(profile, peak, profile[peak], std::min(peak + charHeight, height - 1));
  return l;
}

// Every triple (pair) of strong peaks at a plausible spacing; the best score above
// 0 wins, the first on ties, else the first candidate. Keeps only the winner, which
// chooses as a table of every candidate would.
bool SearchLines(const uint32_t *profile, const uint32_t *peaks, int32_t peakCount, int32_t width, int32_t height,
                 int32_t charHeight, bool three, LineRows out[3]) {
  // Bridged text fills most of a row, so a peak must cover more than 70 % of the width with three
  // lines and 50 % with two: more than 700 or 500 pixels at width 1000.
  const double strong = (three ? 0.7 : 0.5) * width;
  bool found = false, positive = false;
  int64_t bestScore = 0;
  auto height1 = [](const LineRows &l) { return l.bottom - l.top + 1; };
  // The first candidate is stored whatever its score, so out is filled whenever the search returns
  // true. After that only positive scores replace it, and the strict comparison keeps the earlier
  // one on a tie.
  auto consider = [&](const LineRows *lines, int n, int64_t score) {
    if (!found) {
      found = true;
      std::copy(lines, lines + n, out);
    }
    if (score > 0 && (!positive || score > bestScore)) {
      positive = true;
      bestScore = score;
      std::copy(lines, lines + n, out);
    }
  };
  for (int32_t i = 0; i < peakCount; ++i) {
    if (!(profile[peaks[i]] > strong)) continue;
    for (int32_t j = i + 1; j < peakCount; ++j) {
      if (!(profile[peaks[j]] > strong)) continue;
      const int32_t pi = static_cast<int32_t>(peaks[i]), pj = static_cast<int32_t>(peaks[j]);
      if (!three) {
        const int32_t span = pj - pi + 1;
        // For a character height of 20 the two peaks must span 21 to 64 rows. Peaks are expected
        // from top to bottom; a reversed pair gives a span of 0 or less and drops out here.
        if (!(span > charHeight && span < 3.25 * charHeight)) continue;
        const LineRows l[2] = {Extent(profile, height, pi, charHeight), Extent(profile, height, pj, charHeight)};
        const int64_t score = static_cast<int64_t>(height) - std::abs(charHeight - height1(l[0])) -
                              std::abs(charHeight - height1(l[1])) - std::abs(2 * charHeight - span);
        consider(l, 2, score);
        continue;
      }
      for (int32_t k = j + 1; k < peakCount; ++k) {
        if (!(profile[peaks[k]] > strong)) continue;
        const int32_t pk = static_cast<int32_t>(peaks[k]);
        const int32_t span = pk - pi + 1;
        // The middle peak is not limited here; its position counts through the two gap terms of
        // the score, each compared with two character heights.
        if (!(span > 2 * charHeight && span < 4 * charHeight)) continue;
        const LineRows l[3] = {Extent(profile, height, pi, charHeight), Extent(profile, height, pj, charHeight),
                               Extent(profile, height, pk, charHeight)};
        const int64_t score = static_cast<int64_t>(height) - std::abs(charHeight - height1(l[0])) -
                              std::abs(charHeight - height1(l[1])) - std::abs(charHeight - height1(l[2])) -
                              std::abs(2 * charHeight - (pj - pi + 1)) - std::abs(2 * charHeight - (pk - pj + 1));
        consider(l, 3, score);
      }
    }
  }
  return found;
}

// Marks reach just from the line's top to its bottom row, and existing marks stay, so it can be
// called for one line after another on the same marker.
void MarkEmptyColumns(const uint8_t *bilevel, uint8_t *marker, int32_t width, int32_t top, int32_t bottom) {
  for (int32_t x = 0; x < width; ++x)
    if (!ColumnHasInk(bilevel, width, x, top, bottom))
      for (int32_t y = top; y <= bottom; ++y) marker[static_cast<int64_t>(y) * width + x] = MRD_MARK;
}

// Baseline of a line from box (segment) centres: straight between neighbours,
// towards (0, c) and (width - 1, c) past the ends, flat inside every box.
void SegmentBaseline(const std::vector<MRDCharBox> &segs, double c, int32_t width, double *base) {
  // The flat value c is the fallback for a line without boxes. The slopes and then the boxes
  // overwrite it, and the boxes must come last to stay flat.
  for (int32_t x = 0; x < width; ++x) base[x] = c;
  if (segs.empty()) return;
  // Fills columns from up to but not including to, cut to the image. Between centres (100, 40) and
  // (200, 44), column 150 gets 42. Equal x values give y0 and avoid a division by 0.
  auto lineBetween = [&](double x0, double y0, double x1, double y1, int32_t from, int32_t to) {
    for (int32_t x = std::max(0, from); x < std::min(width, to); ++x)
      base[x] = x1 == x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
  };
  const MRDCharBox &f = segs.front(), &l = segs.back();
  lineBetween(0, c, f.centreX, f.centreY, 0, MRDTrunc(f.centreX));
  for (size_t i = 0; i + 1 < segs.size(); ++i)
    lineBetween(segs[i].centreX, segs[i].centreY, segs[i + 1].centreX, segs[i + 1].centreY, MRDTrunc(segs[i].centreX),
                MRDTrunc(segs[i + 1].centreX));
  lineBetween(l.centreX, l.centreY, width - 1, c, MRDTrunc(l.centreX), width);
  for (const MRDCharBox &s : segs)
    for (int32_t x = std::max(0, s.left); x < std::min(width, s.right); ++x) base[x] = s.centreY;
}

// Segments of one line: runs of columns with ink between the line's rows.
std::vector<MRDCharBox> Segments(const uint8_t *bilevel, uint8_t *marker, int32_t width, int32_t top,
                                 int32_t bottom) {
  std::vector<MRDCharBox> segs;
  const double c = (top + bottom) * 0.5;
  int32_t open = 0;
  for (int32_t x = 0; x < width; ++x) {
    if (ColumnHasInk(bilevel, width, x, top, bottom)) {
      ++open;
      continue;
    }
    for (int32_t y = top; y <= bottom; ++y) marker[static_cast<int64_t>(y) * width + x] = MRD_MARK;
    if (open == 0) continue;
    MRDCharBox s{};
    // The run ended one column before x: 12 inked columns seen at x = 50 make the box 38 to 49.
    s.left = x - open;
    s.right = x - 1;
    s.top = top;
    s.bottom = bottom;
    MRDSetBoxGeometry(&s);
    // The whole line's centre is the starting point; the offsets below shift it to follow the ink
    // of this box.
    s.centreY = c;
    // In this stage 0 is a box at least as wide as it is tall, perhaps joined characters, and 1 a
    // narrow one; PrepareTwoLines later sets 2 for matched pairs.
    s.narrow = s.width < s.height ? 1 : 0;
    s.firstPartner = s.lastPartner = -1;
    int32_t f = top, l = bottom;
    auto rowInk = [&](int32_t y) {
      for (int32_t q = s.left; q <= s.right; ++q)
        if (bilevel[static_cast<int64_t>(y) * width + q]) return true;
      return false;
    };
    while (f < bottom && !rowInk(f)) ++f;
    while (l > top && !rowInk(l)) --l;
    // The offsets say how far the ink falls short of the line's rows, and count only if the ink
    // comes near enough to each edge. For rows 100 to 120 (c = 110), ink must start by row 107.5
    // and reach 112.5. Ink from 103 to 118 gives -3 and 2, so the centre moves from 110 to 111.
    s.topOffset = f > 0.75 * c + 0.25 * top ? 0 : top - f;
    s.bottomOffset = 0.75 * c + 0.25 * bottom > l ? 0 : bottom - l;
    // Ink covering less than half the line's height, such as a dash, says little about where the
    // line runs, so it must not bend the baseline.
    if (s.height * 0.5 > l - f + 1) s.topOffset = s.bottomOffset = 0;
    s.centreY -= s.topOffset + s.bottomOffset;
    segs.push_back(s);
    open = 0;
  }
  return segs;
}

// Records for every box in a the first and last box of b whose centre lies strictly between its
// edges, -1 for none. Because b is ordered from left to right, all boxes between those two indexes
// are partners as well.
void Partners(std::vector<MRDCharBox> &a, const std::vector<MRDCharBox> &b) {
  for (MRDCharBox &s : a) {
    s.firstPartner = s.lastPartner = -1;
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i].centreX > s.left && b[i].centreX < s.right) {
        if (s.firstPartner < 0) s.firstPartner = static_cast<int32_t>(i);
        s.lastPartner = static_cast<int32_t>(i);
      }
  }
}

// Segmentation, one straightening, pairing, document code and shear correction
// of a two-line zone; gives the known kind and the position hint.
void PrepareTwoLines(uint8_t *bilevel, uint8_t *gray, uint8_t *marker, int32_t width, int32_t height,
                     const LineRows lines[2], std::vector<double> bases[2], uint8_t *kind, int32_t *hint) {
  std::vector<MRDCharBox> segs[2];
  double centres[2];
  for (int l = 0; l < 2; ++l) {
    segs[l] = Segments(bilevel, marker, width, lines[l].top, lines[l].bottom);
    centres[l] = (lines[l].top + lines[l].bottom) * 0.5;
    SegmentBaseline(segs[l], centres[l], width, bases[l].data());
  }
  const double *b[2] = {bases[0].data(), bases[1].data()};
  // Straightening takes each pixel from its own column, so the box columns and the gap marks found
  // before it still hold afterwards.
  MRDStraightenLines(bilevel, gray, width, height, b, centres, 2, true);

  // Pairing is needed in both directions, since the test below asks whether the partner points
  // back.
  Partners(segs[0], segs[1]);
  Partners(segs[1], segs[0]);
  for (size_t i = 0; i < segs[0].size(); ++i) {
    MRDCharBox &s = segs[0][i];
    if (s.firstPartner < 0 || s.firstPartner != s.lastPartner) continue;
    MRDCharBox &o = segs[1][static_cast<size_t>(s.firstPartner)];
    // Two boxes that have just each other as partner are taken as one character above another. The
    // value 2 keeps them out of the splitting below, where a wide box must have 0 and its partners
    // 1.
    if (o.firstPartner == static_cast<int32_t>(i) && o.lastPartner == o.firstPartner) s.narrow = o.narrow = 2;
  }
  // Touching characters are split where the other line shows two narrow ones.
  for (int l = 0; l < 2; ++l) {
    const LineRows &rows = lines[l];
    for (const MRDCharBox &s : segs[l]) {
      if (s.narrow != 0 || s.firstPartner < 0 || s.lastPartner - s.firstPartner < 1) continue;
      const std::vector<MRDCharBox> &o = segs[1 - l];
      // Each neighbouring pair of narrow partners gives one cut: partners centred at 210 and 230
      // put a marked column at 220 through the wide box. Three narrow partners give two cuts.
      for (int32_t p = s.firstPartner; p < s.lastPartner; ++p) {
        if (o[p].narrow != 1 || o[p + 1].narrow != 1) continue;
        const int32_t x = MRDTrunc((o[p].centreX + o[p + 1].centreX) * 0.5);
        for (int32_t y = rows.top; y <= rows.bottom; ++y) marker[static_cast<int64_t>(y) * width + x] = MRD_MARK;
      }
    }
  }

  *kind = 0;
  *hint = -1;
  // Boxes are tried from left to right until one reads as a passport or visa code. The hint is the
  // column of that box, and stays -1 when none does.
  for (const MRDCharBox &s : segs[0]) {
    MRDReadDocumentCode(gray, width, height, s.left, s.top, s.right, s.bottom, kind);
    if (*kind == MRD_KIND_PASSPORT || *kind == MRD_KIND_VISA) {
      *hint = MRDTrunc(s.centreX);
      break;
    }
  }
  // This comes last because the marker is handed over together with both images, so all gap marks
  // and cuts must already be drawn in it.
  MRDCorrectShear(marker, gray, bilevel, width, height, lines[0].top, lines[0].bottom, lines[1].top,
                  lines[1].bottom);
}

// The line must hold at least one box, as the mean is divided by their count. Unlike
// SegmentBaseline, the ends carry on with the slope of the outermost pair instead of returning to
// the line's centre.
void BoxBaseline(const MRDLine &line, int32_t width, double *base) {
  const int32_t n = line.last - line.first + 1;
  const MRDCharBox *b = line.boxes + line.first;
  double mean = 0;
  for (int32_t i = 0; i < n; ++i) mean += b[i].centreY;
  mean /= n;
  for (int32_t x = 0; x < width; ++x) base[x] = mean;
  // Both differences are cut to whole pixels before dividing: centres (100, 40) and (120.5, 42.5)
  // give 2 / 20 = 0.1. Centres less than one pixel apart count as level.
  auto slope = [&](int32_t i) {
    const int32_t dx = MRDTrunc(b[i + 1].centreX - b[i].centreX), dy = MRDTrunc(b[i + 1].centreY - b[i].centreY);
    return dx == 0 ? 0.0 : static_cast<double>(dy) / dx;
  };
  // A single box has no slope, so its line keeps the flat mean.
  if (n >= 2) {
    for (int32_t x = 0; x < std::min(width, MRDTrunc(b[0].centreX)); ++x)
      base[x] = b[0].centreY + slope(0) * (x - b[0].centreX);
    for (int32_t i = 0; i + 1 < n; ++i)
      for (int32_t x = std::max(0, MRDTrunc(b[i].centreX)); x < std::min(width, MRDTrunc(b[i + 1].centreX)); ++x)
        base[x] = b[i].centreY + slope(i) * (x - b[i].centreX);
    for (int32_t x = std::max(0, MRDTrunc(b[n - 1].centreX)); x < width; ++x)
      base[x] = b[n - 1].centreY + slope(n - 2) * (x - b[n - 1].centreX);
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t x = std::max(0, b[i].left); x <= std::min(width - 1, b[i].right); ++x) base[x] = b[i].centreY;
}

// The zone strip the block stage works on, one byte a pixel.
struct StripImages {
  uint8_t *bilevel;  // ink 255
  uint8_t *gray;     // levels 0-255
  int32_t width, height;          // pixels
  int32_t charWidth, charHeight;  // expected character cell, pixels
};
// Work buffers of the block stage, reused by the refinement.
struct RefineBuffers {
  Bytes &bridged;                  // strip size
  std::vector<uint32_t> &profile;  // one entry a row
  std::vector<uint32_t> &scratch;  // one entry a row
  std::vector<double> *bases;      // three baselines, one entry a column
};

// Needs matched lines with valid first and last indexes, since sums are divided by the number of
// boxes. The boxes are first shrunk to their ink to get good baselines; the strip is then
// straightened along these, and the box rows are measured again on the bridged result, because the
// pixels have moved.
void Refine(const StripImages &strip, MRDWork *work, int32_t lineBoxes[12], int32_t lineCount,
            const RefineBuffers &buffers) {
  double means[3] = {};
  for (int32_t l = 0; l < lineCount; ++l) {
    MRDLine &line = work->lines[l];
    for (int32_t i = line.first; i <= line.last; ++i) {
      MRDCharBox &b = line.boxes[i];
      // The limits start inside out, so the first ink pixel sets all four; bottom still at -1
      // means no ink, and the box is left as matched.
      int32_t top = strip.height, bottom = -1, left = strip.width, right = -1;
      for (int32_t y = std::max(0, b.top); y <= std::min(strip.height - 1, b.bottom); ++y)
        for (int32_t x = std::max(0, b.left); x <= std::min(strip.width - 1, b.right); ++x)
          if (strip.bilevel[static_cast<int64_t>(y) * strip.width + x]) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
          }
      if (bottom < 0) continue;
      const int32_t h = bottom - top + 1, w = right - left + 1;
      // The ink replaces the box if it looks like a whole character. In a box 30 tall, ink 20 wide
      // and 25 tall passes with 25 >= 24; a dash 18 wide and 6 tall fails both tests and keeps the
      // matched box. Specks of 5 pixels or less in either direction are ignored.
      if ((h > 1.1 * w || h >= 0.8 * b.height) && h > 5 && w > 5) {
        b.left = left;
        b.right = right;
        b.top = top;
        b.bottom = bottom;
        MRDSetBoxGeometry(&b);
      }
    }
    double sum = 0;
    for (int32_t i = line.first; i <= line.last; ++i) sum += line.boxes[i].centreY;
    means[l] = sum / (line.last - line.first + 1);
    BoxBaseline(line, strip.width, buffers.bases[l].data());
    // Four values a line: left, right, top, bottom. They are gathered before the straightening,
    // and the new box rows found further down do not change them.
    int32_t *out = lineBoxes + 4 * l;
    out[0] = strip.width;
    out[1] = 0;
    out[2] = strip.height;
    out[3] = 0;
    for (int32_t i = line.first; i <= line.last; ++i) {
      const MRDCharBox &b = line.boxes[i];
      out[0] = std::min(out[0], b.left);
      out[1] = std::max(out[1], b.right);
      out[2] = std::min(out[2], b.top);
      out[3] = std::max(out[3], b.bottom);
    }
  }
  const double *b[3] = {buffers.bases[0].data(), buffers.bases[1].data(), buffers.bases[2].data()};
  MRDStraightenLines(strip.bilevel, strip.gray, strip.width, strip.height, b, means, lineCount, lineCount == 2);

  // The rows have new contents after the straightening, so the bridged image and the profile are
  // built afresh, overwriting those of the line search.
  MRDBridgeRows(strip.bilevel, buffers.bridged.data(), strip.width, strip.height, strip.charWidth,
                buffers.profile.data());
  MRDSmoothProfile(buffers.profile.data(), buffers.scratch.data(), 20, strip.height);
  const uint8_t *br = buffers.bridged.data();
  auto rowInk = [&](int32_t y, int32_t left, int32_t right) {
    for (int32_t x = std::max(0, left); x <= std::min(strip.width - 1, right); ++x)
      if (br[static_cast<int64_t>(y) * strip.width + x]) return true;
    return false;
  };
  int32_t meanHeight[3] = {};
  LineRows rows[3];
  for (int32_t l = 0; l < lineCount; ++l) {
    MRDLine &line = work->lines[l];
    // Straightening moved the line onto its mean row, so the search for its extent starts there;
    // the clamp keeps the row a valid index into the profile.
    const int32_t v = std::clamp(MRDTrunc(means[l]), 0, strip.height - 1);
    rows[l].top = ExtentUp(buffers.profile.data(), v, buffers.profile[v], std::max(0, v - strip.charHeight));
    rows[l].bottom =
        ExtentDown(buffers.profile.data(), v, buffers.profile[v], std::min(v + strip.charHeight, strip.height - 1));
    int64_t sum = 0;
    for (int32_t i = line.first; i <= line.last; ++i) {
      MRDCharBox &bx = line.boxes[i];
      // The line's own rows are the default. From each edge the search runs towards v, and a side
      // that meets no ink before passing v keeps the default.
      int32_t top = rows[l].top, bottom = std::min(rows[l].bottom, strip.height - 1);
      int32_t y = rows[l].top;
      while (y <= v && !rowInk(y, bx.left, bx.right)) ++y;
      if (y <= v) top = y;
      y = bottom;
      while (y >= v && !rowInk(y, bx.left, bx.right)) --y;
      if (y >= v) bottom = y;
      bx.top = top;
      bx.bottom = bottom;
      MRDSetBoxGeometry(&bx);
      // The matcher's value is cleared, because the two-line step below gives this flag a new use.
      bx.narrow = 0;
      sum += bx.height;
    }
    meanHeight[l] = static_cast<int32_t>(sum / (line.last - line.first + 1));
    const double c = (rows[l].top + rows[l].bottom) * 0.5;
    // For rows 100 to 120 the centre is 110 and the two marks are 105 and 115. A box that starts
    // below row 105 or ends above 115 covers too little of the line to be a full character.
    const int32_t quarter = MRDTrunc((rows[l].top + c) * 0.5), threeQuarter = MRDTrunc((rows[l].bottom + c) * 0.5);
    for (int32_t i = line.first; i <= line.last; ++i) {
      MRDCharBox &bx = line.boxes[i];
      // Boxes of an unlikely shape take the full rows of the line. Their columns stay, so height
      // and centreY are all that has to be brought up to date.
      if (bx.width > bx.height || bx.height > 1.4 * meanHeight[l] || bx.top > quarter || bx.bottom < threeQuarter) {
        bx.top = rows[l].top;
        bx.bottom = rows[l].bottom;
        bx.height = bx.bottom - bx.top + 1;
        bx.centreY = (bx.top + bx.bottom) * 0.5;
      }
    }
  }
  if (lineCount == 2) {
    // Here 1 means wider than the line's mean character height, the reverse of its sense in
    // Segments. Both lines are flagged before either is changed, since each serves as the guide
    // for the other.
    for (int32_t l = 0; l < 2; ++l)
      for (int32_t i = work->lines[l].first; i <= work->lines[l].last; ++i)
        if (work->lines[l].boxes[i].width > meanHeight[l]) work->lines[l].boxes[i].narrow = 1;
    for (int32_t l = 0; l < 2; ++l) {
      MRDLine &line = work->lines[l], &other = work->lines[1 - l];
      for (int32_t i = line.first; i <= line.last; ++i) {
        MRDCharBox &bx = line.boxes[i];
        if (bx.narrow != 1) continue;
        for (int32_t j = other.first; j <= other.last; ++j) {
          const MRDCharBox &o = other.boxes[j];
          // A box that is itself too wide cannot guide its neighbour.
          if (o.narrow != 0) continue;
          // Either centre lying within the other box is enough, so a wide box over a small one is
          // found as well as the other way round.
          const bool overlap = (bx.centreX > o.left && bx.centreX < o.right) || (o.centreX > bx.left && o.centreX < bx.right);
          if (!overlap) continue;
          const int32_t half = bx.width / 2;
          // The box keeps about its width and is centred on its partner: 41 wide with the partner
          // at 200 becomes 180 to 220. The first overlapping partner decides, and the edges are
          // cut to the strip.
          bx.left = std::max(0, MRDTrunc(o.centreX - half));
          bx.right = std::min(MRDTrunc(o.centreX + half), strip.width - 1);
          bx.width = bx.right - bx.left + 1;
          bx.centreX = (bx.left + bx.right) * 0.5;
          break;
        }
      }
    }
  }
  // From here on the caller's bilevel strip holds the bridged rows, in which short gaps between
  // characters are filled with ink.
  std::memcpy(strip.bilevel, buffers.bridged.data(), buffers.bridged.size());
}

}  // namespace

// Fills short gaps between ink pixels within each row, so a text line becomes nearly solid and
// stands out in the row profile. Blank stretches before the first and after the last ink are left
// alone. out must not overlap bilevel, and profile may be null.
void MRDBridgeRows(const uint8_t *bilevel, uint8_t *out, int32_t width, int32_t height, int32_t charWidth,
                   uint32_t *profile) {
  // With a character width of 10 a gap of 19 pixels is filled and one of 20 stays open.
  const int64_t limit = 2ll * charWidth;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *src = bilevel + static_cast<int64_t>(y) * width;
    uint8_t *dst = out + static_cast<int64_t>(y) * width;
    std::memcpy(dst, src, static_cast<size_t>(width));
    int32_t lastInk = -1;
    for (int32_t x = 0; x < width; ++x) {
      // Ink is looked for in the source row and not in the filled one, so every gap is measured
      // between original pixels.
      if (!src[x]) continue;
      if (lastInk >= 0 && x - lastInk - 1 > 0 && x - lastInk - 1 < limit)
        std::memset(dst + lastInk + 1, 255, static_cast<size_t>(x - lastInk - 1));
      lastInk = x;
    }
    if (profile) {
      uint32_t n = 0;
      for (int32_t x = 0; x < width; ++x) n += dst[x] ? 1 : 0;
      profile[y] = n;
    }
  }
}

// Works backwards: for each target pixel it finds the source row s that lies on the same place
// relative to the baselines, and blends the two rows around it. With inclusiveLast there must be
// at least two lines, since the middle branch reads the next centre.
void MRDStraightenLines(uint8_t *bilevel, uint8_t *gray, int32_t width, int32_t height, const double *const *bases,
                        const double *centres, int32_t lineCount, bool inclusiveLast) {
  // The images are written in place while rows above and below are still needed, so the source is
  // read from copies.
  std::vector<uint8_t> g(gray, gray + static_cast<int64_t>(width) * height);
  std::vector<uint8_t> b(bilevel, bilevel + static_cast<int64_t>(width) * height);
  const int32_t last = lineCount - 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      double s;
      // Above the first line the column moves as a whole. With the centre at 50 and the baseline
      // at 53, row 50 is taken from row 53 and row 40 from row 43.
      if (y < centres[0]) {
        s = y - (centres[0] - bases[0][x]);
      } else if (y > centres[last] || (!inclusiveLast && y >= centres[last])) {
        s = y - (centres[last] - bases[last][x]);
      } else {
        // Finds the pair of lines around y, stopping at the last pair so that i + 1 stays a valid
        // line. With centres 50 and 90 and baselines 53 and 94, row 70 comes from 53 + 41 * 20 /
        // 40 = 73.5, halfway between shifts of 3 and 4.
        int32_t i = 0;
        while (i + 1 < last && y >= centres[i + 1]) ++i;
        const double span = centres[i + 1] - centres[i];
        // Two lines on one row leave nothing to spread between them.
        s = span > 0 ? bases[i][x] + (bases[i + 1][x] - bases[i][x]) * (y - centres[i]) / span
                     : y - (centres[i] - bases[i][x]);
      }
      const int64_t at = static_cast<int64_t>(y) * width + x;
      // Above row 0 the taps would weigh the rows outside [0, 1].
      const int32_t y0 = MRDTrunc(s);
      // Row y0 + 1 is read as well, so height - 2 is the last usable y0. The negated comparison
      // also catches a NaN. Pixels without a source become 0 in both images.
      if (!(s >= 0) || y0 >= height - 1) {
        gray[at] = 0;
        bilevel[at] = 0;
        continue;
      }
      const double f = s - y0;
      const int64_t p = static_cast<int64_t>(y0) * width + x, q = p + width;
      gray[at] = static_cast<uint8_t>(MRDTrunc(g[p] * (1 - f) + g[q] * f));
      // Any blend of 1 or more becomes full ink, so strokes may grow by a row but thin ones do not
      // fade out, and the image keeps just the two values 0 and 255.
      bilevel[at] = MRDTrunc(b[p] * (1 - f) + b[q] * f) != 0 ? 255 : 0;
    }
  }
}

// Changes both images in place, in a fixed order: find the lines, mark the gaps, match the
// templates, refine the boxes. lineBoxes is written by the last step, so it has no new contents
// when an earlier one ends the work.
int MRDBlockPreprocess(uint8_t *bilevel, uint8_t *gray, int32_t width, int32_t height, int32_t charWidth,
                       int32_t charHeight, MRDWork *work, int32_t lineBoxes[12], uint8_t threeLines) {
  MRD_LOG("MRD Block image preprocess start.\n");
  int rc = 0;
  try {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // marker is also the target of the first bridging, which saves a buffer; it has to be cleared
    // before the first mark is drawn.
    Bytes marker(pixels), bridged(pixels);
    std::vector<uint32_t> profile(static_cast<size_t>(height)), scratch(static_cast<size_t>(height)),
        peaks(static_cast<size_t>(height) + 1);
    std::vector<double> bases[3] = {std::vector<double>(static_cast<size_t>(width)),
                                    std::vector<double>(static_cast<size_t>(width)),
                                    std::vector<double>(static_cast<size_t>(width))};
    const int32_t lineCount = threeLines ? 3 : 2;
    MRDTemplateSet *set = nullptr;
    // The loop runs once; it lets each break reach the shared delete below, where a set that is
    // still null does no harm.
    do {
      MRDBridgeRows(bilevel, marker.data(), width, height, charWidth, profile.data());
      MRDSmoothProfile(profile.data(), scratch.data(), 20, height);
      int32_t peakCount = 0;
      MRDFindProfilePeaks(profile.data(), height, peaks.data(), &peakCount);
      // Even the two-line layout needs two peaks. This exit reports an error, whereas a failed
      // line search below leaves rc at 0, so a result of 0 alone does not prove that lines were
      // found.
      if (peakCount < 2) {
        rc = MRD_ERR_NOT_FOUND;
        break;
      }
      std::fill(marker.begin(), marker.end(), 0);
      LineRows lines[3];
      if (!SearchLines(profile.data(), peaks.data(), peakCount, width, height, charHeight, threeLines != 0, lines))
        break;  // the lines stay not found
      for (int32_t l = 0; l < lineCount; ++l)
        MarkEmptyColumns(bilevel, marker.data(), width, lines[l].top, lines[l].bottom);

      uint8_t kind = 0;
      int32_t hint = -1;
      // Three-line zones skip this step, so the matcher gets kind 0 and hint -1 for them and the
      // images are first straightened in Refine.
      if (!threeLines) PrepareTwoLines(bilevel, gray, marker.data(), width, height, lines, bases, &kind, &hint);

      MRD_LOG("MRD method Template start.\n");
      set = new MRDTemplateSet;
      rc = MRDBuildTemplates(set);
      if (rc) break;
      // The third line does not exist in a two-line zone; zeros are passed in its place instead of
      // the -1 defaults.
      auto centre = [&](int l) { return l < lineCount ? (lines[l].top + lines[l].bottom) / 2 : 0; };
      auto top = [&](int l) { return l < lineCount ? lines[l].top : 0; };
      auto bottom = [&](int l) { return l < lineCount ? lines[l].bottom : 0; };
      const MRDZoneLines zoneLines = {
          {centre(0), centre(1), centre(2)}, {top(0), top(1), top(2)}, {bottom(0), bottom(1), bottom(2)}};
      rc = MRDMatchTemplates({marker.data(), gray, width, height}, zoneLines, *set, work, threeLines, kind, hint);
      // Freed before rc is looked at, so the templates are released after a failed match too.
      MRDFreeTemplates(set);
      if (rc) break;
      MRD_LOG("MRD method Template end.\n");
      // A line without a first or last box must stop here, as Refine uses both as indexes and
      // divides by their count.
      for (int32_t l = 0; l < lineCount; ++l)
        if (work->lines[l].first < 0 || work->lines[l].last < 0) rc = MRD_ERR_NOT_FOUND;
      if (rc) break;
      Refine(StripImages{.bilevel = bilevel,
                         .gray = gray,
                         .width = width,
                         .height = height,
                         .charWidth = charWidth,
                         .charHeight = charHeight},
             work, lineBoxes, lineCount, {bridged, profile, scratch, bases});
    } while (false);
    delete set;
  } catch (const std::bad_alloc &) {
    MRD_LOG("Error! Allocate memory fail.\n");
    rc = ERR_LOWMEMORY;
  }
  MRD_LOG("MRD Block image preprocess action is %d.\n", rc);
  MRD_LOG("MRD Block image preprocess end.\n");
  return rc;
}
