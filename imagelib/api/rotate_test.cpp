/*
 * Checks RotateImageByAngle in three ways: against results worked out by hand, against its own
 * in-place mode, and against the bytes ImageMagick produces. The rotate helper calls it with a
 * null output pointer, copies the returned rows into a vector and frees the block, so tests
 * compare plain values. In-place tests bypass the helper and pass an output pointer that already
 * equals the source, which is what selects that mode. The last test writes random pages as PNM
 * files, has one convert run turn them, and compares sizes and pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "api/testing/LibraryFixture.h"
#include "support/RunTool.h"

namespace {

// The numbers start at -1, so a size the call never wrote stays distinguishable from one it did
// write.
struct Rotated {
  long result = -1, bpl = -1, width = -1, height = -1;
  std::vector<uint8_t> data;
};

Rotated rotate(const std::vector<uint8_t> &src, int bits, long width, long height, long bpl, int angle) {
  Rotated r;
  uint8_t *out = nullptr;
  r.result = RotateImageByAngle(src.data(), &out, bits, width, height, bpl, &r.bpl, &r.width, &r.height, angle);
  // For an unserved angle or depth the call answers 0 but leaves bpl at -1. The sign checks then
  // keep data empty instead of turning -1 into a huge size_t length.
  if (out && r.result == 0 && r.bpl > 0 && r.height > 0)
    r.data.assign(out, out + static_cast<size_t>(r.bpl) * static_cast<size_t>(r.height));
  FreeMemory(out);
  return r;
}

TEST(RotateImageByAngle, QuarterTurnsOfSmallGrayImage) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // The source rows are 1 2 3 and 4 5 6. A counter-clockwise quarter turn makes the right column
  // the top row, so 90 starts with 3 6; 270 starts with the left column read upwards, 4 1.
  struct Case {
    int angle;
    long width, height;
    std::vector<uint8_t> rows;
  } cases[] = {{PM_ANGLE_90, 2, 3, {3, 6, 2, 5, 1, 4}},
               {PM_ANGLE_270, 2, 3, {4, 1, 5, 2, 6, 3}},
               {PM_ANGLE_180, 3, 2, {6, 5, 4, 3, 2, 1}},
               {0, 3, 2, {1, 2, 3, 4, 5, 6}}};
  for (const auto &c : cases) {
    Rotated r = rotate(src, 8, 3, 2, 3, c.angle);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, c.width) << c.angle;
    EXPECT_EQ(r.height, c.height) << c.angle;
    // At 8 bits a row takes as many bytes as it has pixels, so this also checks that the result
    // rows carry no padding.
    EXPECT_EQ(r.bpl, c.width) << c.angle;
    EXPECT_EQ(r.data, c.rows) << c.angle;
  }
}

TEST(RotateImageByAngle, BilevelSizes) {
  std::vector<uint8_t> src(20 * 2, 0xA5);
  // A quarter turn of a bilevel page works in whole groups of 8 rows: 20 rows give 2 groups, hence
  // 16 columns. The 13 pixels are stored in 2 bytes, so all 16 stored bits become rows.
  Rotated r = rotate(src, 1, 13, 20, 2, PM_ANGLE_90);
  EXPECT_EQ(r.width, 16);  // the last 4 source rows are left out
  EXPECT_EQ(r.height, 16);
  EXPECT_EQ(r.bpl, 2);
  // A half turn drops no rows, so the height stays 20, while the width again grows from 13 to the
  // 16 stored bits.
  r = rotate(src, 1, 13, 20, 2, PM_ANGLE_180);
  EXPECT_EQ(r.width, 16);
  EXPECT_EQ(r.height, 20);
  EXPECT_EQ(r.data[0], 0xA5);  // bit-reversed 0xA5
}

// Fewer than 8 rows make one group padded with 0 bits, not an image 0 wide.
TEST(RotateImageByAngle, BilevelUnderEightRows) {
  // 5 rows of 16 pixels: row y has pixel y set (from the left).
  std::vector<uint8_t> src(5 * 2, 0);
  // Row 3, for example, gets 0x10 in its first byte; the second byte of each row stays 0.
  for (int y = 0; y < 5; ++y) src[static_cast<size_t>(y) * 2] = static_cast<uint8_t>(0x80 >> y);
  for (int angle : {PM_ANGLE_90, PM_ANGLE_270}) {
    Rotated r = rotate(src, 1, 16, 5, 2, angle);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.width, 5) << angle;
    EXPECT_EQ(r.height, 16) << angle;
    EXPECT_EQ(r.bpl, 1) << angle;
    ASSERT_EQ(r.data.size(), 16u);
    // Source pixel (x = y, row y) lands in output row 15 - y (90) or y (270),
    // at column y (90: row 0 first) or 4 - y (270: last row first).
    for (int y = 0; y < 5; ++y) {
      // For y = 1 the pixel lands at 90 in row 14, column 1 (0x40), and at 270 in row 1, column 3
      // (0x10).
      const int row = angle == PM_ANGLE_90 ? 15 - y : y;
      const int col = angle == PM_ANGLE_90 ? y : 4 - y;
      // Comparing the whole byte also proves that the 3 padding bits after the 5 columns are 0.
      EXPECT_EQ(r.data[static_cast<size_t>(row)], 0x80 >> col) << angle << " y " << y;
    }
  }
  // In place the 16 result rows would not fit the 5 source rows.
  uint8_t *buf = static_cast<uint8_t *>(AllocateMemory(nullptr, 10, 0));
  memcpy(buf, src.data(), 10);
  // An output pointer equal to the source asks for the turn in place.
  uint8_t *same = buf;
  long bpl = 0, w = 0, h = 0;
  // The result needs 16 rows of 1 byte, but the buffer holds 5 rows of 2 bytes, that is 10.
  EXPECT_EQ(RotateImageByAngle(buf, &same, 1, 16, 5, 2, &bpl, &w, &h, PM_ANGLE_90), ERR_BADVALUE);
  FreeMemory(buf);
}

TEST(RotateImageByAngle, InPlaceEqualsSeparate) {
  std::mt19937 gen(5);
  // The cases include a bilevel page whose 19 rows are no multiple of 8 and a gray page with 3
  // padding bytes per row, since both change how the result is laid out.
  struct Case {
    int bits;
    long width, height, bpl;
  } cases[] = {{8, 9, 6, 9}, {24, 5, 4, 15}, {1, 16, 24, 2}, {1, 20, 19, 3}, {8, 5, 4, 8}};
  for (const auto &c : cases) {
    for (int angle : {0, PM_ANGLE_90, PM_ANGLE_180, PM_ANGLE_270}) {
      std::vector<uint8_t> src(static_cast<size_t>(c.bpl * c.height));
      for (auto &v : src) v = static_cast<uint8_t>(gen());
      Rotated separate = rotate(src, c.bits, c.width, c.height, c.bpl, angle);
      uint8_t *buf = static_cast<uint8_t *>(AllocateMemory(nullptr, static_cast<uint32_t>(src.size()), 0));
      memcpy(buf, src.data(), src.size());
      uint8_t *same = buf;
      long bpl = 0, w = 0, h = 0;
      EXPECT_EQ(RotateImageByAngle(buf, &same, c.bits, c.width, c.height, c.bpl, &bpl, &w, &h, angle), 0);
      // The pointer must not move: success in place means no new block was handed out.
      EXPECT_EQ(same, buf);
      EXPECT_EQ(bpl, separate.bpl);
      EXPECT_EQ(w, separate.width);
      EXPECT_EQ(h, separate.height);
      // A result can be shorter than the source buffer, so just the length of the separate result
      // is compared.
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + separate.data.size()), separate.data)
          << c.bits << " bits, angle " << angle;
      FreeMemory(buf);
    }
  }
}

TEST(RotateImageByAngle, UnservedAndBadArguments) {
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  // An unserved angle or depth writes no size; a separate output is zero-filled.
  Rotated r = rotate(src, 8, 3, 2, 3, 45 * 128);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.width, -1);
  r = rotate(src, 16, 3, 2, 3, PM_ANGLE_90);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.width, -1);
  // In place, the source stays as it was.
  uint8_t *same = src.data();
  // The three size pointers may be null; this call still answers 0.
  EXPECT_EQ(RotateImageByAngle(src.data(), &same, 8, 3, 2, 3, nullptr, nullptr, nullptr, 1234), 0);
  EXPECT_EQ(src, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // A stride shorter than a row of a quarter turn would read past the image.
  EXPECT_EQ(rotate(src, 8, 3, 2, 2, PM_ANGLE_90).result, ERR_BADVALUE);
  // Three 24-bit pixels need 9 bytes a row, and the stride says 3.
  EXPECT_EQ(rotate(src, 24, 3, 2, 3, PM_ANGLE_270).result, ERR_BADVALUE);
  EXPECT_EQ(rotate(src, 8, 0, 2, 3, PM_ANGLE_90).result, ERR_BADVALUE);
  // A null source or null output pointer is refused even at angle 0, where nothing has to be
  // turned.
  EXPECT_EQ(RotateImageByAngle(nullptr, &same, 8, 3, 2, 3, nullptr, nullptr, nullptr, 0), ERR_BADVALUE);
  EXPECT_EQ(RotateImageByAngle(src.data(), nullptr, 8, 3, 2, 3, nullptr, nullptr, nullptr, 0), ERR_BADVALUE);
}

// Portable any-map files for ImageMagick: P4 (bilevel, rows padded to bytes),
// P5 (gray), P6 (RGB).
struct RotatePnm {
  int kind = 0;  // 4, 5, 6
  long width = 0, height = 0;
  std::vector<uint8_t> data;
};

bool writeRotatePnm(const std::string &path, const RotatePnm &p) {
  std::ofstream out(path, std::ios::binary);
  out << "P" << p.kind << "\n" << p.width << " " << p.height << "\n";
  if (p.kind != 4) out << "255\n";
  out.write(reinterpret_cast<const char *>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
  return static_cast<bool>(out);
}

// Fails on a header with comment lines, because the number extraction stops at the # sign and the
// stream stays in its failed state until the check below.
bool readRotatePnm(const std::string &path, RotatePnm *p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic.size() != 2 || magic[0] != 'P') return false;
  p->kind = magic[1] - '0';
  // P4 has no maximum value in its header, so this preset lets the check below serve all three
  // kinds.
  long maxval = 1;
  in >> p->width >> p->height;
  if (p->kind != 4) in >> maxval;
  // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
  // happens to be a whitespace code.
  in.get();
  if (!in || maxval != (p->kind == 4 ? 1 : 255)) return false;
  const long row = p->kind == 4 ? (p->width + 7) / 8 : p->kind == 5 ? p->width : 3 * p->width;
  p->data.resize(static_cast<size_t>(row * p->height));
  in.read(reinterpret_cast<char *>(p->data.data()), static_cast<std::streamsize>(p->data.size()));
  return static_cast<bool>(in);
}

class RotateAgainstImageMagick : public pmtest::LibraryTest {};

TEST_F(RotateAgainstImageMagick, SameBytes) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  std::mt19937 gen(9);
  // Both bilevel sides are multiples of 8, so no rows are left out and the sizes match
  // ImageMagick's exactly.
  struct Case {
    int kind, bits;
    long width, height;
  } cases[] = {{5, 8, 37, 23}, {6, 24, 19, 11}, {4, 1, 32, 24}};
  // Our 90 is counter-clockwise, ImageMagick's positive angles are clockwise.
  const struct {
    int ours;
    const char *theirs;
  } angles[] = {{PM_ANGLE_90, "-90"}, {PM_ANGLE_180, "180"}, {PM_ANGLE_270, "90"}};
  for (const auto &c : cases) {
    RotatePnm in;
    in.kind = c.kind;
    in.width = c.width;
    in.height = c.height;
    const long bpl = c.bits == 1 ? (c.width + 7) / 8 : c.width * c.bits / 8;
    in.data.resize(static_cast<size_t>(bpl * c.height));
    for (auto &v : in.data) v = static_cast<uint8_t>(gen());
    const std::string inPath = dir + "/in.pnm";
    ASSERT_TRUE(writeRotatePnm(inPath, in));
    // One run writes all three turns. Bilevel results come back as raw 1-bit
    // gray (0 black, the reverse of PBM): ImageMagick's PBM writer is slow.
    const char *format = c.kind == 4 ? "gray:" : c.kind == 5 ? "pgm:" : "ppm:";
    std::vector<std::string> args = {"convert", inPath};
    if (c.kind == 4) args.insert(args.end(), {"-depth", "1"});
    for (size_t i = 0; i < 3; ++i) {
      const std::string out = std::string(format) + dir + "/out" + std::to_string(i) + ".pnm";
      // Each turn starts from a clone of the unturned page, and +delete drops it after writing, so
      // the angles do not add up from one output to the next.
      args.insert(args.end(), {"(", "+clone", "-rotate", angles[i].theirs, "-write", out, "+delete", ")"});
    }
    args.push_back("null:");
    auto run = qvtest::runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < 3; ++i) {
      const auto &a = angles[i];
      const std::string outPath = dir + "/out" + std::to_string(i) + ".pnm";
      RotatePnm want;
      if (c.kind == 4) {
        // Raw gray output has no header, so the expected size is derived here: a quarter turn
        // swaps the sides, a half turn keeps them.
        const bool half = a.ours == PM_ANGLE_180;
        want.width = half ? c.width : c.height;
        want.height = half ? c.height : c.width;
        std::string raw = pmtest::readFile(outPath);
        for (char byte : raw) want.data.push_back(static_cast<uint8_t>(~static_cast<uint8_t>(byte)));
        // A quarter turn of the 32 x 24 page must give 24 / 8 * 32 = 96 bytes.
        ASSERT_EQ(want.data.size(), static_cast<size_t>(want.width / 8 * want.height));
      } else {
        ASSERT_TRUE(readRotatePnm(outPath, &want));
      }
      Rotated got = rotate(in.data, c.bits, c.width, c.height, bpl, a.ours);
      ASSERT_EQ(got.result, 0);
      EXPECT_EQ(got.width, want.width) << c.bits << " bits, " << a.theirs;
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.data == want.data) << c.bits << " bits, convert -rotate " << a.theirs;
    }
  }
}

}  // namespace
