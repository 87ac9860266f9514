// The carrier-sheet feed on generated scans of sleeves with a document inside:
// the recognised type, the document's crop and angle.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "PageGen.h"
#include "carriersheet/CDCSCrop.h"
#include "carriersheet/M2S.h"
#include "cdcs_test_support.h"

using namespace cdcstest;

namespace {

struct Sheet {
  int type;
  long dpi;
  double angle, docW, docH;
  double sheetH = 9;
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
                         {"sheet_h", std::to_string(c.sheetH)}, {"doc_u", "2.5"}, {"doc_v", "0.835"}, {"doc_w", std::to_string(c.docW)},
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
  const Sheet cases[] = {{1, 200, 0, 4, 5}, {1, 300, 0, 4, 5}, {2, 200, 0, 4, 5},
                         {1, 200, 2, 4, 5}, {2, 300, -2, 3, 6}};
  for (const Sheet &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " dpi " + std::to_string(c.dpi) + " angle " +
                 std::to_string(c.angle));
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

}  // namespace
