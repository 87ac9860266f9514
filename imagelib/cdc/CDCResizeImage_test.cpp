#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "cdc/CDCEngine.h"
#include "cdc/CDCResample.h"
#include "testing/CdcForcedPath.h"
#include "testing/CdcSupport.h"

namespace {

// The strip a two-input reduction reads: firstLines of first, then secondLines.
CdcJoinedStrip Joined(const uint8_t *first, int firstLines, int secondLines) {
  CdcJoinedStrip j{};
  j.first = first, j.firstLines = firstLines, j.secondLines = secondLines;
  return j;
}

TEST(CDCResizeInfo, Sizes) {
  struct Case {
    int w, h, h2, kept;
    float fx, fy;
    int result, ow, oh, oh2, okept;
  } cases[] = {
      {2550, 3300, 3300, 10, 3, 3, 1, 850, 1100, 1100, 4},
      {1000, 1000, 500, 0, 1, 1, 1, 999, 999, 499, 0},
      // 1.5: steps of 6144/4096; the last sample's right neighbour stays inside.
      {300, 301, 301, 3, 1.5f, 1.5f, 1, 200, 200, 200, 3},
      {2, 2, 2, 0, 3, 3, -7, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int ow = -1, oh = -1, oh2 = -1, ok = -1;
    EXPECT_EQ(cdcGetResizeInfo(c.w, c.h, c.h2, c.kept, &ow, &oh, c.fx, c.fy, &oh2, &ok), c.result) << c.w;
    EXPECT_EQ(ow, c.ow) << c.w;
    EXPECT_EQ(oh, c.oh) << c.w;
    EXPECT_EQ(oh2, c.oh2) << c.w;
    EXPECT_EQ(ok, c.okept) << c.w;
  }
  int ow, oh;
  EXPECT_EQ(cdcGetResizeInfo(100, 100, 100, 0, &ow, &oh, 0.009f, 1, nullptr, nullptr), -2);
}

// Reduces a packed page to its working size; the working image of a flat
// page keeps the page's value in every pixel order.
TEST(CDCResize, FlatPageKeepsItsValueInEveryOrder) {
  auto gray = cdctest::Scan({{"width", "90"}, {"height", "60"}, {"plate", "gray"}});
  auto tinted = cdctest::Scan({{"width", "90"}, {"height", "60"}, {"plate", "tinted"}, {"channels", "3"}});
  const int lumTinted = (306 * 200 + 601 * 222 + 116 * 176) >> 10;
  struct Case {
    const qvpnm::Image *img;
    int bpp, seq, lum;
  } cases[] = {{&gray.image, 1, 0, 128},    {&tinted.image, 3, 0, lumTinted}, {&tinted.image, 3, 3, lumTinted},
               {&tinted.image, 4, 2, lumTinted}, {&tinted.image, 4, 4, lumTinted}, {&tinted.image, 4, 5, lumTinted}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + "/" + std::to_string(c.seq));
    auto p = cdctest::Pack(*c.img, c.bpp, c.seq, 3);
    int ow, oh;
    ASSERT_EQ(cdcGetResizeInfo(90, 60, 60, 0, &ow, &oh, 3, 3, nullptr, nullptr), 1);
    std::vector<uint8_t> lum(size_t(ow * oh), 0), rgb(size_t(ow * oh * 3), 0), chr(size_t(ow * oh), 0);
    const CdcStripLayout strip{
        .bits = 8, .bytesPerPixel = c.bpp, .channelSeq = c.seq, .width = 90, .height = 60, .stride = p.stride};
    const CdcReduction toPlane{.columnMap = nullptr,
                               .fX = 3,
                               .fY = 3,
                               .outWidth = ow,
                               .outHeight = oh,
                               .outStride = ow,
                               .sampleResolution = 100},
        toRGB{.columnMap = nullptr,
              .fX = 3,
              .fY = 3,
              .outWidth = ow,
              .outHeight = oh,
              .outStride = ow * 3,
              .sampleResolution = 100};
    ASSERT_EQ(cdcResize(p.data.data(), &strip, &toPlane, lum.data()), 1);
    ASSERT_EQ(cdcResizeRGB(p.data.data(), &strip, &toRGB, rgb.data()), 1);
    for (uint8_t v : lum) ASSERT_EQ(v, c.lum);
    const uint8_t want[3] = {uint8_t(c.bpp == 1 ? 128 : 200), uint8_t(c.bpp == 1 ? 128 : 222),
                             uint8_t(c.bpp == 1 ? 128 : 176)};
    for (size_t i = 0; i < rgb.size(); i++) ASSERT_EQ(rgb[i], want[i % 3]) << i;
    if (c.bpp > 1) {
      ASSERT_EQ(cdcResizeChrominance(p.data.data(), &strip, &toPlane, 0, 0, chr.data()), 1);
      const int cb = (-172 * 200 - 338 * 222 + 510 * 176) >> 10, cr = (512 * 200 - 429 * 222 - 82 * 176) >> 10;
      int k = cb * cb + cr * cr, root = 0;
      while ((root + 1) * (root + 1) <= k) root++;
      for (uint8_t v : chr) ASSERT_EQ(v, root);
    }
  }
}

TEST(CDCResize, ChrominanceOfGrayLeavesTheOutputAlone) {
  std::vector<uint8_t> src(30 * 30, 9), dst(10 * 10, 77);
  const CdcStripLayout gray{.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 30, .height = 30, .stride = 30};
  const CdcReduction by3{
      .columnMap = nullptr, .fX = 3, .fY = 3, .outWidth = 9, .outHeight = 9, .outStride = 10, .sampleResolution = 100};
  EXPECT_EQ(cdcResizeChrominance(src.data(), &gray, &by3, 0, 0, dst.data()), 1);
  for (uint8_t v : dst) EXPECT_EQ(v, 77);
  const CdcStripLayout colour{.bits = 8, .bytesPerPixel = 3, .channelSeq = 0, .width = 10, .height = 30, .stride = 30};
  EXPECT_EQ(cdcResizeChrominance(src.data(), &colour, &by3, 0, 0, nullptr), -2);
  CdcStripLayout sixteen = gray;
  sixteen.bits = 16;
  EXPECT_EQ(cdcResize(src.data(), &sixteen, &by3, dst.data()), -4);
  const CdcReduction noLines{
      .columnMap = nullptr, .fX = 3, .fY = 3, .outWidth = 9, .outHeight = 0, .outStride = 10, .sampleResolution = 100};
  EXPECT_EQ(cdcResize(src.data(), &gray, &noLines, dst.data()), -2);
  const CdcStripLayout twoBytes{
      .bits = 8, .bytesPerPixel = 2, .channelSeq = 0, .width = 30, .height = 30, .stride = 30};
  EXPECT_EQ(cdcResize(src.data(), &twoBytes, &by3, dst.data()), -2);
}

// Saturated colours against the largest white-balance offsets: the sum of
// squares runs past the square-root table, which reads its last entry.
TEST(CDCResize, SaturatedColoursStayInsideTheRootTable) {
  const uint8_t colours[][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 0, 255}};
  for (const auto &c : colours) {
    std::vector<uint8_t> src;
    for (int i = 0; i < 12 * 12; i++) src.insert(src.end(), c, c + 3);
    for (int off : {128, -127}) {
      std::vector<uint8_t> chr(16, 0), lum(16, 0), chr2(16, 0);
      const CdcStripLayout strip{
          .bits = 8, .bytesPerPixel = 3, .channelSeq = 0, .width = 12, .height = 12, .stride = 36};
      const CdcReduction to4{.columnMap = nullptr,
                             .fX = 3,
                             .fY = 3,
                             .outWidth = 4,
                             .outHeight = 4,
                             .outStride = 4,
                             .sampleResolution = 100},
          to3{.columnMap = nullptr,
              .fX = 3,
              .fY = 3,
              .outWidth = 3,
              .outHeight = 3,
              .outStride = 4,
              .sampleResolution = 100};
      ASSERT_EQ(cdcResizeChrominance(src.data(), &strip, &to4, off, off, chr.data()), 1);
      std::vector<uint8_t *> rows;
      for (int y = 0; y < 12; y++) rows.push_back(src.data() + y * 36);
      CdcJoinedStrip join = Joined(nullptr, 0, 12);
      join.doChrominance = 1, join.cbOffset = off, join.crOffset = off;
      CdcReducedPlanes planes{};
      planes.lum = lum.data(), planes.chr = chr2.data();
      ASSERT_EQ(cdcResizeFromTwoInputs_2D(&join, rows.data(), &strip, &to3, &planes), 1);
      for (uint8_t v : chr) EXPECT_LE(v, 182);
      EXPECT_LE(chr2[0], 182);
    }
  }
}

// Joining kept lines to a strip gives the working images of the same lines
// reduced as one image.
TEST(CDCResize, JoinedKeptLinesEqualOneImage) {
  auto page = cdctest::Scan({{"width", "300"}, {"height", "240"}, {"plate", "tinted"}, {"noise", "30"},
                             {"channels", "3"}, {"doc_x", "40"}, {"doc_y", "30"}, {"doc_w", "200"}, {"doc_h", "150"}});
  for (int bpp : {1, 3, 4}) {
    SCOPED_TRACE(bpp);
    const int seq = bpp == 4 ? 4 : 3;
    auto p = cdctest::Pack(page.image, bpp, bpp == 1 ? 0 : seq);
    const int kept = 30, strip = 210;
    int ow, oh;
    ASSERT_EQ(cdcGetResizeInfo(300, 240, 240, 0, &ow, &oh, 3, 3, nullptr, nullptr), 1);
    std::vector<uint8_t> whole(size_t(ow * oh)), joined(size_t(ow * oh)), comp(size_t(ow * oh)),
        chrWhole(size_t(ow * oh)), chrJoined(size_t(ow * oh));
    std::vector<int> zero(300, 0);
    const CdcStripLayout layout{.bits = 8,
                                .bytesPerPixel = bpp,
                                .channelSeq = bpp == 1 ? 0 : seq,
                                .width = 300,
                                .height = 240,
                                .stride = p.stride};
    const CdcReduction by3{.columnMap = nullptr,
                           .fX = 3,
                           .fY = 3,
                           .outWidth = ow,
                           .outHeight = oh,
                           .outStride = ow,
                           .sampleResolution = 100};
    ASSERT_EQ(cdcResize(p.data.data(), &layout, &by3, whole.data()), 1);
    CdcJoinedStrip all = Joined(nullptr, 0, 240);
    all.doChrominance = 1, all.cbOffset = 3, all.crOffset = -2;
    std::vector<uint8_t> scratch(size_t(ow * oh));
    CdcReducedPlanes planes{};
    planes.lum = scratch.data(), planes.chr = chrWhole.data();
    ASSERT_EQ(cdcResizeFromTwoInputs(&all, p.data.data(), &layout, &by3, &planes), 1);
    std::vector<uint8_t> lumTwo(size_t(ow * oh));
    planes.lum = lumTwo.data();
    ASSERT_EQ(cdcResizeFromTwoInputs(&all, p.data.data(), &layout, &by3, &planes), 1);
    CdcJoinedStrip keptAndStrip = all;
    keptAndStrip.first = p.data.data(), keptAndStrip.firstLines = kept, keptAndStrip.secondLines = strip;
    keptAndStrip.pixelComp = zero.data();
    CdcReducedPlanes joinedPlanes{};
    joinedPlanes.lum = joined.data(), joinedPlanes.comp = comp.data(), joinedPlanes.chr = chrJoined.data();
    ASSERT_EQ(cdcResizeFromTwoInputs_2D(&keptAndStrip, p.rows.data() + kept, &layout, &by3, &joinedPlanes), 1);
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(lumTwo, whole);
    EXPECT_EQ(comp, whole);  // no compensation
    if (bpp > 1) {
      EXPECT_EQ(chrJoined, chrWhole);
    }
  }
}

TEST(CDCResize, CompensationVerticalPairAndMissingFirstInput) {
  // Gray strip, rows of value 10·row; the second input only.
  std::vector<uint8_t> src(8 * 10);
  for (int y = 0; y < 10; y++) memset(src.data() + y * 8, 10 * y + 10, 8);
  std::vector<uint8_t *> rows;
  for (int y = 0; y < 10; y++) rows.push_back(src.data() + y * 8);
  std::vector<int> comp(8, -100);
  comp[2] = 200;
  std::vector<uint8_t> lum(8 * 15, 0), cmp(8 * 15, 0);
  // No first input but five first lines: the joined image starts with five copies of the strip's first row.
  const CdcStripLayout strip{.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 8, .height = 10, .stride = 8};
  const CdcReduction same{
      .columnMap = nullptr, .fX = 1, .fY = 1, .outWidth = 8, .outHeight = 14, .outStride = 8, .sampleResolution = 100};
  CdcJoinedStrip join = Joined(nullptr, 5, 10);
  join.pixelComp = comp.data(), join.verticalPair = 1;
  CdcReducedPlanes planes{};
  planes.lum = lum.data(), planes.comp = cmp.data();
  ASSERT_EQ(cdcResizeFromTwoInputs_2D(&join, rows.data(), &strip, &same, &planes), 1);
  for (int y = 0; y < 5; y++) EXPECT_EQ(lum[size_t(y * 8)], 10) << y;
  EXPECT_EQ(lum[5 * 8], 15);  // joined rows 5 and 6: the strip's 10 and 20
  EXPECT_EQ(cmp[0], 0);       // (10 + 10 - 200) >> 1 clamps at 0
  EXPECT_EQ(cmp[2], 210);     // (10 + 10 + 400) >> 1
  // Column arrays are reduced with the vertical pair.
  std::vector<int> a(8), b(8), ar(8, -1), br(8, -1);
  for (int i = 0; i < 8; i++) {
    a[size_t(i)] = i;
    b[size_t(i)] = 100 + i;
  }
  std::vector<uint8_t> lum2(4 * 5);
  const CdcReduction by2{
      .columnMap = nullptr, .fX = 2, .fY = 2, .outWidth = 4, .outHeight = 4, .outStride = 4, .sampleResolution = 100};
  CdcJoinedStrip pair = Joined(nullptr, 0, 10);
  pair.verticalPair = 1, pair.colA = a.data(), pair.colB = b.data();
  CdcReducedPlanes pairPlanes{};
  pairPlanes.lum = lum2.data(), pairPlanes.colAReduced = ar.data(), pairPlanes.colBReduced = br.data();
  ASSERT_EQ(cdcResizeFromTwoInputs(&pair, src.data(), &strip, &by2, &pairPlanes), 1);
  EXPECT_EQ(ar[3], 6);
  EXPECT_EQ(br[1], 102);
}

// Rows each ending just before an inaccessible page: a read past a row's last
// pixel faults at once, in any build (the vector rows' 4-byte read of a 3-byte
// pixel would otherwise pass unseen, its fourth byte weighing nothing).
class GuardedRows {
 public:
  GuardedRows(int rows, size_t bytes) : page_(size_t(sysconf(_SC_PAGESIZE))) {
    span_ = (bytes + page_ - 1) / page_ * page_ + page_;
    for (int y = 0; y < rows; y++) {
      void *base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (base == MAP_FAILED) return;
      bases_.push_back(static_cast<uint8_t *>(base));
      if (mprotect(bases_.back() + span_ - page_, page_, PROT_NONE) != 0) return;
      rows_.push_back(bases_.back() + span_ - page_ - bytes);
    }
  }
  ~GuardedRows() {
    for (uint8_t *b : bases_) munmap(b, span_);
  }
  GuardedRows(const GuardedRows &) = delete;
  GuardedRows &operator=(const GuardedRows &) = delete;
  // Empty when a row could not be mapped.
  const std::vector<uint8_t *> &rows() const { return rows_; }

 private:
  size_t page_, span_;
  std::vector<uint8_t *> bases_, rows_;
};

// One colour pixel's component in 1/1024 steps, shifted down (floor).
int Component(const uint8_t *p, const int *off, int wr, int wg, int wb) {
  return (p[off[0]] * wr + p[off[1]] * wg + p[off[2]] * wb) >> 10;
}

// The two-input reduction by a whole factor, pixel by pixel: the mean
// luminance of the 2x2 samples, their compensation and the chrominance of
// the first column's two samples.
struct ReducedByHand {
  std::vector<uint8_t> lum, comp, chr;
};

ReducedByHand ReduceByHand(const std::vector<uint8_t> &src, int bpp, const int *off, int W, int H, int f,
                           const std::vector<uint16_t> &map, const std::vector<int> &pixelComp, int cbOffset,
                           int crOffset, int ow, int oh) {
  ReducedByHand out{std::vector<uint8_t>(size_t(ow * oh)), std::vector<uint8_t>(size_t(ow * oh)),
                    std::vector<uint8_t>(size_t(ow * oh))};
  auto col = [&](int x) { return std::min<int>(map[size_t(x)], W - 1); };
  for (int y = 0; y < oh; y++) {
    const int y0 = std::min(y * f, H - 1), y1 = y0 + 1 >= H ? H - 1 : y0 + 1;
    for (int x = 0; x < ow; x++) {
      const int x0 = std::min(x * f, W - 1);
      const int c0 = x0 + 1 >= W ? col(W - 1) : col(x0), c1 = x0 + 1 >= W ? col(W - 1) : col(x0 + 1);
      const uint8_t *p[4] = {&src[size_t((y0 * W + c0) * bpp)], &src[size_t((y0 * W + c1) * bpp)],
                             &src[size_t((y1 * W + c0) * bpp)], &src[size_t((y1 * W + c1) * bpp)]};
      int sum = 0;
      for (const uint8_t *q : p) sum += Component(q, off, 306, 601, 116);
      const size_t i = size_t(y * ow + x);
      out.lum[i] = uint8_t(sum >> 2);
      const int64_t c = int64_t(sum) + 2 * int64_t(pixelComp[size_t(c0)]) + 2 * int64_t(pixelComp[size_t(c1)]);
      out.comp[i] = uint8_t(c < 0 ? 0 : (c > 1023 ? 255 : c >> 2));
      const int64_t cb =
          (2 * int64_t(cbOffset) + Component(p[0], off, -172, -338, 510) + Component(p[2], off, -172, -338, 510)) >> 1;
      const int64_t cr =
          (2 * int64_t(crOffset) + Component(p[0], off, 512, -429, -82) + Component(p[2], off, 512, -429, -82)) >> 1;
      int root = 0;
      while (root < 182 && int64_t(root + 1) * (root + 1) <= cb * cb + cr * cr) root++;
      out.chr[i] = uint8_t(root);
    }
  }
  return out;
}

// Colour strips in every channel order the engine takes, reduced by whole
// factors, with the column map sending a middle column to the last one (whose
// pixel ends its row, before a guard page), widths that leave partial groups of
// columns, and compensations and colour offsets at their extremes; pixels of
// a few levels about gray, so that the chrominance distances are small and
// fall on and about every square root. Rows go four columns at a time (SSE2)
// or eight (AVX2) as the processor has them; each way is taken in turn.
TEST(CDCResize, ColourReductionMatchesThePixelFormula) {
  struct Case {
    int bpp, seq, factor, width;
    bool lastColumnInMiddle;
    int compLimit, cbOffset, crOffset;
    int levels = 256;  // pixel bytes from 128 - levels / 2, this many levels
  };
  const Case cases[] = {
      {3, 3, 3, 61, false, 0, 0, 0},
      {3, 3, 3, 62, true, 300, 5, -7},
      {3, 0, 1, 13, true, 2000000000, 90, 90},
      {3, 3, 2, 40, false, 700, -90, 40},
      {4, 4, 3, 50, true, 1000, 3, -2},
      {4, 2, 1, 9, false, 0, 0, 0},
      {4, 5, 2, 35, true, 2000000000, -120, 120},
      {3, 0, 3, 3, false, 50, 1, 1},
      // Compensations about the saturation of either end, and white-balance
      // offsets at and past the reach of 16-bit lanes; widths leaving 1 to 3
      // columns after the last group of four.
      {3, 0, 3, 47, false, 520, 0, 130},
      {3, 3, 3, 61, true, 1100, 32000, -32000},
      {3, 3, 3, 29, false, 3000, -32001, 32001},
      {3, 3, 3, 29, false, 3000, -32700, -32700},
      {4, 4, 3, 50, false, 600, 2000000000, -2000000000},
      {4, 2, 2, 31, true, 260, -100, -60},
      {3, 3, 3, 61, false, 0, 0, 0, 8},
      {3, 0, 3, 62, false, 0, 0, 0, 40},
      {4, 4, 3, 50, false, 0, 3, -2, 16},
      {3, 3, 3, 61, false, 0, 60, -45, 80},
  };
  for (const CDCResamplePath path : {CDCResamplePath::kSse2, CDCResamplePath::kAvx2}) {
    if (!cdcResamplePathAvailable(path)) continue;
    const cdctest::ForcedPath forced(path);
    std::mt19937 random(91);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (path == CDCResamplePath::kAvx2 ? "AVX2" : "SSE2") << " bpp " << c.bpp
                                      << " seq " << c.seq << " factor " << c.factor << " width " << c.width
                                      << " levels " << c.levels);
      const int W = c.width, H = 23;
      // The pixels, then each row copied before a guard page: a read past a row faults.
      std::vector<uint8_t> src(size_t(W * H * c.bpp));
      for (uint8_t &v : src) v = uint8_t(128 - c.levels / 2 + int(random() % unsigned(c.levels)));
      const size_t rowBytes = size_t(W * c.bpp);
      const GuardedRows guarded(H, rowBytes);
      ASSERT_EQ(guarded.rows().size(), size_t(H));
      std::vector<uint8_t *> rows = guarded.rows();
      for (int y = 0; y < H; y++) memcpy(rows[size_t(y)], src.data() + size_t(y) * rowBytes, rowBytes);
      std::vector<uint16_t> map(size_t(W) + 16);
      for (size_t i = 0; i < map.size(); i++) map[i] = uint16_t(std::min<size_t>(i, size_t(W - 1)));
      if (c.lastColumnInMiddle) map[size_t(W / 2)] = uint16_t(W - 1);
      std::vector<int> pixelComp(static_cast<size_t>(W));
      std::uniform_int_distribution<int> comp(-c.compLimit, c.compLimit);
      for (int &v : pixelComp) v = comp(random);
      int ow = 0, oh = 0;
      ASSERT_EQ(cdcGetResizeInfo(W, H, H, 0, &ow, &oh, float(c.factor), float(c.factor), nullptr, nullptr), 1);
      std::vector<uint8_t> lum(size_t(ow * oh)), cmp(size_t(ow * oh)), chr(size_t(ow * oh));
      const CdcStripLayout layout{
          .bits = 8, .bytesPerPixel = c.bpp, .channelSeq = c.seq, .width = W, .height = H, .stride = W * c.bpp};
      CdcReduction by{.columnMap = nullptr,
                      .fX = float(c.factor),
                      .fY = float(c.factor),
                      .outWidth = ow,
                      .outHeight = oh,
                      .outStride = ow,
                      .sampleResolution = 100};
      by.columnMap = map.data();
      CdcJoinedStrip join = Joined(nullptr, 0, H);
      join.pixelComp = pixelComp.data(), join.doChrominance = 1, join.cbOffset = c.cbOffset, join.crOffset = c.crOffset;
      CdcReducedPlanes planes{};
      planes.lum = lum.data(), planes.comp = cmp.data(), planes.chr = chr.data();
      ASSERT_EQ(cdcResizeFromTwoInputs_2D(&join, rows.data(), &layout, &by, &planes), 1);
      int off[4];
      ASSERT_EQ(cdcGetRGBChannelSequence(c.bpp, c.seq, off), 1);
      const ReducedByHand want =
          ReduceByHand(src, c.bpp, off, W, H, c.factor, map, pixelComp, c.cbOffset, c.crOffset, ow, oh);
      EXPECT_EQ(lum, want.lum);
      EXPECT_EQ(cmp, want.comp);
      EXPECT_EQ(chr, want.chr);
    }
  }
}

TEST(CDCResize, SubstituteInfrared) {
  std::vector<uint8_t> lum = {10, 200, 30, 40, 50, 60}, chr = {0, 90, 0, 0, 0, 0}, out(6, 7);
  // Two lines of two pixels and one line below them; chrominance 80 or more masks.
  CdcWorkingPlanes planes{};
  planes.width = 2, planes.height = 2, planes.extraLines = 1, planes.stride = 2, planes.sampleResolution = 100;
  EXPECT_EQ(cdcConvertImageIntoIRImage(1, lum.data(), chr.data(), out.data(), 8, &planes, 80), 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{245, 0, 225, 215, 205, 195}));
  planes.extraLines = 0;
  EXPECT_EQ(cdcConvertImageIntoIRImage(0, lum.data(), nullptr, out.data(), 16, &planes, 80), -4);
  EXPECT_EQ(cdcConvertImageIntoIRImage(1, lum.data(), nullptr, out.data(), 8, &planes, 80), -2);
  planes.width = 0;
  EXPECT_EQ(cdcConvertImageIntoIRImage(0, lum.data(), nullptr, out.data(), 8, &planes, 80), -2);
}

}  // namespace
