// The background switch of the read phase: generated pages through the feed
// and the read, and the switch's rules on small hand-made records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cdc/CDCBgSwitch.h"
#include "cdc/CDCCarrierSheet.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCRead.h"
#include "testing/CdcFeedSupport.h"
#include "core/PMMemory.h"

namespace {
using namespace cdctest;

struct Out {
  long result = 0, width = 0, height = 0, status = 0;
  std::vector<uint8_t> img;
};

class BgSwitchTest : public EngineTest {
 protected:
  // One page fed and read uncropped and unturned, so that output and page
  // pixels coincide.
  static Out FeedRead(const Packed &s, int dpi, int sw, int padMode, const std::vector<uint8_t> *ir) {
    ResetAll();
    FeedCall f(s, dpi);
    f.nDoSwitchBackground = sw;
    f.nDoCropping = 0;
    f.nDoDeskewing = 0;
    f.nDoSetPaddedColor = padMode;
    f.nIsFirstDoc = 1;
    f.lSrcChannelSeq = s.bpp == 1 ? 0 : 1;
    f.byFillR = f.byFillG = f.byFillB = 255;
    if (ir) f.pIRImage = ir->data(), f.lIRBytesPerLine = s.width;
    EXPECT_EQ(f.Call(), 0);
    Out o;
    uint8_t *dst = nullptr;
    long type = 0;
    const CDCReadRequest readReq = {8L * s.bpp,
                                    s.bpp == 1 ? 0 : 1,
                                    s.bpp == 1 ? 0 : 1,
                                    s.width,
                                    s.height,
                                    0,
                                    s.stride,
                                    dpi,
                                    dpi,
                                    ir ? ir->data() : nullptr,
                                    nullptr,
                                    nullptr,
                                    ir ? s.width : 0,
                                    0,
                                    &type,
                                    &o.width,
                                    &o.height,
                                    &o.status};
    o.result = cdcReadImage_2D(s.rows.data(), nullptr, &dst, &readReq);
    if (dst) {
      o.img.assign(dst, dst + o.width * o.height * s.bpp);
      FreeMemory(dst);
    }
    return o;
  }
};

// Where a page pixel lies against the generated document's outline.
struct Outline {
  double x0, y0, ux, uy, vx, vy, w, h;
  explicit Outline(pagegen::Page &p) {
    double x1, y1, x3, y3;
    EXPECT_EQ(std::sscanf(p.truth["corner_tl"].c_str(), "%lf,%lf", &x0, &y0), 2);
    EXPECT_EQ(std::sscanf(p.truth["corner_tr"].c_str(), "%lf,%lf", &x1, &y1), 2);
    EXPECT_EQ(std::sscanf(p.truth["corner_bl"].c_str(), "%lf,%lf", &x3, &y3), 2);
    w = std::hypot(x1 - x0, y1 - y0), h = std::hypot(x3 - x0, y3 - y0);
    ux = (x1 - x0) / w, uy = (y1 - y0) / w, vx = (x3 - x0) / h, vy = (y3 - y0) / h;
  }
  // 1 when the whole pixel lies more than m inside, -1 more than m outside,
  // 0 near the edge.
  int Where(int x, int y, double m) const {
    m += 0.5;
    const double px = x + 0.5 - x0, py = y + 0.5 - y0;
    const double u = px * ux + py * uy, v = px * vx + py * vy;
    if (u > m && u < w - m && v > m && v < h - m) return 1;
    if (u < -m || u > w + m || v < -m || v > h + m) return -1;
    return 0;
  }
};

// A smaller skewed card on a black plate: the plate around it becomes the
// fill colour, the card itself is what the read gives without the switch.
TEST_F(BgSwitchTest, PlateAroundTheDocumentTakesTheFillColour) {
  struct Case {
    const char *name;
    int channels;
    bool ir;
    const char *angle;
  } cases[] = {{"gray", 1, false, "3"}, {"colour", 3, false, "-2"}, {"gray with infrared", 1, true, "-4"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pagegen::Page p = Doc({{"paper", "card"},
                           {"dpi", "200"},
                           {"plate", "black"},
                           {"angle", c.angle},
                           {"margin_in", "0.6"},
                           {"channels", std::to_string(c.channels)}});
    Packed s = Pack(p.image, c.channels, c.channels == 1 ? 0 : 1);
    std::vector<uint8_t> ir;
    if (c.ir) {
      // The plate is bright in infrared, the card dark.
      ir.resize(size_t(s.width) * size_t(s.height));
      for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) ir[size_t(y) * size_t(s.width) + size_t(x)] = uint8_t(255 - s.rows[size_t(y)][x * s.bpp]);
    }
    const Out off = FeedRead(s, 200, 0, 1, c.ir ? &ir : nullptr);
    const Out on = FeedRead(s, 200, 1, 1, c.ir ? &ir : nullptr);
    ASSERT_EQ(off.result, 0);
    ASSERT_EQ(on.result, 0);
    // The page may end early (the page end is found below the card), the
    // output starts at the page top.
    ASSERT_EQ(on.width, s.width);
    ASSERT_EQ(on.height, off.height);
    ASSERT_LE(on.height, s.height);
    ASSERT_EQ(off.img.size(), on.img.size());
    const Outline o(p);
    long outside = 0, filled = 0, inside = 0, same = 0;
    for (int y = 0; y < on.height; y++)
      for (int x = 0; x < s.width; x++) {
        const size_t i = (size_t(y) * size_t(s.width) + size_t(x)) * size_t(s.bpp);
        const int w = o.Where(x, y, 2);
        if (w < 0) {
          outside++;
          bool f = true;
          for (int k = 0; k < s.bpp; k++) f = f && on.img[i + size_t(k)] == 255;
          filled += f;
        } else if (w > 0) {
          inside++;
          same += std::memcmp(&on.img[i], &off.img[i], size_t(s.bpp)) == 0;
        }
      }
    ASSERT_GT(outside, 0);
    EXPECT_GE(double(filled), 0.99 * double(outside)) << filled << " of " << outside;
    EXPECT_EQ(same, inside);
  }
}

// Padding with the document's colour covers the switched plate as well: no
// pixel keeps the plate's black or the plain fill colour.
TEST_F(BgSwitchTest, DocumentColourPaddingCoversTheSwitchedBackground) {
  pagegen::Page p =
      Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "3"}, {"margin_in", "0.6"}});
  Packed s = Pack(p.image, 1, 0);
  const Out on = FeedRead(s, 200, 1, 2, nullptr);
  ASSERT_EQ(on.result, 0);
  ASSERT_EQ(cdcGetBackgroundInfo()->nDocBGColorValid, 1);
  const int colour = cdcGetBackgroundInfo()->byDocBGColorG;
  EXPECT_NEAR(colour, 235, 4);
  const Outline o(p);
  long outside = 0, padded = 0;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      if (o.Where(x, y, 2) < 0) {
        outside++;
        padded += std::abs(on.img[size_t(y) * size_t(s.width) + size_t(x)] - colour) <= 6;
      }
  EXPECT_GE(double(padded), 0.99 * double(outside)) << padded << " of " << outside;
}

// Small hand-made records: a strip of W x H gray pixels output whole.
struct Records {
  static constexpr int W = 120, H = 6;
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  CDCDocInfo *doc = cdcGetDocInfo();
  CDCOutputInfo *out = cdcGetOutputInfo();
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t(W * H), 200), dst = std::vector<uint8_t>(size_t(W * H));
  std::vector<uint8_t *> rows;
  uint8_t pad[3] = {}, irPad = 0;
  int padDoc = 0;
  Records() {
    for (int y = 0; y < H; y++) rows.push_back(src.data() + y * W);
    in->nXResolution = in->nYResolution = 200;
    in->nPOIWidth = W;
    bg->DoPadColor = 1;
    bg->PaddedColorR = bg->PaddedColorG = bg->PaddedColorB = 255;
    out->CropPosX_Beg = 0, out->CropPosY_Beg = 0, out->CropPosX_End = W, out->CropPosY_End = H;
    out->OutWidth = W, out->OutHeight = H;
    doc->nDocWidth = W, doc->nDocHeight = H;
  }
  int Run() {
    CdcOutputPlanes planes{};
    planes.ppSrc = rows.data();
    planes.lSrcWidth = W;
    planes.lSrcHeight = H;
    planes.lSrcBytesPerLine = W;
    planes.lSrcChannels = 1;
    planes.lSrcChannelSeq = 0;
    planes.pDst = dst.data();
    planes.lDstBytesPerLine = W;
    planes.lDstChannels = 1;
    planes.lDstChannelSeq = 0;
    planes.lBits = 8;
    CdcOutputFill fill{};
    fill.pbyDstImagePadVal = pad;
    fill.pnDoPadDocBGColor = &padDoc;
    fill.pbyIRDstImagePadVal = &irPad;
    return cdcGetOutputImageWithBgSwitch(bg, in, info, doc, out, &planes, &fill);
  }
  uint8_t at(int y, int x) const { return dst[size_t(y * W + x)]; }
};

// Without line pairs or a region of interest the document rectangle decides.
TEST_F(BgSwitchTest, DocumentRectangleDecidesByDefault) {
  Records r;
  r.doc->nDocOriginX = 30, r.doc->nDocOriginY = 2, r.doc->nDocWidth = 50, r.doc->nDocHeight = 3;
  ASSERT_EQ(r.Run(), CDC_OK);
  for (int y = 0; y < Records::H; y++)
    for (int x = 0; x < Records::W; x++) {
      const bool in = x >= 30 && x < 80 && y >= 2 && y < 5;
      ASSERT_EQ(r.at(y, x), in ? 200 : 255) << x << "," << y;
    }
}

// The line-pair rule: a long run of plate-like pixels is background, an
// isolated plate-like pixel inside the document stays; with a carrier sheet
// recognised the rule is not used.
TEST_F(BgSwitchTest, LinePairRuleKeepsIsolatedPlatePixels) {
  for (int sheet : {0, 17}) {
    SCOPED_TRACE(sheet);
    ResetAll();
    Records r;
    std::vector<int> lineA(Records::W, 20), lineB(Records::W, 60);
    std::vector<uint8_t> edge(size_t(Records::W * Records::H), 0);  // no edges: every pixel is a candidate
    for (int y = 0; y < Records::H; y++) {
      for (int x = 0; x < 50; x++) r.src[size_t(y * Records::W + x)] = uint8_t(x % 2 ? 22 : 58);
      r.src[size_t(y * Records::W + 90)] = 21;
    }
    r.bg->IsLinePair[0] = 1;
    r.bg->pBgLineA = lineA.data(), r.bg->pBgLineA2 = lineB.data();
    r.bg->backgroundLumDiff[0] = 8;
    r.info->pEdgeOrigin = edge.data(), r.info->nEdgeStep = Records::W;
    r.info->SampleWidth = Records::W, r.info->SampleHeight = Records::H;
    r.info->fScaleX = r.info->fScaleY = 1;
    static int recognised;
    recognised = sheet;
    const CDCCarrierSheetCalls &registered = cdcCarrierSheetCalls();
    CDCCarrierSheetCalls calls = registered;
    calls.recognisedSheet = [] { return recognised; };
    cdcSetCarrierSheetCalls(&calls);
    const int res = r.Run();
    cdcSetCarrierSheetCalls(&registered);
    r.bg->pBgLineA = r.bg->pBgLineA2 = nullptr;  // borrowed: the reset must not free them
    r.info->pEdgeOrigin = nullptr;
    ASSERT_EQ(res, CDC_OK);
    for (int y = 0; y < Records::H; y++) {
      if (sheet) {
        // The document rectangle (the whole strip) keeps everything.
        EXPECT_EQ(r.at(y, 10), 58);
        continue;
      }
      for (int x = 0; x < 40; x++) ASSERT_EQ(r.at(y, x), 255) << x << "," << y;
      EXPECT_EQ(r.at(y, 90), 21) << "isolated";
      EXPECT_EQ(r.at(y, 100), 200);
    }
  }
}

// A strip wider than the one the side's records were made for (the
// background lines and the column map cover the feed's width only): the
// line-pair rule and the bottom extension, which read those records by
// source column, are not used; the document rectangle decides.
TEST_F(BgSwitchTest, StripWiderThanTheSideRecordsSkipsTheLinePairRule) {
  ResetAll();
  Records r;
  constexpr int fedW = Records::W / 2;
  std::vector<int> lineA(fedW, 20), lineB(fedW, 60);
  std::vector<uint16_t> poi(fedW);
  for (int x = 0; x < fedW; x++) poi[size_t(x)] = uint16_t(x);
  std::vector<uint8_t> edge(size_t(Records::W * Records::H), 0);
  for (int y = 0; y < Records::H; y++)
    for (int x = 0; x < Records::W; x++) r.src[size_t(y * Records::W + x)] = uint8_t(x % 2 ? 22 : 58);
  r.in->nPOIWidth = fedW;
  r.in->pPOIIndex = poi.data();
  r.bg->IsLinePair[0] = 1;
  r.bg->pBgLineA = lineA.data(), r.bg->pBgLineA2 = lineB.data();
  r.bg->backgroundLumDiff[0] = 8;
  r.info->pEdgeOrigin = edge.data(), r.info->nEdgeStep = Records::W;
  r.info->SampleWidth = Records::W, r.info->SampleHeight = Records::H;
  r.info->fScaleX = r.info->fScaleY = 1;
  const int res = r.Run();
  r.bg->pBgLineA = r.bg->pBgLineA2 = nullptr;  // borrowed: the reset must not free them
  r.info->pEdgeOrigin = nullptr;
  r.in->pPOIIndex = nullptr;
  ASSERT_EQ(res, CDC_OK);
  for (int y = 0; y < Records::H; y++)
    for (int x = 0; x < Records::W; x++) ASSERT_EQ(r.at(y, x), x % 2 ? 22 : 58) << x << "," << y;
}

// Next-strip lines extend the working images below the strip's map; without
// them the map stays as it is.
TEST_F(BgSwitchTest, BottomExtensionOnlyWithNextStripLines) {
  // Case 2: next-strip lines, but the strip is wider than its feed's column
  // map: the extension, which reads the map by source column, is skipped.
  for (int c : {0, 1, 2}) {
    SCOPED_TRACE(c);
    const int next = c > 0;
    ResetAll();
    Records r;
    std::vector<uint16_t> poi(size_t(Records::W / 2));
    for (size_t x = 0; x < poi.size(); x++) poi[x] = uint16_t(x);
    if (c == 2) r.in->nPOIWidth = Records::W / 2, r.in->pPOIIndex = poi.data();
    constexpr int SW = Records::W / 2, SH = 3, extra = 8, step = SW;
    constexpr int es = SW;
    auto plane = [](size_t n) {
      uint8_t *p = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(n)));
      std::memset(p, 0, n);
      return p;
    };
    r.info->pSmpImageOrg = plane(size_t(step * (SH + extra)));
    r.info->pSmpImageLum = plane(size_t(step * (SH + extra)));
    r.info->pEdge = plane(size_t(2 * es * (SH + extra)));
    r.info->pEdgeOrigin = r.info->pEdge, r.info->pIREdgeOrigin = r.info->pEdge + es * (SH + extra);
    r.info->pROI = plane(size_t(es * (SH + extra)));
    r.info->pROIOrigin = r.info->pROI, r.info->nROIStep = es;
    std::memset(r.info->pROIOrigin, 255, size_t(es * SH));
    r.info->nSwitchBackground = 1;
    r.info->SampleWidth = SW, r.info->SampleHeight = SH, r.info->SmpHeightExtra = extra;
    r.info->nSmpStep = step, r.info->nEdgeStep = es, r.info->SampleResolution = 100;
    r.info->fScaleX = r.info->fScaleY = 2;
    std::vector<uint8_t> below(size_t(Records::W * 10), 200);
    if (next) {
      r.in->pTopImageANext = below.data();
      r.in->nTopImageNextLines[0] = 10;
    }
    const int res = r.Run();
    r.in->pTopImageANext = nullptr;
    r.in->pPOIIndex = nullptr;
    ASSERT_EQ(res, CDC_OK);
    // Ten lines at half scale are five working rows.
    const bool grows = c == 1;
    EXPECT_EQ(r.info->SampleHeight, grows ? SH + 5 : SH);
    EXPECT_EQ(r.info->SmpHeightExtra, grows ? extra - 5 : extra);
    EXPECT_EQ(r.info->SmpHeightMemDiff, 0);
    // Without the extension the region of interest is as the feed left it.
    if (!next) {
      EXPECT_EQ(r.at(0, 10), 200);
    }
  }
}

}  // namespace
