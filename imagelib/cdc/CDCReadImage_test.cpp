// The read phase through its module entry: the feed-read protocol, the
// argument codes, fixed sizes, and one generated page cropped and deskewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(_OPENMP)
#include <omp.h>
#endif

#include "cdc/CDCRead.h"
#include "testing/CdcFeedSupport.h"
#include "core/PMMemory.h"

#if defined(CDC_HAVE_LEPTONICA)
#include <leptonica/allheaders.h>
#endif

namespace {
using namespace cdctest;

class ReadTest : public EngineTest {};

struct ReadCall {
  const Packed &s;
  explicit ReadCall(const Packed &p) : s(p), bits(8L * p.bpp), seq(p.bpp == 1 ? 0 : 1) {}
  long bits, seq;
  int fixed = 0;
  long width = -1, height = -1, status = 1, type = -1;
  uint8_t *dst = nullptr;
  uint8_t *const *req = nullptr;
  long reqLines = 0;
  const uint8_t *ir = nullptr;
  long irBpl = 0;
  bool wantIR = false;
  uint8_t *irOut = nullptr;
  ~ReadCall() {
    if (dst) FreeMemory(dst);
    if (irOut) FreeMemory(irOut);
  }
  long Call() {
    const CDCReadRequest readReq = {.bitsPerPixel = bits,
                                    .srcChannelSeq = s.bpp == 1 ? 0 : 1,
                                    .dstChannelSeq = seq,
                                    .width = s.width,
                                    .height = s.height,
                                    .heightReq = reqLines,
                                    .srcBytesPerLine = s.stride,
                                    .xResolution = 200,
                                    .yResolution = 200,
                                    .irSrc = ir,
                                    .irSrcReq = nullptr,
                                    .irDst = wantIR ? &irOut : nullptr,
                                    .irSrcBytesPerLine = irBpl,
                                    .doFixedSizeCrop = fixed,
                                    .detectedDocType = &type,
                                    .dstWidth = &width,
                                    .dstHeight = &height,
                                    .status = &status};
    return cdcReadImage_2D(s.rows.data(), req, &dst, &readReq);
  }
};

// withIR: the gray plane also fed as the infrared one.
long Feed(const Packed &s, int padMode = 0, int pageMode = 1, bool withIR = false) {
  FeedCall f(s, 200);
  if (withIR) f.pIRImage = s.data.data(), f.lIRBytesPerLine = s.stride;
  f.nDoSetPaddedColor = padMode;
  f.nIsPageMode = pageMode;
  f.nIsFirstDoc = 1;
  const long m = f.Call();
  EXPECT_EQ(m, 0);
  return f.width;
}

TEST_F(ReadTest, ProtocolAndArguments) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed gray = Pack(p.image, 1, 0);
  struct Case {
    const char *name;
    bool feed;
    void (*edit)(ReadCall &);
    long message, status;
    bool reset;
  } cases[] = {
      {"read without a feed", false, [](ReadCall &) {}, -4003, -1007, true},
      {"gray source, output order 1", true, [](ReadCall &r) { r.seq = 1; }, -4002, -1006, false},
      {"16 bits", true, [](ReadCall &r) { r.bits = 16; }, -4002, -1006, true},
      {"infrared rows shorter than the width", true, [](ReadCall &r) { r.ir = r.s.data.data(), r.irBpl = 3; },
       -4003, -1007, true},
      {"fixed size without a size", true, [](ReadCall &r) { r.fixed = 1, r.width = 0; }, -4003, -1007, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    if (c.feed) Feed(gray);
    CDCInfo *I = cdcGetCDCInfo();
    I->dAngleLast[0] = 7;  // a reset clears it
    ReadCall r(gray);
    c.edit(r);
    EXPECT_EQ(r.Call(), c.message);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.dst, nullptr);
    EXPECT_EQ(I->dAngleLast[0], c.reset ? 0.0 : 7.0);
  }
  // A colour source asking for a gray output is refused by the library layer.
  ResetAll();
  Packed colour = Pack(p.image, 3, 1);
  Feed(colour);
  ReadCall r(colour);
  r.seq = 0;
  EXPECT_EQ(r.Call(), -4002);
  EXPECT_EQ(r.status, -1014);
}

TEST_F(ReadTest, ReadConsumesTheFeed) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  const long fed = Feed(s);
  ReadCall first(s);
  ASSERT_EQ(first.Call(), 0);
  EXPECT_EQ(first.width, fed);
  ASSERT_NE(first.dst, nullptr);
  ReadCall again(s);
  EXPECT_EQ(again.Call(), -4003);
  EXPECT_EQ(again.status, -1007);
}

// The lines below the strip wait for the next strip, at most half the width
// of them, and none in page mode.
TEST_F(ReadTest, RequestLinesAreKeptOutsidePageMode) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  for (int pageMode : {1, 0}) {
    SCOPED_TRACE(pageMode);
    ResetAll();
    Feed(s, 0, pageMode);
    ReadCall r(s);
    r.req = s.rows.data();
    r.reqLines = s.height;  // more than half the width
    ASSERT_GT(s.height, s.width / 2);
    ASSERT_EQ(r.Call(), 0);
    EXPECT_EQ(cdcGetInputInfo()->nTopImageNextLines[0], pageMode ? 0 : s.width / 2);
  }
}

TEST_F(ReadTest, ContiguousFormGivesTheSameImage) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "3"}});
  Packed s = Pack(p.image, 1, 0);
  Feed(s);
  ReadCall rows(s);
  ASSERT_EQ(rows.Call(), 0);
  ResetAll();
  Feed(s);
  uint8_t *dst = nullptr;
  long w = 0, h = 0, status = 1;
  const CDCReadRequest readReq = {8,       0,       0,       s.width, s.height, 0,       s.stride, 200, 200,
                                  nullptr, nullptr, nullptr, 0,       0,        nullptr, &w,       &h,  &status};
  ASSERT_EQ(cdcReadImage(s.data.data(), nullptr, &dst, &readReq), 0);
  ASSERT_EQ(w, rows.width);
  ASSERT_EQ(h, rows.height);
  EXPECT_EQ(0, std::memcmp(dst, rows.dst, size_t(w * h)));
  FreeMemory(dst);
  // No source: refused before the row table is made.
  EXPECT_EQ(cdcReadImage(nullptr, nullptr, &dst, &readReq), -4003);
  EXPECT_EQ(status, -1013);
}

TEST_F(ReadTest, ResetPageCopiesTheStripInTheOutputOrder) {
  const int W = 5, H = 3;
  std::vector<uint8_t> src(W * H * 3);
  for (size_t i = 0; i < src.size(); i++) src[i] = uint8_t(i * 7);
  struct Case {
    long seq, px;
    int off[4];
  } cases[] = {{1, 3, {0, 1, 2, -1}}, {3, 3, {2, 1, 0, -1}}, {2, 4, {0, 1, 2, 3}}, {5, 4, {1, 2, 3, 0}}};
  auto reset = [&](uint8_t *dst, long depth, long dstSeq, long dstBpl, uint8_t *irDst, long irDstBpl) {
    const CDCPageCopy copy = {.depth = depth,
                              .channels = 3,
                              .srcChannelSeq = 1,
                              .dstChannelSeq = dstSeq,
                              .width = W,
                              .height = H,
                              .srcBytesPerLine = W * 3,
                              .dstBytesPerLine = dstBpl,
                              .irSrc = nullptr,
                              .irDst = irDst,
                              .irSrcBytesPerLine = 0,
                              .irDstBytesPerLine = irDstBpl};
    return cdcResetCDCPage(src.data(), dst, &copy);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seq);
    std::vector<uint8_t> dst(size_t(W * c.px * H + 1), 0xEE);
    ASSERT_EQ(reset(dst.data(), 8, c.seq, W * c.px, nullptr, 0), CDC_OK);
    for (int i = 0; i < W * H; i++) {
      for (int k = 0; k < 3; k++) ASSERT_EQ(dst[size_t(i * c.px + c.off[k])], src[size_t(i * 3 + k)]) << i;
      if (c.px == 4) {
        ASSERT_EQ(dst[size_t(i * c.px + c.off[3])], 0);
      }
    }
    EXPECT_EQ(dst.back(), 0xEE);
  }
  std::vector<uint8_t> dst(64);
  EXPECT_EQ(reset(dst.data(), 16, 1, W * 3, nullptr, 0), CDC_ERR_FORMAT);
  EXPECT_EQ(reset(nullptr, 8, 1, W * 3, nullptr, 0), CDC_ERR_PARAM);
  EXPECT_EQ(reset(dst.data(), 8, 0, W * 3, nullptr, 0), CDC_ERR_FORMAT);
  EXPECT_EQ(reset(dst.data(), 8, 1, W * 3, dst.data(), 5), CDC_ERR_PARAM);
}

// A read that succeeds without an image hands out the pad colour, never
// unwritten memory.
TEST_F(ReadTest, NoOutputImageIsPadColour) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  const long fed = Feed(s);
  cdcGetCDCInfo()->IsNoOutput = 1;
  const uint8_t pad = cdcGetBackgroundInfo()->PaddedColorR;
  ReadCall r(s);
  ASSERT_EQ(r.Call(), 0);
  ASSERT_EQ(r.width, fed);
  for (long i = 0; i < r.width * r.height; i++) ASSERT_EQ(r.dst[i], pad) << i;
}

// A fixed size keeps the engine's image centred and top-aligned: padded
// where wider or taller, cut evenly on both sides where narrower (an odd
// surplus puts the extra column on the right) and at the bottom where
// shorter. The infrared plane is placed the same way.
TEST_F(ReadTest, FixedSizeIsCentredAndTopAligned) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  const struct Case {
    const char *name;
    long moreW, moreH;  // the fixed size minus the engine's image size
    bool infrared;
  } cases[] = {
      {"wider and taller", 11, 4, false},
      {"narrower by an odd count and shorter", -7, -5, false},
      {"narrower with infrared", -9, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    Feed(s, 0, 1, c.infrared);
    ReadCall plain(s);
    plain.wantIR = c.infrared;
    if (c.infrared) plain.ir = s.data.data(), plain.irBpl = s.stride;
    ASSERT_EQ(plain.Call(), 0);
    ResetAll();
    Feed(s, 0, 1, c.infrared);
    ReadCall fixed(s);
    fixed.fixed = 1;
    fixed.width = plain.width + c.moreW;
    fixed.height = plain.height + c.moreH;
    fixed.wantIR = c.infrared;
    fixed.ir = plain.ir, fixed.irBpl = plain.irBpl;
    ASSERT_EQ(fixed.Call(), 0);
    ASSERT_EQ(fixed.width, plain.width + c.moreW);
    ASSERT_EQ(fixed.height, plain.height + c.moreH);
    ASSERT_EQ(fixed.irOut != nullptr, c.infrared);
    const long W = fixed.width, pw = plain.width;
    const long left = c.moreW > 0 ? c.moreW / 2 : 0, from = c.moreW < 0 ? -c.moreW / 2 : 0;
    const long copyW = std::min(W, pw);
    // The feed pads with the plate's colour here (no padded colour set);
    // the first pad pixel, left or below, gives the levels of all of them.
    const long padAt = c.moreW > 0 ? 0 : (fixed.height - 1) * W;
    const uint8_t pad = fixed.dst[padAt], irPad = c.infrared ? fixed.irOut[padAt] : 0;
    if (c.moreW > 0 || c.moreH > 0) {
      EXPECT_LT(pad, 64);
    }
    for (long y = 0; y < fixed.height; y++) {
      for (long x = 0; x < W; x++) {
        const bool image = y < plain.height && x >= left && x < left + copyW;
        const long at = y * pw + x - left + from;
        if (image) {
          ASSERT_EQ(fixed.dst[y * W + x], plain.dst[at]) << x << "," << y;
          if (c.infrared) {
            ASSERT_EQ(fixed.irOut[y * W + x], plain.irOut[at]) << x << "," << y;
          }
        } else {
          ASSERT_EQ(fixed.dst[y * W + x], pad) << "pad at " << x << "," << y;
          if (c.infrared) {
            ASSERT_EQ(fixed.irOut[y * W + x], irPad) << "infrared pad at " << x << "," << y;
          }
        }
      }
    }
  }
}

// A fixed size is the caller's: sizes past the int range are refused rather
// than multiplied into a wrapped, small buffer size.
TEST_F(ReadTest, FixedSizePastTheIntRangeIsRefused) {
  if (sizeof(long) < 8) GTEST_SKIP() << "a long holds no such size here";
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  const struct {
    int64_t w, h;
  } sizes[] = {{(int64_t(1) << 34) + 1, int64_t(1) << 30},  // the product wraps to 1 GiB
               {100, int64_t(INT_MAX) + 1}};
  for (const auto &z : sizes) {
    SCOPED_TRACE(z.w);
    ResetAll();
    Feed(s);
    ReadCall r(s);
    r.fixed = 1;
    r.width = long(z.w);
    r.height = long(z.h);
    EXPECT_EQ(r.Call(), -4003);
    EXPECT_EQ(r.status, -1007);
    EXPECT_EQ(r.dst, nullptr);
    EXPECT_EQ(r.width, 0);
  }
}

// A skewed page on a black plate comes out upright: its size is the
// document's and its corners are paper, not plate.
TEST_F(ReadTest, SkewedPageComesOutCroppedAndDeskewed) {
  for (const char *angle : {"4", "-7"}) {
    SCOPED_TRACE(angle);
    ResetAll();
    pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", angle}});
    Packed s = Pack(p.image, 1, 0);
    Feed(s);
    ReadCall r(s);
    ASSERT_EQ(r.Call(), 0);
    auto corner = [&](const char *k, double *x, double *y) {
      ASSERT_EQ(std::sscanf(p.truth[k].c_str(), "%lf,%lf", x, y), 2);
    };
    double x0, y0, x1, y1, x3, y3;
    corner("corner_tl", &x0, &y0);
    corner("corner_tr", &x1, &y1);
    corner("corner_bl", &x3, &y3);
    const double step = 2 * 0.02 * 200;
    EXPECT_NEAR(r.width, std::hypot(x1 - x0, y1 - y0) - step, 3 + step);
    EXPECT_NEAR(r.height, std::hypot(x3 - x0, y3 - y0) - step, 3 + step);
    const long W = r.width, H = r.height;
    const long in = 4;
    for (auto [x, y] : {std::pair<long, long>{in, in}, {W - 1 - in, in}, {in, H - 1 - in}, {W - 1 - in, H - 1 - in}})
      EXPECT_GT(r.dst[y * W + x], 150) << x << "," << y;
#if defined(CDC_HAVE_LEPTONICA)
    // leptonica finds the text bars level.
    PIX *pix = pixCreate(int(W), int(H), 8);
    for (long y = 0; y < H; y++) {
      l_uint32 *line = pixGetData(pix) + size_t(y) * size_t(pixGetWpl(pix));
      for (long x = 0; x < W; x++) SET_DATA_BYTE(line, x, r.dst[y * W + x]);
    }
    PIX *bin = pixThresholdToBinary(pix, 128);
    l_float32 skew = 99, conf = 0;
    ASSERT_EQ(pixFindSkew(bin, &skew, &conf), 0);
    EXPECT_LE(std::fabs(skew), 0.15) << "confidence " << conf;
    EXPECT_GT(conf, 2.0) << "a measurement, not an empty page";
    pixDestroy(&bin);
    pixDestroy(&pix);
#endif
  }
}

#if defined(_OPENMP)
// Colour, skewed, padded with the document's own colour and noise: the same
// bytes on one thread and on eight.
TEST_F(ReadTest, SameOutputOnOneAndEightThreads) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"channels", "3"}, {"plate", "gray"}, {"angle", "-5"}});
  Packed s = Pack(p.image, 3, 1);
  const int saved = omp_get_max_threads();
  std::vector<uint8_t> out[2];
  long size[2][2] = {};
  for (int k = 0; k < 2; k++) {
    ResetAll();
    omp_set_num_threads(k ? 8 : 1);
    Feed(s, 2);
    ReadCall r(s);
    ASSERT_EQ(r.Call(), 0);
    size[k][0] = r.width, size[k][1] = r.height;
    EXPECT_EQ(cdcGetBackgroundInfo()->nDocBGColorValid, 1) << "document colour padding ran";
    out[k].assign(r.dst, r.dst + r.width * r.height * 3);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(size[0][0], size[1][0]);
  EXPECT_EQ(size[0][1], size[1][1]);
  EXPECT_TRUE(out[0] == out[1]);
}
#endif

}  // namespace

namespace {
using namespace cdctest;

// The calibration-line levels cover the fed strip (with slack); a read strip
// far taller than the fed one runs without them instead of past their end.
TEST_F(ReadTest, ReadStripTallerThanTheFedOneStaysInsideTheLineLevels) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}});
  Packed s = Pack(p.image, 1, 0);
  Feed(s);
  const CDCInputInfo *in = cdcGetInputInfo();
  ASSERT_GT(in->nCalLLOILines, 0);
  // The same page with plate rows added below, beyond the levels' reach and
  // beyond their block (the column levels follow the line levels in it).
  Packed tall = s;
  const int extra = 2 * in->nCalLLOILines;
  tall.height = s.height + extra;
  tall.data.resize(size_t(tall.stride) * size_t(tall.height), 20);
  tall.rows.resize(size_t(tall.height));
  for (int y = 0; y < tall.height; y++) tall.rows[size_t(y)] = tall.data.data() + size_t(y) * size_t(tall.stride);
  ReadCall r(tall);
  ASSERT_EQ(r.Call(), 0);
  EXPECT_GT(r.width, 0);
}

}  // namespace
