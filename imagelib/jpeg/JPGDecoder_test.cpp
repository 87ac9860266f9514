// Decoder against libjpeg-turbo's scalar fast-integer path (djpeg -dct fast
// -nosmooth with JSIMD_FORCENONE=1), on files cjpeg makes at test time.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/JpegSupport.h"

using jpgtest::runTool;

namespace {

bool haveJpegTools() { return jpgtest::haveTool("cjpeg") && jpgtest::haveTool("djpeg"); }

jpgtest::Pnm djpegFastInteger(const std::vector<uint8_t> &jpeg) {
  auto r = runTool({"djpeg", "-dct", "fast", "-nosmooth", "-pnm"}, jpeg);
  EXPECT_EQ(r.status, 0) << r.err;
  jpgtest::Pnm img;
  EXPECT_TRUE(jpgtest::parsePnm(r.out, &img));
  return img;
}

struct Decoded {
  int result = 0;
  long bpp = 0, width = 0, height = 0;
  std::vector<uint8_t> px;
};

// Whole-image decode to gray or RGB.
Decoded decode(const std::vector<uint8_t> &jpeg, long outBits = 0, long seq = 1) {
  Decoded d;
  int id = 0;
  JpgHeaderFacts f = {};
  d.result = PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &f);
  d.bpp = f.bitsPerPixel, d.width = f.width, d.height = f.height;
  if (d.result != JPGMsg_Ok) return d;
  if (!outBits) outBits = d.bpp;
  const long stride = d.width * outBits / 8;
  d.px.assign((size_t)(stride * d.height), 0);
  d.result = PMJPGJpegDecoder(&id, d.px.data(), outBits, d.bpp == 8 ? 0 : seq, stride);
  EXPECT_EQ(id, 0) << "the decode of the last line releases the id";
  return d;
}

struct Case {
  int w, h;
  std::vector<std::string> opts;
};

// The colour conversion takes 12 fraction bits and truncates (libjpeg: 16 bits,
// rounded), so each colour sample may differ from djpeg by one step; luminance
// and gray samples go through the same IDCT and must be equal.
constexpr int kColourTolerance = 1;

class DecoderVsDjpeg : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderVsDjpeg, MatchesScalarLibjpeg) {
  if (!haveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  const Case &c = GetParam();
  const bool gray = c.opts.size() == 1 && c.opts[0] == "-grayscale";
  auto jpeg = jpgtest::cjpegImage(c.w, c.h, gray ? 1 : 3, c.opts, (uint32_t)(c.w * 7 + c.h));
  ASSERT_FALSE(jpeg.empty());
  auto ref = djpegFastInteger(jpeg);
  auto got = decode(jpeg);
  ASSERT_EQ(got.result, JPGMsg_Ok);
  ASSERT_EQ(got.width, ref.width);
  ASSERT_EQ(got.height, ref.height);
  ASSERT_EQ(got.bpp, ref.channels * 8);
  ASSERT_EQ(got.px.size(), ref.px.size());
  if (gray) {
    EXPECT_EQ(got.px, ref.px);
    return;
  }
  int worst = 0;
  for (size_t i = 0; i < ref.px.size(); ++i) worst = std::max(worst, std::abs(got.px[i] - ref.px[i]));
  EXPECT_LE(worst, kColourTolerance);
}

std::vector<Case> cases() {
  const std::vector<std::vector<std::string>> opts = {
      {"-sample", "1x1"}, {"-sample", "2x1"}, {"-sample", "1x2"}, {"-sample", "2x2"},
      {"-grayscale"},     {"-restart", "1"},  {"-restart", "3B"}, {"-optimize"}};
  const int sizes[][2] = {{1, 1}, {17, 9}, {100, 37}, {640, 480}};
  std::vector<Case> out;
  for (auto &s : sizes)
    for (auto &o : opts) out.push_back({s[0], s[1], o});
  return out;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  std::string n = std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
  for (auto &o : info.param.opts)
    for (char ch : o) n += std::isalnum((unsigned char)ch) ? ch : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderVsDjpeg, ::testing::ValuesIn(cases()), caseName);

TEST(Decoder, LumaPlaneOfColourFilesMatchesExactly) {
  // djpeg -grayscale hands out the Y plane itself: IDCT and placement of the
  // colour path compared byte for byte, before the colour conversion.
  if (!haveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  for (const char *sample : {"1x1", "2x1", "1x2", "2x2"}) {
    SCOPED_TRACE(sample);
    auto jpeg = jpgtest::cjpegImage(100, 37, 3, {"-sample", sample}, 5);
    auto r = runTool({"djpeg", "-dct", "fast", "-nosmooth", "-grayscale", "-pnm"}, jpeg);
    ASSERT_EQ(r.status, 0);
    jpgtest::Pnm ref;
    ASSERT_TRUE(jpgtest::parsePnm(r.out, &ref));
    int id = 0;
    JpgHeaderFacts f = {};
    ASSERT_EQ(PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &f), JPGMsg_Ok);
    // Marked as untransformed RGB, the decoder hands out Y, Cb, Cr unchanged.
    jpgImageRecord(id)->nAdobeRGB = 1;
    std::vector<uint8_t> ycc((size_t)(f.width * f.height * 3));
    ASSERT_EQ(PMJPGJpegDecoder(&id, ycc.data(), 24, 1, f.width * 3), JPGMsg_Ok);
    ASSERT_EQ((long)ref.px.size(), f.width * f.height);
    int mismatches = 0;
    for (long i = 0; i < f.width * f.height; ++i) mismatches += ycc[i * 3] != ref.px[i];
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(Decoder, RGBConvertedPerMCUEqualsTheWholeWindowConversion) {
  // Three-byte RGB and BGR are converted MCU by MCU as they are decoded;
  // four-byte output still goes through the conversion of the whole window.
  // Both must give the same bytes.
  if (!haveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  const std::vector<std::vector<std::string>> opts = {{"-sample", "1x1"}, {"-sample", "2x1"}, {"-sample", "1x2"},
                                                      {"-sample", "2x2"}, {"-restart", "1"}};
  for (auto &o : opts) {
    for (auto size : {std::pair<int, int>{17, 9}, {203, 61}}) {
      SCOPED_TRACE(o[0] + " " + o[1] + " " + std::to_string(size.first));
      auto jpeg = jpgtest::cjpegImage(size.first, size.second, 3, o, 11);
      struct Pair {
        long seq3, seq4;   // channel orders of the three- and four-byte outputs
        int r3, r4;        // where R lands in each
      };
      for (Pair p : {Pair{1, 2, 0, 0}, Pair{3, 4, 2, 2}}) {
        auto three = decode(jpeg, 24, p.seq3), four = decode(jpeg, 32, p.seq4);
        ASSERT_EQ(three.result, JPGMsg_Ok);
        ASSERT_EQ(four.result, JPGMsg_Ok);
        long diff = 0;
        for (long i = 0; i < three.width * three.height; ++i)
          for (int c = 0; c < 3; ++c) diff += three.px[i * 3 + c] != four.px[i * 4 + c];
        EXPECT_EQ(diff, 0) << "order " << p.seq3;
      }
    }
  }
}

TEST(Decoder, RefusesNonBaselineAndDamagedFiles) {
  if (!haveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  auto good = jpgtest::cjpegImage(100, 37, 3, {"-sample", "2x2"});
  struct Bad {
    const char *name;
    std::vector<uint8_t> data;
    int parseResult;  // 1 when the parse passes and the decode must fail
  };
  std::vector<Bad> bad = {
      {"progressive", jpgtest::cjpegImage(100, 37, 3, {"-progressive"}), JPGMsg_NotSupported},
      {"arithmetic", jpgtest::cjpegImage(100, 37, 3, {"-arithmetic"}), JPGMsg_NotSupported},
      {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + 400), JPGMsg_Ok},
  };
  // Truncated in the entropy-coded data.
  bad.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() * 2 / 3), 1});
  // A DHT whose counts promise more symbols than the segment holds.
  {
    auto d = good;
    for (size_t i = 0; i + 4 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xC4) {
        d[i + 5 + 15] = 200;
        break;
      }
    bad.push_back({"DHT counts", d, JPGMsg_DamagedHeader});
  }
  // A DQT of 64 values instead of 65 bytes per table.
  {
    auto d = good;
    for (size_t i = 0; i + 4 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xDB) {
        d[i + 3] -= 1;
        break;
      }
    bad.push_back({"DQT length", d, JPGMsg_DamagedHeader});
  }
  // A scan that names an undefined Huffman table.
  {
    auto d = good;
    for (size_t i = 0; i + 8 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xDA) {
        d[i + 6] = 0x33;
        break;
      }
    bad.push_back({"table selector", d, JPGMsg_DamagedHeader});
  }
  for (auto &b : bad) {
    SCOPED_TRACE(b.name);
    int id = 0;
    JpgHeaderFacts f = {};
    int r = PMJPGWriteJFIF(&id, b.data.data(), b.data.size(), 0, &f);
    if (b.parseResult != JPGMsg_Ok) {
      EXPECT_EQ(r, b.parseResult);
      EXPECT_EQ(id, 0);
      continue;
    }
    if (r != JPGMsg_Ok) {
      EXPECT_LT(r, 0);
      EXPECT_EQ(id, 0);
      continue;
    }
    std::vector<uint8_t> img((size_t)(f.width * f.height * 3));
    r = PMJPGJpegDecoder(&id, img.data(), 24, 1, f.width * 3);
    EXPECT_LT(r, 0);
    EXPECT_EQ(id, 0) << "a failed decode releases the id";
  }
}

TEST(Decoder, WindowsConcatenateToTheWholeImageWithAnyThreadCount) {
  if (!haveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  for (auto opts : std::vector<std::vector<std::string>>{{"-restart", "1"}, {"-sample", "2x2"}, {"-restart", "3B"}}) {
    SCOPED_TRACE(opts[0] + " " + opts[1]);
    auto jpeg = jpgtest::cjpegImage(640, 480 - 11, 3, opts, 3);
    auto whole = decode(jpeg);
    ASSERT_EQ(whole.result, JPGMsg_Ok);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      auto again = decode(jpeg, 32, 4);
      ASSERT_EQ(again.result, JPGMsg_Ok);
      int id = 0;
      JpgHeaderFacts f = {};
      ASSERT_EQ(PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &f), JPGMsg_Ok);
      std::vector<uint8_t> strips;
      for (long y = 0; y < f.height; y += 48) {
        std::vector<uint8_t> win((size_t)(48 * f.width * 3));
        ASSERT_EQ(PMJPGJpegDecoderStrip(&id, win.data(), 24, 1, y, 48, f.width * 3), JPGMsg_Ok);
        long lines = std::min(48L, f.height - y);
        strips.insert(strips.end(), win.begin(), win.begin() + lines * f.width * 3);
      }
      EXPECT_EQ(id, 0);
      EXPECT_EQ(strips, whole.px);
      // 32-bit BGRx output carries the same colours.
      bool same = true;
      for (long i = 0; i < f.width * f.height && same; ++i)
        same = again.px[i * 4 + 0] == whole.px[i * 3 + 2] && again.px[i * 4 + 1] == whole.px[i * 3 + 1] &&
               again.px[i * 4 + 2] == whole.px[i * 3 + 0];
      EXPECT_TRUE(same);
    }
    omp_set_num_threads(omp_get_num_procs());
  }
}

}  // namespace
