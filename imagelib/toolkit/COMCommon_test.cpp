/*
 * Checks the position tables, channel offsets, grey conversions and nearest-neighbour scaler
 * against worked values and a second, simpler implementation. Small cases pin exact tables and
 * pixels, and refusals expect COM_BADPARAM for bad arguments. The scaler is also run on random
 * images, where RefTable works out the source positions and the expected picture is built pixel by
 * pixel. Several buffers are prefilled with marker values, so a write to a place that should be
 * left alone shows up as a difference.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "toolkit/COMCommon.h"

namespace {

// The -7 fill cannot be a valid index, so an entry left unwritten stands out. The pointer passed
// lies pad entries into the vector, because the left pad is written at negative indices.
std::vector<int32_t> Positions(int outRes, int srcRes, int outCount, int srcCount, int pad) {
  std::vector<int32_t> t(outCount + 2 * pad, -7);
  EXPECT_EQ(comGetPosition(t.data() + pad, outRes, srcRes, outCount, srcCount, pad, 12), COM_OK);
  return t;
}

TEST(ComGetPosition, TablesAndPads) {
  auto id = Positions(200, 200, 5, 5, 0);
  EXPECT_EQ(id, (std::vector<int32_t>{0, 1, 2, 3, 4}));

  // 2048 + 12288 * i shifted right by 12 is exactly 3 * i, as the starting half pixel never
  // carries into the index.
  auto down = Positions(0, 0, 100, 300, 16);  // step 12288
  for (int i = 0; i < 100; ++i) EXPECT_EQ(down[16 + i], 3 * i);

  auto up = Positions(0, 0, 300, 100, 16);  // step 1365
  EXPECT_EQ(std::vector<int32_t>(up.begin() + 16, up.begin() + 22), (std::vector<int32_t>{0, 0, 1, 1, 1, 2}));
  // Unclamped, the last position is 2048 + 299 * 1365 = 410183, index 100, one past the source.
  EXPECT_EQ(up[16 + 299], 99);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(up[k], up[16]);
    EXPECT_EQ(up[16 + 300 + k], up[16 + 299]);
  }

  auto byRes = Positions(100, 300, 10, 30, 0);  // resolutions win over counts
  for (int i = 0; i < 10; ++i) EXPECT_EQ(byRes[i], 3 * i);
}

TEST(ComGetPosition, Refusals) {
  int32_t t[4];
  EXPECT_EQ(comGetPosition(t, 0, 0, 0, 4, 0, 12), COM_BADPARAM);
  EXPECT_EQ(comGetPosition(nullptr, 0, 0, 4, 4, 0, 12), COM_BADPARAM);
  EXPECT_EQ(comGetPosition(t, 0, 0, 4, 4, -1, 12), COM_BADPARAM);
  EXPECT_EQ(comGetPosition(t, 0, 0, 4, 0, 0, 12), COM_BADPARAM);
}

TEST(ComGetPosition, NegativeResolutionStaysInsideTheSource) {
  // The step is 4096 * -300 / 100 = -12288, so every position after the first is negative and
  // depends on the clamp to 0.
  auto t = Positions(100, -300, 8, 30, 0);
  for (int32_t v : t) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 30);
  }
}

TEST(ComChannelSequence, Table) {
  struct {
    int channels;
    uint32_t seq;
    int rc;
    int32_t want[4];
  } cases[] = {
      {3, 0, COM_OK, {0, 1, 2, 0}}, {3, 4, COM_OK, {2, 1, 0, 3}},        {4, 5, COM_OK, {1, 2, 3, 0}},
      {4, 2, COM_OK, {0, 1, 2, 3}}, {1, 0, COM_OK, {0, -9, -9, -9}},     {2, 0, COM_BADPARAM, {-9, -9, -9, -9}},
      {3, 6, COM_BADPARAM, {-9, -9, -9, -9}},
  };
  for (auto &c : cases) {
    // Entries still at -9 show what the call left alone: three for one channel, all four after a
    // refusal.
    int32_t off[4] = {-9, -9, -9, -9};
    EXPECT_EQ(comGetRGBChannelSequence(c.channels, c.seq, off), c.rc);
    EXPECT_EQ(std::vector<int32_t>(off, off + 4), std::vector<int32_t>(c.want, c.want + 4))
        << c.channels << "/" << c.seq;
  }
  EXPECT_EQ(comGetRGBChannelSequence(3, 0, nullptr), COM_BADPARAM);
}

TEST(ComConvert, GrayWeights) {
  struct {
    uint8_t r, g, b, gray;
  } cases[] = {{255, 255, 255, 254}, {0, 0, 0, 0}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}};
  for (auto &c : cases) {
    // The same colour in two byte orders must give the same grey, and the 7 in the fourth byte
    // must not count.
    const uint8_t rgb[3] = {c.r, c.g, c.b}, bgra[4] = {c.b, c.g, c.r, 7};
    uint8_t out = 0;
    ASSERT_EQ(comConvertRGBtoGray(rgb, &out, 8, 3, 1, 1, 1, 3, 1), COM_OK);
    EXPECT_EQ(out, c.gray);
    ASSERT_EQ(comConvertRGBtoGray(bgra, &out, 8, 4, 4, 1, 1, 4, 1), COM_OK);
    EXPECT_EQ(out, c.gray);
  }
}

TEST(ComConvert, GrayToColourKeepsTheFourthByte) {
  const uint8_t gray[2] = {10, 200};
  uint8_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(comConvertGraytoRGB(gray, out, 8, 4, 5, 2, 1, 2, 8), COM_OK);  // ARGB: colour at 1..3
  EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{1, 10, 10, 10, 1, 200, 200, 200}));
}

TEST(ComConvert, Refusals) {
  uint8_t buf[16] = {};
  EXPECT_EQ(comConvertGraytoRGB(nullptr, buf, 8, 3, 0, 1, 1, 1, 3), COM_BADPARAM);
  EXPECT_EQ(comConvertGraytoRGB(buf, buf + 4, 16, 3, 0, 1, 1, 1, 3), COM_BADPARAM);
  EXPECT_EQ(comConvertGraytoRGB(buf, buf + 4, 8, 2, 0, 1, 1, 1, 3), COM_BADPARAM);
  EXPECT_EQ(comConvertRGBtoGray(buf, buf + 4, 8, 3, 0, 0, 1, 3, 1), COM_BADPARAM);
  // ARGB order needs four bytes a pixel.
  EXPECT_EQ(comConvertRGBtoGray(buf, buf + 4, 8, 3, 5, 1, 1, 3, 1), COM_BADPARAM);
}

// Plain reading of the scaler: position i = (2048 + i * step) >> 12, clamped.
std::vector<int> RefTable(int outRes, int srcRes, int outCount, int srcCount) {
  // Multiplies by i where comGetPosition keeps a running sum, so the two check each other. No
  // lower clamp is needed, since the resolutions drawn are never negative.
  std::vector<int> t(outCount);
  if (outRes != 0 && outRes == srcRes && outCount == srcCount) {
    for (int i = 0; i < outCount; ++i) t[i] = i;
    return t;
  }
  long long step = (outRes && srcRes) ? 4096LL * srcRes / outRes : 4096LL * srcCount / outCount;
  for (int i = 0; i < outCount; ++i) t[i] = static_cast<int>(std::min<long long>((2048 + i * step) >> 12, srcCount - 1));
  return t;
}

TEST(ComScaleRGB, MatchesPlainReference) {
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Colour offsets per sequence, restated here so that a wrong entry in the tested table cannot
  // hide.
  const int kOffsets[6][3] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {2, 1, 0}, {1, 2, 3}};
  const int resChoices[] = {0, 75, 100, 150, 200, 300, 600};
  // The generator is not reseeded between thread settings, so the second round goes on to new
  // random cases.
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    for (int n = 0; n < 300; ++n) {
      const int sc = std::vector<int>{1, 3, 4}[pick(0, 2)];
      uint32_t sseq = pick(0, 5);
      if (sc == 3 && sseq == 5) sseq = 3;
      const int dc = sc == 1 ? std::vector<int>{1, 3}[pick(0, 1)] : 3;
      const uint32_t dseq = pick(0, 1);
      const int big = n % 50 == 0 ? 300 : 20;
      const int sw = pick(1, big), sh = pick(1, big), dw = pick(1, big), dh = pick(1, big);
      // Up to three spare bytes a row let the stride differ from width times channels.
      const int ss = sw * sc + pick(0, 3), ds = dw * dc + pick(0, 3);
      const int srx = resChoices[pick(0, 6)], sry = resChoices[pick(0, 6)];
      const int drx = pick(0, 3) ? resChoices[pick(0, 6)] : srx, dry = pick(0, 3) ? resChoices[pick(0, 6)] : sry;
      SCOPED_TRACE(testing::Message() << sc << "/" << sseq << " " << sw << "x" << sh << " -> " << dc << "/" << dseq
                                      << " " << dw << "x" << dh << " res " << srx << "," << sry << " -> " << drx
                                      << "," << dry);
      std::vector<uint8_t> src(static_cast<size_t>(ss) * sh);
      for (auto &b : src) b = static_cast<uint8_t>(rng());
      // Both buffers start as 0x5A, so the final comparison also covers row padding and the bytes
      // a grey source leaves unwritten in a three-channel row.
      std::vector<uint8_t> got(static_cast<size_t>(ds) * dh, 0x5A), want = got;
      auto cols = RefTable(drx, srx, dw, sw), rows = RefTable(dry, sry, dh, sh);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          const uint8_t *p = &src[rows[y] * ss + cols[x] * sc];
          if (sc == 1) {
            want[y * ds + x] = p[0];
            continue;
          }
          for (int k = 0; k < 3; ++k) want[y * ds + x * 3 + kOffsets[dseq][k]] = p[kOffsets[sseq][k]];
        }
      ASSERT_EQ(comScaleRGB(src.data(), {sc, uint32_t(sseq), sw, sh, ss, srx, sry}, got.data(),
                            {dc, uint32_t(dseq), dw, dh, ds, drx, dry}),
                COM_OK);
      EXPECT_EQ(got, want);
    }
  }
  // The thread setting outlasts the test, so it is raised again for whatever runs next.
  omp_set_num_threads(omp_get_num_procs());
}

TEST(ComScaleRGB, ChannelCases) {
  const uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t rgb[6] = {};
  ASSERT_EQ(comScaleRGB(bgra, {4, 4, 2, 1, 8, 0, 0}, rgb, {3, 1, 2, 1, 6, 0, 0}), COM_OK);
  EXPECT_EQ(std::vector<int>(rgb, rgb + 6), (std::vector<int>{3, 2, 1, 7, 6, 5}));

  const uint8_t gray[2] = {40, 50};
  uint8_t wide[6] = {9, 9, 9, 9, 9, 9};
  // Grey into three channels packs one byte per pixel at the start of the row; the remaining four
  // bytes keep their 9.
  ASSERT_EQ(comScaleRGB(gray, {1, 0, 2, 1, 2, 0, 0}, wide, {3, 0, 2, 1, 6, 0, 0}), COM_OK);
  EXPECT_EQ(std::vector<int>(wide, wide + 6), (std::vector<int>{40, 50, 9, 9, 9, 9}));

  uint8_t out[16] = {};
  // Refused in turn: destination order 2, a four-channel destination, colour into one channel,
  // sequence 5 with three channels, and zero source width.
  EXPECT_EQ(comScaleRGB(bgra, {4, 4, 2, 1, 8, 0, 0}, out, {3, 2, 2, 1, 6, 0, 0}), COM_BADPARAM);
  EXPECT_EQ(comScaleRGB(bgra, {4, 4, 2, 1, 8, 0, 0}, out, {4, 0, 2, 1, 8, 0, 0}), COM_BADPARAM);
  EXPECT_EQ(comScaleRGB(bgra, {4, 4, 2, 1, 8, 0, 0}, out, {1, 0, 2, 1, 2, 0, 0}), COM_BADPARAM);
  EXPECT_EQ(comScaleRGB(bgra, {3, 5, 2, 1, 8, 0, 0}, out, {3, 0, 2, 1, 6, 0, 0}), COM_BADPARAM);
  EXPECT_EQ(comScaleRGB(bgra, {4, 4, 0, 1, 8, 0, 0}, out, {3, 0, 2, 1, 6, 0, 0}), COM_BADPARAM);
}

}  // namespace
