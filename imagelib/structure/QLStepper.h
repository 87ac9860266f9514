// Per-row or per-column shifts of a direction, shared by the projections and
// the shear: whole pixels from an accumulator of unit 100000 and its rounding bit.
#pragma once
#include <cstdint>

struct QLShiftPlan {
  int32_t base;   // shift of the first row or column
  int32_t extra;  // profile or output growth over the span
  int32_t step;   // 1/100000 pixel per row or column
  int32_t rising;                       // flag: shifts grow from base; else they fall
};

// Angle in thousandths of a degree brought into 0..179999.
int32_t QLReduceAngle(int32_t angle);
// Near-horizontal a (a < 45000 or a >= 135000): shifts of `columns` columns.
QLShiftPlan QLPlanAlongRows(int32_t a, int32_t columns);
// Near-vertical a (45000..134999): shifts of `rows` rows.
QLShiftPlan QLPlanAlongColumns(int32_t a, int32_t rows);
void QLFillShifts(const QLShiftPlan &plan, int32_t n, int32_t *out);
