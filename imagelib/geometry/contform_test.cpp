// Continuous form paper: hole-run acceptance, position windows and the entry's refusals.
#include <gtest/gtest.h>

#include <vector>

#include "core/PMMemory.h"
#include "geometry/Geometry.h"
#include "geometry/CFPContFormPaper.h"

namespace {

long contForm(const CFPInfo *info, const CFPStrip &strip, long desSeq, long *pGet, uint8_t **pDes, uint64_t capacity,
              long *pWidth, long *pHeight, long *pStride) {
  return PMCFPContFormPaper(info, &strip, desSeq, pGet, pDes, capacity, pWidth, pHeight, pStride);
}

// Eleven holes of the given height at a 220-line pitch (10 holes per 11-inch sheet at 200 dpi).
std::vector<int32_t> holeProfile(long height) {
  std::vector<int32_t> p(2600, 0);
  for (long k = 0; k < 11; ++k)
    for (long y = 0; y < height; ++y) p[static_cast<size_t>(110 + 220 * k - height / 2 + y)] = 20;
  return p;
}

TEST(ContFormHoles, TenHoleExampleAcceptsHeights16To63) {
  // The worker's limits at 200 dpi: minimum 16, maximum min(64, 220 - 2 x 24).
  const struct {
    long height;
    bool found;
  } rows[] = {{15, false}, {16, true}, {40, true}, {63, true}, {64, false}};
  for (const auto &r : rows) {
    const std::vector<int32_t> p = holeProfile(r.height);
    long found = -1, pos = 0, size = 0;
    ASSERT_EQ(cfpSeekHolePos(p.data(), static_cast<long>(p.size()), 10, 1, 16, 64, &found, &pos, &size), 1);
    EXPECT_EQ(found, r.found ? 1 : 0) << r.height;
    if (r.found) {
      EXPECT_NEAR(pos, 2200, 1) << r.height;  // midway between the 10th and 11th centres
      EXPECT_EQ(size, r.height);
    }
  }
}

TEST(ContFormHoles, IrregularPitchStopsTheWalk) {
  std::vector<int32_t> p = holeProfile(30);
  // A stray run between the 5th and 6th hole breaks the pitch.
  for (long y = 1060; y < 1090; ++y) p[static_cast<size_t>(y)] = 20;
  long found = -1, pos = 0, size = 0;
  ASSERT_EQ(cfpSeekHolePos(p.data(), static_cast<long>(p.size()), 10, 1, 16, 64, &found, &pos, &size), 1);
  EXPECT_EQ(found, 0);
}

TEST(ContFormPosition, WindowedSumFadesBeyondTheEnds) {
  const int32_t p[8] = {0, 0, 10, 10, 10, 10, 0, 0};
  long found = 0, start = 0, end = 0;
  ASSERT_EQ(cfpGetPosition(p, 8, 1, 20, 0, &found, &start, &end), 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 6);
  // Too short for the minimum extent: not found, start 0.
  ASSERT_EQ(cfpGetPosition(p, 8, 1, 20, 5, &found, &start, &end), 1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(start, 0);
  // Nothing reaches the threshold: the end is the count.
  ASSERT_EQ(cfpGetPosition(p, 8, 1, 100, 0, &found, &start, &end), 1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(end, 8);
  EXPECT_EQ(cfpGetPosition(nullptr, 8, 1, 1, 0, &found, &start, &end), -2);
}

TEST(ContFormWorker, APageLongerThanTheOutputIsCutAtItsHeight) {
  // 5-inch paper at 200 dpi from row 40 of a 2000-line strip; the output holds 300 lines.
  const long w = 600, h = 2000;
  std::vector<uint8_t> band(static_cast<size_t>(w * h), 20);
  for (long y = 40; y < h; ++y)
    for (long x = 50; x < w - 50; ++x) band[static_cast<size_t>(y * w + x)] = 232;
  CFPInfo info{1, 1, 1000, 0, 0, 0, 0, 1};
  std::vector<uint8_t> out(static_cast<size_t>(w * 300));
  uint8_t *des = out.data();
  long get = 0, ow = 0, oh = 0, os = 0;
  ASSERT_EQ(contForm(&info, {band.data(), 8, 1, 0, w, h, w, 200, 200}, 0, &get, &des, out.size(), &ow, &oh, &os), 1);
  EXPECT_EQ(get, 1);
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, 300);
  EXPECT_EQ(PMCFPCheckImage(1), 1);
  EXPECT_EQ(PMCFPReset(1), 1);
  EXPECT_EQ(PMCFPCheckImage(1), 0);
}

TEST(ContFormWorker, ALaterStripsLargerOverlapStaysInsideTheBuffer) {
  // The side starts at 100 dpi without overlaps; the next strip asks 300 dpi and a
  // 1-inch top overlap, more than the lines kept above the data start.
  const long w = 600;
  std::vector<uint8_t> first(static_cast<size_t>(w * 150), 232);
  for (long y = 0; y < 20; ++y)
    for (long x = 0; x < w; ++x) first[static_cast<size_t>(y * w + x)] = 20;
  CFPInfo info{0, 0, 500, 0, 0, 0, 0, 1};
  std::vector<uint8_t> out(static_cast<size_t>(w * 5000));
  uint8_t *des = out.data();
  long get = 0, ow = 0, oh = 0, os = 0;
  ASSERT_EQ(contForm(&info, {first.data(), 8, 1, 0, w, 150, w, 100, 100}, 0, &get, &des, out.size(), &ow, &oh, &os), 1);
  EXPECT_EQ(get, 0);
  std::vector<uint8_t> second(static_cast<size_t>(w * 2000), 232);
  info = CFPInfo{0, 1, 1500, 0, 300, 0, 0, 1};
  ASSERT_EQ(contForm(&info, {second.data(), 8, 1, 0, w, 2000, w, 300, 300}, 0, &get, &des, out.size(), &ow, &oh, &os),
            1);
  EXPECT_EQ(get, 1);
  EXPECT_EQ(PMCFPReset(0), 1);
}

TEST(ContFormWorker, ChannelsMustHoldTheColourSequence) {
  // ARGB offsets on three-byte pixels reach a byte past each pixel (past the
  // line buffer at its last line); a one-channel strip called RGBA would be
  // copied four bytes a pixel.
  const long w = 200, h = 700;
  std::vector<uint8_t> strip(static_cast<size_t>(w * 4 * h), 200);
  std::vector<uint8_t> out(static_cast<size_t>(w * 4 * 1700));
  const struct {
    long channels, seq;
  } rows[] = {{3, 5}, {1, 2}, {4, 1}};
  for (const auto &r : rows) {
    CFPInfo info{0, 1, 100, 0, 0, 0, 0, 1};
    uint8_t *des = out.data();
    long get = 0, ow = 0, oh = 0, os = 0;
    EXPECT_EQ(contForm(&info, {strip.data(), 8, r.channels, r.seq, w, h, w * r.channels, 100, 100}, r.seq, &get, &des,
                       out.size(), &ow, &oh, &os),
              -4)
        << r.channels << " " << r.seq;
    EXPECT_EQ(get, 0);
    PMCFPReset(0);
  }
}

TEST(ContFormEntry, Refusals) {
  std::vector<uint8_t> strip(800 * 10, 200);
  const struct {
    long bits, seq, dseq, width, bpl;
    float paper, top;
    long holes, msg, status;
  } rows[] = {
      {8, 0, 1, 800, 800, 11, 0, 22, ERR_NOTSUPPORT, SS_NOTSUPPORT},   // gray to colour
      {16, 0, 0, 800, 1600, 11, 0, 22, ERR_NOTSUPPORT, SS_NOTSUPPORT}, // 16 bits
      {8, 0, 0, 800, 799, 11, 0, 22, ERR_BADVALUE, SS_ILLEGALDATA},    // short rows
      {8, 0, 0, 800, 800, 15, 0, 22, ERR_BADVALUE, SS_ILLEGALDATA},    // past the worker's 14 inches
      {8, 0, 0, 800, 800, 15.5f, 1.5f, 22, ERR_BADVALUE, SS_ILLEGALDATA},  // the overlap taken as 1: 16.5 inches
      {8, 0, 0, 800, 800, 16, 0.5f, 22, ERR_BADVALUE, SS_ILLEGALDATA}, // over 16 inches
      {8, 0, 0, 800, 800, 11, 0, 4, ERR_BADVALUE, SS_ILLEGALDATA},     // 4 holes
      {8, 2, 2, 800, 800, 11, 0, 22, ERR_NOTSUPPORT, SS_NOTSUPPORT},   // 8 bits with an RGBA sequence
      {24, 5, 5, 200, 600, 11, 0, 22, ERR_NOTSUPPORT, SS_NOTSUPPORT},  // 24 bits with an ARGB sequence
  };
  for (const auto &r : rows) {
    uint8_t *out = nullptr;
    long get = 7, w = 0, h = 0, bpl = 0, status = 0;
    CFPStripRequest req;
    req.src = strip.data(), req.bitsPerPixel = r.bits, req.channelSeq = r.seq, req.dstChannelSeq = r.dseq;
    req.width = r.width, req.height = 10, req.bytesPerLine = r.bpl, req.xResolution = req.yResolution = 200;
    req.paperLength = r.paper, req.holesNum = r.holes, req.overlappedT = r.top;
    EXPECT_EQ(cfpContFormPaper(&req, &out, &get, &w, &h, &bpl, &status), r.msg) << r.paper << " " << r.bits;
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(get, 0);
    EXPECT_EQ(out, nullptr);
  }
  // No request: refused as bad parameters, nothing handed out.
  uint8_t *out = nullptr;
  long get = 7, status = 0;
  EXPECT_EQ(cfpContFormPaper(nullptr, &out, &get, nullptr, nullptr, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_EQ(get, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cfpReset(2, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_EQ(PMCFPCheckImage(0), 0);
}

}  // namespace
