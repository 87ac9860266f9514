/*
 * Checks the projections, the bitmaps made from them and the copy into the working records. The
 * counts and shifts are compared with those of QLAngleProjectionRaw on a random image, while touch
 * counts, widening and range checks use small inputs with results worked out by hand. Tracked
 * buffers carry the key kFp, which the fixture releases after each test; heap-mode buffers are
 * freed by the test that made them. Refused calls are checked by their exact return code, which
 * also pins down which check answers first.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formlines/FLRProjection.h"
#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

namespace {

QL_OWNER_KEY(kFp);

QLBuffer record(int32_t mode = QL_MODE_TRACKED) {
  QLBuffer b{};
  QLBufferSetOwner(&b, kFp, mode);
  return b;
}

std::vector<int32_t> ints(const QLBuffer &b) {
  const int32_t *p = static_cast<const int32_t *>(b.data);
  return std::vector<int32_t>(p, p + b.count);
}

std::vector<uint8_t> bytes(const QLBuffer &b) {
  const uint8_t *p = static_cast<const uint8_t *>(b.data);
  return std::vector<uint8_t>(p, p + b.count);
}

class FLRProjection : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kFp); }
};

// The seed is fixed, so each run sees the same image. Its other pixels are 128, neither 32 nor 64,
// and that is why all touch counts must be zero. The angles include both sides of the switch at
// 45000, where the two directions are exchanged.
TEST_F(FLRProjection, CountsMatchTheToolkitProjection) {
  const int32_t W = 120, H = 70;
  std::mt19937 rng(5);
  std::vector<uint8_t> px(size_t(W) * H);
  for (auto &v : px) v = rng() % 4 == 0 ? 1 : 128;
  QLImage map{px.data(), W, H, 300, 300, 8, W, nullptr, 0};
  const QLRect r{5, 110, 3, 66};
  for (int32_t angle : {0, 90000, 1500, -2000, 44999, 45000, 91000, 135000, 178000}) {
    QLBuffer cc = record(), rs = record(), ct = record(), rc = record(), cs = record(), rt = record();
    ASSERT_EQ(FLRProjectLinePixels(1, &map, &r, angle, 1, {&cc, &rs, &ct, &rc, &cs, &rt}, 3), QL_SUCCESS);
    void *blocks[4] = {};
    int32_t sizes[4] = {}, cl = 0, rl = 0;
    QLRawBlock raw[4];
    for (int i = 0; i < 4; ++i) raw[i] = QLRawBlock{&blocks[i], &sizes[i], 1};
    ASSERT_EQ(
        QLAngleProjectionRaw(1, px.data(), W, &r, angle, 1, 1, {raw[0], raw[1], raw[2], raw[3], &cl, &rl}, 3, kFp),
        QL_SUCCESS);
    auto view = [](void *p, int32_t n) { return std::vector<int32_t>(static_cast<int32_t *>(p), static_cast<int32_t *>(p) + n); };
    EXPECT_EQ(ints(cc), view(blocks[0], cl)) << angle;
    // The rectangle runs inclusively from 3 to 66 and from 5 to 110, which gives 64 row shifts and
    // 106 column shifts.
    EXPECT_EQ(ints(rs), view(blocks[1], 64)) << angle;
    EXPECT_EQ(ints(rc), view(blocks[2], rl)) << angle;
    EXPECT_EQ(ints(cs), view(blocks[3], 106)) << angle;
    EXPECT_EQ(ints(ct), std::vector<int32_t>(size_t(cl), 0)) << angle;
  }
}

TEST_F(FLRProjection, AngleZeroAndTouchCounts) {
  // 1 = line pixel; 32 and 64 count as touching only next to one (4-neighbours, inside the image).
  std::vector<uint8_t> px = {
      32, 1,   128, 64,   //
      128, 128, 128, 128,  //
      64, 128, 32,  1,    //
  };
  QLImage map{px.data(), 4, 3, 300, 300, 8, 4, nullptr, 0};
  const QLRect r{0, 3, 0, 2};
  QLBuffer cc = record(), rs = record(), ct = record(), rc = record(), cs = record(), rt = record();
  ASSERT_EQ(FLRProjectLinePixels(1, &map, &r, 0, 1, {&cc, &rs, &ct, &rc, &cs, &rt}, 3), QL_SUCCESS);
  EXPECT_EQ(ints(cc), (std::vector<int32_t>{0, 1, 0, 1}));
  // The 32 at (0, 0) lies beside the 1 at (1, 0), and the 32 at (2, 2) beside the 1 at (3, 2).
  // Both 64 pixels have only 128 around them and are not counted.
  EXPECT_EQ(ints(ct), (std::vector<int32_t>{1, 0, 1, 0}));
  EXPECT_EQ(ints(rc), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(ints(rt), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(ints(rs), std::vector<int32_t>(3, 0));
  EXPECT_EQ(ints(cs), std::vector<int32_t>(4, 0));
  // The corner pixel (0, 0) tests only its right and lower neighbours; inside a
  // sub-rectangle the neighbours outside it still count.
  const QLRect column{2, 2, 0, 2};
  // Column 2 holds no line pixel, yet its 32 in the last row touches the 1 in column 3, outside
  // the rectangle. Flag 1 alone leaves the row records untouched.
  ASSERT_EQ(FLRProjectLinePixels(1, &map, &column, 0, 1, {&cc, &rs, &ct, &rc, &cs, &rt}, 1), QL_SUCCESS);
  EXPECT_EQ(ints(ct), (std::vector<int32_t>{1}));
  EXPECT_EQ(ints(cc), (std::vector<int32_t>{0}));
  QLBuffer odd = record(7);
  // Mode 7 is refused when the record is to be grown. The missing touch record is allowed, while
  // the missing column counts below are not.
  EXPECT_EQ(FLRProjectLinePixels(1, &map, &r, 0, 1, {&odd, &rs, nullptr, &rc, &cs, nullptr}, 1), QL_NODATA);
  EXPECT_EQ(FLRProjectLinePixels(1, &map, &r, 0, 1, {nullptr, &rs, nullptr, &rc, &cs, nullptr}, 1), QL_PARAERROR);
}

TEST_F(FLRProjection, BitmapThresholdAndWidening) {
  struct Case {
    std::vector<int32_t> profile;
    int32_t threshold, before, after;
    std::vector<uint8_t> want;
  } cases[] = {
      {{3, 5, 5, 2}, 5, 1, 1, {0, 0, 0, 0}},                 // the maximum equals the threshold
      {{9, 0, 0, 0, 0}, 5, 1, 1, {1, 1, 0, 0, 0}},           // position 0
      {{0, 0, 0, 0, 9}, 5, 1, 1, {0, 0, 0, 1, 1}},           // the last position
      {{0, 9, 0, 0, 0, 9, 0}, 5, 0, 2, {0, 1, 1, 1, 0, 1, 1}},
      {{0, 0, 7, 0}, 5, 2, 1, {1, 1, 1, 1}},                 // widening covers everything
  };
  for (const Case &c : cases) {
    std::vector<int32_t> v = c.profile;
    // Wraps the vector without an owner, which works because the projection is only read and never
    // grown.
    QLBuffer p{v.data(), int32_t(v.size() * 4), int32_t(v.size()), nullptr, 0};
    QLBuffer bm = record(QL_MODE_HEAP);
    ASSERT_EQ(FLRProjectionToBitmap(1, &p, &bm, c.threshold, c.before, c.after), QL_SUCCESS);
    EXPECT_EQ(bytes(bm), c.want);
    FreeMemory(bm.data);
  }
  std::vector<int32_t> v(4, 1);
  QLBuffer p{v.data(), 16, 4, nullptr, 0};
  QLBuffer bm = record();
  EXPECT_EQ(FLRProjectionToBitmap(1, &p, &bm, 0, -1, 1), QL_PARAERROR);
  QLBuffer empty{v.data(), 16, 0, nullptr, 0};
  // An empty projection has its own code, distinct from the missing data tested below.
  EXPECT_EQ(FLRProjectionToBitmap(1, &empty, &bm, 0, 1, 1), QL_NOTHING);
  QLBuffer none{nullptr, 0, 3, nullptr, 0};
  EXPECT_EQ(FLRProjectionToBitmap(1, &none, &bm, 0, 1, 1), QL_NODATA);
  // The projection is valid here, so the refusal comes from the bitmap's unset mode.
  QLBuffer odd = record(0);
  EXPECT_EQ(FLRProjectionToBitmap(1, &p, &odd, 0, 1, 1), QL_NODATA);
}

TEST_F(FLRProjection, FillRangeChecks) {
  uint8_t bits[6] = {1, 1, 1, 1, 1, 1};
  QLBuffer bm{bits, 6, 6, nullptr, 0};
  ASSERT_EQ(FLRFillCandidateBitmap(&bm, 2, 3, 0), QL_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 6), (std::vector<uint8_t>{1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(FLRFillCandidateBitmap(&bm, 4, 6, 0), QL_NODATA);  // end equals the count
  EXPECT_EQ(FLRFillCandidateBitmap(&bm, 3, 2, 0), QL_NODATA);
  EXPECT_EQ(FLRFillCandidateBitmap(&bm, -1, 2, 0), QL_NODATA);
  EXPECT_EQ(FLRFillCandidateBitmap(nullptr, 0, 0, 0), QL_PARAERROR);
  // The refused range 4 to 6 would have cleared this entry, so the check must come before the
  // write.
  EXPECT_EQ(bits[4], 1);
}

TEST_F(FLRProjection, CopyIntoTheWorkingCopy) {
  FLRObject o;
  FLRInitObject(&o, kFp, QL_MODE_TRACKED);
  // Forty bytes hold the ten int32_t entries set below.
  ASSERT_EQ(QLEnsureCapacity(1, &o.s_ProjectToVerAxis, 40), QL_SUCCESS);
  o.s_ProjectToVerAxis.count = 10;
  for (int i = 0; i < 10; ++i) static_cast<int32_t *>(o.s_ProjectToVerAxis.data)[i] = i * i;
  ASSERT_EQ(FLRCopyProjection(1, &o, 2), QL_SUCCESS);
  EXPECT_EQ(ints(o.s_ProjectToVerAxisWork), ints(o.s_ProjectToVerAxis));
  // The copy needs a block of its own, so that work on it cannot change the source.
  EXPECT_NE(o.s_ProjectToVerAxisWork.data, o.s_ProjectToVerAxis.data);
  EXPECT_EQ(FLRCopyProjection(1, &o, 3), QL_PARAERROR);
}

}  // namespace
