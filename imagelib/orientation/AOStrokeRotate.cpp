// The word record and the quarter turn of a stroke set.
#include <cmath>

#include "core/PMDebug.h"
#include "orientation/AOStroke.h"

namespace {

// End flags after a counterclockwise quarter turn: down becomes right,
// right up, up left, left down.
uint8_t TurnFlags(uint8_t f) {
  // Each flag is tested separately, so a combination such as down plus right becomes right plus
  // up. Bits outside the four are dropped.
  uint8_t t = 0;
  if (f & AO_END_DOWN) t |= AO_END_RIGHT;
  if (f & AO_END_RIGHT) t |= AO_END_UP;
  if (f & AO_END_UP) t |= AO_END_LEFT;
  if (f & AO_END_LEFT) t |= AO_END_DOWN;
  return t;
}

// Horizontal and vertical counts exchange, and so do the two falling ones.
void SwapClasses(const uint8_t in[4], uint8_t out[4]) {
  out[0] = in[1];
  out[1] = in[0];
  out[2] = in[3];
  out[3] = in[2];
}

// Clamps the number of entries to 0..AO_STROKE_POINTS before copying. The clamped number is also
// what the target list reports, so a reader of it stays inside the array.
void CopyList(const int32_t *from, int32_t n, int32_t *to, int32_t *count) {
  if (n < 0) n = 0;
  if (n > AO_STROKE_POINTS) n = AO_STROKE_POINTS;
  for (int32_t i = 0; i < n; ++i) to[i] = from[i];
  *count = n;
}

// Maps a point at row r, column c to row extent - c, column r; list_x holds rows and list_y
// columns. With extent 40, the point (5, 12) lands on (28, 5). The source and target must be
// different records, since fields are read after others have been written.
void TurnStroke(const AOStroke &s, AOStroke &d, int32_t extent) {
  const bool right = s.ori == AO_ORI_RIGHT_FALL;
  const bool left = s.ori == AO_ORI_LEFT_FALL;
  int32_t count = s.count;
  if (count < 0) count = 0;
  if (count > AO_STROKE_POINTS) count = AO_STROKE_POINTS;
  for (int32_t k = 0; k < count; ++k) {
    // Where columns grow along the stroke, the turned rows would shrink. Reading a right-falling
    // stroke backwards makes its rows grow again.
    const int32_t from = right ? count - 1 - k : k;
    d.list_x[k] = uint8_t(extent - s.list_y[from]);
    d.list_y[k] = s.list_x[from];
  }
  // On a chord whose column grows with its row, the sideways offset changes sign in the turn.
  // Chord (0,0)-(10,10) with point (5,8) has offset +3; with extent 10 the point becomes (2,5),
  // where the chord is at column 8, giving -3.
  d.bend_offset = right ? -s.bend_offset : s.bend_offset;

  // Subtracting from extent reverses the order, so the smallest column yields the largest row.
  // With extent 40, columns 10 to 25 become rows 15 to 30.
  d.max_x = uint8_t(extent - s.min_y);
  d.max_y = s.max_x;
  d.min_x = uint8_t(extent - s.max_y);
  d.min_y = s.min_x;
  // Perpendicular slopes multiply to -1, so 2 becomes -0.5. A slope of 0 has no reciprocal, and
  // 1000 stands in for a vertical line.
  d.slant = s.slant == 0 ? 1000 : -1 / s.slant;
  switch (s.ori) {
    case AO_ORI_HORIZONTAL: d.ori = AO_ORI_VERTICAL; break;
    case AO_ORI_VERTICAL: d.ori = AO_ORI_HORIZONTAL; break;
    case AO_ORI_LEFT_FALL: d.ori = AO_ORI_RIGHT_FALL; break;
    case AO_ORI_RIGHT_FALL: d.ori = AO_ORI_LEFT_FALL; break;
    default: break;
  }
  // End flags are carried over for the falling classes alone. A right-falling stroke was reversed
  // above, so its head and tail exchange as well.
  d.head_flags = d.tail_flags = 0;
  if (left) {
    d.head_flags = TurnFlags(s.head_flags);
    d.tail_flags = TurnFlags(s.tail_flags);
  } else if (right) {
    d.head_flags = TurnFlags(s.tail_flags);
    d.tail_flags = TurnFlags(s.head_flags);
  }
  const int32_t keys = s.key_count < 0 ? 0 : (s.key_count > AO_STROKE_KEYS ? AO_STROKE_KEYS : s.key_count);
  for (int32_t k = 0; k < keys; ++k) {
    d.key_x[k] = extent - s.key_y[k];
    d.key_y[k] = s.key_x[k];
  }
  for (int32_t k = 0; k < count; ++k) {
    // The slant decides which pair of areas is carried over: for a flat stroke top and bottom
    // become left and right, for a steep one left and right become bottom and top. The other pair
    // of the target is not written.
    if (std::fabs(s.slant) < 1) {
      d.area_left[k] = s.area_top[k];
      d.area_right[k] = s.area_bottom[k];
    } else {
      d.area_bottom[k] = s.area_left[k];
      d.area_top[k] = s.area_right[k];
    }
  }
  d.far_x = extent - s.far_y;
  d.far_y = s.far_x;
  // Codes 0 and 3 survive the turn. Codes 1 and 2 exchange on a left-falling stroke, by 3 - 1 = 2,
  // and stay on a right-falling one, whose point order was reversed.
  if (s.curve == 0 || s.curve == 3)
    d.curve = s.curve;
  else if (left && (s.curve == 1 || s.curve == 2))
    d.curve = uint8_t(3 - s.curve);
  else if (right && (s.curve == 1 || s.curve == 2))
    d.curve = s.curve;
  // The index is kept, so the stroke numbers stored in the word record stay valid for the turned
  // set.
  d.index = s.index;
  d.bend = s.bend;
  d.count = s.count;
  d.aux = s.aux;
  d.length = s.length;
}

}  // namespace

// Resets the list counts and the longest-stroke fields. The zone and edge counts, density and
// spare are left alone, so a caller that needs them must fill them itself.
void InitialAOWord(AOWord *word) {
  MDBG(10, "", "", "[%s:%d] %s in \n", "AOstroke", __LINE__, "InitialAOWord");
  word->nLeftFallA = word->nRightFallA = word->nLeftFallB = word->nRightFallB = 0;
  word->longestHorizontal = word->longestVertical = 0;
  word->longestLeftFall = word->longestRightFall = 0;
  word->longestStroke = 0;
  MDBG(10, "", "", "[%s:%d] %s out\n", "AOstroke", __LINE__, "InitialAOWord");
}

// Turns the strokes first and then the word record that describes them. The reset has to come
// first because the appends at the end continue from the list counts.
void RotateStrokeSet90(const AOStroke *src, AOStroke *dst, const AOWord *srcWord, AOWord *dstWord, int32_t count,
                       int32_t /*reserved*/, int32_t extent) {
  InitialAOWord(dstWord);
  if (count > AO_STROKE_SET) count = AO_STROKE_SET;
  for (int32_t i = 0; i < count; ++i) TurnStroke(src[i], dst[i], extent);

  dstWord->longestHorizontal = srcWord->longestVertical;
  dstWord->longestVertical = srcWord->longestHorizontal;
  dstWord->longestLeftFall = srcWord->longestRightFall;
  dstWord->longestRightFall = srcWord->longestLeftFall;
  dstWord->longestStroke = srcWord->longestStroke;
  dstWord->spare = srcWord->spare;
  dstWord->density = srcWord->density;

  // The right column of zones becomes the top row: the target's top left cell takes the source's
  // top right one. The class counts inside each cell have to turn as well.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) SwapClasses(srcWord->zoneCount[c][2 - r], dstWord->zoneCount[r][c]);
  enum { kTop, kBottom, kLeft, kRight };
  SwapClasses(srcWord->edgeCount[kRight], dstWord->edgeCount[kTop]);
  SwapClasses(srcWord->edgeCount[kLeft], dstWord->edgeCount[kBottom]);
  SwapClasses(srcWord->edgeCount[kTop], dstWord->edgeCount[kLeft]);
  SwapClasses(srcWord->edgeCount[kBottom], dstWord->edgeCount[kRight]);

  // A right-falling stroke keeps its curve code 1 or 2 when turned, so its A and B lists keep
  // their letter. A left-falling stroke with code 1 turns to code 2, so list A goes over to B.
  CopyList(srcWord->rightFallA, srcWord->nRightFallA, dstWord->leftFallA, &dstWord->nLeftFallA);
  CopyList(srcWord->rightFallB, srcWord->nRightFallB, dstWord->leftFallB, &dstWord->nLeftFallB);
  CopyList(srcWord->leftFallA, srcWord->nLeftFallA, dstWord->rightFallB, &dstWord->nRightFallB);
  const int32_t nB = srcWord->nLeftFallB < 0 ? 0
                     : (srcWord->nLeftFallB > AO_STROKE_POINTS ? AO_STROKE_POINTS : srcWord->nLeftFallB);
  // The left-falling B list is split: strokes with code 2 turn to code 1 and belong in A, the rest
  // stay in B behind the entries just copied. An index outside the set goes to B without a lookup
  // in src.
  for (int32_t i = 0; i < nB; ++i) {
    const int32_t idx = srcWord->leftFallB[i];
    const bool curve2 = idx >= 0 && idx < AO_STROKE_SET && src[idx].curve == 2;
    if (curve2)
      AOWordListAppend(dstWord->rightFallA, &dstWord->nRightFallA, idx);
    else
      AOWordListAppend(dstWord->rightFallB, &dstWord->nRightFallB, idx);
  }
}
