// Strip preprocessing: size and parameter checks, kept lines, the first
// document rectangle, and the rectangle on generated pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/CdcExportSupport.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

class PreprocessTest : public EngineTest {
 protected:
  // A flat gray strip of w × h at dpi.
  int Run(int w, int h, int dpi, const uint8_t *ir = nullptr, int irStride = 0, int nonuniformBlack = 0) {
    buf_.assign(size_t(w) * size_t(h), 200);
    rows_.clear();
    for (int y = 0; y < h; y++) rows_.push_back(buf_.data() + size_t(y) * size_t(w));
    CDCInputInfo *pIn = cdcGetInputInfo();
    pIn->nXResolution = pIn->nYResolution = dpi;
    pIn->nIsFirstStrip = 1;
    long long bad = 0;
    CdcPreprocessSettings preSettings{};
    preSettings.nNonuniformBlackBG = nonuniformBlack;
    preSettings.dSideRange = 0.06;
    CdcStripRows preRows{};
    preRows.rows = rows_.data();
    preRows.nDepth = 8;
    preRows.nChannels = 1;
    preRows.nWidth = w;
    preRows.nEndLine = h;
    preRows.nHeight = h;
    preRows.nStride = w;
    preRows.pIR = ir;
    preRows.nIRStride = irStride;
    return cdcPreprocessing(&bad, cdcGetBackgroundInfo(), pIn, cdcGetCDCInfo(), &preSettings, &preRows);
  }
  std::vector<uint8_t> buf_;
  std::vector<uint8_t *> rows_;
};

TEST_F(PreprocessTest, SizeAndParameterChecks) {
  EXPECT_EQ(Run(237, 300, 300), CDC_NOT_PROCESSED);  // 0.79 inch
  EXPECT_NE(Run(240, 300, 300), CDC_NOT_PROCESSED);
  EXPECT_EQ(Run(65536, 300, 300), CDC_ERR_FORMAT);
  cdcGetInputInfo()->nHasIRImage[0] = 1;
  EXPECT_EQ(Run(300, 300, 300), CDC_ERR_PARAM);
  EXPECT_EQ(cdcGetCDCInfo()->nRestartPage[0], 0);
}

// A gray strip on a non-uniform black plate has no chrominance plane; it is
// processed, not refused.
TEST_F(PreprocessTest, GrayStripOnNonuniformBlackPlate) {
  EXPECT_GE(Run(400, 400, 200, nullptr, 0, 1), 0);
  EXPECT_EQ(cdcGetCDCInfo()->nRestartPage[0], 0);
}

TEST_F(PreprocessTest, KeptLinesUsedFollowTheLastAngle) {
  struct Case {
    int kept;
    double angle;
    int used;
  } cases[] = {{40, 0.0, 24}, {100, 10.0, 67}, {100, -10.0, 67}, {1, 0.0, 1}};
  for (const Case &c : cases) {
    EngineTest::ResetAll();
    CDCInputInfo *pIn = cdcGetInputInfo();
    pIn->pTopExImageA = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(c.kept * 300)));
    std::memset(pIn->pTopExImageA, 200, size_t(c.kept) * 300);
    pIn->nTopExImageLines[0] = c.kept;
    cdcGetCDCInfo()->dAngleLast[0] = c.angle;
    Run(300, 300, 300);
    EXPECT_EQ(pIn->nTopLinesUsed, c.used) << c.kept << " " << c.angle;
  }
}

TEST_F(PreprocessTest, NoEdgeGivesTheWholeSample) {
  EXPECT_EQ(Run(400, 400, 200), CDC_NO_EDGE);
  const CDCInfo *pInfo = cdcGetCDCInfo();
  EXPECT_EQ(pInfo->nDocPos_Top, 1);
  EXPECT_EQ(pInfo->nDocPos_Left, 1);
  EXPECT_EQ(pInfo->nDocPos_Right, pInfo->SampleWidth - 1);
  EXPECT_EQ(pInfo->nDocPos_Bottom, pInfo->SampleHeight - 1);
  EXPECT_EQ(pInfo->SampleWidth, 200);
  EXPECT_EQ(pInfo->nEdgeStep, 232);
  EXPECT_EQ(pInfo->nEdgeOriginOffset, 233 * 16);
}

TEST_F(PreprocessTest, ShortRectangleWidenedToFourInches) {
  // A hand-made edge plane: a document outline from row 500 to row 800.
  const int W = 200, H = 1100;
  CDCInfo info{};
  std::vector<uint8_t> plane(size_t(W + 32) * size_t(H + W / 2 + 32), 0);
  info.pEdge = plane.data();
  info.nEdgeSize = int(plane.size());
  info.nEdgeStep = W + 32;
  info.pEdgeOrigin = plane.data() + (W + 33) * 16;
  info.SampleWidth = W;
  info.SampleHeight = H;
  info.SampleResolution = 100;
  auto set = [&](int x, int y) { info.pEdgeOrigin[int64_t(y) * info.nEdgeStep + x] = 0x40; };
  for (int x = 40; x <= 160; x++) set(x, 500), set(x, 800);
  for (int y = 500; y <= 800; y++) set(40, y), set(160, y);
  for (int y = 501; y < 800; y++)  // the body differs from the background
    for (int x = 41; x < 160; x++) info.pEdgeOrigin[int64_t(y) * info.nEdgeStep + x] = 0x20;
  ASSERT_EQ(cdcFindInitPositions(&info), CDC_OK);
  EXPECT_EQ(info.nDocPos_Bottom - info.nDocPos_Top, 400);
  EXPECT_LE(info.nDocPos_Top, 500);
  EXPECT_GE(info.nDocPos_Bottom, 800);
  EXPECT_LE(info.nDocPos_Left, 40);
  EXPECT_GE(info.nDocPos_Right, 160);
}

TEST_F(PreprocessTest, KeptLineSetters) {
  CDCInputInfo *pIn = cdcGetInputInfo();
  pIn->nIsPageMode = 0;  // the scan information is the caller's and survives resets
  pIn->nIsRearSide = 0;
  std::vector<uint8_t> buf(2000 * 800);
  for (int y = 0; y < 800; y++) buf[size_t(y) * 2000] = uint8_t(y);
  std::vector<uint8_t *> rows;
  for (int y = 0; y < 800; y++) rows.push_back(buf.data() + size_t(y) * 2000);
  ASSERT_EQ(cdcSetTopExImageNext(pIn, rows.data(), 2000, 800, 2000, nullptr, 0), CDC_OK);
  EXPECT_EQ(pIn->nTopExImageNextLines[0], 500);
  ASSERT_NE(pIn->pTopExImageANext, nullptr);
  EXPECT_EQ(pIn->pTopExImageANext[0], uint8_t(300));
  ASSERT_EQ(cdcSetTopExImageNext(pIn, rows.data(), 2000, 300, 2000, nullptr, 0), CDC_OK);
  EXPECT_EQ(pIn->nTopExImageNextLines[0], 300);
  ASSERT_EQ(cdcSetTopImageNext(pIn, rows.data(), 10, 2000, nullptr, 0), CDC_OK);
  EXPECT_EQ(pIn->nTopImageNextLines[0], 10);
  pIn->nIsPageMode = 1;
  ASSERT_EQ(cdcSetTopExImageNext(pIn, rows.data(), 2000, 800, 2000, nullptr, 0), CDC_OK);
  ASSERT_EQ(cdcSetTopImageNext(pIn, rows.data(), 10, 2000, nullptr, 0), CDC_OK);
  EXPECT_EQ(pIn->pTopExImageANext, nullptr);
  EXPECT_EQ(pIn->nTopExImageNextLines[0], 0);
  EXPECT_EQ(pIn->pTopImageANext, nullptr);
  EXPECT_EQ(pIn->nTopImageNextLines[0], 0);
  // A side with infrared and no infrared block keeps what it had.
  pIn->nIsPageMode = 0;
  ASSERT_EQ(cdcSetTopImageNext(pIn, rows.data(), 10, 2000, nullptr, 0), CDC_OK);
  pIn->nHasIRImage[0] = 1;
  EXPECT_EQ(cdcSetTopImageNext(pIn, rows.data(), 20, 2000, nullptr, 0), CDC_ERR_PARAM);
  EXPECT_EQ(pIn->nTopImageNextLines[0], 10);
}

// Blocks filled with a byte no plane starts with must give the same page as
// zeroed ones (the heap's own blocks may hold an earlier case's bytes, so both
// runs take kept blocks).
class PlaneReuseTest : public UsedBlocksTest {};

TEST_F(PlaneReuseTest, DirtyKeptBlocksGiveTheSamePage) {
  // SwitchBackground runs page mode with the background switch: uncropped,
  // its output reaches the region of interest's rows below the scanned area
  // (a plain plate run there, so no noise).
  struct Case {
    WholePageEntry entry;
    const char *road;
    int channels;
    const char *noise;  // levels of noise on the page
    uint8_t autoCrop;   // the record's crop bits
  };
  const Case cases[] = {{DeskewCrop, "DeskewCrop", 3, "2", 0x11},
                        {DeskewCrop, "DeskewCrop", 1, "2", 0x11},
                        {SwitchBackground, "SwitchBackground", 1, "0", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.road) + " channels " + std::to_string(c.channels));
    const pagegen::Page doc = Doc({{"paper", "A4"}, {"dpi", "150"}, {"channels", std::to_string(c.channels)},
                                   {"plate", "black"}, {"angle", "5"}, {"noise", c.noise}});
    const Packed page = Pack(doc.image, c.channels, c.channels == 3 ? 1 : 0);
    KeepBlocksFilledWith(0);
    EngineTest::ResetAll();
    const CropOutput fresh = WholePage(page, 150, 1, c.entry, c.autoCrop);
    ASSERT_EQ(fresh.msg, 0);
    ASSERT_GT(fresh.pixels.size(), 0u);
    KeepBlocksFilledWith(0xA5);
    EngineTest::ResetAll();
    const CropOutput reused = WholePage(page, 150, 1, c.entry, c.autoCrop);
    EXPECT_EQ(reused.width, fresh.width);
    EXPECT_EQ(reused.height, fresh.height);
    EXPECT_TRUE(reused.pixels == fresh.pixels);
  }
}

}  // namespace
