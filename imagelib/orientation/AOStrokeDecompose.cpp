// Decomposition of a one-pixel line image into strokes by anticlockwise
// tracing, joining pieces that continue an earlier stroke's end.
#include <cstdlib>

#include "core/PMDebug.h"
#include "orientation/AOStrokeLine.h"

namespace {

// Passed to StrokeFeature in the place where the edge and falling builders pass the measured
// stroke width n.
constexpr int32_t kFeatureWidth = 100;  // no curve class for these strokes

using aoline::kOrder;
using aoline::Plane;

// Ratio a/b in eighths, cut towards zero and without sign: 3 over 7 gives 24 / 7 = 3. b must not
// be zero, so callers test the divisor first.
int32_t Q8(int32_t a, int32_t b) { return std::abs(8 * a / b); }

// x holds rows and y holds columns in all stroke points, so the x extent is the height. Equal
// extents count as not wider.
bool WiderThanTall(const AOStroke &s) { return s.max_x - s.min_x < s.max_y - s.min_y; }

// Slope test of piece p (last point i) against the earlier stroke s.
bool SlopeAgrees(const AOStroke &p, int32_t i, const AOStroke &s) {
  // dc is not zero here: Accepts calls this only after finding the piece's last column different
  // from its first.
  const int32_t dr = p.list_x[i] - p.list_x[0], dc = p.list_y[i] - p.list_y[0];
  // s may hold fewer points than the piece: its last point stands in.
  const int32_t si = i < s.count ? i : s.count - 1;
  const int32_t sr = s.list_x[si] - s.list_x[0], sc = s.list_y[si] - s.list_y[0];
  const int32_t j0 = Q8(dr, dc);
  int32_t J, K;
  // A shallow piece gives a coarse ratio of 1 to 3, so both slopes are then taken the other way
  // up. With dr 2 and dc 6, j0 is 16 / 6 = 2, and J becomes 48 / 2 = 24. K must use the same form
  // as J, or the two could not be compared.
  if (j0 == 0 || j0 > 3) {
    J = j0;
    // 1000 stands for an endless slope where the divisor is zero.
    K = sc == 0 ? 1000 : Q8(sr, sc);
  } else {
    J = Q8(dc, dr);
    K = sr == 0 ? 1000 : Q8(sc, sr);
  }
  if (J == 0 && K == 0) return true;
  if (J == 1000 && K == 1000) return true;
  const bool jReg = J != 0 && J != 1000, kReg = K != 0 && K != 1000;
  // A tolerance of 9 is a little over one whole unit of slope: 8 against 16 agrees, 8 against 18
  // does not. A zero slope agrees with another zero alone, through the test above.
  return jReg && kReg && std::abs(J - K) <= 9;
}

// Decides whether piece p carries on stroke s. The end of s must touch the start of p; after that,
// short strokes are compared by box shape and longer ones by the direction stored in s.ori. i is
// at least 1, because single-point traces return before this call, so p.list_x[1] is a traced
// point.
bool Accepts(const AOStroke &s, const AOStroke &p, int32_t i) {
  if (s.count < 1 || s.count > AO_STROKE_POINTS) return false;
  const int32_t last = s.count - 1;
  // Compares the last point of s with the first point of p, so a stroke grows at its tail and
  // never at its head. One pixel of distance either way, diagonals included, is close enough.
  if (std::abs(int32_t(s.list_x[last]) - p.list_x[0]) > 1 || std::abs(int32_t(s.list_y[last]) - p.list_y[0]) > 1)
    return false;
  if (s.count <= 1) return true;
  // Up to five points on the piece, or four on the stroke, are too few for a slope, so the box
  // shape is enough. A mismatch does not reject yet; the direction test below still has its say.
  if ((i <= 4 || s.count <= 4) && WiderThanTall(s) == WiderThanTall(p)) return true;
  switch (s.ori) {
    case AO_ORI_HORIZONTAL: return p.list_x[0] == p.list_x[1] || (i >= 2 && p.list_x[1] == p.list_x[2]);
    case AO_ORI_VERTICAL: return p.list_y[0] == p.list_y[1] || (i >= 2 && p.list_y[1] == p.list_y[2]);
    // The column test comes first for two reasons: the piece must run to the left, and SlopeAgrees
    // divides by that column difference.
    case AO_ORI_LEFT_FALL: return p.list_y[i] < p.list_y[0] && SlopeAgrees(p, i, s);
    case AO_ORI_RIGHT_FALL: return p.list_y[i] > p.list_y[0] && SlopeAgrees(p, i, s);
    default: return false;
  }
}

// The four tests are independent, so one point can move both ends of a fresh box. Calling it with
// the two opposite corners of another box merges that box.
void Widen(AOStroke &s, uint8_t r, uint8_t c) {
  if (r > s.max_x) s.max_x = r;
  if (c > s.max_y) s.max_y = c;
  if (r < s.min_x) s.min_x = r;
  if (c < s.min_y) s.min_y = c;
}

}  // namespace

// Traces one piece from (row, column) and returns 1 when it stands as a new stroke in *stroke. It
// returns 0 for a lone pixel or a piece joined to an earlier stroke, and the caller may then reuse
// the slot. stroke must be element strokeIndex of one array, since the earlier strokes are reached
// by stepping back from it.
int32_t strokeConnectByUnClockEx(const uint8_t *labelImage, uint8_t *pixel, int32_t row, int32_t column,
                                 int32_t width, int32_t height, int32_t stride, AOStroke *stroke,
                                 int32_t strokeIndex, AOWord *word) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "strokeConnectByUnClockEx");
  const Plane img{.pixel = pixel, .row = row, .column = column, .width = width, .height = height, .stride = stride};
  auto label = [&](int32_t r, int32_t c) -> uint8_t {
    return img.inside(r, c) ? labelImage[int64_t(r) * stride + c] : 0;
  };
  const int32_t sc = img.start();
  const uint8_t pieceLabel = label(row, sc);

  AOStroke &p = *stroke;
  InitialStroke(stroke, 200);
  p.list_x[0] = uint8_t(row);
  p.list_y[0] = uint8_t(sc);
  Widen(p, uint8_t(row), uint8_t(sc));
  // Marked before the walk, so the neighbour search, which takes untraced pixels alone, cannot
  // step back onto the start.
  img.set(row, sc, AO_LINE_START);

  int32_t i = 0, r = row, c = sc, lastMove = -1;
  // A trace ends at the stroke's last point slot.
  while (i + 1 < AO_STROKE_POINTS) {
    // A point in row 0 or column 0 is kept but ends the walk. A trace that starts there takes no
    // step and is marked as lone below.
    if (c >= width || r >= height || c < 1 || r < 1) break;
    int32_t move = -1;
    // Going straight on has priority, which carries a trace through crossings. Move 0 needs no
    // such test because the search below tries it first anyway.
    if (i > 0 && lastMove != 0) {
      const aoline::Move m = kOrder[lastMove];
      if (img.get(r + m.dr, c + m.dc) == AO_LINE_UNTRACED) move = lastMove;
    }
    for (int32_t k = 0; move < 0 && k < 5; ++k)
      if (img.get(r + kOrder[k].dr, c + kOrder[k].dc) == AO_LINE_UNTRACED) move = k;
    if (move < 0) break;
    const int32_t nr = r + kOrder[move].dr, nc = c + kOrder[move].dc;
    bool endAfter = false;
    // Entering another label ends the piece, though the first step is free of this test. A
    // diagonal step onto an unlabelled pixel is refused and leaves that pixel untraced; in the
    // other cases the new pixel is taken as the last point.
    if (i > 0 && label(nr, nc) != pieceLabel) {
      const bool diagonal = kOrder[move].dr != 0 && kOrder[move].dc != 0;
      if (diagonal && label(nr, nc) == 0) break;
      endAfter = true;
    }
    img.set(nr, nc, AO_LINE_TRACED);
    ++i;
    p.list_x[i] = uint8_t(nr);
    p.list_y[i] = uint8_t(nc);
    Widen(p, uint8_t(nr), uint8_t(nc));
    r = nr, c = nc, lastMove = move;
    if (endAfter) break;
  }
  if (i == 0) {
    img.set(row, sc, AO_LINE_LONE);
    return 0;
  }
  p.count = i + 1;

  // These four neighbours come earlier in the row-by-row scan. If all are empty, the search for a
  // stroke to continue is skipped.
  const bool alone = img.get(row, column - 1) == 0 && img.get(row - 1, column - 1) == 0 &&
                     img.get(row - 1, column) == 0 && img.get(row - 1, column + 1) == 0;
  if (strokeIndex > 0 && !alone) {
    AOStroke *set = stroke - strokeIndex;
    // Newest strokes are tried first, and the first one that accepts the piece gets it.
    for (int32_t k = strokeIndex - 1; k >= 0; --k) {
      AOStroke &s = set[k];
      if (!Accepts(s, p, i)) continue;
      // A stroke that would pass its capacity is left alone; the piece stands by itself.
      if (s.count + i + 1 > AO_STROKE_POINTS) break;
      for (int32_t j = 0; j <= i; ++j) {
        s.list_x[s.count + j] = p.list_x[j];
        s.list_y[s.count + j] = p.list_y[j];
      }
      s.count += i + 1;
      Widen(s, p.max_x, p.max_y);
      Widen(s, p.min_x, p.min_y);
      img.set(row, column, AO_LINE_TRACED);
      // Direction and features are worked out again over the joined points, because later Accepts
      // calls read s.ori and the box.
      AssignStrokeOri(&s, 0);
      StrokeFeature(&s, s.max_x, s.max_y, s.min_x, s.min_y, s.count, 0, word, width, kFeatureWidth);
      return 0;
    }
  }
  AssignStrokeOri(stroke, 0);
  StrokeFeature(stroke, p.max_x, p.max_y, p.min_x, p.min_y, i + 1, 0, word, width, kFeatureWidth);
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "strokeConnectByUnClockEx");
  return 1;
}

// Scans row by row and starts a trace at each pixel still untraced. The traces write their markers
// into lineImage, which is what keeps a pixel from being traced twice. n moves on only for a kept
// stroke, so a rejected or joined piece leaves its slot to the next trace.
void StrokeDecomposeMaxDist(const uint8_t *labelImage, uint8_t *lineImage, AOStroke *strokes, int32_t *strokeCount,
                            AOWord *word, int32_t width, int32_t height, int32_t stride) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "StrokeDecomposeMaxDist");
  InitialAOWord(word);
  int32_t n = 0;
  *strokeCount = 0;
  // Points are bytes and boxes start at 200.
  if (width < 1 || height < 1 || width > AO_LINE_MAX || height > AO_LINE_MAX || stride < width) return;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *line = lineImage + int64_t(r) * stride;
    for (int32_t c = 0; c < width; ++c) {
      if (line[c] != AO_LINE_UNTRACED) continue;
      strokes[n].index = n;
      if (strokeConnectByUnClockEx(labelImage, line + c, r, c, width, height, stride, &strokes[n], n, word) == 1 &&
          strokes[n].count > 1)
        ++n;
      // Tested after each trace, so strokes[n] is never used with n at AO_STROKE_SET.
      if (n == AO_STROKE_SET) {
        // The line image stays the caller's.
        *strokeCount = n;
        return;
      }
    }
  }
  *strokeCount = n;
  MDBG(1, "", "", "[%s:%d] %s out \n", kAOStrokeLogSource, __LINE__, "StrokeDecomposeMaxDist");
}
