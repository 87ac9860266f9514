/*
 * Runs four image operations on one noise image, each once with a single OpenMP thread and once
 * with three or four, and expects byte-identical output. Each operation's lambda calls the
 * library, checks the result code and hands the allocated buffer to owned, which copies and frees
 * it; withThreads sets the thread count around that call.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/IMGGeometry.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

// Runs fn with the given OpenMP thread count and returns its output bytes.
template <class Fn>
std::vector<uint8_t> withThreads(int threads, Fn fn) {
  // The count is put back so that later tests in the process keep theirs.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  std::vector<uint8_t> out = fn();
  omp_set_num_threads(saved);
  return out;
}

}  // namespace

TEST(Threads, ResultsDoNotDependOnTheThreadCount) {
  const int w = 700, h = 500;
  std::mt19937 rng(4);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (auto &b : rgb) b = uint8_t(rng());
  auto owned = [](uint8_t *p, size_t n) {
    std::vector<uint8_t> v(p, p + n);
    FreeMemory(p);
    return v;
  };
  auto resize = [&] {
    uint8_t *o = nullptr;
    EXPECT_EQ(imgResizeBilinear(rgb.data(), w, h, NI_MODE_RGB, 901, 333, NI_MODE_RGB, &o), ERR_SUCCESS);
    return owned(o, size_t(901) * 333 * 3);
  };
  auto rotate = [&] {
    uint8_t *o = nullptr;
    EXPECT_EQ(imgRotate90CCW(rgb.data(), w, h, NI_MODE_RGB, NI_MODE_ARGB, &o), ERR_SUCCESS);
    return owned(o, size_t(w) * h * 4);
  };
  auto blur = [&] {
    void *o = nullptr;
    EXPECT_EQ(imgBlur3x3Typed(rgb.data(), w * 3, h, 3, IMG_ELEM_S8 | IMG_ELEM_UNSIGNED, &o), ERR_SUCCESS);
    return owned(static_cast<uint8_t *>(o), rgb.size());
  };
  auto warp = [&] {
    uint8_t *o = nullptr;
    int ow, oh;
    const imgQuad page = {{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}};
    const imgQuad tilted = {{{20, 10}, {650, 40}, {5, 480}, {690, 470}}};
    EXPECT_EQ(imgWarpPerspective({rgb.data(), w, h, NI_MODE_RGB}, {page, tilted}, &o, &ow, &oh), ERR_SUCCESS);
    // The warp reports its own output size, so ow and oh give the length; a size that changed with
    // the thread count would fail the comparison too.
    return owned(o, size_t(ow) * oh * 3);
  };
  EXPECT_EQ(withThreads(1, resize), withThreads(4, resize));
  EXPECT_EQ(withThreads(1, rotate), withThreads(3, rotate));
  EXPECT_EQ(withThreads(1, blur), withThreads(4, blur));
  EXPECT_EQ(withThreads(1, warp), withThreads(4, warp));
}
