// The photo gray flow on whole pages: generated photographs through the
// exported GrayQuality ("Photo Mode") of the built library, the firm variant's
// highlight shift, low memory in the word check, degenerate sizes, and the
// same result for any number of threads.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "support/RunTool.h"
#include "color/PGPhotoGray.h"
#include "color/testing/ColorSupport.h"
#include "core/PMProductSettings.h"
#include "core/PMMemory.h"

namespace {

TEST(PhotoGrayFlow, GeneratedPhotographsThroughTheExport) {
  colortest::Library &lib = colortest::SharedLibrary();
  ASSERT_TRUE(lib.grayQuality) << dlerror();
  struct Case {
    const char *name;
    std::map<std::string, std::string> args;
  } cases[] = {
      {"photo", {{"kind", "photo"}, {"seed", "1"}}},
      {"photo_bright", {{"kind", "photo"}, {"lo", "120"}, {"hi", "250"}, {"seed", "2"}}},
      {"dark", {{"kind", "dark"}, {"seed", "3"}}},
      {"mixed", {{"kind", "mixed"}, {"seed", "4"}}},
      {"colour", {{"kind", "photo"}, {"channels", "3"}, {"seed", "5"}}},
      {"a4", {{"kind", "photo"}, {"width", "2480"}, {"height", "3508"}, {"blobs", "3"}, {"seed", "6"}}},
  };
  colortest::ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const qvpnm::Image page = colortest::Page("photo", c.args);
    const std::vector<uint8_t> before = page.data;
    std::vector<uint8_t> out;
    long status = -1;
    ASSERT_EQ(lib.Gray(page, 1, &out, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(page.data, before);  // the caller's page is not written
    qvpnm::Image gray = page;
    if (page.channels == 3) {  // the frame's colour-to-gray step first
      gray = qvpnm::Make(page.width, page.height, 1);
      for (size_t j = 0; j < gray.data.size(); ++j) {
        const unsigned r = page.data[3 * j], g = page.data[3 * j + 1], b = page.data[3 * j + 2];
        gray.data[j] = uint8_t((3 * r + 6 * g + b) / 10);
      }
    }
    const std::string in = dir.File(std::string(c.name) + "_in.pgm"), res = dir.File(std::string(c.name) + "_out.pgm");
    ASSERT_TRUE(qvpnm::Write(in, gray));
    ASSERT_TRUE(qvpnm::Write(res, colortest::GrayImage(page.width, page.height, out)));
    const qvtest::ToolResult r =
        qvtest::runTool({"/usr/bin/python3", QV_SOURCE_DIR "/imagelib/color/tone_monotone.py", in, res}, 120);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
  }
}

// Flat page at level peak below a smooth ramp from 20 at the top: the main
// peak alone in the highlight zone, no words.
std::vector<uint8_t> PeakPage(uint64_t w, uint64_t h, int peak) {
  std::vector<uint8_t> p(w * h);
  const uint64_t ramp = h / 2;
  for (uint64_t y = 0; y < h; ++y)
    std::fill_n(p.begin() + long(y * w), w, uint8_t(y < ramp ? 20 + (peak - 20) * y / ramp : uint64_t(peak)));
  return p;
}

struct FirmVariant {
  explicit FirmVariant(int on) { PMSetFirmVariant(on); }
  ~FirmVariant() { PMSetFirmVariant(0); }
};

TEST(PhotoGrayFlow, FirmVariantHighlightShift) {
  // The peak level becomes white at th + 25 (th at most 200), or with the
  // firm variant at th + 30 (th at most 170, else no shift).
  struct Case {
    int variant, peak, expected;
  } cases[] = {{0, 180, 230}, {1, 160, 225}, {1, 180, 255}};
  const uint64_t w = 1200, h = 1600;
  for (const Case &c : cases) {
    FirmVariant fv(c.variant);
    const std::vector<uint8_t> src = PeakPage(w, h, c.peak);
    std::vector<uint8_t> dst(src.size());
    EXPECT_EQ(PhotoGray(dst.data(), src.data(), long(w), long(h)), 0);
    EXPECT_EQ(dst[w * h - 1], c.expected) << c.variant << " " << c.peak;
    EXPECT_EQ(src, PeakPage(w, h, c.peak));
  }
}

// Allocator hooks that refuse the second block of one size.
std::atomic<uint64_t> g_failSize{0};
std::atomic<int> g_flowSeen{0};
void *hookAlloc(uint32_t size) {
  if (size == g_failSize && ++g_flowSeen == 2) return nullptr;
  return malloc(size);
}
void hookFree(void *p) { free(p); }
void *hookRealloc(void *p, uint32_t size) { return realloc(p, size); }
uint32_t hookSize(void *p) { return uint32_t(malloc_usable_size(p)); }

TEST(PhotoGrayFlow, WordCheckOutOfMemoryLeavesThePage) {
  const uint64_t w = 1200, h = 1600;  // working copy of the page's size: the word check's copy is the second
  const std::vector<uint8_t> src = PeakPage(w, h, 180);
  std::vector<uint8_t> dst(src.size(), 7);
  g_failSize = w * h;
  g_flowSeen = 0;
  ASSERT_EQ(SetAllocFunctions(hookAlloc, hookFree, hookRealloc, hookSize), 1);
  const long r = PhotoGray(dst.data(), src.data(), long(w), long(h));
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 1);
  EXPECT_GE(g_flowSeen.load(), 2);
  EXPECT_EQ(src, PeakPage(w, h, 180));
  EXPECT_EQ(dst, src);
  // The working copy itself refused: the same.
  g_flowSeen = 1;
  std::fill(dst.begin(), dst.end(), 7);
  ASSERT_EQ(SetAllocFunctions(hookAlloc, hookFree, hookRealloc, hookSize), 1);
  EXPECT_EQ(PhotoGray(dst.data(), src.data(), long(w), long(h)), 1);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(dst, src);
}

TEST(PhotoGrayFlow, DegenerateAndSmallPages) {
  struct Case {
    long w, h;
  } cases[] = {{1, 1}, {3, 5000}, {5000, 3}, {999, 999}, {7, 3}};
  for (const Case &c : cases) {
    std::vector<uint8_t> src(size_t(c.w * c.h));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(30 + (i * 37) % 200);
    const std::vector<uint8_t> before = src;
    std::vector<uint8_t> dst(src.size(), 1);
    EXPECT_EQ(PhotoGray(dst.data(), src.data(), c.w, c.h), 0) << c.w << "x" << c.h;
    EXPECT_EQ(src, before);
    // In place gives the same page.
    std::vector<uint8_t> inPlace = before;
    EXPECT_EQ(PhotoGray(inPlace.data(), inPlace.data(), c.w, c.h), 0);
    EXPECT_EQ(inPlace, dst) << c.w << "x" << c.h;
  }
  // A shorter side below the reduction step: copied unchanged.
  std::vector<uint8_t> thin(3 * 5000), out(3 * 5000, 0);
  for (size_t i = 0; i < thin.size(); ++i) thin[i] = uint8_t(i);
  EXPECT_EQ(PhotoGray(out.data(), thin.data(), 3, 5000), 0);
  EXPECT_EQ(out, thin);
  // An empty page: nothing written.
  uint8_t one = 9, none = 4;
  EXPECT_EQ(PhotoGray(&none, &one, 0, 10), 0);
  EXPECT_EQ(PhotoGray(&none, &one, 10, 0), 0);
  EXPECT_EQ(none, 4);
}

#ifdef _OPENMP
TEST(PhotoGrayFlow, SameResultForAnyThreadCount) {
  const qvpnm::Image page =
      colortest::Page("photo", {{"width", "1240"}, {"height", "1754"}, {"blobs", "4"}, {"seed", "9"}});
  std::vector<uint8_t> one(page.data.size()), many(page.data.size());
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  ASSERT_EQ(PhotoGray(one.data(), page.data.data(), page.width, page.height), 0);
  omp_set_num_threads(4);
  ASSERT_EQ(PhotoGray(many.data(), page.data.data(), page.width, page.height), 0);
  omp_set_num_threads(saved);
  EXPECT_EQ(one, many);
}
#endif

}  // namespace
