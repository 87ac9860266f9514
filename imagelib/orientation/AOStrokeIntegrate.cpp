// Integration of a stroke set into two-stroke figure records.
#include <algorithm>
#include <cstdlib>

#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

// A stroke near the left-falling stroke S or its vertical partner P spoils the figure.
bool Disturbed(const AOStroke &S, const AOStroke &P, const AOStroke *set, int32_t count) {
  const int32_t sLastR = S.list_x[AOStrokeLastPoint(S)], sLastC = S.list_y[AOStrokeLastPoint(S)];
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &Q = set[i];
    const int32_t qc = AOStrokeColCentre(Q), qr = AOStrokeRowCentre(Q), sc = AOStrokeColCentre(S);
    if (Q.ori == AO_ORI_RIGHT_FALL) {
      // Q lies at or below S's lowest row, and one stroke's column centre falls inside the other's
      // columns.
      if (Q.min_x >= S.max_x && ((S.min_y < qc && qc < S.max_y) || (Q.min_y < sc && sc < Q.max_y))) return true;
      if (Q.max_y <= P.min_y && P.min_x < qr && qr < P.max_x) return true;
      if (S.min_x <= qr && qr <= S.max_x && qc < P.max_y) return true;
    }
    if (Q.ori == AO_ORI_VERTICAL && Q.index != P.index && P.min_y <= qc && qc <= P.max_y) return true;
    // This applies to every stroke, the partner included: one that starts within a pixel of S's
    // end, diagonally too, spoils the figure.
    if (std::abs(Q.list_x[0] - sLastR) <= 1 && std::abs(Q.list_y[0] - sLastC) <= 1) return true;
  }
  return false;
}

// records[f] is the open slot, and f advances only when a figure is accepted, which then opens the
// next slot. One stroke yields one record at most, hence the room for count + 1.
void Scan(const AOStroke *set, int32_t count, AOStrokeCode *records, int32_t *found, int32_t width, int32_t height,
          bool weigh) {
  records[0].open = 255;
  int32_t f = 0;
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &S = set[i];
    if (S.count <= 5) continue;
    const AOStroke *partner = nullptr;
    if (S.ori == AO_ORI_RIGHT_FALL) {
      if (S.list_x[0] < (height >> 1) || FindClassType(&S, set, count, &partner) != 5) continue;
      // open stays 255 in this kind of record, and weight and box are not written, so readers must
      // go by *found and not stop at the first open record.
      AOStrokeCode &R = records[f];
      R.code = AO_CODE_RIGHT_FIGURE;
      R.x = R.y = 0;
      R.kind = 0;
      records[++f].open = 255;
      continue;
    }
    if (S.ori != AO_ORI_LEFT_FALL) continue;
    // Class 3 figures are dropped here; only a vertical partner leads to a record.
    if (FindClassType(&S, set, count, &partner) != 1 || TakePStrokeCheck(&S, width, height) != 1) continue;
    const AOStroke &P = *partner;
    if (Disturbed(S, P, set, count)) continue;
    AOStrokeCode &R = records[f];
    const int32_t pr = P.list_x[0], pc = P.list_y[0];
    int32_t x = (AOStrokeRowCentre(S) + pr) >> 1;
    // If S passes through the column where P starts, the reference row lies midway between that
    // crossing and P's start: rows 8 and 14 give 11. Otherwise the mean using S's row centre
    // stands.
    for (int32_t j = 0; j <= AOStrokeLastPoint(S); ++j)
      if (S.list_y[j] == pc) {
        x = (S.list_x[j] + pr) >> 1;
        break;
      }
    R.x = uint8_t(x);
    R.y = uint8_t(pc);
    // AssignCodeOri only adds bits, so old ones must go first.
    R.code = 0;
    R.kind = 1;
    if (weigh) {
      R.max_x = std::max(S.max_x, P.max_x);
      R.max_y = std::max(S.max_y, P.max_y);
      R.min_x = std::min(S.min_x, P.min_x);
      R.min_y = std::min(S.min_y, P.min_y);
      const int32_t m = R.min_y, w = R.max_x - R.min_x + 1;
      // Tall figures near the left edge weigh more. At height 40, leftmost column 2 gives 50 for
      // 35 rows, 40 for 32 rows and 30 for 30 rows.
      R.weight = m <= 3 && w >= height - 6 ? 50 : (m <= 6 && w >= height - 9 ? 40 : 30);
    }
    // With reference row 11, S on rows 2 to 20 adds 34 and P on rows 14 to 36 adds 64, together
    // 98, the AO_CODE_CROSS that CrossTemplate looks for.
    AssignCodeOri(R.x, R.y, S.max_x, S.max_y, S.min_x, S.min_y, &R, S.ori);
    R.open = 0;
    AssignCodeOri(R.x, R.y, P.max_x, P.max_y, P.min_x, P.min_y, &R, P.ori);
    records[++f].open = 255;
  }
  *found = f;
}

}  // namespace

void StrokeIntegrate(const void * /*spare*/, const uint8_t *image, const AOStroke *set, int32_t *count,
                     AOStrokeCode *records, int32_t *found, int32_t width, int32_t height) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "StrokeIntegrate");
  MDBG(1, "", "", "[%s:%d] width=%d, height=%d \n", kAOStrokeLogSource, __LINE__, width, height);
  uint8_t *mask = nullptr;
  const int ok = width > 0 && height > 0 ? AllocByteArray(uint64_t(width) * uint64_t(height), &mask) : 0;
  MDBG(1, "", "", "[%s:%d] low memory(value=0)-- value=%d \n", kAOStrokeLogSource, __LINE__, ok);
  // The scan does not use the mask, so figures are found even when its allocation failed; only the
  // sketch is skipped.
  Scan(set, *count, records, found, width, height, false);
  if (ok) {
    DrawStrokeSection(image, mask, width, height, width);
    FreeByteArray(&mask);
  }
  MDBG(1, "", "", "[%s:%d] %s out \n", kAOStrokeLogSource, __LINE__, "StrokeIntegrate");
}

void OnlyStrokeIntegrate(const AOStroke *set, int32_t *count, AOStrokeCode *records, int32_t *found, int32_t width,
                         int32_t height) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "OnlyStrokeIntegrate");
  Scan(set, *count, records, found, width, height, true);
  MDBG(1, "", "", "[%s:%d] %s out \n", kAOStrokeLogSource, __LINE__, "OnlyStrokeIntegrate");
}
