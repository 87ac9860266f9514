// Least-squares line through the samples of one document side, after dropping
// the samples whose local direction disagrees with the dominant one.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDLog.h"

namespace {

constexpr int kMaxPoints = 30;

// Distance used for the error and the end-point snap.
double lineDistance(double m, double b, double x, double y) {
  if (m == 1000) return std::fabs(x - b);
  if (m == 0) return std::fabs(y - b);
  if (std::fabs(m) >= 1) return std::fabs((y - b) / m - x);
  return std::fabs(m * x + b - y);
}

}  // namespace

double MCDLeastSquare(const int *vec_x, const int *vec_y, int n, double *b, double *error, int *pt_start_x,
                      int *pt_start_y, int *pt_end_x, int *pt_end_y) {
  uint64_t start = 0;
  MCD_ENTER(4, "MCDLS", "   ");
  MGetTickCount(&start);
  assert(n >= 0 && n <= 28);  // the side sampling never yields more
  n = std::min(std::max(n, 0), kMaxPoints);

  // 1. Directions.
  double temp_m[kMaxPoints] = {}, temp_m_2[kMaxPoints] = {};
  for (int i = 0; i < n; ++i) {
    double t = 0;
    if (i < n - 1) {
      const int dx = vec_x[i + 1] - vec_x[i];
      t = dx == 0 ? 10000.0 : std::atan(double(vec_y[i + 1] - vec_y[i]) / dx);
    }
    temp_m[i] = temp_m_2[i] = t;
    MDBG(4, "", "", "\n   [%s:%d]\n   1\n   temp_m[%d]: %f \n", PM_SOURCE_FILE, __LINE__, i, t);
  }
  std::sort(temp_m, temp_m + n);
  for (int i = 0; i < n; ++i)
    MDBG(4, "", "", "\n   [%s:%d]\n   2\n   temp_m[%d]: %f \n", PM_SOURCE_FILE, __LINE__, i, temp_m[i]);

  // 2. Dominant direction: the longest run of equal values, the smaller on a tie.
  double max_m = 0;
  int max_c = 1;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && temp_m[j] == temp_m[i]) ++j;
    if (j - i > max_c) max_c = j - i, max_m = temp_m[i];
    i = j;
  }
  MDBG(4, "", "", "\n   [%s:%d]\n   3\n   max_m: %f \n   max_c: %d \n", PM_SOURCE_FILE, __LINE__, max_m, max_c);

  // 3. Point selection, in sampling order.
  int new_vec_x[kMaxPoints] = {}, new_vec_y[kMaxPoints] = {};
  int d = 0;
  for (int i = 0; i < n; ++i) {
    bool keep;
    if (max_c <= 4)
      keep = true;
    else if (max_c <= 11)
      keep = temp_m_2[i] > max_m - 0.01 && temp_m_2[i] < max_m + 0.01;
    else
      keep = temp_m_2[i] == max_m;
    if (keep) new_vec_x[d] = vec_x[i], new_vec_y[d] = vec_y[i], ++d;
  }
  MDBG(4, "", "", "\n   [%s:%d]\n   4\n   d: %d \n", PM_SOURCE_FILE, __LINE__, d);

  // 4. Line, from integer sums (the same whatever the order of the additions).
  double m = 0, bb = 0;
  if (max_m == 0 || d == 0) {
    m = 0;
    bb = new_vec_y[1];
  } else {
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < d; ++i) {
      MDBG(4, "", "", "\n   [%s:%d]\n   5\n   new_vec_x[%d]: %d \n   new_vec_y[%d]: %d \n", PM_SOURCE_FILE,
           __LINE__, i, new_vec_x[i], i, new_vec_y[i]);
      sx += new_vec_x[i];
      sy += new_vec_y[i];
      sxx += int64_t(new_vec_x[i]) * new_vec_x[i];
      sxy += int64_t(new_vec_x[i]) * new_vec_y[i];
    }
    const int64_t det = d * sxx - sx * sx;
    MDBG(4, "", "", "\n   [%s:%d]\n   6\n   det: %lld \n", PM_SOURCE_FILE, __LINE__, (long long)det);
    if (det == 0) {
      if (sx == int64_t(d) * new_vec_x[3])
        m = 1000, bb = new_vec_x[3];
      else
        m = 0, bb = new_vec_y[1];
    } else {
      m = double(d * sxy - sx * sy) / double(det);
      bb = double(sy / d) - double(sx / d) * m;  // truncated means
      if (std::fabs(m) >= 160)
        m = 1000, bb = new_vec_x[3];
      else if (std::fabs(m) < 0.001)
        m = 0, bb = new_vec_y[1];
    }
  }
  MDBG(4, "", "", "\n   [%s:%d]\n   7\n   m: %f \n   *b: %f \n", PM_SOURCE_FILE, __LINE__, m, bb);

  // 5. Error.
  double err = 0;
  for (int i = 0; i < d; ++i) err += lineDistance(m, bb, new_vec_x[i], new_vec_y[i]);
  if (d <= 9) err += 15;
  MDBG(4, "", "", "\n   [%s:%d]\n   8\n   error: %f \n", PM_SOURCE_FILE, __LINE__, err);

  // 6. End points off the line move onto the first and last samples.
  if (n > 0 && (*pt_start_x || *pt_start_y || *pt_end_x || *pt_end_y) && std::fabs(m) > 0.0016 && m != 1000) {
    const double ds = lineDistance(m, bb, *pt_start_x, *pt_start_y);
    if (ds > 1.7 && ds < 10 && lineDistance(m, bb, vec_x[0], vec_y[0]) <= 1.7)
      *pt_start_x = vec_x[0], *pt_start_y = vec_y[0];
    const double de = lineDistance(m, bb, *pt_end_x, *pt_end_y);
    if (de > 1.7 && de < 10 && lineDistance(m, bb, vec_x[n - 1], vec_y[n - 1]) <= 1.7)
      *pt_end_x = vec_x[n - 1], *pt_end_y = vec_y[n - 1];
  }

  *b = bb;
  *error = err;
  MCD_LEAVE(4, "MCDLS", "   ");
  MCD_TIME(start);
  return m;
}
