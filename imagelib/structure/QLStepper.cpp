// Fixed-point shift stepper.
#include "structure/QLStepper.h"

#include <cmath>

#include "toolkit/COMNumeric.h"

namespace {

QLShiftPlan fromExtent(double u, double step, bool rising) {
  QLShiftPlan p{};
  // A falling plan starts at the full rounded extent so that its shifts end near 0; a rising one
  // keeps base 0 and only grows, so -17.6 gives extra 18.
  if (u >= 0) {
    p.base = int32_t(u + 0.5);
    p.extra = p.base;
  } else {
    p.extra = int32_t(0.5 - u);
  }
  p.step = int32_t(step);
  p.rising = rising;
  return p;
}

}  // namespace

int32_t QLReduceAngle(int32_t angle) {
  int32_t a = angle % 180000;
  if (a < 0) a += 180000;
  return a;
}

QLShiftPlan QLPlanAlongRows(int32_t a, int32_t columns) {
  if (a == 0) return QLShiftPlan{};
  const double t = TanDegree(a / 1000.0);
  if (a >= 135000) return fromExtent(columns * t, -t * 100000, true);
  return fromExtent(columns * t, t * 100000, false);
}

QLShiftPlan QLPlanAlongColumns(int32_t a, int32_t rows) {
  // The tangent has no finite value at 90000.
  if (a == 90000) return QLShiftPlan{};
  const double t = TanDegree(a / 1000.0);
  if (a > 90000) return fromExtent(rows / t, 100000 / -t, true);
  return fromExtent(rows / t, 100000 / t, false);
}

void QLFillShifts(const QLShiftPlan &plan, int32_t n, int32_t *out) {
  // Starting one step below zero makes the first entry exactly base. With base 0 and step 30000,
  // rising shifts run 0, 0, 1, 1, 1, 2. A step must not pass 100000, since one entry carries at
  // most one pixel.
  int32_t acc = -plan.step, k = 0;
  for (int32_t i = 0; i < n; ++i) {
    acc += plan.step;
    if (acc > 99999) {
      acc -= 100000;
      ++k;
    }
    const int32_t r = acc > 49999 ? 1 : 0;
    out[i] = plan.rising ? plan.base + k + r : plan.base - k - r;
  }
}
