// Angle-only analysis: argument table, side choice and the reset after it;
// on generated pages its box against a feed and read, and its cut corners.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskewInfo.h"
#include "cdc/CDCRead.h"
#include "cdc/testing/CdcStripSupport.h"

namespace {

// A 40 x 30 page at 100 dpi, background and extras off.
CDCInfoRequest Request(long channels, long seq, long detectCorners) {
  CDCInfoRequest r{};
  r.lBGColor = 255;
  r.lBGLumDiff = 18;
  r.lDoDetectCutCorners = detectCorners;
  r.lDepth = 8;
  r.nChannels = channels;
  r.lChannelSeq = seq;
  r.lSrcWidth = 40;
  r.lSrcHeight = 30;
  r.lSrcBytesPerLine = 40 * channels;
  r.lSrcResolutionX = 100;
  r.lSrcResolutionY = 100;
  return r;
}

class CropDeskewInfo : public cdctest::EngineTest {
 protected:
  long Run(long channels, long seq, long detectCorners, long *status) {
    const CDCInfoRequest r = Request(channels, seq, detectCorners);
    return cdcCropDeskewInfo(&r, page.data(), nullptr, &found, status);
  }
  std::vector<uint8_t> page = std::vector<uint8_t>(40 * 30 * 4, 200);
  CDCInfoResult found{};
};

TEST_F(CropDeskewInfo, ArgumentTable) {
  long status = 1;
  const CDCInfoRequest gray = Request(1, 0, 0);
  EXPECT_EQ(cdcCropDeskewInfo_2D(&gray, nullptr, nullptr, &found, nullptr), -4003);
  // No request or no result record: refused.
  EXPECT_EQ(cdcCropDeskewInfo(nullptr, page.data(), nullptr, &found, &status), -4003);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(cdcCropDeskewInfo(&gray, page.data(), nullptr, nullptr, &status), -4003);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(PMCropDeskewInfo(nullptr, page.data(), nullptr, nullptr), CDC_ERR_PARAM);
  // Order 0 is for one channel only.
  EXPECT_EQ(Run(3, 0, 0, &status), -4002);
  EXPECT_EQ(status, -1008);
  EXPECT_EQ(Run(3, 6, 0, &status), -4002);
  CDCInfoRequest r = gray;
  r.lEnableBGColor = 2;
  EXPECT_EQ(cdcCropDeskewInfo(&r, page.data(), nullptr, &found, &status), -4003);
  EXPECT_EQ(status, -1007);
  // An infrared plane without its row length.
  r = gray;
  r.pIRImage = page.data();
  EXPECT_EQ(cdcCropDeskewInfo(&r, page.data(), nullptr, &found, &status), -4003);
  EXPECT_EQ(status, -1007);
  // Cut corners not asked: the flag is left alone whatever the analysis says.
  found.lHaveCorners = 77;
  Run(1, 0, 0, &status);
  EXPECT_EQ(found.lHaveCorners, 77);
}

TEST_F(CropDeskewInfo, BothSidesPendingFailsWithoutReset) {
  cdcSetImagePending(0);
  cdcSetImagePending(1);
  PMCDCSetDefaultBackgroundColor(8, 1, 40, 0, 0);
  long status = 0;
  EXPECT_EQ(Run(1, 0, 0, &status), -4000);
  EXPECT_EQ(status, -1007);
  int enable = 0, user = 0, nonuniform = 0;
  EXPECT_EQ(cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &enable, &user, &nonuniform), 40);
  EXPECT_EQ(enable, 1);
  EXPECT_EQ(cdcGetImagePending(0), 1);
  // Only the front pending: the analysis runs (on the rear) and resets the defaults.
  cdcClearImagePending(1);
  Run(1, 0, 0, &status);
  EXPECT_EQ(cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &enable, &user, &nonuniform), 255);
  EXPECT_EQ(enable, 0);
}

TEST(CropDeskewInfoMode, FeedModeWord) {
  const long base = CDC_MODE_CROP | CDC_MODE_DESKEW | CDC_MODE_PAGE | CDC_MODE_USE_BG_CHR;
  struct Case {
    long carrier, enableBG, bg;
    int ir;
    long corners, badPixels, bottomOnly, expect;
  } cases[] = {
      {0, 0, 255, 0, 0, 0, 0, base | CDC_MODE_NO_OUTPUT},
      // A dark default background colour (64 or less) turns the background
      // luminance on; 65 does not, nor 64 without the enable flag.
      {0, 1, 64, 0, 0, 0, 0, base | CDC_MODE_NO_OUTPUT | CDC_MODE_USE_BG_LUM},
      {0, 1, 65, 0, 0, 0, 0, base | CDC_MODE_NO_OUTPUT},
      {0, 0, 64, 0, 0, 0, 0, base | CDC_MODE_NO_OUTPUT},
      // Cut corners need the output: no IsNoOutput then.
      {0, 0, 255, 0, 1, 0, 0, base | CDC_MODE_DETECT_CUT_CORNERS},
      {1, 0, 255, 1, 0, 1, 0, base | CDC_MODE_NO_OUTPUT | CDC_MODE_CARRIER_SHEET | CDC_MODE_IR_EDGE_ONLY |
                                     CDC_MODE_FILL_BAD_PIXELS},
      {0, 0, 255, 0, 0, 0, 1, long(uint32_t(base | CDC_MODE_NO_OUTPUT) | 0x80000000u)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cdcCropDeskewInfoMode(c.carrier, c.enableBG, c.bg, c.ir, c.corners, c.badPixels, c.bottomOnly),
              c.expect)
        << c.enableBG << " " << c.bg << " corners " << c.corners;
}

// --- Generated pages --------------------------------------------------------

std::string Fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

struct DeskewInfoBox {
  long msg = 0, status = 0, ox = 0, oy = 0, w = 0, h = 0, corners = -1;
  float angle = 0;
};

DeskewInfoBox Analyse(const cdctest::Packed &s, int dpi, long detectCorners, long enableBG = 0, long bg = 255,
                      long enableDiff = 0, long diff = 18) {
  CDCInfoRequest r = Request(s.bpp, s.bpp == 3 ? 1 : 0, detectCorners);
  r.lEnableBGColor = enableBG;
  r.lBGColor = bg;
  r.lEnableBGLumDiff = enableDiff;
  r.lBGLumDiff = diff;
  r.lSrcWidth = s.width;
  r.lSrcHeight = s.height;
  r.lSrcBytesPerLine = s.stride;
  r.lSrcResolutionX = dpi;
  r.lSrcResolutionY = dpi;
  CDCInfoResult found{};
  found.lHaveCorners = -1;
  DeskewInfoBox b;
  b.msg = cdcCropDeskewInfo_2D(&r, s.rows.data(), nullptr, &found, &b.status);
  b.angle = found.fSkewedAngle, b.ox = found.lOriginX, b.oy = found.lOriginY;
  b.w = found.lDstWidth, b.h = found.lDstHeight, b.corners = found.lHaveCorners;
  return b;
}

// The same page through the library layer's feed and a read with an output,
// with the engine defaults that the analysis would set.
DeskewInfoBox FeedAndRead(const cdctest::Packed &s, int dpi, int side, long enableBG = 0, long bg = 255, long enableDiff = 0,
                long diff = 18) {
  PMCDCSetDefaultBackgroundColor(8, int(enableBG), int(bg), 0, 0);
  PMCDCSetDefaultBackgroundLumDiff(8, int(enableDiff), int(diff));
  CDCFeedSettings fs{};
  fs.caller.internalSettings = 1;
  fs.caller.firstDoc = 1;
  fs.mode.unitDpi = 300;
  fs.mode.bits = CDC_MODE_CROP | CDC_MODE_DESKEW | CDC_MODE_PAGE | CDC_MODE_USE_BG_CHR;
  if (enableBG == 1 && bg <= 64) fs.mode.bits |= CDC_MODE_USE_BG_LUM;
  CDCSideSettings ss{};
  ss.nIsRearSide = side;
  CDCBadPixelInfo bad{};
  bad.lInitialized = 1;
  const long seq = s.bpp == 3 ? 1 : 0;
  DeskewInfoBox b;
  CDCFeedStrip strip{};
  strip.depth = 8, strip.channels = s.bpp, strip.channelSeq = seq;
  strip.width = s.width, strip.height = s.height, strip.bytesPerLine = s.stride;
  strip.xResolution = dpi, strip.yResolution = dpi, strip.badPixels = &bad, strip.skewedAngle = &b.angle;
  strip.originX = &b.ox, strip.originY = &b.oy, strip.dstWidth = &b.w, strip.dstHeight = &b.h;
  b.msg = PMCropDeskewCont_2D(&fs, &ss, s.rows.data(), &strip);
  if (b.msg == 1 && b.w > 0 && b.h > 0) {
    std::vector<uint8_t> out(size_t(b.w) * size_t(b.h) * size_t(s.bpp));
    long pad[3] = {0, 0, 0}, padDoc = 0, type = 0, cut = 0;
    uint8_t irPad = 0;
    CDCStripRead read{};
    read.depth = 8, read.channels = s.bpp, read.srcChannelSeq = seq, read.dstChannelSeq = seq;
    read.width = s.width, read.height = s.height, read.srcBytesPerLine = s.stride, read.dstBytesPerLine = b.w * s.bpp;
    read.dstPadValue = pad, read.irDstPadValue = &irPad, read.doPadDocBGColor = &padDoc, read.detectedDocType = &type;
    read.dstWidth = &b.w, read.dstHeight = &b.h, read.haveCutCorners = &cut;
    b.msg = PMReadCDCImage_2D(s.rows.data(), nullptr, out.data(), &read);
  }
  PMCDCSetDefaultBackgroundColor(8, 0, 255, 0, 0);
  PMCDCSetDefaultBackgroundLumDiff(8, 0, 18);
  PMResetCDC();
  return b;
}

class CropDeskewInfoPages : public cdctest::EngineTest {
 protected:
  static cdctest::Packed Page(int channels, double angle, const char *plate, double cutIn = 0,
                              const char *corner = "tl") {
    pagegen::Page p = cdctest::Doc({{"paper", "A5"}, {"dpi", "100"}, {"channels", std::to_string(channels)},
                                    {"plate", plate}, {"angle", Fmt(angle)}, {"noise", "3"}, {"margin_in", "0.3"},
                                    {"top_in", "0.4"}, {"cut_in", Fmt(cutIn)}, {"cut_corner", corner}});
    return cdctest::Pack(p.image, channels, channels == 3 ? 1 : 0);
  }
};

// The angle, origin and size are those of a feed and read of the same page
// under the same defaults, with and without the cut-corner read, on either
// side; after the analysis the defaults are off/255 and off/18 and a feed
// gives what it gives on a fresh engine.
TEST_F(CropDeskewInfoPages, BoxOfAFeedAndReadAndAResetEngine) {
  struct Case {
    int channels;
    double angle;
    const char *plate;
    long bg;  // the default background colour given
    bool frontPending, sampled;
  } cases[] = {{1, -2.5, "black", 20, false, false}, {3, 1.5, "white", 235, false, false},
               {3, 4.0, "black", 20, true, true}};
  for (const Case &c : cases) {
    if (cdctest::kSampledTree && !c.sampled) continue;
    SCOPED_TRACE(testing::Message() << c.channels << " channels, angle " << c.angle << " on " << c.plate);
    const cdctest::Packed s = Page(c.channels, c.angle, c.plate);
    const int side = c.frontPending ? 1 : 0;
    const DeskewInfoBox ref = FeedAndRead(s, 100, side, 1, c.bg, 1, 30), plain = FeedAndRead(s, 100, side);
    ASSERT_EQ(ref.msg, 1);
    ASSERT_EQ(plain.msg, 1);
    if (c.frontPending) cdcSetImagePending(0);
    for (long corners : {0L, 1L}) {
      const DeskewInfoBox a = Analyse(s, 100, corners, 1, c.bg, 1, 30);
      ASSERT_EQ(a.msg, 0) << "corners " << corners;
      EXPECT_EQ(a.status, 0);
      EXPECT_FLOAT_EQ(a.angle, ref.angle);
      EXPECT_EQ(a.ox, ref.ox);
      EXPECT_EQ(a.oy, ref.oy);
      EXPECT_EQ(a.w, ref.w);
      EXPECT_EQ(a.h, ref.h);
      int enable = 7, user = 7, nonuniform = 7;
      EXPECT_EQ(cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &enable, &user, &nonuniform), 255);
      EXPECT_EQ(enable, 0);
      EXPECT_EQ(cdcDefaultBackgroundLumDiff(0, 8, 0, 0), 18);
      EXPECT_EQ(cdcEngine().defaults.nDefaultEnableBGLumDiff, 0);
      EXPECT_EQ(cdcGetImagePending(0), c.frontPending ? 1 : 0);
    }
    cdcClearImagePending(0);
    // The feed after it: no default, no record of the analysis left.
    CDCFeedSettings fs{};
    fs.caller.internalSettings = 1;
    fs.caller.firstDoc = 1;
    fs.mode.unitDpi = 300;
    fs.mode.bits = CDC_MODE_CROP | CDC_MODE_DESKEW | CDC_MODE_PAGE | CDC_MODE_USE_BG_CHR;
    CDCSideSettings ss{};
    ss.nIsRearSide = side;
    DeskewInfoBox again;
    CDCFeedStrip strip{};
    strip.depth = 8, strip.channels = s.bpp, strip.channelSeq = s.bpp == 3 ? 1 : 0;
    strip.width = s.width, strip.height = s.height, strip.bytesPerLine = s.stride;
    strip.xResolution = 100, strip.yResolution = 100, strip.skewedAngle = &again.angle;
    strip.originX = &again.ox, strip.originY = &again.oy, strip.dstWidth = &again.w, strip.dstHeight = &again.h;
    ASSERT_EQ(PMCropDeskewCont_2D(&fs, &ss, s.rows.data(), &strip), 1);
    EXPECT_FLOAT_EQ(again.angle, plain.angle);
    EXPECT_EQ(again.ox, plain.ox);
    EXPECT_EQ(again.oy, plain.oy);
    PMResetCDC();
  }
}

// A document with one corner cut off (legs of 0.7 inch) on the black plate has
// cut corners; the same document with square corners has none.
TEST_F(CropDeskewInfoPages, CutCornersOfAGeneratedDocument) {
  struct Case {
    int channels;
    double angle, cutIn;
    const char *corner;
    long expect;
    bool sampled;
  } cases[] = {{1, 2.0, 0.7, "tl", 1, true},  {3, -3.0, 0.7, "br", 1, false}, {1, 0.0, 0.7, "tr", 1, false},
               {1, 2.0, 0, "tl", 0, true},    {3, -3.0, 0, "br", 0, false}};
  for (const Case &c : cases) {
    if (cdctest::kSampledTree && !c.sampled) continue;
    SCOPED_TRACE(testing::Message() << c.channels << " channels, angle " << c.angle << ", cut " << c.cutIn << " "
                                    << c.corner);
    const cdctest::Packed page = Page(c.channels, c.angle, "black", c.cutIn, c.corner);
    const DeskewInfoBox a = Analyse(page, 100, 1);
    ASSERT_EQ(a.msg, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.corners, c.expect);
    // Not asked: the flag is not written.
    EXPECT_EQ(Analyse(page, 100, 0).corners, -1);
  }
}

}  // namespace
