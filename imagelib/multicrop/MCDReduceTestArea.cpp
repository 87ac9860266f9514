// Test area: the 100-dpi working image without the bed's margins.
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDUnits.h"

// Turns bed margins in millimetres into whole pixel cuts and copies what lies inside them, row by
// row, into a packed image. The cuts are worked out first and refused with -1 when they would
// leave no row or column, so the copy can subtract them from the page size without wrapping below
// zero. The area record keeps the cuts beside the new size.
int MCDTestAreaCuts(uint64_t width, uint64_t height, double top, double bottom, double left, double right, int resX,
                    int resY, uint64_t cut[4]) {
  const double t = top / kMCDMmPerInch * resY, b = bottom / kMCDMmPerInch * resY;
  const double l = left / kMCDMmPerInch * resX, r = right / kMCDMmPerInch * resX;
  // Negated so that a NaN margin is refused along with a negative one.
  if (!(t >= 0 && b >= 0 && l >= 0 && r >= 0) || width == 0 || height == 0) return -1;
  if (uint64_t(t) + uint64_t(b) > height - 1 || uint64_t(l) + uint64_t(r) > width - 1) return -1;
  auto round = [](double v) {
    const uint64_t i = uint64_t(v);
    return v - double(i) >= 0.5 ? i + 1 : i;
  };
  // Stored as left, top, right, bottom, unlike the parameters. With height 10 and t = b = 4.6 the
  // whole parts 4 + 4 pass the test above, yet both round to 5 and leave no row.
  cut[0] = round(l), cut[1] = round(t), cut[2] = round(r), cut[3] = round(b);
  // Rounding up can take the last row or column; such an area is refused.
  if (cut[1] + cut[3] >= height || cut[0] + cut[2] >= width) return -1;
  return 0;
}

int MCDReduceTestArea(const MCDGrayPage &src, const MCDMarginsMm &margins, int resX, int resY, uint8_t **out,
                      MCDTestArea *area) {
  uint64_t start = 0;
  MGetTickCount(&start);
  MDBG(2, "", "", "\n =>In %s <MCDReduce> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t cut[4];
  if (MCDTestAreaCuts(src.width, src.height, margins.top, margins.bottom, margins.left, margins.right, resX, resY,
                      cut) != 0)
    return -1;
  const uint64_t L = cut[0], T = cut[1], R = cut[2], B = cut[3];
  const uint64_t nw = src.width - L - R, nh = src.height - T - B;
  *area = MCDTestArea{.width = nw,
                      .height = nh,
                      .cutLeft = double(L),
                      .cutTop = double(T),
                      .cutRight = double(R),
                      .cutBottom = double(B)};
  // A buffer passed in is kept and must hold at least nw * nh bytes.
  if (!*out) {
    *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, (nh + 2) * (nw + 2), PM_ALLOC_ZERO));
    if (!*out) return 2;
  }
  // Rows lie nw bytes apart, so the spare bytes of an allocation here follow the last row and form
  // no border.
  for (uint64_t y = 0; y < nh; ++y) memcpy(*out + y * nw, src.pixels + (y + T) * src.width + L, nw);
  MDBG(2, "", "", "\n <=Out %s <MCDReduce> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t end = 0;
  MGetTickCount(&end);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
  return 0;
}
