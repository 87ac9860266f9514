/*
 * Checks the projection profiles taken along an angle and the shearing of an image, together with
 * their raw-pointer versions. Angles are given in thousandths of a degree. Expected values come
 * from plain sums, from the tangent of the angle and from lines drawn by another program. Both
 * fixtures keep the pixels in a vector that the image merely points into, while results land in
 * tracked records released in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

namespace {

QL_OWNER_KEY(kProj);

// The image borrows the vector's memory, so the vector must outlive it and must not be resized.
// Lines carry no padding: the bytes per line equal the width.
QLImage imageOf(std::vector<uint8_t> &px, int32_t w, int32_t h) {
  return QLImage{px.data(), w, h, 300, 300, 8, w, nullptr, 0};
}

// An empty record that grows when a result is written to it; the memory is tracked under kProj and
// needs no separate free.
QLBuffer projectionRecord() {
  QLBuffer b{};
  QLBufferSetOwner(&b, kProj, QL_MODE_TRACKED);
  return b;
}

// Copies the record out as 32-bit values. The count is in elements, not bytes.
std::vector<int32_t> values(const QLBuffer &b) {
  const int32_t *p = static_cast<const int32_t *>(b.data);
  return std::vector<int32_t>(p, p + b.count);
}

class Projection : public ::testing::Test {
 protected:
  // Pixels are 0 or 1 with a fixed seed, so with mask 1 a profile value is both a pixel sum and a
  // pixel count.
  void SetUp() override {
    std::mt19937 rng(7);
    px.resize(size_t(W) * H);
    for (auto &v : px) v = (rng() % 3 == 0) ? 1 : 0;
    img = imageOf(px, W, H);
  }
  void TearDown() override { QLFreeOwner(1, kProj); }

  struct Profiles {
    std::vector<int32_t> columns, rowShifts, rows, columnShifts;
  };
  // Runs the projection with all four outputs and returns copies, which stay valid whatever
  // happens to the records. The status check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  Profiles run(int32_t angle, int32_t mask, QLRect r) {
    QLBuffer cc = projectionRecord(), rs = projectionRecord(), rc = projectionRecord(), cs = projectionRecord();
    EXPECT_EQ(QLAngleProjection(1, &img, &r, angle, mask, 1, {&cc, &rs, &rc, &cs}, 3), QL_SUCCESS);
    return Profiles{values(cc), values(rs), values(rc), values(cs)};
  }

  static constexpr int32_t W = 500, H = 40;
  std::vector<uint8_t> px;
  QLImage img{};
};

TEST_F(Projection, AngleZeroGivesPlainSums) {
  // The edges of a rectangle are inclusive: 3 to 402 is 400 columns and 5 to 34 is 30 rows.
  const QLRect r{3, 402, 5, 34};
  const Profiles p = run(0, 1, r);
  ASSERT_EQ(p.columns.size(), 400u);
  ASSERT_EQ(p.rows.size(), 30u);
  for (int32_t x = 0; x < 400; ++x) {
    int32_t s = 0;
    for (int32_t y = r.top; y <= r.bottom; ++y) s += px[size_t(y) * W + r.left + x];
    ASSERT_EQ(p.columns[x], s) << x;
  }
  for (int32_t y = 0; y < 30; ++y) {
    int32_t s = 0;
    for (int32_t x = r.left; x <= r.right; ++x) s += px[size_t(r.top + y) * W + x];
    ASSERT_EQ(p.rows[y], s) << y;
  }
  // There is one row shift per row and one column shift per column, and without a slope they are
  // all 0.
  EXPECT_EQ(p.rowShifts, std::vector<int32_t>(30, 0));
  EXPECT_EQ(p.columnShifts, std::vector<int32_t>(400, 0));
}

TEST_F(Projection, PerpendicularAnglesExchange) {
  const QLRect r{0, W - 1, 0, H - 1};
  const Profiles zero = run(0, 1, r);
  // Quarter and half turns in either direction give the same profiles as angle 0; columns and rows
  // do not trade places.
  for (int32_t angle : {90000, -90000, 180000, -180000}) {
    const Profiles p = run(angle, 1, r);
    EXPECT_EQ(p.columns, zero.columns) << angle;
    EXPECT_EQ(p.rows, zero.rows) << angle;
    EXPECT_EQ(p.columnShifts, zero.columnShifts) << angle;
  }
}

TEST_F(Projection, OneDegreeOnFiveHundredColumns) {
  const Profiles p = run(1000, 1, QLRect{0, W - 1, 0, H - 1});
  // 500 * tan(1 degree) is 8.73, rounded to 9 extra rows to take in the slope.
  ASSERT_EQ(p.rows.size(), size_t(H + 9));
  ASSERT_EQ(p.columnShifts.size(), size_t(W));
  EXPECT_EQ(p.columnShifts.front(), 9);
  EXPECT_EQ(p.columnShifts.back(), 0);
  // The stepper: 1745 units per column, rounded at half a pixel.
  for (int32_t x = 0; x < W; ++x) {
    const int32_t units = x * 1745;
    // At column 28 the step is 48860 units, still below half, so the shift is 9; at column 29 it
    // is 50605 and the shift drops to 8. Column 499 reaches 870755 units, which rounds to 9 and
    // leaves 0.
    EXPECT_EQ(p.columnShifts[x], 9 - units / 100000 - (units % 100000 > 49999 ? 1 : 0)) << x;
  }
  int64_t total = 0, counted = 0;
  for (uint8_t v : px) total += v;
  for (int32_t v : p.rows) counted += v;
  // Shifting moves pixels between bins but must neither lose nor double one, so the total is kept.
  EXPECT_EQ(counted, total);
  // The column projection runs along 91 degrees: H / tan(91) is below half a pixel.
  EXPECT_EQ(p.columns.size(), size_t(W + 1));
}

TEST_F(Projection, UnusedMaskGivesZeroProfilesOfTheComputedLengths) {
  // Mask 0x80 matches neither 0 nor 1, so nothing is counted, yet the lengths still follow the
  // angle: 500 * tan(2.5 degrees) = 21.8 gives 22 extra rows. With a negative angle the largest
  // shift sits at the last column instead of the first.
  const Profiles p = run(-2500, 0x80, QLRect{0, W - 1, 0, H - 1});
  const int32_t extra = int32_t(0.5 + W * std::tan(2.5 * M_PI / 180));
  EXPECT_EQ(p.rows, std::vector<int32_t>(size_t(H + extra), 0));
  EXPECT_EQ(p.columns, std::vector<int32_t>(size_t(W + 2), 0));  // H / tan(87.5) = 1.75
  EXPECT_EQ(p.columnShifts.back(), extra);
}

TEST_F(Projection, GrowthFollowsTheRecordMode) {
  QLRect r{0, 9, 0, 9};
  QLBuffer cc = projectionRecord(), rs = projectionRecord();
  cc.mode = 0;
  // Mode 0 forbids growth, so an empty record cannot take the result and must stay empty.
  EXPECT_EQ(QLAngleProjection(1, &img, &r, 0, 1, 1, {&cc, &rs, nullptr, nullptr}, 1), QL_NODATA);
  EXPECT_EQ(cc.data, nullptr);
  QLBuffer heap{};
  QLBufferSetOwner(&heap, nullptr, QL_MODE_HEAP);
  QLBuffer rs2 = projectionRecord();
  ASSERT_EQ(QLAngleProjection(1, &img, &r, 0, 1, 1, {&heap, &rs2, nullptr, nullptr}, 1), QL_SUCCESS);
  EXPECT_EQ(heap.count, 10);
  // Just the shift record is tracked under kProj. The heap record is outside that owner's reach,
  // hence the explicit free that follows.
  EXPECT_EQ(QLOwnerBlockCount(1, kProj), 1);
  FreeMemory(heap.data);
}

TEST_F(Projection, RawTwinCountsEqualValues) {
  std::vector<uint8_t> buf(px);
  QLRect r{0, W - 1, 0, H - 1};
  void *blocks[4] = {};
  int32_t sizes[4] = {};
  QLRawBlock raw[4];
  // Slots are in the order columns, row shifts, rows, column shifts. They start as null with size
  // 0 and kind 1, so the call provides the memory; the profile lengths come back through cl and
  // rl.
  for (int i = 0; i < 4; ++i) raw[i] = QLRawBlock{&blocks[i], &sizes[i], 1};
  int32_t cl = 0, rl = 0;
  ASSERT_EQ(
      QLAngleProjectionRaw(1, buf.data(), W, &r, 1000, 1, 1, {raw[0], raw[1], raw[2], raw[3], &cl, &rl}, 3, kProj),
      QL_SUCCESS);
  const Profiles p = run(1000, 1, r);
  EXPECT_EQ(rl, H + 9);
  EXPECT_EQ(std::vector<int32_t>(static_cast<int32_t *>(blocks[2]), static_cast<int32_t *>(blocks[2]) + rl), p.rows);
  EXPECT_EQ(std::vector<int32_t>(static_cast<int32_t *>(blocks[0]), static_cast<int32_t *>(blocks[0]) + cl),
            p.columns);
  int32_t small[4];
  int32_t smallSize = sizeof small;
  void *smallBlock = small;
  QLRawBlock caller{&smallBlock, &smallSize, 2};
  // Kind 2 is the caller's own memory: 16 bytes hold four values, but the profile at angle 0 has
  // 500. Kind 3 is unknown and refused below.
  EXPECT_EQ(QLAngleProjectionRaw(1, buf.data(), W, &r, 0, 1, 1, {caller, raw[1], raw[2], raw[3], &cl, &rl}, 1, kProj),
            QL_TOOSMALL);
  QLRawBlock unknown{&smallBlock, &smallSize, 3};
  EXPECT_EQ(QLAngleProjectionRaw(1, buf.data(), W, &r, 0, 1, 1, {unknown, raw[1], raw[2], raw[3], &cl, &rl}, 1, kProj),
            QL_PARAERROR);
}

// Lines two pixels wide drawn by PIL at -5..+5 degrees (y down) fall into at
// most four bins of the profile along their own angle.
TEST_F(Projection, DrawnLinesGatherInFewBins) {
  const int32_t w = 400, h = 120;
  // Prints 41 raw pages of 400 x 120 bytes one after another, with slopes from -5 to 5 degrees in
  // steps of 0.25. Even the steepest line ends about 31 rows from the middle, so it stays inside
  // the page.
  const char *script =
      "import sys, math\n"
      "from PIL import Image, ImageDraw\n"
      "for i in range(41):\n"
      "  a = math.radians(-5 + 0.25 * i)\n"
      "  im = Image.new('L', (400, 120), 255)\n"
      "  d = ImageDraw.Draw(im)\n"
      "  d.line([(20, 60), (380, 60 + 360 * math.tan(a))], fill=0, width=2)\n"
      "  sys.stdout.buffer.write(im.tobytes())\n";
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", script});
  // A missing Python or PIL shows up as a non-zero status and skips the test instead of failing
  // it.
  if (r.status != 0) GTEST_SKIP() << "python3-pil is not usable: " << r.err;
  ASSERT_EQ(r.out.size(), size_t(41) * w * h);
  for (int i = 0; i < 41; ++i) {
    std::vector<uint8_t> page(r.out.begin() + int64_t(i) * w * h, r.out.begin() + int64_t(i + 1) * w * h);
    QLImage im = imageOf(page, w, h);
    QLRect rect{0, w - 1, 0, h - 1};
    QLBuffer rows = projectionRecord(), shifts = projectionRecord();
    // Must match the angle the script used for the same index: page 0 is -5 degrees and page 20 is
    // level.
    const int32_t angle = -5000 + 250 * i;
    // Only the row outputs are requested, so the column records may be null. Ink is 0 and paper
    // 255; counting the paper would fill nearly all bins.
    ASSERT_EQ(QLAngleProjection(1, &im, &rect, angle, 0xFF, 2, {nullptr, nullptr, &rows, &shifts}, 2), QL_SUCCESS);
    int32_t bins = 0;
    for (int32_t v : values(rows)) bins += v != 0;
    EXPECT_LE(bins, 4) << "angle " << angle;
    // A line two pixels wide cannot fit into a single bin, so fewer than two would mean that ink
    // was lost.
    EXPECT_GE(bins, 2) << "angle " << angle;
  }
}

class Shear : public ::testing::Test {
 protected:
  void SetUp() override {
    px.resize(size_t(W) * H);
    // Neighbouring pixels differ both along a row and down a column, so a result that is off by
    // one place does not match.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 % 251);
    img = imageOf(px, W, H);
    dst = QLImageBuffer{};
    // Resetting the destination clears its owner, so the owner has to be set again before a shear
    // can allocate.
    QLImageBufferSetOwner(&dst, kProj, QL_MODE_TRACKED);
  }
  void TearDown() override { QLFreeOwner(1, kProj); }
  static constexpr int32_t W = 520, H = 12;
  std::vector<uint8_t> px;
  QLImage img{};
  QLImageBuffer dst{};
};

TEST_F(Shear, AngleZeroCopiesTheRectangle) {
  // The rectangle starts at column 10 and row 1, which is why the comparison below reads from row
  // y + 1 and column 10.
  const QLRect r{10, 509, 1, 10};
  QLBuffer table = projectionRecord();
  ASSERT_EQ(QLShearImage(1, &img, &r, 0, &dst, &table, 128), QL_SUCCESS);
  ASSERT_EQ(dst.image.width, 500);
  ASSERT_EQ(dst.image.height, 10);
  EXPECT_EQ(dst.image.bytesPerLine, 500);
  EXPECT_EQ(dst.image.xResolution, 300);
  for (int32_t y = 0; y < 10; ++y)
    ASSERT_EQ(memcmp(dst.image.data + y * 500, px.data() + (y + 1) * W + 10, 500), 0) << y;
  EXPECT_EQ(values(table), std::vector<int32_t>(500, 0));
}

TEST_F(Shear, HundredSeventyNineDegrees) {
  const QLRect r{10, 509, 1, 10};
  QLBuffer table = projectionRecord();
  // A slope of 179 degrees is the same as -1: the shifts climb from 0 to 9 over 500 columns and
  // the image grows by 9 rows.
  ASSERT_EQ(QLShearImage(1, &img, &r, 179000, &dst, &table, 128), QL_SUCCESS);
  ASSERT_EQ(dst.image.width, 500);
  ASSERT_EQ(dst.image.height, 10 + 9);
  const std::vector<int32_t> shifts = values(table);
  ASSERT_EQ(shifts.size(), 500u);
  EXPECT_EQ(shifts.front(), 0);
  EXPECT_EQ(shifts.back(), 9);
  for (int32_t c = 0; c < 500; ++c) {
    if (c) {
      // The staircase may stand still or rise from one column to the next, but not fall back.
      ASSERT_GE(shifts[c], shifts[c - 1]);
    }
    for (int32_t row = 0; row < 19; ++row) {
      // Goes back from the output row to the source row. Under a shift of 9, output row 5 would
      // need source row -4, so it shows the fill value 128.
      const int32_t r0 = row - shifts[c];
      const uint8_t want = r0 >= 0 && r0 < 10 ? px[size_t(r0 + 1) * W + 10 + c] : 128;
      ASSERT_EQ(dst.image.data[row * 500 + c], want) << c << "," << row;
    }
  }
}

TEST_F(Shear, NinetyDegreesIsAnUnshiftedRowShear) {
  const QLRect r{0, W - 1, 0, H - 1};
  QLBuffer table = projectionRecord();
  ASSERT_EQ(QLShearImage(1, &img, &r, 90000, &dst, &table, 128), QL_SUCCESS);
  // The table has one entry per row here, not per column as at the flat angles, since a steep
  // angle moves whole rows sideways.
  EXPECT_EQ(values(table), std::vector<int32_t>(H, 0));
  ASSERT_EQ(dst.image.width, W);
  EXPECT_EQ(memcmp(dst.image.data, px.data(), px.size()), 0);
  // The destination still holds the previous result and is reused; the shift table may be left
  // out.
  ASSERT_EQ(QLShearImage(1, &img, &r, 80000, &dst, nullptr, 128), QL_SUCCESS);
  EXPECT_EQ(dst.image.width, W + 2);  // 12 / tan(80) = 2.1
}

TEST_F(Shear, RefusalsWriteNothing) {
  const QLRect r{0, W - 1, 0, H - 1};
  uint8_t small[16];
  memset(small, 7, sizeof small);
  dst.buffer.data = small;
  dst.buffer.capacity = sizeof small;
  dst.buffer.mode = 0;
  // The full image needs 520 * 12 = 6240 bytes. A 16-byte buffer in mode 0 can neither hold that
  // nor grow, and must be refused before the first byte is written.
  EXPECT_EQ(QLShearImage(1, &img, &r, 0, &dst, nullptr, 128), QL_PARAERROR);
  for (uint8_t v : small) EXPECT_EQ(v, 7);
  EXPECT_EQ(QLShearImage(1, &img, &r, 0, nullptr, nullptr, 128), QL_PARAERROR);
  QLImage rgb = img;
  rgb.bitsPerPixel = 24;
  EXPECT_EQ(QLShearImage(1, &rgb, &r, 0, &dst, nullptr, 128), QL_NOTREADY);
  EXPECT_EQ(QLOwnerBlockCount(1, kProj), 0);
}

TEST_F(Shear, RawTwinMatches) {
  const QLRect r{0, W - 1, 0, H - 1};
  ASSERT_EQ(QLShearImage(1, &img, &r, 2000, &dst, nullptr, 200), QL_SUCCESS);
  void *out = nullptr;
  int32_t size = 0, ow = 0, oh = 0;
  // The second block is null with kind 0, which leaves out the shift table.
  ASSERT_EQ(QLShearImageRaw(1, px.data(), W, H, 2000,
                            {QLRawBlock{&out, &size, 1}, QLRawBlock{nullptr, nullptr, 0}, &ow, &oh}, 200, kProj),
            QL_SUCCESS);
  ASSERT_EQ(ow, dst.image.width);
  ASSERT_EQ(oh, dst.image.height);
  // Both results are stored without line padding, so a single comparison over width times height
  // covers the image.
  EXPECT_EQ(memcmp(out, dst.image.data, size_t(ow) * oh), 0);
  uint8_t small[8];
  void *sp = small;
  int32_t ss = sizeof small;
  // Eight bytes of caller memory are too few. The shear reports this as QL_LOWMEMORY, not as
  // QL_TOOSMALL like the raw projection.
  EXPECT_EQ(QLShearImageRaw(1, px.data(), W, H, 0, {QLRawBlock{&sp, &ss, 2}, QLRawBlock{nullptr, nullptr, 0}, &ow, &oh},
                            200, kProj),
            QL_LOWMEMORY);
}

}  // namespace
