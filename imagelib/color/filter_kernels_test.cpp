// The centre convolution against ImageMagick, the YCbCr round trip, and the
// four filter families with their rules, refusals and thread independence.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "../../tools/pnm/PnmImage.h"
#include "toolkit/FFilter.h"
#include "testing/ColorSupport.h"

namespace {

// Xorshift generator: the same seed gives the same bytes on each run. The seed must not be zero,
// since shifts and xors of zero stay zero and every byte would be 0.
struct Rng {
  uint64_t s;
  uint8_t Next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return uint8_t(s >> 24);
  }
};

// Noise over a gradient, the kind of page where edge handling shows.
std::vector<uint8_t> NoisePlane(int w, int h, uint64_t seed) {
  Rng r{seed};
  std::vector<uint8_t> p(size_t(w) * h);
  // The gradient reaches 199 at most and the noise 55, so the sum stays within 254 and the cast
  // does not wrap. Sharp edges come from the modulo, where the gradient drops back towards 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 7 + y * 3) % 200 + (r.Next() % 56));
  return p;
}

struct TempDir {
  char path[64] = "/tmp/pm_kernels_XXXXXX";
  TempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
  // rmdir removes only an empty directory, so a test that writes another file name must have it
  // listed here as well.
  ~TempDir() {
    for (const char *f : {"/in.pgm", "/out.pgm"}) std::remove((std::string(path) + f).c_str());
    rmdir(path);
  }
  std::string File(const char *name) const { return std::string(path) + "/" + name; }
};

TEST(Convolution, MatchesImageMagickWithReplicatedEdges) {
  colortest::OmpTeam team(2);
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  const std::string in = dir.File("in.pgm"), out = dir.File("out.pgm");
  struct Page {
    int w, h;
  };
  // On the pages one pixel wide or high, a kernel larger than one pixel both ways reaches past the
  // border at every pixel, so the result leans on the replicated edges.
  const Page pages[] = {{23, 17}, {1, 9}, {13, 1}};
  int seed = 1;
  for (const Page &pg : pages)
    for (int type = 1; type <= 2; ++type)
      for (int radius = 1; radius <= 7; ++radius) {
        if (pg.w != 23 && radius % 3 != 1) continue;  // thin pages: radii 1, 4, 7
        qvpnm::Image img = qvpnm::Make(pg.w, pg.h, 1);
        img.data = NoisePlane(pg.w, pg.h, 0x1234567ull * ++seed);
        ASSERT_TRUE(qvpnm::Write(in, img));
        // Room for 15 x 15 coefficients, the square for the largest radius used: 2 * 7 + 1 = 15.
        int32_t k[225];
        int kw = 0, kh = 0, kn = 0;
        ASSERT_EQ(fGetFixedFilter(k, &kw, &kh, &kn, type, radius, 12), 1);
        std::ostringstream spec;
        spec << kw << 'x' << kh << ':';
        // The coefficients have 12 fraction bits, so dividing by 4096 recovers the real weight:
        // 1024 becomes 0.25. The stream prints six significant digits, which adds a small
        // difference of its own.
        for (int i = 0; i < kn; ++i) spec << (i ? "," : " ") << double(k[i]) / 4096.0;
        const qvtest::ToolResult t = qvtest::runTool(
            {"convert", in, "-virtual-pixel", "edge", "-morphology", "Convolve", spec.str(), "-depth", "8",
             out});
        ASSERT_EQ(t.status, 0) << t.err;
        qvpnm::Image ref;
        ASSERT_TRUE(qvpnm::Read(out, &ref));
        ASSERT_EQ(ref.channels, 1);
        std::vector<uint8_t> mine(img.data.size());
        ASSERT_EQ(fConvolveAtCenter_8u(img.data.data(), mine.data(), {k, kw, kh, kn, 12}, 8, 1, pg.w, pg.h, pg.w, pg.w),
                  1);
        // One gray level is allowed because the two sides round separately, one from fixed-point
        // weights and the other from printed decimals.
        int worst = 0;
        for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(ref.data[i])));
        EXPECT_LE(worst, 1) << pg.w << "x" << pg.h << " type " << type << " radius " << radius;
      }
}

TEST(Convolution, PixelStepsFilterOneChannelAsTheGrayPath) {
  colortest::OmpTeam team(2);
  const int w = 11, h = 7;
  int32_t k[225];
  int kw = 0, kh = 0, kn = 0;
  ASSERT_EQ(fGetFixedFilter(k, &kw, &kh, &kn, 2, 2, 12), 1);
  for (int step : {3, 4}) {
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t> px(size_t(w) * h * step), out(px.size(), 0x5A);
    // Each channel gets a plane from its own seed, so a step that strays into a neighbouring
    // channel changes the result.
    for (int c = 0; c < step; ++c) {
      planes.push_back(NoisePlane(w, h, 77 + c));
      for (int i = 0; i < w * h; ++i) px[size_t(i) * step + c] = planes[c][i];
    }
    for (int c = 0; c < 3; ++c) {
      std::vector<uint8_t> gray(size_t(w) * h);
      ASSERT_EQ(fConvolveAtCenter_8u(planes[c].data(), gray.data(), {k, kw, kh, kn, 12}, 8, 1, w, h, w, w), 1);
      // Starting at byte c and stepping whole pixels picks out one channel; the width counts
      // pixels, while the strides count bytes and so carry the step.
      ASSERT_EQ(fConvolveAtCenter_8u(px.data() + c, out.data() + c, {k, kw, kh, kn, 12}, 8, step, w, h, w * step,
                                     w * step),
                1);
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[size_t(i) * step + c], gray[i]) << "step " << step;
    }
    if (step == 4) {
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[size_t(i) * 4 + 3], 0x5A) << "other byte written";
    }
  }
}

TEST(YCbCr, GrayWhiteAndChannelPlacement) {
  colortest::OmpTeam team(2);
  // Sequence, bytes per pixel, positions of red, green, blue, alpha (-1 none).
  struct Seq {
    int seq, bpp, r, g, b, a;
  };
  // Sequences 3 and 4 store blue first, and 5 puts alpha before red, so there the colour bytes
  // start at index 1.
  const Seq seqs[] = {{0, 3, 0, 1, 2, -1}, {1, 3, 0, 1, 2, -1}, {2, 4, 0, 1, 2, 3},
                      {3, 3, 2, 1, 0, -1}, {4, 4, 2, 1, 0, 3},  {5, 4, 1, 2, 3, 0}};
  for (const Seq &s : seqs) {
    uint8_t px[3][4] = {};
    const uint8_t rgb[3][3] = {{128, 128, 128}, {255, 255, 255}, {200, 40, 90}};
    for (int i = 0; i < 3; ++i) {
      px[i][s.r] = rgb[i][0], px[i][s.g] = rgb[i][1], px[i][s.b] = rgb[i][2];
      if (s.a >= 0) px[i][s.a] = 77;
    }
    std::vector<uint8_t> src(size_t(3) * s.bpp), ycc(src.size(), 0xEE), back(src.size(), 0xEE);
    for (int i = 0; i < 3; ++i) std::copy(px[i], px[i] + s.bpp, src.begin() + i * s.bpp);
    ASSERT_EQ(fConvertRGBToYCbCr_8u_C3(src.data(), ycc.data(), s.seq, 8, s.bpp, 3, 1, 3 * s.bpp, 3 * s.bpp, 16), 1);
    // Y, Cb and Cr land in bytes 0, 1 and 2 whatever the sequence, ARGB included, and neutral
    // colours give 128 for both colour differences.
    EXPECT_EQ(ycc[0], 128);
    EXPECT_EQ(ycc[1], 128);
    EXPECT_EQ(ycc[2], 128);
    EXPECT_EQ(ycc[size_t(s.bpp) + 0], 255);
    EXPECT_EQ(ycc[size_t(s.bpp) + 1], 128);
    EXPECT_EQ(ycc[size_t(s.bpp) + 2], 128);
    // Red-heavy colour: Cr above 128, Cb below, whatever the byte order.
    EXPECT_GT(ycc[size_t(2) * s.bpp + 2], 128) << s.seq;
    if (s.bpp == 4) {
      EXPECT_EQ(ycc[3], 0xEE) << "fourth byte written";
    }
    ASSERT_EQ(fConvertYCbCrToRGB_8u_C3(ycc.data(), back.data(), s.seq, 8, s.bpp, 3, 1, 3 * s.bpp, 3 * s.bpp, 16), 1);
    for (int i = 0; i < 3; ++i) {
      const uint8_t *b = back.data() + i * s.bpp;
      // Both conversions round to a byte, so a channel may come back up to 2 off.
      EXPECT_LE(std::abs(b[s.r] - rgb[i][0]), 2) << s.seq;
      EXPECT_LE(std::abs(b[s.g] - rgb[i][1]), 2) << s.seq;
      EXPECT_LE(std::abs(b[s.b] - rgb[i][2]), 2) << s.seq;
      if (s.a >= 0) {
        // A caller that needs the alpha has to restore it from the source after the conversion.
        EXPECT_EQ(b[s.a], 0) << "the conversion itself zeroes alpha";
      }
    }
    // In ARGB the first byte is the zeroed alpha; in the other orders it is a colour byte of the
    // gray pixel, which has to return exactly.
    EXPECT_EQ(back[0], s.seq == 5 ? 0 : 128);
  }
  // Pixels too small for their sequence are refused before anything is written.
  uint8_t p[6] = {};
  // Sequence 5 needs four bytes per pixel and gets three. The calls after it each break one other
  // rule: 17 as the last argument, a null output, and a source stride of 5 where two 3-byte pixels
  // need 6.
  EXPECT_EQ(fConvertYCbCrToRGB_8u_C3(p, p, 5, 8, 3, 2, 1, 6, 6, 16), -2);
  EXPECT_EQ(fConvertRGBToYCbCr_8u_C3(p, p, 0, 8, 3, 2, 1, 6, 6, 17), -2);
  EXPECT_EQ(fConvertRGBToYCbCr_8u_C3(p, nullptr, 0, 8, 3, 2, 1, 6, 6, 16), -10);
  EXPECT_EQ(fConvertRGBToYCbCr_8u_C3(p, p, 0, 8, 3, 2, 1, 5, 6, 16), -2);
}

TEST(YCbCr, ForwardWithinOneOfTheJfifFormula) {
  colortest::OmpTeam team(2);
  const std::string py = "/usr/bin/python3";
  if (access(py.c_str(), X_OK) != 0 || qvtest::runTool({py, "-c", "import numpy"}).status != 0)
    GTEST_SKIP() << "python3-numpy is not installed";
  std::vector<uint8_t> rgb;
  // The steps divide 255, so the grid includes both ends of each channel: 16 * 18 * 6 = 1728
  // colours.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 51) rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  const int n = int(rgb.size() / 3);
  std::vector<uint8_t> ycc(rgb.size());
  ASSERT_EQ(fConvertRGBToYCbCr_8u_C3(rgb.data(), ycc.data(), 0, 8, 3, n, 1, n * 3, n * 3, 16), 1);
  const char *script =
      "import sys, numpy as np\n"
      "a = np.array(sys.stdin.read().split(), dtype=np.float64).reshape(-1, 3)\n"
      "r, g, b = a[:, 0], a[:, 1], a[:, 2]\n"
      "y = 0.299 * r + 0.587 * g + 0.114 * b\n"
      "cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b\n"
      "cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b\n"
      "out = np.clip(np.round(np.stack([y, cb, cr], 1)), 0, 255).astype(int)\n"
      "print(' '.join(str(v) for v in out.ravel()))\n";
  std::ostringstream in;
  for (uint8_t v : rgb) in << int(v) << ' ';
  char path[] = "/tmp/pm_ycc_XXXXXX";
  // The samples go through a file because the script reads them from standard input.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = in.str();
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  // The shell receives the interpreter, script and path as $0, $1 and $2, so the script's quotes
  // and brackets need no escaping; the redirection feeds the samples in.
  const qvtest::ToolResult t = qvtest::runTool({"/bin/sh", "-c", std::string("\"$0\" -c \"$1\" < \"$2\""), py,
                                                script, path});
  // Removed before the status is checked, because a failed assertion returns at once and would
  // leave the file behind.
  std::remove(path);
  ASSERT_EQ(t.status, 0) << t.err;
  std::istringstream ref(t.out);
  for (size_t i = 0; i < ycc.size(); ++i) {
    int want = -1;
    ref >> want;
    ASSERT_LE(std::abs(int(ycc[i]) - want), 1) << "sample " << i;
  }
}

// Failure messages print the family as its number, from 0 for Sharpen to 3 for Unblur.
enum Fam { Sharpen, Unsharp, Blur, Unblur };

// Gives the eight kernels one signature so that tables and loops can drive them. The bit depth is
// fixed at 8, c3 picks the three-channel form, and the threshold is dropped for Sharpen and Blur,
// which take none. The result is the kernel's own code: 1 for success, negative for a refusal.
int Call(Fam f, bool c3, const uint8_t *s, uint8_t *d, int seq, int bpp, int w, int h, int ss, int ds, int radius,
         int threshold, int amount, int type = 2) {
  switch (f) {
    case Sharpen:
      return c3 ? PMFSharpen_8u_C3(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, amount)
                : PMFSharpen_8u_C1(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, amount);
    case Unsharp:
      return c3 ? PMFUnsharpMask_8u_C3(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, threshold, amount)
                : PMFUnsharpMask_8u_C1(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, threshold, amount);
    case Blur:
      return c3 ? PMFBlur_8u_C3(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, amount)
                : PMFBlur_8u_C1(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, amount);
    case Unblur:
      return c3 ? PMFUnblurMask_8u_C3(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, threshold, amount)
                : PMFUnblurMask_8u_C1(s, d, seq, 8, bpp, w, h, ss, ds, type, radius, threshold, amount);
  }
  return 0;
}

TEST(FilterFamilies, FlatAreasAndGates) {
  colortest::OmpTeam team(2);
  struct Flat {
    Fam f;
    uint8_t value;
    int radius, threshold, amount;
    uint8_t want;
  };
  // The rows fit together. Blurring flat 128 at radius 3 gives 127, a difference of 1, so
  // sharpening with amount 100 gives 128 + 1 = 129. Unsharp does the same with threshold 1 but
  // leaves 128 with threshold 2: its gate opens when the difference reaches the threshold. Unblur
  // works the other way: 255 blurs to 253, a difference of 2, so threshold 3 takes the blurred
  // value and threshold 2 keeps 255.
  const Flat flats[] = {
      {Blur, 255, 3, 0, 100, 253},      {Blur, 255, 7, 0, 100, 249},      {Blur, 128, 3, 0, 100, 127},
      {Sharpen, 128, 3, 0, 100, 129},   {Unsharp, 128, 3, 1, 100, 129},   {Unsharp, 128, 3, 2, 100, 128},
      {Unblur, 255, 3, 3, 100, 253},    {Unblur, 255, 3, 2, 100, 255},
  };
  for (const Flat &c : flats) {
    // At 15 x 15 the centre pixel has seven neighbours on each side, so even radius 7 stays inside
    // the page there.
    std::vector<uint8_t> p(15 * 15, c.value);
    ASSERT_EQ(Call(c.f, false, p.data(), p.data(), 0, 1, 15, 15, 15, 15, c.radius, c.threshold, c.amount), 1);
    EXPECT_EQ(p[7 * 15 + 7], c.want) << "family " << c.f << " value " << int(c.value);
  }
  // Threshold 256 never opens the unsharp gate: the output is the input.
  const std::vector<uint8_t> noise = NoisePlane(20, 12, 5);
  std::vector<uint8_t> out(noise.size());
  // Two bytes differ by at most 255, so a threshold of 256 is out of reach, even with the amount
  // at its limit of 400.
  ASSERT_EQ(Call(Unsharp, false, noise.data(), out.data(), 0, 1, 20, 12, 20, 20, 4, 256, 400), 1);
  EXPECT_EQ(out, noise);
  std::vector<uint8_t> rgb(noise.size() * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = noise[i / 3] ^ uint8_t(i * 29);
  std::vector<uint8_t> out3(rgb.size());
  ASSERT_EQ(Call(Unsharp, true, rgb.data(), out3.data(), 0, 3, 20, 12, 60, 60, 4, 256, 400), 1);
  EXPECT_EQ(out3, rgb);
}

TEST(FilterFamilies, AmountZeroCopiesAndTheFourthByteIsKept) {
  colortest::OmpTeam team(2);
  const int w = 6, h = 5, bpp = 4, stride = w * bpp + 3;
  std::vector<uint8_t> src(size_t(stride) * h);
  Rng r{99};
  for (uint8_t &v : src) v = r.Next();
  for (Fam f : {Sharpen, Unsharp, Blur, Unblur}) {
    std::vector<uint8_t> dst(src.size(), 0xC3);
    ASSERT_EQ(Call(f, true, src.data(), dst.data(), 2, bpp, w, h, stride, stride, 3, 10, 0), 1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * bpp; ++x) ASSERT_EQ(dst[size_t(y) * stride + x], src[size_t(y) * stride + x]);
      // Unlike strength 0 at the sharpen and blur entries, amount 0 copies the pixels only and
      // leaves the padding alone.
      for (int x = w * bpp; x < stride; ++x) ASSERT_EQ(dst[size_t(y) * stride + x], 0xC3) << "padding written";
    }
  }
  // With a real amount the alpha (byte 3, byte 0 for ARGB) and the spare byte
  // of sequences 0, 1, 3 keep the source's values, in place or not.
  for (int seq = 0; seq <= 5; ++seq)
    for (bool inPlace : {false, true}) {
      std::vector<uint8_t> buf = src, dst(src.size(), 0xC3);
      uint8_t *d = inPlace ? buf.data() : dst.data();
      ASSERT_EQ(Call(Sharpen, true, buf.data(), d, seq, bpp, w, h, stride, stride, 2, 0, 150), 1);
      const int keep = seq == 5 ? 0 : 3;
      for (int i = 0; i < w * h; ++i) {
        const size_t o = size_t(i / w) * stride + size_t(i % w) * bpp + keep;
        ASSERT_EQ(d[o], src[o]) << "seq " << seq << " pixel " << i;
      }
    }
}

TEST(FilterFamilies, Refusals) {
  uint8_t q[64] = {};
  struct Bad {
    Fam f;
    bool c3;
    const uint8_t *s;
    uint8_t *d;
    int seq, bpp, w, stride, radius, threshold, amount, type, want;
  };
  // Each row breaks one rule, so the code belongs to that rule: null buffers give -10, the rest
  // -2. Several values sit just past a limit: radius 8 after 7, threshold 257 after 256, amount
  // 401 after 400, and 101 after 100 for blur. Stride 11 is one byte short of four 3-byte pixels.
  const Bad bad[] = {
      {Blur, false, q, q, 0, 1, 4, 4, 8, 0, 50, 2, -2},       {Unsharp, false, q, q, 0, 1, 4, 4, 3, 257, 50, 2, -2},
      {Unsharp, false, q, q, 0, 1, 4, 4, 3, -1, 50, 2, -2},   {Sharpen, false, q, q, 0, 1, 4, 4, 3, 0, 401, 2, -2},
      {Blur, false, q, q, 0, 1, 4, 4, 3, 0, 101, 2, -2},      {Unblur, false, q, q, 0, 1, 4, 4, 3, 0, 401, 2, -2},
      {Sharpen, false, nullptr, q, 0, 1, 4, 4, 3, 0, 50, 2, -10}, {Sharpen, true, q, nullptr, 0, 3, 4, 12, 3, 0, 50, 2, -10},
      {Sharpen, true, q, q, 6, 3, 4, 12, 3, 0, 50, 2, -2},    {Sharpen, true, q, q, 0, 2, 4, 12, 3, 0, 50, 2, -2},
      {Sharpen, true, q, q, 0, 3, 4, 11, 3, 0, 50, 2, -2},    {Sharpen, true, q, q, 0, 3, 4, 12, 3, 0, 50, 3, -2},
      {Blur, true, q, q, 2, 3, 4, 12, 3, 0, 50, 2, -2},       {Blur, true, q, q, 4, 3, 4, 12, 3, 0, 50, 2, -2},
      {Blur, true, q, q, 5, 3, 4, 12, 3, 0, 50, 2, -2},       {Blur, false, q, q, 0, 3, 4, 12, 3, 0, 50, 2, -2},
  };
  for (const Bad &b : bad) {
    EXPECT_EQ(Call(b.f, b.c3, b.s, b.d, b.seq, b.bpp, b.w, 1, b.stride, b.stride, b.radius, b.threshold, b.amount,
                   b.type),
              b.want)
        << "family " << b.f << " seq " << b.seq << " radius " << b.radius << " amount " << b.amount;
  }
}

// The generic forms pick the kernel by bytes per pixel.
TEST(FilterFamilies, GenericForms) {
  colortest::OmpTeam team(2);
  const std::vector<uint8_t> gray = NoisePlane(9, 7, 3);
  std::vector<uint8_t> rgb(gray.size() * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(gray[i / 3] + i);
  struct Case {
    int bpp, bits, limit, want;
    const void *pointer;
  };
  const int token = 0;
  // With a pointer given, the limit decides: 8 is accepted and 9 refused, while a null pointer
  // passes with limit 0.
  const Case cases[] = {{1, 8, 0, 1, nullptr}, {3, 8, 0, 1, nullptr}, {2, 8, 0, -4, nullptr},
                        {1, 16, 0, -4, nullptr}, {1, 8, 9, -4, &token}, {1, 8, 8, 1, &token}};
  for (const Case &c : cases) {
    const uint8_t *s = c.bpp == 1 ? gray.data() : rgb.data();
    const int stride = 9 * c.bpp;
    std::vector<uint8_t> a(size_t(stride) * 7), b(a.size());
    // Takes the generic form's code first and the direct kernel's second. Both calls run before
    // the body, in an order that does not matter because they write separate buffers. The direct
    // result counts only where success is expected, since a refused generic call has no output to
    // compare.
    auto both = [&](int got, int want) {
      EXPECT_EQ(got, c.want) << c.bpp << ' ' << c.bits << ' ' << c.limit;
      if (c.want == 1) {
        EXPECT_EQ(want, 1);
        EXPECT_EQ(a, b);
      }
    };
    const bool one = c.bpp == 1;
    both(PMFSharpen(s, a.data(), 0, c.bits, c.bpp, 9, 7, stride, stride, c.pointer, 0, c.limit, 2, 2, 120),
         one ? PMFSharpen_8u_C1(s, b.data(), 0, 8, 1, 9, 7, stride, stride, 2, 2, 120)
             : PMFSharpen_8u_C3(s, b.data(), 0, 8, c.bpp, 9, 7, stride, stride, 2, 2, 120));
    both(PMFBlur(s, a.data(), 0, c.bits, c.bpp, 9, 7, stride, stride, c.pointer, 0, c.limit, 1, 2, 60),
         one ? PMFBlur_8u_C1(s, b.data(), 0, 8, 1, 9, 7, stride, stride, 1, 2, 60)
             : PMFBlur_8u_C3(s, b.data(), 0, 8, c.bpp, 9, 7, stride, stride, 1, 2, 60));
    both(PMFUnsharpMask(s, a.data(), 0, c.bits, c.bpp, 9, 7, stride, stride, c.pointer, 0, c.limit, 2, 3, 9, 200),
         one ? PMFUnsharpMask_8u_C1(s, b.data(), 0, 8, 1, 9, 7, stride, stride, 2, 3, 9, 200)
             : PMFUnsharpMask_8u_C3(s, b.data(), 0, 8, c.bpp, 9, 7, stride, stride, 2, 3, 9, 200));
    both(PMFUnblurMask(s, a.data(), 0, c.bits, c.bpp, 9, 7, stride, stride, c.pointer, 0, c.limit, 2, 3, 30, 300),
         one ? PMFUnblurMask_8u_C1(s, b.data(), 0, 8, 1, 9, 7, stride, stride, 2, 3, 30, 300)
             : PMFUnblurMask_8u_C3(s, b.data(), 0, 8, c.bpp, 9, 7, stride, stride, 2, 3, 30, 300));
  }
}

// One thread and four give the same bytes, and in place equals a separate output.
TEST(FilterFamilies, ThreadCountAndInPlace) {
  const int w = 37, h = 29;
  // Gray, three channels, and the luminance path of 4-byte pixels.
  const int layouts[][2] = {{1, 0}, {3, 0}, {4, 5}};
  for (const auto &layout : layouts) {
    const int bpp = layout[0], seq = layout[1];
    const int stride = w * bpp + 1;
    std::vector<uint8_t> src(size_t(stride) * h);
    Rng r{uint64_t(bpp * 10 + seq + 1)};
    for (uint8_t &v : src) v = r.Next();
    for (Fam f : {Sharpen, Unsharp, Blur, Unblur}) {
      std::vector<std::vector<uint8_t>> results;
      for (int threads : {1, 4}) {
        colortest::OmpTeam team(threads);
        std::vector<uint8_t> out(src.size(), 0), inPlace = src;
        // Blur refuses amounts above 100, so it cannot share the 180.
        const int amount = f == Blur ? 70 : 180;
        ASSERT_EQ(Call(f, bpp > 1, src.data(), out.data(), seq, bpp, w, h, stride, stride, 3, 12, amount), 1);
        ASSERT_EQ(Call(f, bpp > 1, inPlace.data(), inPlace.data(), seq, bpp, w, h, stride, stride, 3, 12, amount),
                  1);
        // Only the pixel bytes are compared: the padding of out holds its initial zeros, that of
        // the in-place buffer the source's noise.
        for (int y = 0; y < h; ++y)
          ASSERT_TRUE(std::equal(out.begin() + y * stride, out.begin() + y * stride + w * bpp,
                                 inPlace.begin() + y * stride))
              << "family " << f << " bpp " << bpp << " line " << y;
        results.push_back(out);
      }
      // Whole buffers can be compared here, padding included, because both outputs started as
      // zeros.
      EXPECT_EQ(results[0], results[1]) << "family " << f << " bpp " << bpp << " seq " << seq;
    }
  }
}

}  // namespace
