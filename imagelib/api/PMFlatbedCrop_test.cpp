// Flatbed crops against a double of the multi-document pipeline: the
// operation codes, the result mapping, the hand-out protocol across
// DeskewCrop and GetMultipleImage, the per-document edge clean-up, the
// lamp-off difference and the caller's *pDes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/PMCropInterface.h"
#include "api/PMFlatbedCrop.h"
#include "api/PMMultiCropSet.h"
#include "api/testing/GuardedBytes.h"
#include "blankpage/BlankPage.h"
#include "color/Color.h"
#include "api/PMDocOps.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

namespace {

// A packed record's field by value (gtest binds references).
template <class T>
T flatbedField(T value) {
  return value;
}

// One run of the pipeline as the double saw it. The scalars are copied out of the argument record
// and the page bytes into a vector, so a test can compare them after the call, when the buffer the
// pipeline read need not exist any more.
struct PipelineCall {
  uint64_t xsize, ysize;
  int mode, option;
  std::vector<uint8_t> image;  // what the pipeline was given
  uint32_t autoCrop;
  uint8_t backgroundIn, backR, backGray;
  int adjTop, adjLeft;
  // True when the mirror outputs for images and widths point at the same variables as the plain
  // outputs. The other mirror arguments are not compared.
  bool sameAddresses;
};

// One clean-up call. The record is held by value as it stood on entry, so the width the double
// writes back later does not show in it.
struct EdgeCall {
  void *src;
  NIDATA record;
};

// The script and the log of both doubles. A test sets documents, result and edgeResult before the
// call and reads pipeline and edge afterwards; the defaults give three documents and no failure.
struct Double {
  std::vector<PipelineCall> pipeline;
  int documents = 3;
  int result = 0;
  std::vector<EdgeCall> edge;
  long edgeResult = 0;
};
// The doubles are plain functions without a context argument, so they reach the running test's
// script through this pointer. It is set in SetUp and null outside a test, so a double must not
// run there.
Double *gD;

// Documents 16+i pixels wide, 4 lines high, every byte 10*(i+1), angle i+0.5.
int FakeFlatbedPipeline(const MultiCropDeskewArgs *a) {
  const uint64_t xsize = a->xsize, ysize = a->ysize;
  const uint8_t *image = a->pInImage;
  const int mode = a->mode, option = a->option;
  uint8_t ***images = a->pOutImage;
  uint64_t **widths = a->pOutWidth, **heights = a->pOutHeight;
  int *count = a->DocOutNumber;
  float **angles = a->pAngle;
  NIDATA *pNi = a->pNi;
  int64_t **xs = a->pInXpoint, **ys = a->pInYpoint;
  // Rows are taken as packed, with no padding at the line end: 40 x 30 in RGB gives 3600 bytes to
  // copy. The image handed in must hold at least that many.
  const uint64_t bytes = xsize * ysize * (mode == NI_MODE_RGB ? 3 : 1);
  // Logged before the result is looked at, so a run that is told to fail still counts as a run.
  gD->pipeline.push_back(PipelineCall{xsize, ysize, mode, option, std::vector<uint8_t>(image, image + bytes),
                                      a->IsAutoCrop, a->background_in, a->back_R, a->back_gray_out,
                                      a->AdjCrop_Top, a->AdjCrop_Left,
                                      a->pOutImageMirror == images && a->pOutWidthMirror == widths});
  // A scripted failure returns before anything is allocated, so the output pointers and the count
  // stay as the caller set them.
  if (gD->result != 0) return gD->result;
  const int n = gD->documents;
  // The pixel size of the documents comes from the record through PMMultiCropPixelBytes, while the
  // page copy above goes by mode.
  const int px = PMMultiCropPixelBytes(*pNi);
  *images = static_cast<uint8_t **>(AllocateMemory(nullptr, n * sizeof(uint8_t *), PM_ALLOC_ZERO));
  *widths = static_cast<uint64_t *>(AllocateMemory(nullptr, n * 8, 0));
  *heights = static_cast<uint64_t *>(AllocateMemory(nullptr, n * 8, 0));
  *angles = static_cast<float *>(AllocateMemory(nullptr, n * 4, 0));
  *xs = static_cast<int64_t *>(AllocateMemory(nullptr, n * 8, 0));
  *ys = static_cast<int64_t *>(AllocateMemory(nullptr, n * 8, 0));
  // Each document differs in width, angle and fill, so a test can tell which one it was handed and
  // whether all its values belong together. The third one (i = 2) is 18 pixels wide, at 2.5,
  // filled with 30.
  for (int i = 0; i < n; ++i) {
    (*widths)[i] = 16 + i;
    (*heights)[i] = 4;
    (*angles)[i] = i + 0.5f;
    // Rows are packed here too: the first document in RGB takes 16 * 4 * 3 = 192 bytes.
    const uint32_t size = static_cast<uint32_t>((16 + i) * 4 * px);
    (*images)[i] = static_cast<uint8_t *>(AllocateMemory(nullptr, size, 0));
    // memset keeps the low byte of the fill value, so the fills stay distinct up to 25 documents
    // (250); a 26th would be filled with 260 - 256 = 4.
    std::memset((*images)[i], 10 * (i + 1), size);
  }
  *count = n;
  return 0;
}

// Stands in for the edge clean-up. With edgeResult set it returns that code and leaves both *pDes
// and the record alone, so the caller still owns the uncleaned document. Otherwise it swaps the
// block in *pDes for a narrower one.
long FakeEdge(void *pSrc, void **pDes, NIDATA *pNi, void *, long *pStatus) {
  // The copy must be taken before ImageWidth is written below.
  gD->edge.push_back(EdgeCall{pSrc, *pNi});
  *pStatus = 0;
  if (gD->edgeResult != 0) return gD->edgeResult;
  // A clean-up that narrows the document by 2 pixels into a new block.
  const uint32_t w = pNi->InImage.Pixel - 2, h = pNi->InImage.Line;
  // Sized from the input side of the record: the first RGB document goes from 16 to 14 pixels, so
  // 14 * 4 * 3 = 168 bytes. A document must be wider than 2 pixels, or the unsigned width would
  // wrap or be zero.
  uint8_t *out = static_cast<uint8_t *>(AllocateMemory(nullptr, w * h * (pNi->InImage.BitsPerPixel / 8), 0));
  // 0xEE is none of the pipeline's fills for three documents (10, 20, 30), so the first byte alone
  // tells a cleaned document from an uncleaned one.
  std::memset(out, 0xEE, w * h * (pNi->InImage.BitsPerPixel / 8));
  // The uncleaned block ends here. A caller that kept its address from before the call must read
  // *pDes again.
  FreeMemory(*pDes);
  *pDes = out;
  // The new width is reported through the output side of the record; the height is not written, as
  // the clean-up leaves it alone.
  pNi->OutImage.ImageWidth = w;
  return 0;
}

// Runs the real crop code with the pipeline and the edge clean-up replaced. GoogleTest builds a
// new fixture for each test, so the script, the page and the record start afresh, but the
// documents waiting inside the library outlive a test and have to be cleared in TearDown.
class Flatbed : public ::testing::Test {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  void SetUp() override {
    // Set before the doubles are installed, as both of them write through it.
    gD = &d;
    doubles.set(MultiCropDeskewDouble(), FakeFlatbedPipeline);
    doubles.set(INT_EdgeCleanupDouble(), FakeEdge);
    page.assign(40 * 30 * 3, 200);
    // All fields not set below are zero, among them Rotate, EdgeCleanup and BackgroundColor. The
    // basic record thus asks for no rotation and no clean-up, and the no-cover crop accepts its
    // background.
    std::memset(&ni, 0, sizeof ni);
    ni.Size = sizeof ni;
    ni.InImage.ScanType = 0;
    ni.InImage.ScanMode = NI_MODE_RGB;
    ni.InImage.BitsPerPixel = 24;
    ni.InImage.SamplePerPixel = 3;
    ni.InImage.Pixel = 40;
    ni.InImage.Line = 30;
    // 40 pixels * 3 bytes, with no padding. A test that changes the width or the depth and wants a
    // well-formed page has to change this as well.
    ni.InImage.BytesPerLine = 120;
    ni.InImage.XRes = ni.InImage.YRes = 200;
    ni.OutImage.OutMode = NI_MODE_RGB;
    ni.OutImage.AutoCrop = 1;
  }
  void TearDown() override {
    // Whatever a test left waiting goes, so that the leak check sees only real leaks.
    PMMultiCropLock held;
    // The waiting set is reached through the lock object, so it is emptied while the lock is held.
    PMMultiCropRelease(held.set());
    doubles.restore();
    MultiStreamReset();
    // Cleared last, once the real entries are back and nothing in the library leads to a double
    // any more.
    gD = nullptr;
  }
  // Crops the fixture's page with the fixture's record. des is passed on as it is, null included,
  // so a test can use it for a missing output.
  long Crop(void **des, long *status, DOCUMENTINFO *info = nullptr) {
    return INT_DeskewCrop(page.data(), des, &ni, info, status);
  }
  Double d;
  std::vector<uint8_t> page;
  NIDATA ni;
};

// The option depends on Rotate and AutoCrop together: Rotate 3 gives 9 with AutoCrop and 11
// without. AutoCrop 0x40 with Rotate 2 gives 4 where 0 gives 6, so a value other than 1 also
// switches it on. Rotate 6 and 7 give option 0.
TEST_F(Flatbed, OperationCodeFromRotateAndAutoCrop) {
  const struct {
    uint8_t rotate, autoCrop;
    int option;
  } rows[] = {{0, 1, 2},  {0, 0, 0},  {1, 1, 0},  {1, 0, 3},  {2, 0x40, 4}, {2, 0, 6},  {3, 1, 9},
              {3, 0, 11}, {4, 1, 13}, {4, 0, 15}, {5, 1, 17}, {5, 0, 19},   {6, 1, 0},  {7, 0, 0}};
  for (const auto &r : rows) {
    ni.OutImage.Rotate = r.rotate;
    ni.OutImage.AutoCrop = r.autoCrop;
    // With a single document nothing is left waiting after the crop, so freeing des finishes the
    // row.
    d.documents = 1;
    void *des = nullptr;
    long status = 0;
    ASSERT_EQ(Crop(&des, &status), 0);
    EXPECT_EQ(d.pipeline.back().option, r.option) << int(r.rotate) << "/" << int(r.autoCrop);
    FreeMemory(des);
  }
  const PipelineCall &c = d.pipeline.back();
  EXPECT_EQ(c.xsize, 40u);
  EXPECT_EQ(c.ysize, 30u);
  EXPECT_EQ(c.mode, NI_MODE_RGB);
  EXPECT_TRUE(c.sameAddresses);
}

// The status of each successful call is the number of documents still waiting: 2 after the crop,
// then 1 and 0. The fetch after that fails, clears nothing of the record checked here and leaves
// *pDes null.
TEST_F(Flatbed, ThreeDocumentsHandedOutOneByOne) {
  DOCUMENTINFO info{};
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status, &info), 0);
  EXPECT_EQ(status, 2);
  std::vector<uint32_t> widths;
  std::vector<float> angles;
  std::vector<uint8_t> firstBytes;
  widths.push_back(flatbedField(ni.OutImage.ImageWidth));
  angles.push_back(flatbedField(info.fSkewedAngle));
  firstBytes.push_back(*static_cast<uint8_t *>(des));
  for (long expect : {1L, 0L}) {
    // The earlier document is a library block: released, not lost.
    void *before = des;
    ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, &info, &status), 0);
    EXPECT_EQ(status, expect);
    // The allocator may hand the same address out again for the next document. A block still alive
    // at the old address is therefore a leak only when des points elsewhere.
    EXPECT_FALSE(PMIsLibraryBlock(before) && before != des);
    widths.push_back(flatbedField(ni.OutImage.ImageWidth));
    angles.push_back(flatbedField(info.fSkewedAngle));
    firstBytes.push_back(*static_cast<uint8_t *>(des));
  }
  EXPECT_EQ(widths, (std::vector<uint32_t>{16, 17, 18}));
  EXPECT_EQ(angles, (std::vector<float>{0.5f, 1.5f, 2.5f}));
  EXPECT_EQ(firstBytes, (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(flatbedField(ni.OutImage.ImageHeight), 4u);
  FreeMemory(des);
  des = nullptr;
  EXPECT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, &info, &status), ERR_NOTAVAILABLE);
  EXPECT_EQ(status, SS_ILLEGALPARAM);
  EXPECT_EQ(des, nullptr);
}

// The document record is packed: a caller may hold it at any address, so the
// angle must not be stored through a float pointer into it (the sanitizer
// tree reports a misaligned store).
TEST_F(Flatbed, AngleStoredIntoARecordAtAnOddAddress) {
  // The array is aligned to 8 and has one spare byte, so the record at raw + 1 is certain to sit
  // at an odd address and still fits.
  alignas(8) unsigned char raw[sizeof(DOCUMENTINFO) + 1] = {};
  DOCUMENTINFO *info = reinterpret_cast<DOCUMENTINFO *>(raw + 1);
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status, info), 0);
  ASSERT_EQ(status, 2);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, info, &status), 0);
  float angle = 0;
  // Copied out as bytes, since a float read at this address would itself be misaligned. The angle
  // is taken from the record's first four bytes, so this relies on fSkewedAngle being its first
  // field.
  std::memcpy(&angle, raw + 1, sizeof angle);
  EXPECT_EQ(angle, 1.5f);
  FreeMemory(des);
}

TEST_F(Flatbed, OneDocumentLeavesNothingToFetch) {
  d.documents = 1;
  void *des = nullptr;
  // Starts at -1 so that the 0 expected below must have been written by the crop.
  long status = -1;
  ASSERT_EQ(Crop(&des, &status), 0);
  EXPECT_EQ(status, 0);
  // The page's only document is still in *pDes: the failing fetch clears it
  // and releases it (the sanitizer tree's leak check sees it otherwise).
  void *held = des;
  // Without this the last check could pass for a pointer that was no library block to begin with.
  ASSERT_TRUE(PMIsLibraryBlock(held));
  EXPECT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), ERR_NOTAVAILABLE);
  EXPECT_EQ(status, SS_ILLEGALPARAM);
  EXPECT_EQ(des, nullptr);
  EXPECT_FALSE(PMIsLibraryBlock(held));
}

// Documents of the first page still wait when the second page is cropped:
// they are released (the leak check of the sanitizer tree sees them otherwise)
// and the new page's hand-out starts at its first document.
TEST_F(Flatbed, NewCropReleasesWaitingDocuments) {
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status), 0);
  ASSERT_EQ(status, 2);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
  ASSERT_EQ(status, 1);
  // One document of the first page, filled with 30, is still waiting at this point. The second
  // page has two documents, so a status of 1 after its crop shows that the leftover is not
  // counted.
  d.documents = 2;
  ASSERT_EQ(Crop(&des, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(*static_cast<uint8_t *>(des), 10);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(*static_cast<uint8_t *>(des), 20);
  FreeMemory(des);
}

// Results 2 and 3 have codes of their own, and 5 stands for a result without one. ERR_NOTAVAILABLE
// comes through as the return value with SS_FAIL as the status. In each case the caller's *pDes
// stays null.
TEST_F(Flatbed, PipelineResultsMapped) {
  const struct {
    int result;
    long msg, status;
  } rows[] = {{2, ERR_LOWMEMORY, SS_LOWMEMORY},
              {3, ERR_NOTSUPPORT, SS_BADMODE},
              {5, ERR_UNKNOWN, SS_FAIL},
              {ERR_NOTAVAILABLE, ERR_NOTAVAILABLE, SS_FAIL}};
  for (const auto &r : rows) {
    d.result = r.result;
    void *des = nullptr;
    long status = 0;
    EXPECT_EQ(Crop(&des, &status), r.msg) << r.result;
    EXPECT_EQ(status, r.status) << r.result;
    EXPECT_EQ(des, nullptr);
  }
}

TEST_F(Flatbed, InputRefusedBeforeThePipeline) {
  const struct {
    uint8_t mode, bits;
    long msg, status;
  } rows[] = {{NI_MODE_RGBA, 32, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {NI_MODE_GRAY, 16, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              // Mode and depth disagree: the pipeline would read the page by its mode.
              {NI_MODE_RGB, 8, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {NI_MODE_RGBA, 24, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {NI_MODE_GRAY, 24, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {NI_MODE_BW, 1, ERR_BADVALUE, SS_BADMODE}};
  for (const auto &r : rows) {
    ni.InImage.ScanMode = r.mode;
    ni.InImage.BitsPerPixel = r.bits;
    void *des = nullptr;
    long status = 0;
    EXPECT_EQ(Crop(&des, &status), r.msg);
    EXPECT_EQ(status, r.status);
  }
  // Checked once after the loop: the log is not cleared between rows, so a single run from any row
  // would show here.
  EXPECT_TRUE(d.pipeline.empty());
  // The mode and depth are made valid again, so that the missing buffers are the one thing left to
  // refuse.
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  long status = 0;
  EXPECT_EQ(INT_DeskewCrop(nullptr, nullptr, &ni, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  EXPECT_EQ(Crop(nullptr, &status), ERR_ILLEGALINPUTBUFFER);
}

// Bits 0x02 and 0x04 ask for the clean-up; 0x01, 0x08 and 0x80 alone do not. 0x0C reaches the
// clean-up as 0x04, without the 0x08, while 0x83 arrives whole.
TEST_F(Flatbed, EdgeCleanupOnlyForAutoAndIDCardModes) {
  const struct {
    uint8_t edge, given;  // EdgeCleanup of the record and as the clean-up sees it (0: not called)
  } rows[] = {{0x00, 0}, {0x01, 0}, {0x08, 0}, {0x80, 0}, {0x02, 0x02}, {0x04, 0x04}, {0x0C, 0x04}, {0x83, 0x83}};
  for (const auto &r : rows) {
    // Cleared for each row, so the count below belongs to one crop.
    d.edge.clear();
    ni.OutImage.EdgeCleanup = r.edge;
    void *des = nullptr;
    long status = 0;
    ASSERT_EQ(Crop(&des, &status), 0);
    if (!r.given) {
      EXPECT_TRUE(d.edge.empty()) << int(r.edge);
      EXPECT_EQ(flatbedField(ni.OutImage.ImageWidth), 16u);
    } else {
      // All three clean-ups have run although a single document has been handed out so far:
      // documents are cleaned during the crop, not when they are fetched.
      ASSERT_EQ(d.edge.size(), 3u) << int(r.edge);
      // The second document's record describes the document, not the page: 17 pixels wide, in rows
      // of 17 * 3 = 51 bytes. The resolution is still the page's 200.
      const NIDATA &rec = d.edge[1].record;
      EXPECT_EQ(flatbedField(rec.OutImage.EdgeCleanup), r.given);
      EXPECT_EQ(flatbedField(rec.InImage.ScanMode), NI_MODE_RGB);
      EXPECT_EQ(flatbedField(rec.InImage.BitsPerPixel), 24);
      EXPECT_EQ(flatbedField(rec.InImage.Pixel), 17u);
      EXPECT_EQ(flatbedField(rec.InImage.BytesPerLine), 51u);
      EXPECT_EQ(flatbedField(rec.InImage.XRes), 200);
      // The first document comes back cleaned and 2 pixels narrower.
      EXPECT_EQ(flatbedField(ni.OutImage.ImageWidth), 14u);
      EXPECT_EQ(*static_cast<uint8_t *>(des), 0xEE);
    }
    FreeMemory(des);
    des = nullptr;
    // Fetches and frees what is left of this page, so the next row starts with nothing waiting.
    while (status > 0) {
      ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
      FreeMemory(des);
      des = nullptr;
    }
  }
  // A failed clean-up keeps the document as it was.
  d.edgeResult = ERR_PROCESSFAIL;
  d.documents = 1;
  ni.OutImage.EdgeCleanup = 0x02;
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status), 0);
  EXPECT_EQ(flatbedField(ni.OutImage.ImageWidth), 16u);
  EXPECT_EQ(*static_cast<uint8_t *>(des), 10);
  FreeMemory(des);
}

// A *pDes that the library did not hand out is neither freed nor grown (the
// sanitizer tree reports either); a library block there is released.
TEST_F(Flatbed, CallersOwnBufferLeftAlone) {
  // Lives on the stack, so an attempt to free or resize it as a library block would be an invalid
  // operation on the heap.
  uint8_t own[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  void *des = own;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status), 0);
  EXPECT_NE(des, static_cast<void *>(own));
  EXPECT_EQ(own[7], 8);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
  FreeMemory(des);
  // The same is tried on the fetch: the foreign pointer is simply replaced by the third document,
  // which leaves a status of 0.
  des = own;
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(own[0], 1);
  FreeMemory(des);
  void *earlier = AllocateMemory(nullptr, 64, 0);
  des = earlier;
  d.documents = 1;
  ASSERT_EQ(Crop(&des, &status), 0);
  // If the new document landed at the same address, the block there is alive again and must be
  // known to the library; otherwise the old one must be gone.
  EXPECT_EQ(PMIsLibraryBlock(earlier), des == earlier ? 1 : 0);
  FreeMemory(des);
}

// The lamp-off scan has one byte a pixel, taken off each channel of the lamp-on pixel and stopped
// at 0. The first pixel (100, 50, 10) less 20 gives 80, 30, 0, and the fourth (5, 6, 7) less 5
// gives 0, 1, 2. The pipeline must see this difference and not the lamp-on page.
TEST_F(Flatbed, NoUpperCoverSubtractsTheLampOffScan) {
  d.documents = 1;
  ni.InImage.Pixel = 4;
  ni.InImage.Line = 2;
  ni.InImage.BytesPerLine = 12;
  const uint8_t on[24] = {100, 50, 10, 100, 50, 10, 0, 255, 30, 5, 6, 7, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const uint8_t off[8] = {20, 60, 30, 5, 9, 10, 0, 255};
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(INT_DeskewCrop_FB_NoUpperCover(const_cast<uint8_t *>(on), const_cast<uint8_t *>(off), &des, &ni, nullptr,
                                           0, &status),
            0);
  ASSERT_EQ(d.pipeline.size(), 1u);
  const std::vector<uint8_t> want = {80, 30, 0, 40, 0, 0, 0, 225, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 9, 9, 9, 0, 0, 0};
  EXPECT_EQ(d.pipeline[0].image, want);
  FreeMemory(des);

  // Gray: one byte a pixel.
  ni.InImage.ScanMode = NI_MODE_GRAY;
  // The same buffers are now read as 4 x 2 gray, which uses the first 8 bytes of the lamp-on data:
  // 100 - 20 = 80, 50 - 60 stops at 0, and 100 - 5 = 95.
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.OutImage.OutMode = NI_MODE_GRAY;
  des = nullptr;
  ASSERT_EQ(INT_DeskewCrop_FB_NoUpperCover(const_cast<uint8_t *>(on), const_cast<uint8_t *>(off), &des, &ni, nullptr,
                                           0, &status),
            0);
  // Index 1, since the log still holds the RGB run.
  EXPECT_EQ(d.pipeline[1].image, (std::vector<uint8_t>{80, 0, 0, 95, 41, 0, 0, 0}));
  FreeMemory(des);
}

// A well-formed page whose test area at 100 dpi (the page's own pixels at
// 100 dpi or less) asks the pipeline for more than the library's working
// memory is refused before it runs, on each road into it; a smaller one runs.
TEST_F(Flatbed, PagesPastTheWorkingMemoryAreRefused) {
  // At 16 bytes a pixel, 16385 x 16385 at 100 dpi needs 4,295,491,600 bytes, just above 4 GiB,
  // while 4096 x 4096 needs 256 MiB.
  const pmtest::GrayWorkCase cases[] = {
      {"gray 16385 x 16385 at 100 dpi", 16385, 16385, 100, true},
      {"gray 16385 x 16385 at 50 dpi", 16385, 16385, 50, true},
      {"gray 4096 x 4096 at 100 dpi", 4096, 4096, 100, false},
  };
  for (const auto &c : cases) {
    // Hides the fixture's small page inside the loop. Gray has one byte a pixel, so width times
    // lines is the whole size.
    pmtest::ReservedPage page(uint64_t(c.width) * c.lines);
    // A 32-bit process has no room for the largest pages: no caller can hand them over there.
    if (!page.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(page.data(), nullptr) << c.name;
    enum Road { kDeskewCrop, kNoCover, kSwitchBackground };
    for (const Road road : {kDeskewCrop, kNoCover, kSwitchBackground}) {
      static const char *const kRoadNames[] = {", DeskewCrop", ", no cover", ", SwitchBackground"};
      SCOPED_TRACE(std::string(c.name) + kRoadNames[road]);
      ni.InImage.ScanMode = NI_MODE_GRAY, ni.InImage.BitsPerPixel = 8, ni.InImage.SamplePerPixel = 1;
      ni.InImage.Pixel = c.width, ni.InImage.Line = c.lines, ni.InImage.BytesPerLine = c.width;
      ni.InImage.XRes = ni.InImage.YRes = c.dpi;
      // The no-cover crop refuses a light background, which would hide the answer this test is
      // after.
      ni.InImage.BackgroundColor = 0;
      ni.OutImage.OutMode = NI_MODE_GRAY;
      // Cleared for each road, so an empty log below speaks for this call alone.
      d.pipeline.clear();
      void *des = nullptr;
      long status = 1;
      // The no-cover crop gets the same page for both scans, which fits because a gray page and a
      // lamp-off scan have the same size.
      const long msg =
          road == kNoCover ? INT_DeskewCrop_FB_NoUpperCover(page.data(), page.data(), &des, &ni, nullptr, 0, &status)
          : road == kDeskewCrop ? INT_DeskewCrop(page.data(), &des, &ni, nullptr, &status)
                                : SwitchBackground(page.data(), &des, &ni, nullptr, &status);
      EXPECT_EQ(msg == ERR_LOWMEMORY, c.refused);
      EXPECT_EQ(status == SS_LOWMEMORY, c.refused);
      // Works both ways: a refused page must not have reached the pipeline, and an accepted one
      // must have, on each of the three roads.
      EXPECT_EQ(d.pipeline.empty(), c.refused);
      if (des) FreeMemory(des);
    }
  }
}

// Each row but the first lamp-on page stays the same in memory; what changes is the record or the
// lamp-off scan. A mode and depth that disagree, such as RGB with 8 bits, give SS_BADMODE here,
// where INT_DeskewCrop answers SS_BITSUNSUPPORTED.
TEST_F(Flatbed, NoUpperCoverRefusals) {
  uint8_t on[40 * 30 * 3] = {}, off[40 * 30] = {};
  const struct {
    uint8_t scanType, mode, bits, background;
    bool lampOff;
    long msg, status;
  } rows[] = {{1, NI_MODE_RGB, 24, 0, true, ERR_NOTSUPPORT, SS_ILLEGALDATA},
              {0, NI_MODE_RGBA, 32, 0, true, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {0, NI_MODE_RGB, 24, 128, true, ERR_NOTSUPPORT, SS_ILLEGALDATA},
              {0, NI_MODE_BW, 1, 0, true, ERR_BADVALUE, SS_BADMODE},
              {0, NI_MODE_RGB, 8, 0, true, ERR_BADVALUE, SS_BADMODE},
              {0, NI_MODE_GRAY, 24, 0, true, ERR_BADVALUE, SS_BADMODE},
              {0, NI_MODE_RGB, 24, 0, false, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER}};
  for (const auto &r : rows) {
    ni.InImage.ScanType = r.scanType;
    ni.InImage.ScanMode = r.mode;
    ni.InImage.BitsPerPixel = r.bits;
    ni.InImage.BackgroundColor = r.background;
    void *des = nullptr;
    long status = 0;
    EXPECT_EQ(INT_DeskewCrop_FB_NoUpperCover(on, r.lampOff ? off : nullptr, &des, &ni, nullptr, 0, &status), r.msg);
    EXPECT_EQ(status, r.status);
  }
  EXPECT_TRUE(d.pipeline.empty());
}

// Where two faults meet, the no-cover crop answers a missing status word,
// record, buffer, bilevel mode, sheet-fed scan, depth, white lid, mode and
// depth that disagree, then short rows, in that order.
TEST_F(Flatbed, NoUpperCoverRefusalsInTheirOrderWhereFaultsMeet) {
  uint8_t on[40 * 30 * 3] = {}, off[40 * 30] = {};
  // Each row carries two or more neighbouring faults, and the expected codes are those of the
  // earlier check. Moving a check in the crop changes the answer of a row. The last row has short
  // rows alone: 60 bytes where 40 RGB pixels need 120.
  const struct {
    const char *name;
    bool statusWord, record, lampOff, des;
    uint8_t scanType, mode, bits, background;
    uint32_t bytesPerLine;
    long msg, status;
  } rows[] = {
      {"no status word, no record, no buffers", false, false, false, false, 0, NI_MODE_RGB, 24, 0, 120, ERR_BADVALUE,
       99},
      {"no record, no buffers", true, false, false, false, 0, NI_MODE_RGB, 24, 0, 120, ERR_BADVALUE, SS_BADVALUE},
      {"no lamp-off scan, bilevel", true, true, false, true, 0, NI_MODE_BW, 1, 0, 120, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no output, sheet-fed", true, true, true, false, 1, NI_MODE_RGB, 24, 0, 120, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bilevel, sheet-fed", true, true, true, true, 1, NI_MODE_BW, 1, 0, 120, ERR_BADVALUE, SS_BADMODE},
      {"sheet-fed, 32 bits", true, true, true, true, 1, NI_MODE_RGB, 32, 0, 120, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"32 bits on a white lid", true, true, true, true, 0, NI_MODE_RGB, 32, 200, 120, ERR_BADVALUE,
       SS_BITSUNSUPPORTED},
      {"white lid, gray mode on 24 bits", true, true, true, true, 0, NI_MODE_GRAY, 24, 200, 120, ERR_NOTSUPPORT,
       SS_ILLEGALDATA},
      {"gray mode on 24 bits, short rows", true, true, true, true, 0, NI_MODE_GRAY, 24, 0, 60, ERR_BADVALUE,
       SS_BADMODE},
      {"short rows", true, true, true, true, 0, NI_MODE_RGB, 24, 0, 60, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // A copy, so that one row's faults do not carry over into the next.
    NIDATA n = ni;
    n.InImage.ScanType = r.scanType, n.InImage.ScanMode = r.mode, n.InImage.BitsPerPixel = r.bits;
    n.InImage.BackgroundColor = r.background, n.InImage.BytesPerLine = r.bytesPerLine;
    void *des = nullptr;
    long status = 99;
    // Goes through DeskewCrop_FB_NoUpperCover rather than the INT_ function. A row without a
    // record also passes no lamp-on page, and without a status word the local status keeps its 99.
    EXPECT_EQ(DeskewCrop_FB_NoUpperCover(r.record ? on : nullptr, r.lampOff ? off : nullptr, r.des ? &des : nullptr,
                                         r.record ? &n : nullptr, nullptr, 0, r.statusWord ? &status : nullptr),
              r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(des, nullptr);
  }
  EXPECT_TRUE(d.pipeline.empty());
}

// The fetch answers a missing status word, record, output, then an empty set.
TEST_F(Flatbed, FetchRefusalsInTheirOrderWhereFaultsMeet) {
  // No crop runs in this test, so nothing is waiting in any row, and the first three rows show
  // that the argument checks come before that answer.
  const struct {
    const char *name;
    bool statusWord, record, des;
    long msg, status;
  } rows[] = {
      {"no status word, no record, no output", false, false, false, ERR_BADVALUE, 99},
      {"no record, no output", true, false, false, ERR_BADVALUE, SS_BADVALUE},
      {"no output, nothing waiting", true, true, false, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"nothing waiting", true, true, true, ERR_NOTAVAILABLE, SS_ILLEGALPARAM},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    void *des = nullptr;
    long status = 99;
    EXPECT_EQ(GetMultipleImage(nullptr, r.des ? &des : nullptr, r.record ? &ni : nullptr, nullptr,
                               r.statusWord ? &status : nullptr),
              r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(des, nullptr);
  }
}

// Multi-stream images waiting are handed out before flatbed documents, each by
// the kind OutMode asks for.
TEST_F(Flatbed, MultiStreamImagesFirst) {
  void *des = nullptr;
  long status = 0;
  ASSERT_EQ(Crop(&des, &status), 0);
  ASSERT_EQ(status, 2);
  FreeMemory(des);
  des = nullptr;
  NIDATA ms = ni;
  ms.InImage.Pixel = 16;
  ms.InImage.Line = 4;
  ms.InImage.BytesPerLine = 48;
  ms.OutImage.OutMode = 3;
  ms.OutImage.BW.BWThreshold = 128;
  // 16 pixels at one bit each make 2 bytes a row.
  ms.OutImage.BW.BytesPerLine = 2;
  ASSERT_EQ(MultiStream(page.data(), nullptr, &ms, nullptr, &status), 0);
  ASSERT_EQ(status, 2);
  const struct {
    uint16_t outMode;
    long status;
    uint32_t width;
  } rows[] = {{NI_MODE_GRAY, 1, 16}, {NI_MODE_BW, 0, 16}, {NI_MODE_RGB, 1, 17}, {NI_MODE_RGB, 0, 18}};
  for (const auto &r : rows) {
    ni.OutImage.OutMode = r.outMode;
    // des goes from one fetch to the next without being freed, since the fetch releases the
    // library block it finds there; the last one is freed after the loop.
    ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0) << r.outMode;
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(flatbedField(ni.OutImage.ImageWidth), r.width);
    EXPECT_EQ(flatbedField(ni.OutImage.ImageHeight), 4u);
  }
  FreeMemory(des);
}

// Asking for a kind that is not waiting is refused without using up the image: the gray one is
// still there for the next fetch.
TEST_F(Flatbed, MultiStreamWithoutTheKindAsked) {
  NIDATA ms = ni;
  ms.InImage.Pixel = 16;
  ms.InImage.Line = 4;
  ms.InImage.BytesPerLine = 48;
  ms.OutImage.OutMode = NI_MODE_GRAY;
  long status = 0;
  ASSERT_EQ(MultiStream(page.data(), nullptr, &ms, nullptr, &status), 0);
  ASSERT_EQ(status, 1);
  ni.OutImage.OutMode = NI_MODE_BW;
  void *des = nullptr;
  EXPECT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALPARAM);
  EXPECT_EQ(des, nullptr);
  // OutMode 0 takes the first image and reports its kind.
  ni.OutImage.OutMode = 0;
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(flatbedField(ni.OutImage.OutMode), NI_MODE_GRAY);
  FreeMemory(des);
}

}  // namespace
