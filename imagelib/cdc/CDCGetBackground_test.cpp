// Background measurement: level, white-balance point, line pairs, background
// rows, the black-frame test and the per-side store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/RunTool.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

// Checks how the engine measures and stores the scan background, using generated pages and small
// hand-built buffers whose right answers are known beforehand. The engine keeps its background and
// input records as shared state, which tests read through cdcGetBackgroundInfo and
// cdcGetInputInfo, so loops that measure or search several times reset it before each round. Some
// tests call one step alone, such as white balance, line pairs, row copying or the black frame;
// others run a whole measurement and then look at the record. Output variables often start at, or
// still hold, a value that would be wrong, so a call that fails to write them is noticed.
class BackgroundTest : public EngineTest {};

// ImageMagick's mean luminance (Rec. 601 weights, as the engine's) of a page, 0..255.
double MagickMean(const qvpnm::Image &img) {
  // mkstemp creates a file under the bare name, and the image goes to that name plus an extension,
  // which tells convert the format. That makes two files, hence the two unlink calls below.
  char path[] = "/tmp/cdcbgXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const std::string file = std::string(path) + (img.channels == 1 ? ".pgm" : ".ppm");
  if (!qvpnm::Write(file, img)) return -1;
  // The fx mean is a fraction from 0 to 1, so it is scaled by 255 to compare with engine levels. A
  // run that ends with a nonzero status gives -1.
  auto r = qvtest::runTool({"convert", file, "-grayscale", "Rec601Luma", "-format", "%[fx:mean]", "info:"});
  unlink(file.c_str());
  unlink(path);
  return r.status == 0 ? std::strtod(r.out.c_str(), nullptr) * 255.0 : -1;
}

TEST_F(BackgroundTest, LevelOfGeneratedPlatesAgreesWithTruthAndImageMagick) {
  // The comparison with ImageMagick is an extra: without the tool the levels are still checked
  // against the generator's truth.
  const bool magick = qvtest::haveTool("convert");
  struct Case {
    const char *plate;
    int channels, dpi;
  } cases[] = {{"white", 1, 150}, {"gray", 3, 200}, {"black", 1, 300}, {"tinted", 3, 150}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plate);
    // One fixture serves all four plates, so without this reset the flags set by one plate could
    // satisfy the checks of the next.
    EngineTest::ResetAll();
    // The strip covers 0.4 inch whatever the resolution: 60 rows at 150 dpi, 80 at 200 and 120 at
    // 300.
    const int rows = int(0.4 * c.dpi);
    pagegen::Page p = Doc({{"paper", "card"},
                           {"dpi", std::to_string(c.dpi)},
                           {"plate", c.plate},
                           {"channels", std::to_string(c.channels)},
                           {"rows_to", std::to_string(rows)}});
    Packed s = Pack(p.image, c.channels, 0);
    ASSERT_EQ(MeasureBackground(s, c.dpi, c.channels, rows), CDC_OK);
    const CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
    EXPECT_EQ(pBg->nDoGetBackground[0], 1);
    EXPECT_NEAR(pBg->backgroundVal[0], TruthReal(p, "plate_level"), 2);
    if (magick) {
      EXPECT_NEAR(pBg->backgroundVal[0], MagickMean(p.image), 2);
    }
    // A plate of one colour fills one bin; the first of the equal windowed
    // means is centred two bins below it, so the steps read 2 above the truth.
    const int lift = c.channels == 3 ? 2 : 0;
    EXPECT_EQ(pBg->backgroundWBCbStep[0], int(TruthReal(p, "wb_cb_step")) + lift);
    EXPECT_EQ(pBg->backgroundWBCrStep[0], int(TruthReal(p, "wb_cr_step")) + lift);
    EXPECT_EQ(cdcGetInputInfo()->nNewPage[0], 1);
  }
}

TEST_F(BackgroundTest, WhiteBalanceExampleAndCentralBand) {
  // A colour whose Cb10 is 120 and Cr10 135.
  int R = -1, G = 0, B = 0;
  // Takes the first match in R, G, B order. Setting R ends the two outer loops through their
  // conditions, while the break leaves the inner one; if nothing matched, R would stay -1 and the
  // assertion below would stop the test.
  for (int r = 0; r < 256 && R < 0; r++)
    for (int g = 0; g < 256 && R < 0; g++)
      for (int b = 0; b < 256; b++)
        if (((-172 * r - 338 * g + 510 * b) >> 10) + 128 == 120 && ((512 * r - 429 * g - 82 * b) >> 10) + 128 == 135) {
          R = r, G = g, B = b;
          break;
        }
  ASSERT_GE(R, 0);
  const int W = 400, H = 12;
  std::vector<uint8_t> img(size_t(W) * H * 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint8_t *p = &img[(size_t(y) * W + x) * 3];
      // Columns 125 to 274 are pure green, which by the formula above has Cb 43 and Cr 21.
      // Averaged in, they would pull the result far from the colour around them, so the expected
      // steps show that the band does not count.
      const bool centre = x >= W / 2 - 75 && x < W / 2 + 75;  // the 150 columns at 300 dpi
      p[0] = uint8_t(centre ? 0 : R);
      p[1] = uint8_t(centre ? 255 : G);
      p[2] = uint8_t(centre ? 0 : B);
    }
  int cb = 0, cr = 0;
  const CdcScanView colour{
      .layout = {.bits = 8, .bytesPerPixel = 3, .channelSeq = 0, .width = W, .height = H, .stride = W * 3},
      .xResolution = 300,
      .yResolution = 300},
      gray{.layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = W, .height = H, .stride = W * 3},
           .xResolution = 300,
           .yResolution = 300};
  ASSERT_EQ(cdcGetWBPoint(img.data(), &colour, &cb, &cr), CDC_OK);
  // The steps run against the cast: Cb 120 is 8 below the neutral 128 and gives a positive step,
  // Cr 135 is 7 above it and gives a negative one.
  EXPECT_EQ(cb, 10);
  EXPECT_EQ(cr, -5);
  // The same buffer is read as one byte a pixel. cb and cr still hold 10 and -5 from the colour
  // call, so the zeros below prove that the gray call writes them.
  ASSERT_EQ(cdcGetWBPoint(img.data(), &gray, &cb, &cr), CDC_OK);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(cr, 0);
}

TEST_F(BackgroundTest, LinePairsRecognisedOnlyOnLinePairPlates) {
  for (const char *plate : {"vlinepairs", "white", "black"}) {
    pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "300"}, {"plate", plate}, {"rows_to", "40"}});
    Packed s = Pack(p.image, 1, 0);
    int lp = -1;
    ASSERT_EQ(cdcIsLinePairsBGImage(s.rows.data(), 8, 1, 0, s.width, 40, s.stride, 300, 300, &lp), CDC_OK);
    EXPECT_EQ(lp, std::string(plate) == "vlinepairs") << plate;
    // Ten rows are too few to judge at 300 dpi, even on the real line-pair plate, and the call
    // says so by its result instead of answering no.
    EXPECT_EQ(cdcIsLinePairsBGImage(s.rows.data(), 8, 1, 0, s.width, 10, s.stride, 300, 300, &lp), CDC_NO_BACKGROUND);
  }
  // The stored line of a line-pair plate is its per-column level.
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "300"}, {"plate", "vlinepairs"}, {"noise", "0"}, {"rows_to", "40"}});
  Packed s = Pack(p.image, 1, 0);
  std::vector<int> line(size_t(s.width), 0);
  const CdcScanView rows40{
      .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = s.width, .height = 40, .stride = s.stride},
      .xResolution = 300,
      .yResolution = 300};
  ASSERT_EQ(cdcGetLinePairsBackground(line.data(), s.rows.data(), &rows40, 0, 40), CDC_OK);
  EXPECT_EQ(line[0], 30);
  EXPECT_EQ(line[2], 70);
  std::vector<int> untouched(4, 7);
  const CdcScanView fourColumns{
      .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 4, .height = 40, .stride = s.stride},
      .xResolution = 300,
      .yResolution = 300};
  // With 5 rows offered instead of 40 the call must refuse and leave the caller's line alone,
  // which the preset 7 shows.
  EXPECT_EQ(cdcGetLinePairsBackground(untouched.data(), s.rows.data(), &fourColumns, 0, 5), CDC_NO_BACKGROUND);
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(BackgroundTest, BackgroundRowsMirroredToTheMinimum) {
  const int W = 64, H = 60;
  std::vector<uint8_t> src(size_t(W) * H);
  // Rows 0 to 20 are clean background and the rest is dark, except column 0, which stays bright
  // down the whole strip. Its y % 8 pattern gives eight neighbouring rows different levels, so a
  // copied row can be told by its level.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) src[size_t(y) * W + x] = uint8_t(y < 21 || x == 0 ? 200 + y % 8 : 50);
  std::vector<uint8_t> dst(size_t(W) * 40, 0);
  int h = -1, black = -1;
  CdcScanView view{.layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = W, .height = H, .stride = W},
                   .xResolution = 300,
                   .yResolution = 300};
  ASSERT_EQ(cdcGetBackground(src.data(), dst.data(), &view, 40, W, 18, 12, &h, &black), CDC_OK);
  EXPECT_EQ(h, 12);
  // Rows 8 to 11 must run backwards from source row 7: 207, 206, 205, 204. A plain copy would put
  // source row 8, level 200, in the first of them.
  for (int k = 0; k < 4; k++) EXPECT_EQ(dst[size_t(8 + k) * W], src[size_t(7 - k) * W]) << k;
  view.layout.bits = 16;
  EXPECT_EQ(cdcGetBackground(src.data(), dst.data(), &view, 40, W, 18, 12, &h, &black), CDC_NO_BACKGROUND);
  // h held 12 from the call before, so 0 shows that a refused call resets the height instead of
  // leaving the old one.
  EXPECT_EQ(h, 0);
}

// The rows written, mirrored ones included, never pass the height used:
// nBgMemHeight raised to the minimum and held to nHeight less the removed rows.
// Each destination is exactly that tall (the sanitizer tree sees a row more).
TEST_F(BackgroundTest, RowsWrittenStayWithinTheHeightUsed) {
  const int W = 64, minLines = 12, remove = 6;  // 300 dpi
  struct Case {
    const char *what;
    // In the first case a height of 5 is raised to the minimum of 12. In the second, 64 is more
    // than the strip can give and is held to 30 - 6 = 24.
    int height, cleanRows, memHeight, rows;
  } cases[] = {
      {"mirrored up to the raised minimum", 60, 21, 5, minLines},
      {"held to the strip less the removed rows", 30, 30, 64, 30 - remove},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> src(size_t(W) * c.height);
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < W; x++) src[size_t(y) * W + x] = uint8_t(y < c.cleanRows || x == 0 ? 200 + y % 8 : 50);
    std::vector<uint8_t> dst(size_t(W) * c.rows);
    int h = -1;
    const CdcScanView view{
        .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = W, .height = c.height, .stride = W},
        .xResolution = 300,
        .yResolution = 300};
    // The black-frame output is null here, unlike in the test above, and the call must still
    // succeed.
    EXPECT_EQ(cdcGetBackground(src.data(), dst.data(), &view, c.memHeight, W, 18, 12, &h, nullptr), CDC_OK) << c.what;
    EXPECT_EQ(h, c.rows) << c.what;
  }
}

TEST_F(BackgroundTest, BlackFrameShareMeanAndUserColour) {
  // 100 × 100 at 100 dpi: the frame is 2 rows and 2 columns a side, 800 samples.
  auto frame = [](int darkRows, int value) {
    std::vector<uint8_t> img(100 * 100, 200);
    for (int x = 0; x < 100; x++)
      for (int y : {0, 1, 98, 99}) img[size_t(y) * 100 + x] = uint8_t(value);
    // The four full rows give 400 dark samples, and their corners count again in the side columns,
    // 16 more. Each dark row here adds two: 28 rows make 400 + 16 + 56 = 472, and 36 rows make
    // 488.
    for (int y = 2; y < 2 + darkRows; y++) img[size_t(y) * 100] = img[size_t(y) * 100 + 1] = uint8_t(value);
    return img;
  };
  auto check = [](const std::vector<uint8_t> &img, int *val) {
    int found = -1, l = -1, r = -1;
    *val = -1;
    const CdcScanView view{
        .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 100, .height = 100, .stride = 100},
        .xResolution = 100,
        .yResolution = 100};
    CdcBlackTest test{};
    // A band ratio of 0.02 makes the frame 2 of 100 lines. The dark share of 0.6 needs 480 of the
    // 800 samples, which lies between the two counts tested below.
    test.bandRatio = 0.02, test.darkShare = 0.6, test.maxValue = 24, test.tolerance = 6;
    const int res = cdcCheckBlackBackground(img.data(), &view, &test, &found, val, &l, &r);
    if (found) {
      // Both side levels must equal the overall one, although beyond the corners only the left
      // columns are darkened.
      EXPECT_EQ(l, *val);
      EXPECT_EQ(r, *val);
    }
    // A refusal comes back as a negative code, so it cannot be mistaken for the answer 0, no frame
    // found.
    return res == CDC_OK ? found : -res;
  };
  int v;
  EXPECT_EQ(check(frame(28, 20), &v), 0);  // 472 of 800: 59 %
  EXPECT_EQ(check(frame(36, 20), &v), 1);  // 488 of 800: 61 %
  EXPECT_EQ(v, 20);
  // The share is again 61 %, but level 26 is above the maxValue of 24, so no black frame is
  // reported.
  EXPECT_EQ(check(frame(36, 26), &v), 0);
  // The user's colour is engine state, not an argument of the check, so it is set after the other
  // cases. With a bright background of 200 the same frame that was found before is refused.
  PMCDCSetDefaultBackgroundColor(8, 1, 200, 1, 0);
  EXPECT_EQ(check(frame(36, 20), &v), -CDC_NO_BACKGROUND);
}

TEST_F(BackgroundTest, StoreSideDifferenceAndLinePairGuard) {
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  const int line[4] = {30, 70, 30, 70};
  // Level 100, steps 18 across and 21 down.
  CdcBackgroundMeasure m{};
  m.detectHorizontal = 1, m.found = 1, m.level = 100, m.levelRight = 100;
  m.lumDiff = 18, m.lumVDiff = 21, m.chrDiff = 128;
  const CdcPadColour pad{};
  CdcBackgroundLines lines{};
  lines.width = 8;
  // The right side stays at 100. A left side 30 levels darker switches side detection off, one 25
  // darker keeps it on, so with these steps the limit lies between the two.
  for (int L : {70, 75}) {
    m.levelLeft = L;
    ASSERT_EQ(cdcSetBackgroundInfo(0, 1, &m, 0, 0, &lines, &pad, pBg, pIn), CDC_OK);
    EXPECT_EQ(pBg->nDoDetectSideDiff[0], L == 75) << L;
  }
  m.levelLeft = 100;
  // A line pair claimed with a line of size 0 is not an error: the call succeeds, but the side is
  // stored as having no line pair and no line.
  lines.isLinePair = 1, lines.pairLine = line, lines.pairLineSize = 0;
  ASSERT_EQ(cdcSetBackgroundInfo(1, 1, &m, 0, 0, &lines, &pad, pBg, pIn), CDC_OK);
  EXPECT_EQ(pBg->IsLinePair[1], 0);
  EXPECT_EQ(pBg->pBgLineB, nullptr);
  lines.pairLineSize = 4;
  ASSERT_EQ(cdcSetBackgroundInfo(1, 1, &m, 0, 0, &lines, &pad, pBg, pIn), CDC_OK);
  ASSERT_NE(pBg->pBgLineB2, nullptr);
  // The second line starts one line length after the first in the same block, so the two pointers
  // must not be treated as separate allocations.
  EXPECT_EQ(pBg->pBgLineB2, pBg->pBgLineB + 4);
  EXPECT_EQ(pBg->pBgLineB2[1], 70);
}

TEST_F(BackgroundTest, NarrowBackgroundAndShortLinePairRows) {
  // Narrower than 44 working columns no edges count: the first round repeats at 7.
  std::vector<uint8_t> buf(30 * 20, 50);
  const CdcScanView narrow{
      .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 30, .height = 20, .stride = 30},
      .xResolution = 100,
      .yResolution = 100};
  const CdcBackgroundSearch search{1, 0, 1};
  CdcBackgroundMeasure m{};
  ASSERT_EQ(cdcGetBackgroundValue(&search, 0, 0, buf.data(), buf.data(), &narrow, &narrow, &m), CDC_OK);
  EXPECT_EQ(m.level, 50);
  EXPECT_EQ(m.lumDiff, 13);
  EXPECT_EQ(m.lumVDiff, 16);
  // Line pairs with fewer than MinBackgroundLines rows: 103 and nothing stored.
  std::vector<uint8_t> rows(400 * 10, 60);
  const CdcPadColour pad{};
  const CdcScanView shortRows{
      .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 400, .height = 10, .stride = 400},
      .xResolution = 300,
      .yResolution = 300};
  EXPECT_EQ(cdcFindBackgroundColor(cdcGetBackgroundInfo(), cdcGetInputInfo(), 0, &search, 1, rows.data(), rows.data(),
                                   &shortRows, &shortRows, &pad),
            CDC_NO_BACKGROUND);
  // Side 0 keeps its lines in the A pointers. The flag and both pointers must stay clear, or later
  // steps would take a refused measurement for a stored one.
  EXPECT_EQ(cdcGetBackgroundInfo()->nDoGetBackground[0], 0);
  EXPECT_EQ(cdcGetBackgroundInfo()->pBgLineA, nullptr);
  EXPECT_EQ(cdcGetBackgroundInfo()->pBgPixelCompA, nullptr);
}

TEST_F(BackgroundTest, LinePairLineFollowsAStableBand) {
  const int W = 100, H = 100;
  std::vector<int> stored(W, 30), out(W, -1);
  std::vector<uint8_t> img(size_t(W) * H, 30);
  std::vector<uint8_t *> rows;
  // The function takes a table of row pointers. They point into img, so the memset below changes
  // the strip through them, and img must not be resized while they are in use.
  for (int y = 0; y < H; y++) rows.push_back(img.data() + size_t(y) * W);
  // The strip shows the stored line: no band, the line stays.
  // At most 8 rows make the new line; rows within 11 levels are stable.
  CdcScanView view{.layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = W, .height = H, .stride = W},
                   .xResolution = 100,
                   .yResolution = 100};
  ASSERT_EQ(cdcCompensateLinePairsBg(stored.data(), out.data(), rows.data(), &view, 8, 11), CDC_OK);
  // out was filled with -1, so equality shows that the stored line is written to the output even
  // when nothing needs compensating.
  EXPECT_EQ(out, stored);
  // A stable band away from the stored line: its first 8 rows are the new line.
  for (int y = 0; y < H; y++) std::memset(rows[size_t(y)], y < 8 ? 90 : 95, W);
  ASSERT_EQ(cdcCompensateLinePairsBg(stored.data(), out.data(), rows.data(), &view, 8, 11), CDC_OK);
  EXPECT_EQ(out, std::vector<int>(W, 90));
  // Five rows are too few for a band, so the call reports no background.
  view.layout.height = 5;
  EXPECT_EQ(cdcCompensateLinePairsBg(stored.data(), out.data(), rows.data(), &view, 8, 11), CDC_NO_BACKGROUND);
}

// A black frame found after the value measurement gave up reaches the record
// only on the line-pair path: the feed expects 1 (stored) or 103 (nothing).
TEST_F(BackgroundTest, BlackFrameAfterNoBackgroundStoredOnlyWithLinePairs) {
  std::vector<uint8_t> img(100 * 100, 200);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++)
      if (x < 2 || x >= 98 || y < 2 || y >= 98) img[size_t(y) * 100 + x] = 14;
  const CdcPadColour pad{};
  const CdcScanView view{
      .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 100, .height = 100, .stride = 100},
      .xResolution = 100,
      .yResolution = 100};
  const CdcBackgroundSearch search{1, 0, 1};
  for (int linePair : {0, 1}) {
    EngineTest::ResetAll();
    // Set after the reset in each round. A dark user colour is needed here, since the black-frame
    // check refuses to run against a bright one.
    PMCDCSetDefaultBackgroundColor(8, 1, 20, 1, 0);  // the user's background is black
    CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
    const int r = cdcFindBackgroundColor(pBg, cdcGetInputInfo(), 0, &search, linePair, img.data(), img.data(), &view,
                                         &view, &pad);
    EXPECT_EQ(r, linePair ? CDC_OK : CDC_NO_BACKGROUND) << linePair;
    EXPECT_EQ(pBg->nDoGetBackground[0], linePair);
    if (linePair) {
      // 14 is the frame's own level, so the record holds what was measured, neither the user's 20
      // nor the inside's 200.
      EXPECT_EQ(pBg->backgroundVal[0], 14);
    }
  }
}

}  // namespace
