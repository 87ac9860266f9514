// ID-card export against a double of the whole-page crop: which side is cut
// first, the page numbers of the private record, and which outputs go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/PMCropInterface.h"
#include "core/PMMemory.h"

namespace {

struct Crops {
  std::vector<std::string> order;  // "1/1": source 1 as page 1
  long firstStatus = 0;
  uint32_t width = 50, height = 30;
  long failOn = -1;  // the crop number that fails
  uint8_t a = 1, b = 2;
};
Crops *gCrops;

long FakeDeskewCrop(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *, long *pStatus) {
  Crops &c = *gCrops;
  const int n = int(c.order.size());
  c.order.push_back(std::string(pSrc == &c.a ? "1" : "2") + "/" + std::to_string(pNi->InImage.CurPages));
  EXPECT_EQ(pNi->OutImage.AutoCrop & 0x40, 0);
  EXPECT_EQ(pNi->OutImage.Merge2Side, 0);
  if (n == c.failOn) {
    *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  if (!*pDes) *pDes = AllocateMemory(nullptr, 16, PM_ALLOC_ZERO);
  pNi->OutImage.ImageWidth = c.width, pNi->OutImage.ImageHeight = c.height;
  *pStatus = n == 0 ? c.firstStatus : (c.firstStatus ? SS_TAIWANIDCARDREAR : 0);
  return 0;
}

class IDCardExport : public ::testing::Test {
 protected:
  void SetUp() override {
    gCrops = &crops;
    doubles.set(INT_DeskewCropDouble(), &FakeDeskewCrop);
    ni.Size = sizeof ni;
    ni.InImage.ScanType = 2;
    ni.InImage.ScanMode = NI_MODE_GRAY;
    ni.OutImage.AutoCrop = 0x41;
    ni.OutImage.Merge2Side = 0x02;
  }
  void TearDown() override {
    doubles.restore();
    for (void *p : {d1, d2})
      if (p && PMIsLibraryBlock(p)) FreeMemory(p);
  }
  long Run(bool one = true, bool two = true) {
    return TaiwanIDCard(one ? &crops.a : nullptr, two ? &crops.b : nullptr, one ? &d1 : nullptr,
                        two ? &d2 : nullptr, &ni, 0, &status);
  }
  Crops crops;
  PMDoubleScope doubles;
  NIDATA ni{};
  void *d1 = nullptr, *d2 = nullptr;
  long status = 99;
};

TEST_F(IDCardExport, TheRecognisedSideDecidesWhichBoxLeads) {
  struct Case {
    const char *name;
    long firstStatus;
    std::vector<std::string> order;
  } cases[] = {
      {"first side is the rear", SS_TAIWANIDCARDREAR, {"1/1", "2/2"}},
      {"no card recognised", 0, {"1/1", "2/2"}},
      {"first side is the front", SS_TAIWANIDCARDFRONT, {"1/1", "2/1", "1/2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    crops = Crops{};
    crops.firstStatus = c.firstStatus;
    d1 = d2 = nullptr;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(crops.order, c.order);
    EXPECT_EQ(status, 0);
    EXPECT_NE(d1, nullptr);
    EXPECT_NE(d2, nullptr);
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 50u);
    EXPECT_EQ(int(ni.OutImage.AutoCrop), 0x41) << "the caller's record keeps its bits";
    FreeMemory(d1), FreeMemory(d2);
    d1 = d2 = nullptr;
  }
}

// A caller's own first output is never released, even when the front must
// be cut again; its pointer is replaced by the new output.
TEST_F(IDCardExport, OnlyOwnedOutputsAreReleased) {
  std::vector<uint8_t> mine(64);
  crops.firstStatus = SS_TAIWANIDCARDFRONT;
  d1 = mine.data();
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(d1, static_cast<void *>(mine.data()));
  EXPECT_TRUE(PMIsLibraryBlock(d1));
  FreeMemory(d1), FreeMemory(d2);
  // A failing second crop releases what this call allocated, not the caller's.
  crops = Crops{};
  crops.failOn = 1;
  d1 = mine.data(), d2 = nullptr;
  EXPECT_EQ(Run(), ERR_UNKNOWN);
  EXPECT_EQ(d1, static_cast<void *>(mine.data()));
  EXPECT_EQ(d2, nullptr);
  // A zero size releases the owned outputs and still succeeds.
  crops = Crops{};
  crops.height = 0;
  d1 = d2 = nullptr;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(d1, nullptr);
  EXPECT_EQ(d2, nullptr);
  // One side of a simplex scan: its card status is reported.
  crops = Crops{};
  crops.firstStatus = SS_TAIWANIDCARDREAR;
  ni.InImage.ScanType = 1;
  EXPECT_EQ(Run(false, true), 0);
  EXPECT_EQ(crops.order, std::vector<std::string>{"2/1"});
  EXPECT_EQ(status, SS_TAIWANIDCARDREAR) << "a single side reports its card side";
}

// A library block handed in as the first output (an earlier page's, to be
// grown) is reused when the front must be cut again, not dropped.
TEST_F(IDCardExport, LibraryBlockOfTheFrontIsReusedWhenRedone) {
  void *earlier = AllocateMemory(nullptr, 16, PM_ALLOC_ZERO);
  ASSERT_NE(earlier, nullptr);
  crops.firstStatus = SS_TAIWANIDCARDFRONT;
  d1 = earlier;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(crops.order, (std::vector<std::string>{"1/1", "2/1", "1/2"}));
  EXPECT_EQ(d1, earlier) << "the block must not be lost";
  EXPECT_NE(d2, nullptr);
}

TEST_F(IDCardExport, Refusals) {
  struct Case {
    const char *name;
    int scanType, scanMode, merge, autoCrop;
    bool one, two;
    long msg, status;
  } cases[] = {
      {"no source", 2, NI_MODE_GRAY, 0, 0, false, false, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"flatbed", 0, NI_MODE_GRAY, 0, 0, true, true, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"simplex with two sides", 1, NI_MODE_GRAY, 0, 0, true, true, ERR_BADVALUE, SS_BADVALUE},
      {"jpeg", 2, NI_MODE_GRAY | 0x80, 0, 0, true, true, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"merge", 2, NI_MODE_GRAY, 1, 0, true, true, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"auto crop 0x80", 2, NI_MODE_GRAY, 0, 0x80, true, true, ERR_NOTSUPPORT, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    crops = Crops{};
    ni.InImage.ScanType = uint8_t(c.scanType), ni.InImage.ScanMode = uint8_t(c.scanMode);
    ni.OutImage.Merge2Side = uint8_t(c.merge), ni.OutImage.AutoCrop = uint8_t(c.autoCrop);
    EXPECT_EQ(Run(c.one, c.two), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(crops.order.empty());
  }
  EXPECT_EQ(TaiwanIDCard(&crops.a, nullptr, nullptr, nullptr, &ni, 0, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(TaiwanIDCard(&crops.a, nullptr, &d1, nullptr, nullptr, 0, nullptr), ERR_BADVALUE);
}

// Where faults meet, the first answered wins: the sides and their outputs,
// then the record, the scan type, a simplex pair, then the page's format. The
// output size is cleared once the record is known.
TEST_F(IDCardExport, RefusalsInTheirOrderWhereFaultsMeet) {
  struct Case {
    const char *name;
    bool src1, src2, des1, des2, record;
    int scanType, scanMode, merge;
    long msg, status;
    uint32_t width;  // the record's output width afterwards
  } cases[] = {
      {"no side and no record", false, false, true, true, false, 2, NI_MODE_GRAY, 0, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER, 7},
      {"first side without output, no record", true, false, false, false, false, 2, NI_MODE_GRAY, 0,
       ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, 7},
      {"second side without output, flatbed", true, true, true, false, true, 0, NI_MODE_GRAY, 0,
       ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, 7},
      {"flatbed pair of jpeg pages", true, true, true, true, true, 0, NI_MODE_GRAY | JPEGACCESS, 1, ERR_NOTSUPPORT,
       SS_NOTSUPPORT, 0},
      {"simplex pair of jpeg pages", true, true, true, true, true, 1, NI_MODE_GRAY | JPEGACCESS, 0, ERR_BADVALUE,
       SS_BADVALUE, 0},
      {"simplex rear pair to merge", true, true, true, true, true, 3, NI_MODE_GRAY, 1, ERR_BADVALUE, SS_BADVALUE, 0},
      {"one simplex jpeg side", false, true, false, true, true, 1, NI_MODE_GRAY | JPEGACCESS, 1, ERR_NOTSUPPORT,
       SS_ILLEGALDATA, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    crops = Crops{};
    ni.InImage.ScanType = uint8_t(c.scanType), ni.InImage.ScanMode = uint8_t(c.scanMode);
    ni.OutImage.Merge2Side = uint8_t(c.merge), ni.OutImage.AutoCrop = 0;
    ni.OutImage.ImageWidth = 7;
    status = 99;
    EXPECT_EQ(TaiwanIDCard(c.src1 ? &crops.a : nullptr, c.src2 ? &crops.b : nullptr, c.des1 ? &d1 : nullptr,
                           c.des2 ? &d2 : nullptr, c.record ? &ni : nullptr, 0, &status),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), c.width);
    EXPECT_TRUE(crops.order.empty());
    EXPECT_EQ(d1, nullptr);
    EXPECT_EQ(d2, nullptr);
  }
}

}  // namespace
