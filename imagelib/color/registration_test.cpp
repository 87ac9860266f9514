// Colour registration: fields that must stay, the worked example, small
// pages, output provision, 32-bit pages, and an ImageMagick text page with
// its red plane shifted by one pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "support/RunTool.h"
#include "../../tools/pnm/PnmImage.h"
#include "color/FCleanup.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A 24-bit page with rows padded to bpl bytes.
struct RegPage {
  // Member order matters here: data is sized from bpl, so bpl has to be declared, and therefore
  // initialised, before it.
  int w, h, bpl;
  std::vector<uint8_t> data;
  // Each line ends in two padding bytes of 0xA5, so a 5-pixel line takes 17 bytes. The tests
  // compare whole buffers, which makes a changed padding byte fail them just like a changed pixel.
  RegPage(int w_, int h_, Rgb fill) : w(w_), h(h_), bpl(w_ * 3 + 2), data(size_t(bpl) * h_, 0xA5) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  void Set(int x, int y, Rgb c) {
    uint8_t *p = &data[size_t(y) * bpl + size_t(x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
  }
  // Takes the buffer as an argument so that a result can be read with the layout of the page it
  // came from.
  Rgb At(const std::vector<uint8_t> &d, int x, int y) const {
    const uint8_t *p = &d[size_t(y) * bpl + size_t(x) * 3];
    return {p[0], p[1], p[2]};
  }
  // The record is zeroed first, so fields not set here reach the library as 0. A stride of 0 means
  // the page's own bpl; the 32-bit test passes its own, since its lines are longer than data's.
  NIDATA Record(int bits = 24, int mode = NI_MODE_RGB, int stride = 0) const {
    NIDATA ni;
    std::memset(&ni, 0, sizeof ni);
    ni.InImage.Pixel = uint32_t(w);
    ni.InImage.Line = uint32_t(h);
    ni.InImage.BytesPerLine = uint32_t(stride ? stride : bpl);
    ni.InImage.BitsPerPixel = uint8_t(bits);
    ni.InImage.ScanMode = uint8_t(mode);
    ni.InImage.XRes = ni.InImage.YRes = 300;
    return ni;
  }
};

// Runs the registration with a null output pointer, so the library provides the buffer. The result
// is copied out, padding included, before that buffer goes back through FreeMemory.
std::vector<uint8_t> Register(const RegPage &p) {
  NIDATA ni = p.Record();
  uint8_t *out = nullptr;
  long status = 7;
  EXPECT_EQ(DoColorRegistration(p.data.data(), &out, &ni, 0, &status), 0);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(p.w));
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), uint32_t(p.h));
  std::vector<uint8_t> v(out, out + p.data.size());
  FreeMemory(out);
  return v;
}

TEST(ColorRegistration, FieldsThatStay) {
  // A strong colour alone must not be grayed: {200, 30, 30} has channels 170 apart, but no
  // neighbour differs from it.
  const Rgb fields[] = {{90, 90, 90}, {200, 30, 30}, {130, 128, 126}, {30, 200, 30}, {20, 20, 240}};
  for (const Rgb &f : fields) {
    RegPage p(9, 8, f);
    EXPECT_EQ(Register(p), p.data) << int(f.r) << ',' << int(f.g) << ',' << int(f.b);
  }
  // A neutral page of many levels stays too.
  RegPage n(11, 9, {0, 0, 0});
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      // Neighbours differ steeply, by 53 across and 97 down modulo 256, so strong edges without
      // any colour are covered.
      const uint8_t v = uint8_t((x * 53 + y * 97) % 256);
      n.Set(x, y, {v, v, v});
    }
  EXPECT_EQ(Register(n), n.data);
}

TEST(ColorRegistration, WorkedExample) {
  RegPage p(5, 5, {128, 128, 128});
  // The reddish centre has a reddish pixel above it and dark, nearly neutral pixels on its left
  // and right.
  p.Set(2, 2, {100, 60, 60});
  p.Set(2, 1, {90, 40, 40});
  p.Set(1, 2, {20, 20, 20});
  p.Set(3, 2, {30, 25, 20});
  std::vector<uint8_t> want = p.data;
  const std::vector<uint8_t> got = Register(p);
  // Only the three bytes of pixel (2, 2), at offsets 40 to 42, turn to gray 70. The reddish pixel
  // above and all padding must come back unchanged.
  want[size_t(2) * p.bpl + 6] = want[size_t(2) * p.bpl + 7] = want[size_t(2) * p.bpl + 8] = 70;
  EXPECT_EQ(got, want);
  // With W and E equal to P and OW not black, no rule holds: kept.
  p.Set(1, 2, {100, 60, 60});
  p.Set(3, 2, {100, 60, 60});
  EXPECT_EQ(Register(p), p.data);
}

TEST(ColorRegistration, SmallPagesAndOutputs) {
  // Fewer than 5 lines or pixels: an exact copy, nothing read or written past.
  const int sizes[][2] = {{1, 1}, {4, 9}, {9, 4}, {2, 3}, {4, 4}};
  // Each size has at least one side below 5, and {4, 9} and {9, 4} test the two limits separately.
  // The 5 x 5 page further down is already processed.
  for (const auto &s : sizes) {
    RegPage p(s[0], s[1], {10, 200, 90});
    p.Set(s[0] / 2, s[1] / 2, {250, 10, 10});
    EXPECT_EQ(Register(p), p.data) << s[0] << "x" << s[1];
  }
  // *pDes == pSrc: the result lands in the input; another buffer gets a copy.
  RegPage p(5, 5, {128, 128, 128});
  p.Set(2, 2, {100, 60, 60});
  p.Set(2, 1, {90, 40, 40});
  p.Set(1, 2, {20, 20, 20});
  p.Set(3, 2, {30, 25, 20});
  // The result in a library buffer is the reference for both caller-owned buffers below, which are
  // vectors and so are never passed to FreeMemory.
  const std::vector<uint8_t> want = Register(p);
  std::vector<uint8_t> same = p.data;
  uint8_t *des = same.data();
  NIDATA ni = p.Record();
  long status = 3;
  ASSERT_EQ(DoColorRegistration(same.data(), &des, &ni, 0, &status), 0);
  EXPECT_EQ(des, same.data());
  EXPECT_EQ(same, want);
  // Starts at 0 rather than 0xA5, so equality also proves that the padding bytes were copied.
  std::vector<uint8_t> other(p.data.size(), 0);
  des = other.data();
  ASSERT_EQ(DoColorRegistration(p.data.data(), &des, &ni, 0, &status), 0);
  EXPECT_EQ(other, want);
}

TEST(ColorRegistration, AllocationFailure) {
  RegPage p(6, 6, {1, 2, 3});
  NIDATA ni = p.Record();
  // A non-null output pointer that differs from the source. It must still hold the same address
  // after the failure, and the record it points to must not have received an output size.
  uint8_t *des = reinterpret_cast<uint8_t *>(&ni);
  long status = 0;
  {
    // The inner block limits the failing heap to this one call, so the checks after it run outside
    // its scope.
    qvtest::FailingHeap heap(0);
    ASSERT_TRUE(heap.installed());
    EXPECT_EQ(DoColorRegistration(p.data.data(), &des, &ni, 0, &status), ERR_LOWMEMORY);
  }
  EXPECT_EQ(status, -1012);
  EXPECT_EQ(des, reinterpret_cast<uint8_t *>(&ni));
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 0u);
}

// A page with fringes: dark strokes whose red lies one pixel off.
RegPage Fringed(int w, int h) {
  RegPage p(w, h, {235, 235, 235});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool ink = (x / 3 + y / 4) % 3 == 0, inkLeft = ((x - 1) / 3 + y / 4) % 3 == 0 && x > 0;
      p.Set(x, y, {uint8_t(inkLeft ? 25 : 235), uint8_t(ink ? 25 : 235), uint8_t(ink ? 30 : 230)});
    }
  return p;
}

TEST(ColorRegistration, ThirtyTwoBitPagesGiveTheColourBytesOfTheTwentyFourBitPage) {
  const RegPage p = Fringed(23, 17);
  const std::vector<uint8_t> want = Register(p);
  // Without a changed pixel the comparison below would also pass for a plain copy.
  ASSERT_NE(want, p.data) << "the page must have something to gray";
  for (int mode : {NI_MODE_RGBA, NI_MODE_ARGB}) {
    // Colour bytes start at 1 in ARGB and at 0 in RGBA, with alpha in the remaining byte. The
    // stride leaves one padding byte per line.
    const int off = mode == NI_MODE_ARGB ? 1 : 0, alpha = mode == NI_MODE_ARGB ? 0 : 3, stride = p.w * 4 + 1;
    std::vector<uint8_t> src(size_t(stride) * p.h, 0x3C);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        uint8_t *q = &src[size_t(y) * stride + size_t(x) * 4];
        const Rgb c = p.At(p.data, x, y);
        q[off] = c.r, q[off + 1] = c.g, q[off + 2] = c.b;
        // Alpha varies with the position, up to 22 * 7 + 16 = 170, so an alpha byte that is
        // altered or moved to another pixel shows.
        q[alpha] = uint8_t(x * 7 + y);
      }
    NIDATA ni = p.Record(32, mode, stride);
    uint8_t *out = nullptr;
    long status = 1;
    ASSERT_EQ(DoColorRegistration(src.data(), &out, &ni, 0, &status), 0);
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const uint8_t *q = out + size_t(y) * stride + size_t(x) * 4;
        const Rgb c = p.At(want, x, y);
        ASSERT_EQ(q[off], c.r) << mode << ' ' << x << ',' << y;
        ASSERT_EQ(q[off + 1], c.g);
        ASSERT_EQ(q[off + 2], c.b);
        ASSERT_EQ(q[alpha], uint8_t(x * 7 + y));
      }
      ASSERT_EQ(out[size_t(y) * stride + stride - 1], 0x3C);
    }
    FreeMemory(out);
  }
}

TEST(ColorRegistration, ShiftedRedPlaneOfImageMagickText) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  char path[] = "/tmp/pm_registration_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; convert writes the file itself. The ppm: prefix sets the
  // format, as the name has no extension.
  close(fd);
  const std::string ppm = std::string("ppm:") + path;
  const qvtest::ToolResult t =
      qvtest::runTool({"convert", "-size", "160x48", "xc:rgb(238,236,232)", "-fill", "rgb(30,30,34)",
                       "-pointsize", "30", "-draw", "text 6,36 'Regist 42'", "-depth", "8", ppm});
  qvpnm::Image img;
  const bool read = qvpnm::Read(path, &img);
  // Removed before the assertions, since a failing one leaves the test at once and would leave the
  // file behind.
  std::remove(path);
  ASSERT_EQ(t.status, 0) << t.err;
  ASSERT_TRUE(read);
  ASSERT_EQ(img.channels, 3);
  RegPage p(img.width, img.height, {0, 0, 0});
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *q = img.row(y) + size_t(x) * 3;
      // Column 0 has no left neighbour and keeps its own red.
      const uint8_t *left = img.row(y) + size_t(x > 0 ? x - 1 : 0) * 3;
      p.Set(x, y, {left[0], q[1], q[2]});  // red one pixel to the right
    }
  const std::vector<uint8_t> out = Register(p);
  // Distance between the largest and smallest channel. Paper (238, 236, 232) gives 6 and ink (30,
  // 30, 34) gives 4, both below the limit of 25, while ink green and blue under paper red give
  // 208.
  auto spread = [](Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
  int before = 0, after = 0, changed = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const Rgb a = p.At(p.data, x, y), b = p.At(out, x, y);
      before += spread(a) > 25;
      after += spread(b) > 25;
      if (a.r != b.r || a.g != b.g || a.b != b.b) {
        ++changed;
        EXPECT_TRUE(b.r == b.g && b.g == b.b) << "changed pixel not neutral at " << x << ',' << y;
      }
    }
  EXPECT_GT(before, 50) << "the shifted page has fringes";
  EXPECT_GT(changed, 0);
  // At least half of the fringe pixels must be gone; the minimum on before keeps this from holding
  // trivially.
  EXPECT_LE(after * 2, before) << "fringe pixels " << before << " -> " << after;
}

}  // namespace
