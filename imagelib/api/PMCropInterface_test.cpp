// The continuous crop interface against a recording double of the engine:
// what NIDATA and the settings file become in the engine's argument list,
// the side's pending mark, the resets and the codes. Each test runs in a
// process of its own (the settings are read once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "api/PMCropInterface.h"
#include "api/PMFlatbedCrop.h"
#include "api/PMLibrary.h"
#include "api/testing/GuardedBytes.h"
#include "api/testing/LibraryFixture.h"
#include "core/PMSettings.h"

namespace {

// What the double saw of one feed.
struct Feed {
  int side, firstDoc, doCropping, referFront, cropWithin, deskew, deskewReferFront, enableBG, bgColor;
  int setPadded, erode, detectDocType, fillBad;
  long bits, seq, width, height, stride, orientation;
  long extraT, extraB, extraL, extraR, edgeT, edgeB, edgeL, edgeR;
  const uint8_t *src;
  uint8_t fillR;
};

struct ReadCall {
  const uint8_t *src, *req;
  long srcSeq, dstSeq, reqLines, fixed, width, height;
};

struct Recorder {
  std::vector<std::string> calls;
  std::vector<Feed> feeds;
  std::vector<ReadCall> reads;
  std::vector<int> badThr;  // region threshold given per side
  long feedMsg = 0, feedStatus = 0, readMsg = 0, docType = 0;
  long dstW = 0, dstH = 0;  // last "fed" size
  int dstSide = 0;
  long detectorAngle = -1, detectorResult = 0;
  bool detector = false;
};
Recorder *gRec;

void Note(const std::string &s) { gRec->calls.push_back(s); }

long FakeDetect(const AODetectRequest *, long *pAngle, long *, long *) {
  *pAngle = gRec->detectorAngle;
  return gRec->detectorResult;
}

long FakeFeed(const CDCContArgs *r) {
  const CDCContArgs &a = *r;
  Note("feed");
  gRec->feeds.push_back(Feed{.side = a.nIsRearSide,
                             .firstDoc = a.nIsFirstDoc,
                             .doCropping = a.nDoCropping,
                             .referFront = a.nDoCropReferFront,
                             .cropWithin = a.nDoCropWithinImage,
                             .deskew = a.nDoDeskewing,
                             .deskewReferFront = a.nDoDeskewReferFront,
                             .enableBG = a.nEnableBGColor,
                             .bgColor = a.nBGColor,
                             .setPadded = a.nDoSetPaddedColor,
                             .erode = a.nDoErodeDarkBorder,
                             .detectDocType = a.nDetectDocType,
                             .fillBad = a.nDoFillBadPixels,
                             .bits = a.lSrcBitsPerPixel,
                             .seq = a.lSrcChannelSeq,
                             .width = a.lSrcWidth,
                             .height = a.lSrcHeight,
                             .stride = a.lSrcBytesPerLine,
                             .orientation = a.lOrientationAngle,
                             .extraT = a.lExtraCrop_Top,
                             .extraB = a.lExtraCrop_Bottom,
                             .extraL = a.lExtraCrop_Left,
                             .extraR = a.lExtraCrop_Right,
                             .edgeT = a.lEdgeFill_Top,
                             .edgeB = a.lEdgeFill_Bottom,
                             .edgeL = a.lEdgeFill_Left,
                             .edgeR = a.lEdgeFill_Right,
                             .src = a.pSrc,
                             .fillR = a.byFillR});
  *a.plBadPixelsCount = 7;
  *a.pfSkewedAngle = 2.5f;
  *a.plSrcRequestLines = 40;
  *a.plDstWidth = 120;
  *a.plDstHeight = 80;
  *a.plStatus = gRec->feedStatus;
  if (gRec->feedMsg == 0) gRec->dstW = 120, gRec->dstH = 80, gRec->dstSide = a.nIsRearSide;
  return gRec->feedMsg;
}

long FakeRead(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **, const CDCReadRequest *pReq) {
  Note("read");
  gRec->reads.push_back(ReadCall{pSrc, pSrcReq, pReq->srcChannelSeq, pReq->dstChannelSeq, pReq->heightReq,
                                 pReq->doFixedSizeCrop, *pReq->dstWidth, *pReq->dstHeight});
  *pReq->detectedDocType = gRec->docType;
  if (!pReq->doFixedSizeCrop) *pReq->dstWidth = 120, *pReq->dstHeight = 80;
  *pReq->status = 0;
  gRec->dstW = gRec->dstH = 0;
  return gRec->readMsg;
}

class CropInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    gRec = &rec;
    // Each test finds the interface as at load (the last stop's reset), whatever
    // ran before it in this process: settings read afresh, none kept from before.
    PMCropInterfaceResetState();
    doubles.set(cdcRunDouble(), [] { Note("run"); });
    doubles.set(cdcStopDouble(), [] { Note("stop"); });
    doubles.set(cdcResetCDCDouble(), [] { Note("reset"); });
    doubles.set(m2sResetM2SDouble(), [] { Note("m2sreset"); });
    doubles.set(cdcSetPageModeDouble(), [](int f) { Note("page" + std::to_string(f)); });
    doubles.set(cdcSetSwitchBgModeDouble(), [](int f) { Note("switch" + std::to_string(f)); });
    doubles.set(cdcSetImagePendingDouble(), [](int s) { Note("pending" + std::to_string(s)); });
    doubles.set(cdcClearImagePendingDouble(), [](int s) { Note("clear" + std::to_string(s)); });
    doubles.set(cdcAdjustBgSettingsDouble(),
                [](int s, int, int, int, int, int) { Note("bgsteps" + std::to_string(s)); });
    doubles.set(cdcSetBadPixelsSettingsDouble(), [](int, int, uint8_t thr) { gRec->badThr.push_back(thr); });
    doubles.set(cdcCropDeskewContDouble(), &FakeFeed);
    doubles.set(cdcReadImageDouble(), &FakeRead);
    doubles.set(cdcGetDstSizeDouble(), [](long *w, long *h) { *w = gRec->dstW, *h = gRec->dstH; });
    doubles.set(cdcGetDstSideDouble(), [] { return gRec->dstSide; });
    doubles.set(AutoOrientationDouble(), [](void *, void **, NIDATA *, void *, long *st) {
      Note("orient");
      *st = 0;
      return 0L;
    });
    doubles.set(PMGetOrientationDetectorDouble(),
                [] { return gRec->detector ? &FakeDetect : static_cast<PMDetectAngleFunc>(nullptr); });
    page.assign(64 * 48, 200);
    ni = NIDATA{};
    ni.Size = sizeof ni;
    ni.InImage.ScanType = 1;
    ni.InImage.ScanMode = NI_MODE_GRAY;
    ni.InImage.BitsPerPixel = 8;
    ni.InImage.SamplePerPixel = 1;
    ni.InImage.Pixel = 64;
    ni.InImage.Line = 48;
    ni.InImage.BytesPerLine = 64;
    ni.InImage.XRes = ni.InImage.YRes = 200;
    ni.InImage.CurPages = 1;
    ni.InImage.BackgroundColor = 128;
    ni.OutImage.AutoCrop = 0x11;
    ni.OutImage.Rotate = 1;
  }
  void TearDown() override { doubles.restore(); }

  long Feed(long *request = nullptr) {
    long r = -5;
    rec.calls.clear();
    const long msg = INT_DeskewCropCont(page.data(), &des, &ni, &info, &status, request ? request : &r);
    return msg;
  }
  const ::Feed &Last() const { return rec.feeds.back(); }

  Recorder rec;
  PMDoubleScope doubles;
  std::vector<uint8_t> page;
  NIDATA ni{};
  DOCUMENTINFO info{};
  void *des = nullptr;
  long status = 1;
};

TEST_F(CropInterface, RotateGivesDeskewAndOrientation) {
  struct Case {
    int rotate, deskew;
    long orientation;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 90}, {4, 1, 270}, {5, 1, 180}, {6, 0, 0}, {7, 0, 0}};
  for (const Case &c : cases) {
    ni.OutImage.Rotate = static_cast<uint8_t>(c.rotate);
    ASSERT_EQ(Feed(), 0);
    EXPECT_EQ(Last().deskew, c.deskew) << c.rotate;
    EXPECT_EQ(Last().orientation, c.orientation) << c.rotate;
  }
  // An installed detector turns 2 and 6 by its angle (1/128 degree, negated);
  // an undecided answer turns nothing.
  rec.detector = true;
  const long angles[][2] = {{90 * 128, -90}, {450 * 128 + 5, -90}, {-1, 0}, {0, 0}};
  for (const auto &a : angles) {
    for (int rotate : {2, 6}) {
      rec.detectorAngle = a[0];
      ni.OutImage.Rotate = static_cast<uint8_t>(rotate);
      ASSERT_EQ(Feed(), 0);
      EXPECT_EQ(Last().orientation, a[1]) << a[0];
      EXPECT_EQ(Last().deskew, rotate == 2 ? 1 : 0);
    }
  }
  rec.detectorAngle = 90 * 128;
  rec.detectorResult = -1;
  ni.OutImage.Rotate = 2;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().orientation, 0);
}

TEST_F(CropInterface, AutoCropBitsAndFixedSize) {
  ni.OutImage.AutoCrop = 0x10;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().doCropping, 0);
  ni.OutImage.AutoCrop = 0x13;
  ni.OutImage.Rotate = 0;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().doCropping, 1);
  EXPECT_EQ(Last().cropWithin, 1);
  ni.OutImage.Rotate = 1;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().cropWithin, 0);
  // Refer-front only on duplex pages, and not with bit 0x40.
  EXPECT_EQ(Last().referFront, 0);
  ni.InImage.ScanType = 2;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().referFront, 1);
  EXPECT_EQ(Last().deskewReferFront, 1);
  ni.OutImage.AutoCrop = 0x51;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().referFront, 0);
  // Fixed size keeps the given size; with a zero side the engine's size wins.
  ni.InImage.ScanType = 1;
  ni.OutImage.AutoCrop = 0x15;
  ni.OutImage.ImageWidth = 300;
  ni.OutImage.ImageHeight = 200;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(+ni.OutImage.ImageWidth, 300u);
  EXPECT_EQ(+ni.OutImage.ImageHeight, 200u);
  ni.OutImage.ImageWidth = 0;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(+ni.OutImage.ImageWidth, 120u);
  EXPECT_EQ(+ni.OutImage.ImageHeight, 80u);
}

TEST_F(CropInterface, BackgroundColourMarginsAndSource) {
  const int levels[][2] = {{63, 1}, {240, 1}, {64, 0}, {239, 0}, {0, 1}};
  for (const auto &l : levels) {
    ni.InImage.BackgroundColor = static_cast<uint8_t>(l[0]);
    ASSERT_EQ(Feed(), 0);
    EXPECT_EQ(Last().enableBG, l[1]) << l[0];
    EXPECT_EQ(Last().bgColor, l[1] ? l[0] : 0) << l[0];
  }
  ni.OutImage.Edge.Top = 30;
  ni.InImage.XRes = 600;
  ni.OutImage.AdjCrop.Left = -3;
  ni.OutImage.AdjCrop.Right = 3;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().edgeT, 45);  // 30 at 200 dpi
  EXPECT_EQ(Last().edgeL, 0);
  EXPECT_EQ(Last().extraL, -2);  // -1.5 away from zero
  EXPECT_EQ(Last().extraR, 2);
  // The region starts x pixels and y rows into the buffer; row length 0 is
  // the packed row.
  ni.InImage.x = 4;
  ni.InImage.y = 2;
  ni.InImage.Pixel = 60;
  ni.InImage.Line = 46;
  ni.InImage.BytesPerLine = 0;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().src, page.data() + 2 * 60 + 4);
  EXPECT_EQ(Last().stride, 60);
  ni.InImage.BytesPerLine = 64;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().src, page.data() + 2 * 64 + 4);
  // Fill colour: the gray one for 8-bit pages.
  ni.OutImage.Gray.BackgroundColor = 77;
  ni.OutImage.Color.BackgroundColorR = 11;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().fillR, 77);
}

TEST_F(CropInterface, DuplexSidesAndFirstDocument) {
  ni.InImage.ScanType = 2;
  for (int page = 1; page <= 4; ++page) {
    ni.InImage.CurPages = static_cast<uint16_t>(page);
    ASSERT_EQ(Feed(), 0);
    EXPECT_EQ(Last().side, page % 2 ? 0 : 1) << page;
    EXPECT_EQ(Last().firstDoc, page <= 2 ? 1 : 0) << page;
    // A first document gets the side settings and starts with the mark clear.
    const bool cleared = std::find(rec.calls.begin(), rec.calls.end(), "clear" + std::to_string(Last().side)) !=
                         rec.calls.end();
    EXPECT_EQ(cleared, page <= 2) << page;
    EXPECT_EQ(rec.calls.back(), "stop");
    EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), "pending" + std::to_string(Last().side)),
              rec.calls.end());
  }
  ni.InImage.ScanType = 3;
  ni.InImage.CurPages = 1;
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().side, 1);
  EXPECT_EQ(Last().firstDoc, 1);
}

// The whole-page crop takes every page as its job's first sheet, whatever its place in
// the job: nothing the engine learnt from earlier pages changes a page.
TEST_F(CropInterface, WholePagesAreEachAFirstDocument) {
  for (const int scanType : {1, 2}) {
    ni.InImage.ScanType = uint8_t(scanType);
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE(testing::Message() << "scan type " << scanType << " page " << n);
      ni.InImage.CurPages = static_cast<uint16_t>(n);
      long r = -5;
      rec.calls.clear();
      ASSERT_EQ(INT_DeskewCropCont(page.data(), &des, &ni, &info, &status, &r, true), 0);
      EXPECT_EQ(Last().side, scanType == 2 && n % 2 == 0 ? 1 : 0);
      EXPECT_EQ(Last().firstDoc, 1);
    }
  }
}

TEST_F(CropInterface, OutputsAndCodes) {
  long request = -5;
  ASSERT_EQ(Feed(&request), 0);
  EXPECT_EQ(request, 40);
  EXPECT_FLOAT_EQ(+info.fSkewedAngle, -2.5f);
  EXPECT_EQ(+info.wBadPixelsCount, 7);
  EXPECT_EQ(rec.calls.front(), "run");
  // Reset: both sides cleared, the request lines left alone.
  request = -5;
  rec.calls.clear();
  EXPECT_EQ(INT_DeskewCropCont(nullptr, nullptr, &ni, nullptr, &status, &request), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(request, -5);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "reset", "m2sreset", "clear0", "clear1", "stop"}));
  struct Case {
    const char *what;
    bool src, des, niGiven, requestGiven;
    int scanType, mode;
    long msg, status;
    bool reset;
  };
  const Case cases[] = {
      {"no record", true, true, false, true, 1, NI_MODE_GRAY, ERR_BADVALUE, SS_BADVALUE, true},
      {"no request pointer", true, true, true, false, 1, NI_MODE_GRAY, ERR_BADVALUE, SS_BADVALUE, true},
      {"no source", false, true, true, true, 1, NI_MODE_GRAY, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, true},
      {"bilevel", true, true, true, true, 1, NI_MODE_BW, ERR_BADVALUE, SS_BADMODE, true},
      {"flatbed", true, true, true, true, 0, NI_MODE_GRAY, ERR_NOTSUPPORT, SS_ILLEGALDATA, true},
  };
  for (const Case &c : cases) {
    ni.InImage.ScanType = static_cast<uint8_t>(c.scanType);
    ni.InImage.ScanMode = static_cast<uint8_t>(c.mode);
    ni.OutImage.ImageWidth = 9;
    rec.calls.clear();
    const size_t feeds = rec.feeds.size();
    const long msg = INT_DeskewCropCont(c.src ? page.data() : nullptr, c.des ? &des : nullptr, c.niGiven ? &ni : nullptr,
                                        nullptr, &status, c.requestGiven ? &request : nullptr);
    EXPECT_EQ(msg, c.msg) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(rec.feeds.size(), feeds) << c.what;
    EXPECT_EQ(+ni.OutImage.ImageWidth, 9u) << c.what;
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "reset"), c.reset ? 1 : 0) << c.what;
    EXPECT_EQ(rec.calls.back(), "stop") << c.what;
  }
  // An engine failure clears the side's mark and resets.
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  rec.feedMsg = ERR_LOWMEMORY;
  rec.feedStatus = SS_LOWMEMORY;
  EXPECT_EQ(Feed(), ERR_LOWMEMORY);
  EXPECT_EQ(status, SS_LOWMEMORY);
  EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "pending0"), 0);
  const auto fed = std::find(rec.calls.begin(), rec.calls.end(), "feed");
  ASSERT_NE(fed, rec.calls.end());
  EXPECT_EQ(*(fed + 1), "clear0");
  EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "reset"), 1);
}

// An entry that fails by exception, of any signature.
template <class F>
struct ThrowingEntry;
template <class R, class... A>
struct ThrowingEntry<R (*)(A...)> {
  static R call(A...) { throw std::bad_alloc(); }
};

// An exception out of the engine leaves it as a failure does: reset, then released.
TEST_F(CropInterface, ExceptionFromTheEngineResetsIt) {
  doubles.set(cdcCropDeskewContDouble(), &ThrowingEntry<decltype(&cdcCropDeskewCont)>::call);
  rec.calls.clear();
  EXPECT_THROW(Feed(), std::bad_alloc);
  const auto reset = std::find(rec.calls.begin(), rec.calls.end(), "reset");
  ASSERT_NE(reset, rec.calls.end());
  EXPECT_EQ(rec.calls.back(), "stop");
  EXPECT_LT(reset - rec.calls.begin(), std::find(rec.calls.begin(), rec.calls.end(), "stop") - rec.calls.begin());
}

TEST_F(CropInterface, EdgeModes) {
  struct Case {
    uint8_t edge;
    int padded, erode, docType;
  };
  const Case cases[] = {{0x00, 1, 0, 0}, {0x02, 2, 1, 0}, {0x82, 2, 5, 0},
                        {0x03, 1, 0, 0}, {0x04, 1, 0, 1}, {0x0C, 1, 0, 3}};
  for (const Case &c : cases) {
    ni.OutImage.EdgeCleanup = c.edge;
    ASSERT_EQ(Feed(), 0);
    EXPECT_EQ(Last().setPadded, c.padded) << int(c.edge);
    EXPECT_EQ(Last().erode, c.erode) << int(c.edge);
    EXPECT_EQ(Last().detectDocType, c.docType) << int(c.edge);
  }
}

TEST_F(CropInterface, ReadTranslation) {
  ASSERT_EQ(Feed(), 0);
  uint8_t request[64 * 30];
  // The count passed is the count given; a negative count passes 0.
  EXPECT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, request, &status, 25), 0);
  EXPECT_EQ(rec.reads.back().reqLines, 25);
  EXPECT_EQ(rec.reads.back().req, request);
  EXPECT_EQ(+ni.OutImage.OutMode, NI_MODE_GRAY);  // 0 becomes the scan mode
  EXPECT_EQ(+ni.OutImage.ImageWidth, 120u);
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, request, &status, -3), 0);
  EXPECT_EQ(rec.reads.back().reqLines, 0);
  EXPECT_EQ(rec.reads.back().req, nullptr);
  // Colour: the output order from OutMode.
  std::vector<uint8_t> colour(64 * 48 * 3, 200);
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.BytesPerLine = 64 * 3;
  const int modes[][2] = {{NI_MODE_RGB, CS_RGB}, {NI_MODE_RGBA, CS_RGBA}, {NI_MODE_ARGB, CS_ARGB}, {NI_MODE_GRAY, CS_RGB}};
  long request0 = 0;
  for (const auto &mo : modes) {
    ni.OutImage.OutMode = static_cast<uint16_t>(mo[0]);
    ASSERT_EQ(INT_DeskewCropCont(colour.data(), &des, &ni, nullptr, &status, &request0), 0);
    ASSERT_EQ(INT_GetDeskewCropContImage(colour.data(), &des, &ni, nullptr, &status, 0), 0);
    EXPECT_EQ(rec.reads.back().srcSeq, CS_RGB);
    EXPECT_EQ(rec.reads.back().dstSeq, mo[1]) << mo[0];
  }
  // The card side the engine recognised becomes the status.
  rec.docType = 2;
  ASSERT_EQ(INT_DeskewCropCont(colour.data(), &des, &ni, nullptr, &status, &request0), 0);
  EXPECT_EQ(INT_GetDeskewCropContImage(colour.data(), &des, &ni, nullptr, &status, 0), 0);
  EXPECT_EQ(status, SS_TAIWANIDCARDREAR);
  rec.docType = 0;
}

TEST_F(CropInterface, ReadOfTheOtherSideIsRefused) {
  ni.InImage.ScanType = 2;
  ni.InImage.CurPages = 1;
  ASSERT_EQ(Feed(), 0);
  ni.InImage.CurPages = 2;  // the rear side reads the front side's strip
  rec.calls.clear();
  EXPECT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
  EXPECT_TRUE(rec.reads.empty());
  EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "reset"), 1);
  // Refusals leave the size and the output alone.
  struct Case {
    bool src, des, niGiven;
    int mode;
    long msg, status;
  };
  const Case cases[] = {{true, true, false, NI_MODE_GRAY, ERR_BADVALUE, SS_BADVALUE},
                        {false, true, true, NI_MODE_GRAY, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                        {true, false, true, NI_MODE_GRAY, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                        {true, true, true, NI_MODE_BW, ERR_BADVALUE, SS_BADMODE}};
  for (const Case &c : cases) {
    ni.InImage.ScanMode = static_cast<uint8_t>(c.mode);
    ni.OutImage.ImageWidth = 9;
    EXPECT_EQ(INT_GetDeskewCropContImage(c.src ? page.data() : nullptr, c.des ? &des : nullptr,
                                         c.niGiven ? &ni : nullptr, nullptr, &status, 0),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(+ni.OutImage.ImageWidth, 9u);
    EXPECT_EQ(des, nullptr);
  }
}

// The engine sizes pixels by the mode: a depth that says otherwise is refused
// on every sheet-fed entry before the engine sees the page.
// The engine sizes pixels by the mode and steps rows by the stride it gets:
// a record whose depth or samples disagree with its mode, whose mode has no
// known depth, or whose rows are shorter than their pixels is refused on both
// roads (sheet-fed and flatbed) before any row is read. The buffer holds
// exactly the bytes each record claims.
TEST_F(CropInterface, PagesThatMisstateThemselvesAreRefused) {
  const struct {
    const char *name;
    uint8_t mode, bits, samples;
    uint32_t bytesPerLine;
    long status;
  } cases[] = {
      {"four-channel mode on three bytes", NI_MODE_RGBA, 24, 3, 192, SS_BITSUNSUPPORTED},
      {"ARGB on three bytes", NI_MODE_ARGB, 24, 3, 192, SS_BITSUNSUPPORTED},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 1, 64, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 3, 192, SS_BITSUNSUPPORTED},
      {"four-channel mode on gray pixels", NI_MODE_RGBA, 8, 1, 64, SS_BITSUNSUPPORTED},
      {"gray of three samples", NI_MODE_GRAY, 8, 3, 64, SS_BITSUNSUPPORTED},
      {"colour of one sample", NI_MODE_RGB, 24, 1, 192, SS_BITSUNSUPPORTED},
      {"colour of four samples", NI_MODE_RGB, 24, 4, 192, SS_BITSUNSUPPORTED},
      {"ARGB of three samples", NI_MODE_ARGB, 32, 3, 256, SS_BITSUNSUPPORTED},
      {"mode of no known depth", 0x7F, 8, 1, 64, SS_BADMODE},
      {"gray rows of half their pixels", NI_MODE_GRAY, 8, 1, 32, SS_ILLEGALDATA},
      {"colour rows one byte short", NI_MODE_RGB, 24, 3, 191, SS_ILLEGALDATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    page.assign(size_t(c.bytesPerLine) * 48, 200);
    ni.InImage.ScanMode = c.mode;
    ni.InImage.BitsPerPixel = c.bits;
    ni.InImage.SamplePerPixel = c.samples;
    ni.InImage.BytesPerLine = c.bytesPerLine;
    long request = -5;
    for (uint8_t scanType : {1, 0}) {
      ni.InImage.ScanType = scanType;
      for (int entry = 0; entry < 4; ++entry) {
        if (scanType == 0 && entry < 2) continue;  // the feed and read are sheet-fed only
        ni.OutImage.ImageWidth = 9;
        status = 1;
        const long msg = entry == 0   ? INT_DeskewCropCont(page.data(), &des, &ni, &info, &status, &request)
                         : entry == 1 ? INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0)
                         : entry == 2 ? DeskewCrop(page.data(), &des, &ni, &info, &status)
                                      : SwitchBackground(page.data(), &des, &ni, &info, &status);
        EXPECT_EQ(msg, ERR_BADVALUE) << entry << ", scan type " << int(scanType);
        EXPECT_EQ(status, c.status) << entry << ", scan type " << int(scanType);
        EXPECT_EQ(+ni.OutImage.ImageWidth, 9u) << entry;
        EXPECT_EQ(des, nullptr) << entry;
      }
    }
    EXPECT_EQ(request, -5);
  }
  EXPECT_TRUE(rec.feeds.empty());
  EXPECT_TRUE(rec.reads.empty());
}

// Row length 0 stands for packed rows: the engine gets the packed row.
TEST_F(CropInterface, RowLengthZeroIsThePackedRow) {
  ni.InImage.BytesPerLine = 0;
  EXPECT_EQ(Feed(), 0);
  ASSERT_EQ(rec.feeds.size(), 1u);
  EXPECT_EQ(Last().stride, 64);
}

// A record claiming a page past the library's 4 GB is refused before the
// engine reads rows that far apart.
TEST_F(CropInterface, PagesPastTheLimitAreRefused) {
  const struct {
    const char *name;
    uint32_t width, lines, bytesPerLine;
    uint16_t y;
  } cases[] = {
      {"rows 2 GB apart", 64, 48, 0x7FFFFFFFu, 0},
      {"4 G lines", 64, 0xFFFFFFFFu, 64, 0},
      {"window far down a long page", 64, 0x1000000u, 256, 65535},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ni.InImage.Pixel = c.width, ni.InImage.Line = c.lines, ni.InImage.BytesPerLine = c.bytesPerLine;
    ni.InImage.y = c.y;
    long request = -5;
    for (int entry = 0; entry < 3; ++entry) {
      status = 1;
      const long msg = entry == 0   ? INT_DeskewCropCont(page.data(), &des, &ni, &info, &status, &request)
                       : entry == 1 ? INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0)
                                    : DeskewCrop(page.data(), &des, &ni, &info, &status);
      EXPECT_EQ(msg, ERR_BADVALUE) << entry;
      EXPECT_EQ(status, SS_ILLEGALDATA) << entry;
      EXPECT_EQ(des, nullptr) << entry;
    }
  }
  EXPECT_TRUE(rec.feeds.empty());
  EXPECT_TRUE(rec.reads.empty());
}

// A well-formed page whose working planes (at 100 dpi, so four times the
// pixels of a 50-dpi page) or row table pass the library's working memory is
// refused before the engine takes any; the same page at a higher resolution,
// or a smaller one, reaches the engine.
TEST_F(CropInterface, PagesPastTheWorkingMemoryAreRefused) {
  const pmtest::GrayWorkCase cases[] = {
      {"gray 32768 x 32768 at 50 dpi", 32768, 32768, 50, true},
      {"gray 1 x (2^32 - 1) at 300 dpi", 1, 0xFFFFFFFFu, 300, true},
      {"gray 32768 x 32768 at 300 dpi", 32768, 32768, 300, false},
      {"gray 8192 x 8192 at 50 dpi", 8192, 8192, 50, false},
  };
  const struct {
    const char *name;
    std::function<long(uint8_t *)> run;
    size_t engineCalls;  // feeds and reads of a page the bound lets through
  } entries[] = {
      {"feed",
       [this](uint8_t *src) {
         long request = -5;
         return INT_DeskewCropCont(src, &des, &ni, &info, &status, &request);
       },
       1},
      {"read", [this](uint8_t *src) { return INT_GetDeskewCropContImage(src, &des, &ni, nullptr, &status, 0); }, 1},
      {"DeskewCrop", [this](uint8_t *src) { return DeskewCrop(src, &des, &ni, &info, &status); }, 2},
      {"TaiwanIDCard", [this](uint8_t *src) { return TaiwanIDCard(src, nullptr, &des, nullptr, &ni, 0, &status); }, 2},
  };
  for (const auto &c : cases) {
    pmtest::ReservedPage page(uint64_t(c.width) * c.lines);
    // A 32-bit process has no room for the largest pages: no caller can hand them over there.
    if (!page.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(page.data(), nullptr) << c.name;
    for (const auto &e : entries) {
      SCOPED_TRACE(std::string(c.name) + ", " + e.name);
      ni.InImage.Pixel = c.width, ni.InImage.Line = c.lines, ni.InImage.BytesPerLine = c.width;
      ni.InImage.XRes = ni.InImage.YRes = c.dpi;
      rec.feeds.clear(), rec.reads.clear();
      status = 1;
      const long msg = e.run(page.data());
      if (c.refused) {
        EXPECT_EQ(msg, ERR_LOWMEMORY);
        EXPECT_EQ(status, SS_LOWMEMORY);
        EXPECT_TRUE(rec.feeds.empty());
        EXPECT_TRUE(rec.reads.empty());
        EXPECT_EQ(des, nullptr);
      } else {
        EXPECT_NE(msg, ERR_LOWMEMORY);
        EXPECT_EQ(rec.feeds.size() + rec.reads.size(), e.engineCalls);
      }
      if (des) FreeMemory(des), des = nullptr;
    }
  }
}

TEST_F(CropInterface, WholePageRunsFeedThenRead) {
  ni.OutImage.Rotate = 2;
  EXPECT_EQ(INT_DeskewCrop(page.data(), &des, &ni, &info, &status), 0);
  // The page mode is set while the engine is held: another thread's feed can
  // neither take nor clear it in between.
  const std::vector<std::string> order = {"run", "page1", "switch0", "feed", "pending0", "stop",
                                          "run", "page1", "switch0", "read", "clear0", "stop"};
  // The first page's set-up (side settings, mark cleared) comes before the feed.
  std::vector<std::string> got;
  bool fed = false;
  for (const std::string &c : rec.calls) {
    fed = fed || c == "feed";
    if (c.rfind("bgsteps", 0) == 0 || (!fed && c == "clear0")) continue;
    got.push_back(c);
  }
  EXPECT_EQ(got, order);
  // A blank page is not read (flatbed pages: PMFlatbedCrop_test.cpp).
  rec.feedStatus = SS_BLANKPAGE;
  rec.calls.clear();
  EXPECT_EQ(INT_DeskewCrop(page.data(), &des, &ni, &info, &status), 0);
  EXPECT_EQ(status, SS_BLANKPAGE);
  EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "read"), 0);
  EXPECT_EQ(INT_DeskewCrop(page.data(), &des, &ni, &info, nullptr), ERR_BADVALUE);
}

// The background switch's sheet-fed road: feed and read with both modes set
// while the engine is held, and a blank page is read too.
TEST_F(CropInterface, SwitchBackgroundFeedsAndReadsInSwitchMode) {
  ni.OutImage.Rotate = 2;
  for (long feedStatus : {0L, long(SS_BLANKPAGE)}) {
    SCOPED_TRACE(feedStatus);
    rec.feedStatus = feedStatus;
    rec.calls.clear();
    EXPECT_EQ(SwitchBackground(page.data(), &des, &ni, &info, &status), 0);
    EXPECT_EQ(status, 0) << "the read's status";
    std::vector<std::string> got;
    for (const std::string &c : rec.calls)
      if (c == "page1" || c.rfind("switch", 0) == 0 || c == "feed" || c == "read") got.push_back(c);
    const std::vector<std::string> order = {"page1", "switch1", "feed", "page1", "switch1", "read"};
    EXPECT_EQ(got, order);
  }
}

TEST_F(CropInterface, SettingsFileIsReadOnce) {
  qvtest::TempDir dir;
  {
    std::ofstream ini(dir.file("Pixmend.ini"));
    ini << "[Pixmend]\nBadPixelsSetRegionThr_F=300\nBadPixelsSetRegionThr_R=77\nEdgeCleanup_Top=12\n"
           "ExtraAdjCrop_Left=5\nCDCResetSettings=0\n";
  }
  SetPixmendINIPath(dir.path().c_str());
  ASSERT_EQ(Feed(), 0);
  ASSERT_EQ(rec.badThr.size(), 2u);
  EXPECT_EQ(rec.badThr[0], 0);  // 300 is out of range
  EXPECT_EQ(rec.badThr[1], 77);
  EXPECT_EQ(Last().edgeT, 12);  // Edge all zero: the file's edge fill
  EXPECT_EQ(Last().extraL, 5);
  {
    std::ofstream ini(dir.file("Pixmend.ini"));
    ini << "[Pixmend]\nExtraAdjCrop_Left=9\n";
  }
  ASSERT_EQ(Feed(), 0);
  EXPECT_EQ(Last().extraL, 5);
  SetPixmendINIPath(nullptr);
}

// At high debug levels the crop entries read the last byte the record
// describes (a memory self-test): a record that misstates its depth must be
// refused before that read, not read past the caller's buffer.
TEST_F(CropInterface, MisstatedDepthIsRefusedBeforeTheSelfTestReads) {
  // Gray rows of 64 bytes whose depth claims 32 bits: 4 times the buffer.
  ni.InImage.ScanMode = NI_MODE_GRAY, ni.InImage.BitsPerPixel = 32, ni.InImage.SamplePerPixel = 1;
  ni.InImage.BytesPerLine = 64;
  uint8_t *src = pmtest::guardedBytes(size_t(64) * 48);
  uint8_t *request = pmtest::guardedBytes(size_t(64) * 2);  // two request lines
  ASSERT_NE(src, nullptr);
  ASSERT_NE(request, nullptr);
  for (int entry = 0; entry < 4; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_EXIT(
        {
          nDebugLevel = 9;  // the self-test's level
          long lines = 0;
          const long msg = entry == 0   ? INT_DeskewCropCont(src, &des, &ni, &info, &status, &lines)
                           : entry == 1 ? INT_GetDeskewCropContImage(src, &des, &ni, nullptr, &status, 0)
                           : entry == 2 ? INT_GetDeskewCropContImage(src, &des, &ni, request, &status, 2)
                                        : DeskewCrop(src, &des, &ni, &info, &status);
          exit(msg == ERR_BADVALUE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The crop exports dump the caller's page (and the read's request lines) only
// once the record is checked: a record that misstates its page would have
// the dump read past the caller's buffer.
TEST_F(CropInterface, RefusedPagesAreNotDumped) {
  qvtest::TempDir dir;
  nDebugLevel = PM_DBG_IMAGES | 3;
  snprintf(DebugPath, sizeof DebugPath, "%s/", dir.path().c_str());
  nPMSetDebugMode = 1;
  const struct {
    const char *name;
    uint8_t mode, bits, samples;
    uint32_t bytesPerLine;
  } refused[] = {
      {"gray rows of half their pixels", NI_MODE_GRAY, 8, 1, 32},
      {"gray of three samples", NI_MODE_GRAY, 8, 3, 64},
      {"four-channel mode on three bytes", NI_MODE_RGBA, 24, 3, 192},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    page.assign(size_t(c.bytesPerLine) * 48, 200);
    std::vector<uint8_t> request(size_t(c.bytesPerLine) * 2, 200);
    ni.InImage.ScanMode = c.mode, ni.InImage.BitsPerPixel = c.bits, ni.InImage.SamplePerPixel = c.samples;
    ni.InImage.BytesPerLine = c.bytesPerLine;
    long lines = 0;
    EXPECT_EQ(INT_DeskewCropCont(page.data(), &des, &ni, &info, &status, &lines), ERR_BADVALUE);
    EXPECT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, request.data(), &status, 2), ERR_BADVALUE);
    EXPECT_EQ(SwitchBackground(page.data(), &des, &ni, &info, &status), ERR_BADVALUE);
    ni.InImage.ScanType = 0, ni.InImage.BackgroundColor = 20;  // a dark lid: the no-cover crop's case
    EXPECT_EQ(DeskewCrop_FB_NoUpperCover(page.data(), page.data(), &des, &ni, &info, 0, &status), ERR_BADVALUE);
    ni.InImage.ScanType = 1, ni.InImage.BackgroundColor = 128;
    EXPECT_EQ(pmtest::tiffFiles(dir.path()), std::vector<std::string>{});
  }
  // A sound record is dumped.
  page.assign(64 * 48, 200);
  ni.InImage.ScanMode = NI_MODE_GRAY, ni.InImage.BitsPerPixel = 8, ni.InImage.SamplePerPixel = 1;
  ni.InImage.BytesPerLine = 64;
  EXPECT_EQ(Feed(), 0);
  EXPECT_EQ(pmtest::tiffFiles(dir.path()), std::vector<std::string>{"PMCDC_0001_pSrc.tif"});
  nPMSetDebugMode = 0;
  nDebugLevel = 0;
  DebugPath[0] = '\0';
}

// Where two faults meet in one call, the answer of each crop entry's first
// check is the one given, and the engine is held and released around it.
// Short rows: gray rows of half their pixels; flatbed: scan type 0.
struct EntryCase {
  const char *name;
  bool record, counter, src, des;
  uint8_t mode;
  uint32_t bytesPerLine;
  uint8_t scanType;
  long msg, status;
};

TEST_F(CropInterface, ContinuousFeedRefusalsInTheirOrderWhereFaultsMeet) {
  const EntryCase cases[] = {
      {"no record, no counter, no buffers", false, false, false, false, NI_MODE_GRAY, 64, 1, ERR_BADVALUE,
       SS_BADVALUE},
      {"no counter, no buffers", true, false, false, false, NI_MODE_GRAY, 64, 1, ERR_BADVALUE, SS_BADVALUE},
      {"no buffers on a bilevel flatbed page of short rows", true, true, false, false, NI_MODE_BW, 32, 0, 0, 0},
      {"no source on a bilevel page", true, true, false, true, NI_MODE_BW, 64, 1, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bilevel page of short rows", true, true, true, true, NI_MODE_BW, 32, 1, ERR_BADVALUE, SS_BADMODE},
      {"flatbed page of short rows", true, true, true, true, NI_MODE_GRAY, 32, 0, ERR_BADVALUE, SS_ILLEGALDATA},
      {"flatbed page", true, true, true, true, NI_MODE_GRAY, 64, 0, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"no output: the feed needs none", true, true, true, false, NI_MODE_GRAY, 64, 1, 0, 0},
  };
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA n = ni;
    n.InImage.ScanMode = c.mode, n.InImage.BytesPerLine = c.bytesPerLine, n.InImage.ScanType = c.scanType;
    long lines = -5;
    status = 99;
    rec.calls.clear();
    const size_t feeds = rec.feeds.size();
    EXPECT_EQ(DeskewCropCont(c.src ? page.data() : nullptr, c.des ? &des : nullptr, c.record ? &n : nullptr, &info,
                             &status, c.counter ? &lines : nullptr),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rec.feeds.size(), feeds + (c.msg == 0 && c.src ? 1 : 0));
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.front(), "run");
    EXPECT_EQ(rec.calls.back(), "stop");
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "reset"), c.msg == 0 && c.src ? 0 : 1);
  }
}

TEST_F(CropInterface, ContinuousReadRefusalsInTheirOrderWhereFaultsMeet) {
  const EntryCase cases[] = {
      {"no record, no buffers", false, true, false, false, NI_MODE_GRAY, 64, 1, ERR_BADVALUE, SS_BADVALUE},
      {"no buffers on a bilevel page", true, true, false, false, NI_MODE_BW, 64, 1, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no output on a page of short rows", true, true, true, false, NI_MODE_GRAY, 32, 1, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bilevel page of short rows", true, true, true, true, NI_MODE_BW, 32, 1, ERR_BADVALUE, SS_BADMODE},
      {"flatbed page of short rows", true, true, true, true, NI_MODE_GRAY, 32, 0, ERR_BADVALUE, SS_ILLEGALDATA},
      {"flatbed page", true, true, true, true, NI_MODE_GRAY, 64, 0, ERR_NOTSUPPORT, SS_ILLEGALDATA},
  };
  uint8_t request[64 * 2] = {};
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA n = ni;
    n.InImage.ScanMode = c.mode, n.InImage.BytesPerLine = c.bytesPerLine, n.InImage.ScanType = c.scanType;
    n.OutImage.ImageWidth = 9;
    status = 99;
    rec.calls.clear();
    EXPECT_EQ(GetDeskewCropContImage(c.src ? page.data() : nullptr, c.des ? &des : nullptr, c.record ? &n : nullptr,
                                     request, &status, 2),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(+n.OutImage.ImageWidth, 9u);
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "reset", "m2sreset", "stop"}));
  }
}

// The whole-page crop answers a missing status word, then a missing page,
// then a missing record; a sheet-fed page is fed before its missing output
// is refused by the read.
TEST_F(CropInterface, WholePageRefusalsInTheirOrderWhereFaultsMeet) {
  const struct {
    EntryCase c;
    bool statusWord, fed;
  } cases[] = {
      {{"no status word, no page, no record", false, true, false, true, NI_MODE_GRAY, 64, 1, ERR_BADVALUE, 99},
       false, false},
      {{"no page, no record", false, true, false, true, NI_MODE_GRAY, 64, 1, ERR_ILLEGALINPUTBUFFER,
        SS_ILLEGALINPUTBUFFER},
       true, false},
      {{"no record, no output", false, true, true, false, NI_MODE_GRAY, 64, 1, ERR_BADVALUE, SS_BADVALUE}, true,
       false},
      {{"bilevel flatbed page without output", true, true, true, false, NI_MODE_BW, 64, 0, ERR_BADVALUE, SS_BADMODE},
       true, false},
      {{"flatbed page of short rows without output", true, true, true, false, NI_MODE_GRAY, 32, 0,
        ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
       true, false},
      {{"flatbed page of short rows", true, true, true, true, NI_MODE_GRAY, 32, 0, ERR_BADVALUE, SS_ILLEGALDATA},
       true, false},
      {{"sheet-fed page of short rows without output", true, true, true, false, NI_MODE_GRAY, 32, 1, ERR_BADVALUE,
        SS_ILLEGALDATA},
       true, false},
      {{"sheet-fed page without output", true, true, true, false, NI_MODE_GRAY, 64, 1, ERR_ILLEGALINPUTBUFFER,
        SS_ILLEGALINPUTBUFFER},
       true, true},
  };
  for (const auto &w : cases) {
    const EntryCase &c = w.c;
    SCOPED_TRACE(c.name);
    NIDATA n = ni;
    n.InImage.ScanMode = c.mode, n.InImage.BytesPerLine = c.bytesPerLine, n.InImage.ScanType = c.scanType;
    status = 99;
    const size_t feeds = rec.feeds.size();
    EXPECT_EQ(DeskewCrop(c.src ? page.data() : nullptr, c.des ? &des : nullptr, c.record ? &n : nullptr, &info,
                         w.statusWord ? &status : nullptr),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rec.feeds.size(), feeds + (w.fed ? 1 : 0));
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(des, nullptr);
  }
}

}  // namespace

// The flatbed pipeline's working memory as its exports check it: a page whose
// one axis is at 100 dpi or below is worked scaled up to 300 dpi, and the
// estimate counts that page (a 300 x 100 dpi page of 2550 x 1170 pixels takes
// about 36 MB of working pages and 16 MB of test area).
TEST(FlatbedWorkBytes, APageScaledUpOnEitherAxisCountsItsWorkingPages) {
  NIINIMAGE mixed{};
  mixed.Pixel = 2550, mixed.Line = 1170, mixed.XRes = 300, mixed.YRes = 100;
  constexpr uint64_t kWorkingBytes = 2550ull * 3510 * 4, kTestAreaBytes = 850ull * 1170 * 16;
  EXPECT_GE(PMFlatbedWorkBytes(mixed), kWorkingBytes + kTestAreaBytes);
  NIINIMAGE fine{};
  fine.Pixel = 2550, fine.Line = 3510, fine.XRes = 300, fine.YRes = 300;
  EXPECT_EQ(PMFlatbedWorkBytes(fine), 850ull * 1170 * 16);
}
