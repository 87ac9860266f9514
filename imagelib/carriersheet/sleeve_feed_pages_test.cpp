// The carrier-sheet feed on generated scans of sleeves with a document inside:
// the recognised type, the document's crop and angle.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "PageGen.h"
#include "carriersheet/CDCSCrop.h"
#include "testing/MergeSupport.h"

using namespace cdcstest;

namespace {

// The sanitizer and 32-bit (emulated) trees check the same code on the 200-dpi pages only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSmallSet = true;
#else
constexpr bool kSmallSet = sizeof(void *) < 8;
#endif

// One scanned side of a sleeve. The type mask the model allows: type n is bit
// n-1; type 5 needs types 1 and 5 together and type 3 types 1 and 3, as the
// recognisers' capability rules say (0: the type's own bit).
struct Sheet {
  int type;
  long dpi;
  double angle, docW, docH;
  const char *bed = "black";
  double sheetH = 9;
  int mirror = 0;     // the pattern seen from behind (a rear, or a sheet turned over)
  double docU = 2.5;  // the document's left edge in the sleeve
  double docV = 0.835;  // its top below the sheet's top (0.835: right below the band)
  long opt = 0;       // further option bits of the feed
  int mask = 0;
};

struct Fed {
  std::map<std::string, std::string> truth;
  int result = 0, type = 0, invert = 0;
  long w = 0, h = 0;
  float angle = 0;
};

int MaskOf(const Sheet &c) {
  if (c.mask) return c.mask;
  return c.type == 5 ? 0x11 : c.type == 3 ? 0x05 : 1 << (c.type - 1);
}

Fed FeedSheet(const Sheet &c) {
  pagegen::Page p;
  // Over a light bed the sleeve shows by its rim only.
  const bool white = std::string(c.bed) == "white";
  const pagegen::Args a({{"type", std::to_string(c.type)}, {"dpi", std::to_string(c.dpi)}, {"bed", c.bed},
                         {"outline", white ? "60" : "-1"}, {"sheet_h", std::to_string(c.sheetH)},
                         {"doc_u", std::to_string(c.docU)}, {"doc_v", std::to_string(c.docV)},
                         {"mirror", std::to_string(c.mirror)}, {"doc_w", std::to_string(c.docW)},
                         {"doc_h", std::to_string(c.docH)}, {"angle", std::to_string(c.angle)}});
  EXPECT_TRUE(pagegen::Generate("carriersheet", a, &p));
  std::vector<uint8_t *> rows;
  for (int y = 0; y < p.image.height; y++) rows.push_back(p.image.row(y));
  CDCSSettings cs{};
  cs.CarrierSheetType = MaskOf(c);
  CDCFeedSettings set{};
  set.mode.unitDpi = 300;
  set.caller.firstDoc = 1;
  set.mode.bits = 0x1 | 0x2 | 0x10 | 0x200 | 0x10000000 | c.opt;
  CDCSideSettings side{};
  CDCBadPixelInfo bad{};
  Fed f;
  f.truth = p.truth;
  long has = 0, req = 0, ox = 0, oy = 0;
  CDCFeedStrip strip{};
  strip.depth = 8, strip.channels = 1, strip.channelSeq = 0;
  strip.width = p.image.width, strip.height = p.image.height, strip.bytesPerLine = p.image.width;
  strip.xResolution = c.dpi, strip.yResolution = c.dpi;
  strip.hasOutput = &has, strip.badPixels = &bad, strip.skewedAngle = &f.angle, strip.srcRequestLines = &req;
  strip.originX = &ox, strip.originY = &oy, strip.dstWidth = &f.w, strip.dstHeight = &f.h;
  f.result = PMCarrierSheet_2D(&cs, &set, &side, rows.data(), &strip);
  f.type = cdcsGetCSType();
  f.invert = cdcsState().info.IsCSInvert;
  return f;
}

std::string Trace(const Sheet &c) {
  return "type " + std::to_string(c.type) + " dpi " + std::to_string(c.dpi) + " angle " + std::to_string(c.angle) +
         " bed " + c.bed + " mirror " + std::to_string(c.mirror) + " doc " + std::to_string(c.docW) + " x " +
         std::to_string(c.docH) + " opt " + std::to_string(c.opt);
}

using FeedPagesTest = EngineTest;

// The recognised type, and the document's size within 1.5 mm at each edge and
// its angle within 0.2 degrees (the sleeve's: a top-aligned document lies
// square in it).
void CheckCrop(const Sheet &c) {
  SCOPED_TRACE(Trace(c));
  const Fed f = FeedSheet(c);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.type, std::stoi(f.truth.at("code")));
  const double tol = 2 * 1.5 / 25.4 * double(c.dpi);
  EXPECT_NEAR(f.w, c.docW * double(c.dpi), tol);
  EXPECT_NEAR(f.h, c.docH * double(c.dpi), tol);
  EXPECT_NEAR(f.angle, std::stod(f.truth.at("doc_angle")), 0.2);
}

TEST_F(FeedPagesTest, DocumentInsideTheSleeve) {
  const Sheet cases[] = {{1, 200, 0, 4, 5},
                         {1, 300, 0, 4, 5},
                         {2, 200, 0, 4, 5},
                         {1, 200, 2, 4, 5},
                         {2, 300, -2, 3, 6},
                         {1, 200, 0, 4, 5, "black", 9, 1},
                         {2, 200, 0, 4, 5, "black", 9, 1},
                         {6, 200, 0, 2, 3, "black", 5, 0, 0.8},
                         {1, 200, 0, 4, 7.5, "black", 12}};
  for (const Sheet &c : cases) CheckCrop(c);
}

// Every type on the bed its recogniser reads: types 3 and 4 (one dark bar,
// 0.475 inch) are looked for on a light bed only.
TEST_F(FeedPagesTest, EveryTypeOnItsBed) {
  const Sheet cases[] = {
      {3, 200, 0, 4, 5, "white", 9, 0, 2.5, 0.475},  {3, 300, 2, 4, 5, "white", 9, 0, 2.5, 0.475},
      {3, 200, 0, 4, 5, "white", 9, 1, 2.5, 0.475},  {4, 200, 0, 4, 5, "white", 9, 0, 2.5, 0.475},
      {4, 300, -2, 3, 6, "white", 9, 0, 2.5, 0.475}, {5, 200, 0, 4, 5},
      {5, 300, -2, 4, 5},                            {5, 200, 0, 4, 5, "black", 9, 1},
      {5, 300, 2, 4, 5, "white"},                    {1, 300, 2, 4, 5, "white"},
      {2, 200, 0, 4, 5, "white", 9, 1},              {6, 300, -2, 2, 3, "black", 5, 0, 0.8},
      {6, 200, 0, 2, 3, "white", 5, 0, 0.8},
      // A model that allows every type.
      {1, 200, 0, 4, 5, "white", 9, 0, 2.5, 0.835, 0, 63},
      {5, 200, 0, 4, 5, "white", 9, 0, 2.5, 0.835, 0, 63},
  };
  for (const Sheet &c : cases)
    if (!kSmallSet || c.dpi <= 200) CheckCrop(c);
}

// A dark bed hides the bar of types 3 and 4 (it reads as one long bar), so
// their recogniser does not run there: the sleeve is cropped as a plain page.
TEST_F(FeedPagesTest, BarSleevesOnADarkBedAreNotRecognised) {
  for (int type : {3, 4}) {
    SCOPED_TRACE(type);
    const Fed f = FeedSheet({type, 200, 0, 4, 5, "black", 9, 0, 2.5, 0.475});
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.type, 0);
    EXPECT_GT(f.w, 9 * 200);  // the whole sheet
  }
}

// A sleeve turned over shows its pattern mirrored on the front: found all the
// same, and in merge mode it counts as the sides swapped.
TEST_F(FeedPagesTest, SleeveTurnedOver) {
  for (int type : {1, 5}) {
    SCOPED_TRACE(type);
    const Fed f = FeedSheet({type, 200, 0, 4, 5, "black", 9, 1});
    EXPECT_EQ(f.type, std::stoi(f.truth.at("code")));
    EXPECT_EQ(f.invert, 0);  // a single side keeps no side swap
    EXPECT_NEAR(f.h, 1000, 24);
  }
  // Merge mode stores the recognised side swap.
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("carriersheet", pagegen::Args({{"type", "1"}, {"dpi", "200"}, {"sheet_h", "9"},
                                                               {"doc_u", "2.5"}, {"doc_v", "0.835"}, {"doc_w", "4"},
                                                               {"doc_h", "5"}, {"mirror", "1"}}),
                                &p));
  std::vector<uint8_t *> rows;
  for (int y = 0; y < p.image.height; y++) rows.push_back(p.image.row(y));
  CDCSSettings cs{};
  cs.nIsDuplex = 1, cs.CarrierSheetType = 1;
  CDCFeedSettings set{};
  set.mode.unitDpi = 300, set.caller.firstDoc = 1;
  set.mode.bits = 0x1 | 0x2 | 0x10 | 0x200 | 0x400 | 0x10000000;
  CDCSideSettings side{};
  CDCBadPixelInfo bad{};
  long has = 0, req = 0, ox = 0, oy = 0, w = 0, h = 0;
  float angle = 0;
  CDCFeedStrip strip{};
  strip.depth = 8, strip.channels = 1, strip.channelSeq = 0;
  strip.width = p.image.width, strip.height = p.image.height, strip.bytesPerLine = p.image.width;
  strip.xResolution = 200, strip.yResolution = 200;
  strip.hasOutput = &has, strip.badPixels = &bad, strip.skewedAngle = &angle, strip.srcRequestLines = &req;
  strip.originX = &ox, strip.originY = &oy, strip.dstWidth = &w, strip.dstHeight = &h;
  EXPECT_EQ(PMCarrierSheet_2D(&cs, &set, &side, rows.data(), &strip), 104);
  EXPECT_EQ(cdcsGetCSType(), 1);
  EXPECT_EQ(cdcsState().info.IsCSInvert, 1);
}

// A document that does not start right below the band: with the not-top-aligned
// option its own top is found; without it the crop starts at the band.
TEST_F(FeedPagesTest, DocumentNotTopAligned) {
  for (const char *bed : {"black", "white"}) {
    for (long opt : {0L, 0x2000000L}) {
      const Sheet c{1, 200, 0, 4, 5, bed, 9, 0, 2.5, 1.5, opt};
      SCOPED_TRACE(Trace(c));
      const Fed f = FeedSheet(c);
      EXPECT_EQ(f.type, 1);
      const double tol = 2 * 1.5 / 25.4 * 200;
      EXPECT_NEAR(f.w, 800, tol);
      EXPECT_NEAR(f.h, opt ? 1000 : (5 + 1.5 - 0.835) * 200, tol);
    }
  }
}

// The reach of a sleeve below its band: 12.59 inches less the 0.2-inch end,
// 6.2 inches for an A5 sleeve when the A5 option is set (read on a light bed
// only), 4.07 inches for the small type 6. A longer document is cut within the
// reach (at the last text line above it); a shorter one is kept whole.
TEST_F(FeedPagesTest, LengthOfTheSleevesReach) {
  struct Case {
    Sheet sheet;
    double reach;  // inches below the band, 0: the document is kept whole
  };
  const Case cases[] = {
      {{1, 200, 0, 4, 13, "black", 14}, 12.59 - 0.2},
      {{1, 200, 0, 4, 12, "black", 14}, 0},
      {{1, 200, 0, 4, 6.1, "white", 7.035, 0, 2.5, 0.835, 0x2000}, 6.2 - 0.2},
      {{1, 200, 0, 4, 6.1, "white", 7.035}, 0},
      // A dark bed cancels the A5 option.
      {{1, 200, 0, 4, 6.1, "black", 7.035, 0, 2.5, 0.835, 0x2000}, 0},
      {{6, 200, 0, 2, 4.5, "black", 5.5, 0, 0.8}, 4.07 - 0.2},
      {{6, 200, 0, 2, 3.5, "black", 5.5, 0, 0.8}, 0},
  };
  for (const Case &k : cases) {
    const Sheet &c = k.sheet;
    SCOPED_TRACE(Trace(c));
    const Fed f = FeedSheet(c);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.type, std::stoi(f.truth.at("code")));
    const double dpi = double(c.dpi), tol = 2 * 1.5 / 25.4 * dpi;
    if (k.reach > 0) {
      EXPECT_LE(f.h, k.reach * dpi);
      EXPECT_GE(f.h, (k.reach - 0.5) * dpi);
    } else {
      EXPECT_NEAR(f.h, c.docH * dpi, tol);
    }
  }
}

// Less than 1.2 inch of document below the band: 2, and the merge module's
// feed reports it as "not found".
TEST_F(FeedPagesTest, TooSmallADocument) {
  const Fed f = FeedSheet({1, 200, 0, 4, 0.9, "black", 1.9});
  EXPECT_EQ(f.type, 1);
  EXPECT_EQ(f.result, 2);
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("carriersheet", pagegen::Args({{"type", "1"}, {"dpi", "200"}, {"sheet_h", "1.9"},
                                                               {"doc_u", "2.5"}, {"doc_v", "0.835"}, {"doc_w", "4"},
                                                               {"doc_h", "0.9"}}),
                                &p));
  m2sSetCarrierSheetType(1, 1);
  long bad = 0, req = 0, w = 0, h = 0, status = 0;
  float angle = 0;
  M2SCarrierSheetArgs feed;
  feed.pSrc = p.image.data.data(), feed.nDoInternalSettings = 1, feed.nIsFirstDoc = 1, feed.nDoCropping = 1;
  feed.nDoDeskewing = 1, feed.nIsPageMode = 1, feed.nDoUseBackgroundChr = 1, feed.lSrcBitsPerPixel = 8;
  feed.lSrcWidth = p.image.width, feed.lSrcHeight = p.image.height, feed.lSrcBytesPerLine = p.image.width;
  feed.lXResolution = 200, feed.lYResolution = 200, feed.plBadPixelsCount = &bad, feed.pfSkewedAngle = &angle;
  feed.plSrcRequestLines = &req, feed.plDstWidth = &w, feed.plDstHeight = &h, feed.plStatus = &status;
  EXPECT_EQ(m2sCarrierSheet(&feed), 0);
  EXPECT_EQ(status, -1024);
  m2sSetCarrierSheetType(1, 0);
  m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
}

// Front and rear (seen from behind) of one sleeve through the two-side merge:
// the two documents side by side, or one above the other.
TEST_F(FeedPagesTest, SleeveMergedThroughTheMergeModule) {
  pagegen::Page f, r;
  const auto args = [](const char *u, const char *mirror) {
    return pagegen::Args({{"type", "1"}, {"dpi", "200"}, {"sheet_h", "9"}, {"doc_u", u}, {"doc_v", "0.835"},
                          {"doc_w", "4"}, {"doc_h", "5"}, {"mirror", mirror}});
  };
  ASSERT_TRUE(pagegen::Generate("carriersheet", args("2.5", "0"), &f));
  ASSERT_TRUE(pagegen::Generate("carriersheet", args("3.5", "1"), &r));
  const double tol = 2 * 1.5 / 25.4 * 200;
  for (int vertical : {0, 1}) {
    SCOPED_TRACE(vertical);
    m2stest::MergeArgs m;
    m.rowsA.clear();
    for (int y = 0; y < f.image.height; y++) m.rowsA.push_back(f.image.row(y)), m.rowsB.push_back(r.image.row(y));
    m.lWidth = f.image.width, m.lHeight = f.image.height, m.lBytesPerLine = f.image.width;
    m.lBitsPerPixel = 8, m.lSrcChannelSeq = 0, m.lDstChannelSeq = 0;
    m.nDoCrop = m.nDoDeskew = 1, m.nCheckCarrierSheet = 1, m.nDisableSideRecognize = 0;
    m.nDoVerticalMerge = vertical, m.nRearRotateAngle = vertical ? 180 : 0;
    m2sSetCarrierSheetType(1, 1);
    ASSERT_EQ(m.Call(), 0);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m2sIsCarrierSheet(), 1);
    EXPECT_NEAR(m.w, vertical ? 800 : 1600, 2 * tol);
    EXPECT_NEAR(m.h, vertical ? 2000 : 1000, 2 * tol);
    FreeMemory(m.dst);
    m2sSetCarrierSheetType(1, 0);
  }
}

}  // namespace
