// The carrier-sheet feed on generated scans of sleeves with a document inside:
// the recognised type, the document's crop and angle.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "PageGen.h"
#include "carriersheet/CDCSCrop.h"
#include "m2s_test_support.h"

using namespace cdcstest;

namespace {

struct Sheet {
  int type;
  long dpi;
  double angle, docW, docH;
  double sheetH = 9;
  int mirror = 0;     // the rear seen from behind
  double docU = 2.5;  // the document's left edge in the sleeve
};

struct Fed {
  std::map<std::string, std::string> truth;
  int result = 0, type = 0;
  long w = 0, h = 0;
  float angle = 0;
};

Fed FeedSheet(const Sheet &c) {
  pagegen::Page p;
  // A top-aligned document (right below the band) in a sleeve on a black bed.
  const pagegen::Args a({{"type", std::to_string(c.type)}, {"dpi", std::to_string(c.dpi)}, {"bed", "black"},
                         {"sheet_h", std::to_string(c.sheetH)}, {"doc_u", std::to_string(c.docU)}, {"doc_v", "0.835"},
                         {"mirror", std::to_string(c.mirror)}, {"doc_w", std::to_string(c.docW)},
                         {"doc_h", std::to_string(c.docH)}, {"angle", std::to_string(c.angle)}});
  EXPECT_TRUE(pagegen::Generate("carriersheet", a, &p));
  std::vector<uint8_t *> rows;
  for (int y = 0; y < p.image.height; y++) rows.push_back(p.image.row(y));
  CDCSSettings cs{};
  cs.CarrierSheetType = 1 << (c.type - 1);
  CDCFeedSettings set{};
  set.lResolutionUnit = 300;
  set.nIsFirstDoc = 1;
  set.lCDCMode = 0x1 | 0x2 | 0x10 | 0x200 | 0x10000000;
  CDCSideSettings side{};
  CDCBadPixelInfo bad{};
  Fed f;
  f.truth = p.truth;
  long has = 0, req = 0, ox = 0, oy = 0;
  f.result = PMCarrierSheet_2D(&cs, &set, &side, rows.data(), p.image.width, p.image.height, p.image.width, 8, 1, 0,
                               c.dpi, c.dpi, nullptr, 0, &has, &bad, &f.angle, &req, &ox, &oy, &f.w, &f.h);
  f.type = cdcsGetCSType();
  return f;
}

using FeedPagesTest = EngineTest;

// The recognised type, and the document's size within 1.5 mm at each edge and
// its angle within 0.2 degrees (the sleeve's: a top-aligned document lies square in it).
TEST_F(FeedPagesTest, DocumentInsideTheSleeve) {
  const Sheet cases[] = {{1, 200, 0, 4, 5},         {1, 300, 0, 4, 5},         {2, 200, 0, 4, 5},
                         {1, 200, 2, 4, 5},         {2, 300, -2, 3, 6},        {1, 200, 0, 4, 5, 9, 1},
                         {2, 200, 0, 4, 5, 9, 1},   {6, 200, 0, 2, 3, 5, 0, 0.8}, {1, 200, 0, 4, 7.5, 12}};
  for (const Sheet &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " dpi " + std::to_string(c.dpi) + " angle " +
                 std::to_string(c.angle) + " mirror " + std::to_string(c.mirror));
    const Fed f = FeedSheet(c);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.type, std::stoi(f.truth.at("code")));
    const double tol = 2 * 1.5 / 25.4 * double(c.dpi);
    EXPECT_NEAR(f.w, c.docW * double(c.dpi), tol);
    EXPECT_NEAR(f.h, c.docH * double(c.dpi), tol);
    EXPECT_NEAR(f.angle, std::stod(f.truth.at("doc_angle")), 0.2);
  }
}

// Less than 1.2 inch of document below the band: 2, and the merge module's
// feed reports it as "not found".
TEST_F(FeedPagesTest, TooSmallADocument) {
  const Fed f = FeedSheet({1, 200, 0, 4, 0.9, 1.9});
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
  EXPECT_EQ(m2sCarrierSheet(0, 0, p.image.data.data(), 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                            0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, p.image.width, p.image.height,
                            p.image.width, 200, 200, nullptr, 0, 300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            255, 255, 255, &bad, &angle, &req, &w, &h, &status),
            0);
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
