// Background switch export: the flatbed road against a double of the
// multi-document pipeline (what it is asked, what comes back, nothing left
// behind) and the refusals; the sheet-fed road is in crop_interface_test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blankpage/BlankPage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

namespace {

// Runs SwitchBackground on a small synthetic page while a fake stands in for the multi-crop deskew
// call. The fixture installs the fake and points a global at its own Pipeline record, which works
// both ways: a test sets docs and result before Run, and the fake writes back the arguments it was
// given and how often it was called. The fake must be installed and the global set before the
// export is called, which SetUp does.
struct Pipeline {
  // The -1 start lets a recorded 0, as expected for idCard, prove that the fake really ran.
  int calls = 0, option = -1, idCard = -1;
  uint8_t backGray = 0, backIn = 0;
  double between = 0;
  int docs = 2, result = 0;
};
// The double is a plain function with no room for state, so it reaches the running test's record
// through this pointer.
Pipeline *gSwitchPipe;

// Uses the library's allocator because the blocks pass to the code under test, and the image that
// comes back is released with FreeMemory.
uint8_t *Block(uint64_t n, uint8_t v) {
  auto *p = static_cast<uint8_t *>(AllocateMemory64(nullptr, n, PM_ALLOC_ZERO));
  std::memset(p, v, size_t(n));
  return p;
}

int FakeSwitchPipeline(const MultiCropDeskewArgs *a) {
  uint8_t ***pImages = a->pOutImageMirror;
  uint64_t **pWidths = a->pOutWidthMirror, **pHeights = a->pOutHeightMirror;
  int *count = a->DocOutNumber;
  float **pAngle = a->pAngle;
  int64_t **px = a->pInXpoint, **py = a->pInYpoint;
  Pipeline &p = *gSwitchPipe;
  p.calls++, p.option = a->option, p.idCard = a->IsIDCard, p.backGray = a->back_gray_out,
      p.backIn = a->background_in, p.between = a->between_two_doc_dist_mm;
  // The mask drops the top bit of mode before the comparison. Every mode other than RGB gets one
  // byte per pixel.
  const int bytes = (a->mode & 0x7F) == NI_MODE_RGB ? 3 : 1;
  *pImages = reinterpret_cast<uint8_t **>(Block(uint64_t(p.docs) * sizeof(uint8_t *), 0));
  *pWidths = reinterpret_cast<uint64_t *>(Block(uint64_t(p.docs) * 8, 0));
  *pHeights = reinterpret_cast<uint64_t *>(Block(uint64_t(p.docs) * 8, 0));
  *pAngle = reinterpret_cast<float *>(Block(uint64_t(p.docs) * 4, 0));
  *px = reinterpret_cast<int64_t *>(Block(uint64_t(p.docs) * 32, 0));
  *py = reinterpret_cast<int64_t *>(Block(uint64_t(p.docs) * 32, 0));
  // Size and fill differ per document so that a mix-up shows: document 0 is 10 by 6 filled with
  // 100, document 1 is 11 by 7 filled with 101.
  for (int i = 0; i < p.docs; i++) {
    (*pWidths)[i] = uint64_t(10 + i), (*pHeights)[i] = uint64_t(6 + i);
    (*pImages)[i] = Block((*pWidths)[i] * (*pHeights)[i] * uint64_t(bytes), uint8_t(100 + i));
  }
  *count = p.docs;
  // The arrays are filled even when result is an error, so the failure cases also hand back memory
  // to be released.
  return p.result;
}

class SwitchBackgroundTest : public ::testing::Test {
 protected:
  // Describes a valid 24-bit page that single tests then spoil: 40 pixels of 3 bytes give 120
  // bytes per line, and 30 lines give 3600 bytes.
  void SetUp() override {
    gSwitchPipe = &pipe;
    doubles.set(MultiCropDeskewDouble(), &FakeSwitchPipeline);
    ni.Size = sizeof ni;
    ni.InImage.ScanType = 0;
    ni.InImage.ScanMode = NI_MODE_RGB;
    ni.InImage.BitsPerPixel = 24;
    ni.InImage.SamplePerPixel = 3;
    ni.InImage.Pixel = 40;
    ni.InImage.Line = 30;
    ni.InImage.BytesPerLine = 120;
    ni.InImage.XRes = ni.InImage.YRes = 200;
    ni.InImage.BackgroundColor = 20;
    // Differs from the input background of 20, so swapping the two values would be noticed.
    ni.OutImage.Gray.BackgroundColor = 77;
    page.assign(120 * 30, 20);
  }
  void TearDown() override {
    doubles.restore();
    // des must be null or a library block by now, never a test's own buffer.
    if (des) FreeMemory(des);
  }
  long Run() { return SwitchBackground(page.data(), &des, &ni, nullptr, &status); }

  Pipeline pipe;
  PMDoubleScope doubles;
  NIDATA ni{};
  std::vector<uint8_t> page;
  void *des = nullptr;
  // Starts at 99 so that a status the export never wrote does not pass for a result.
  long status = 99;
};

// Two documents found: the first comes back as a tight copy, the status
// counts the rest, and every array of the call is released (LSan).
TEST_F(SwitchBackgroundTest, FlatbedGivesTheFirstDocument) {
  EXPECT_EQ(Run(), 0);
  // Two documents less the one returned leaves 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pipe.option, 1);
  EXPECT_EQ(pipe.idCard, 0);
  EXPECT_EQ(pipe.backGray, 77);
  EXPECT_EQ(pipe.backIn, 20);
  EXPECT_DOUBLE_EQ(pipe.between, 12.7);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 10u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), 6u);
  ASSERT_NE(des, nullptr);
  const auto *img = static_cast<const uint8_t *>(des);
  for (int i = 0; i < 10 * 6 * 3; i++) ASSERT_EQ(img[i], 100) << i;
  // A caller's own buffer is left alone and a new block is stored.
  std::vector<uint8_t> mine(4, 1);
  // The first result has to be freed before des is overwritten, or it would leak.
  FreeMemory(des);
  des = mine.data();
  // Gray needs one byte per pixel, so 40 pixels make a 40-byte line.
  ni.InImage.ScanMode = NI_MODE_GRAY, ni.InImage.BitsPerPixel = 8, ni.InImage.SamplePerPixel = 1;
  ni.InImage.BytesPerLine = 40;
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(des, static_cast<void *>(mine.data()));
  EXPECT_EQ(mine[0], 1);
}

TEST_F(SwitchBackgroundTest, FlatbedRefusals) {
  struct Case {
    const char *name;
    int mode, bits, bytesPerLine, background, pipeResult;
    long msg, status;
  } cases[] = {
      {"light lid", NI_MODE_RGB, 24, 120, 200, 0, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"32-bit", NI_MODE_RGBA, 32, 160, 20, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"8 bits called colour", NI_MODE_RGB, 8, 40, 20, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"rows shorter than the width", NI_MODE_RGB, 24, 100, 20, 0, ERR_BADVALUE, SS_ILLEGALDATA},
      {"bilevel", NI_MODE_BW, 1, 5, 20, 0, ERR_BADVALUE, SS_BADMODE},
      {"pipeline memory", NI_MODE_RGB, 24, 120, 20, 2, ERR_LOWMEMORY, SS_LOWMEMORY},
      {"pipeline refusal", NI_MODE_RGB, 24, 120, 20, 3, ERR_NOTSUPPORT, SS_BADMODE},
      {"pipeline failure", NI_MODE_RGB, 24, 120, 20, 7, ERR_UNKNOWN, SS_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The record is shared by all cases, so it is reset to make calls count from zero each time.
    pipe = Pipeline{};
    pipe.result = c.pipeResult;
    ni.InImage.ScanMode = uint8_t(c.mode), ni.InImage.BitsPerPixel = uint8_t(c.bits);
    // Gives 3 samples for 24 bits, 4 for 32, and 1 for 8 or 1 bit.
    ni.InImage.SamplePerPixel = uint8_t(c.bits >= 24 ? c.bits / 8 : 1);
    ni.InImage.BytesPerLine = uint32_t(c.bytesPerLine), ni.InImage.BackgroundColor = uint8_t(c.background);
    EXPECT_EQ(Run(), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(des, nullptr);
    // Only the cases with a pipeline error get as far as the pipeline; the others must be refused
    // before it is called.
    EXPECT_EQ(pipe.calls, c.pipeResult ? 1 : 0);
  }
  // The last case left a valid record behind, so the null source is the only fault here.
  EXPECT_EQ(SwitchBackground(nullptr, &des, &ni, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  EXPECT_EQ(SwitchBackground(page.data(), &des, &ni, nullptr, nullptr), ERR_BADVALUE);
}

// Where faults meet, the first check in the export's order gives the codes:
// status word, buffers, record, mode, then the page.
TEST_F(SwitchBackgroundTest, RefusalsInTheirOrderWhereFaultsMeet) {
  // Each copy carries two faults at once; the expected status tells which check came first.
  NIDATA bilevelShort = ni, eightBitColourShort = ni;
  bilevelShort.InImage.ScanMode = NI_MODE_BW, bilevelShort.InImage.BitsPerPixel = 1;
  bilevelShort.InImage.BytesPerLine = 1;
  // ScanMode stays RGB, which 8 bits contradicts, and 1 byte is too short for 40 pixels.
  eightBitColourShort.InImage.BitsPerPixel = 8, eightBitColourShort.InImage.BytesPerLine = 1;
  const struct {
    const char *name;
    void *src;
    void **des;
    NIDATA *ni;
    long msg, status;
  } rows[] = {
      {"no source, no record", nullptr, &des, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no output, no record", page.data(), nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no record", page.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {"bilevel with short rows", page.data(), &des, &bilevelShort, ERR_BADVALUE, SS_BADMODE},
      {"8 bits called colour, short rows", page.data(), &des, &eightBitColourShort, ERR_BADVALUE,
       SS_BITSUNSUPPORTED},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (bool withStatus : {true, false}) {
      long word = 1;
      // Without a status word every call is a bad value.
      EXPECT_EQ(SwitchBackground(r.src, r.des, r.ni, nullptr, withStatus ? &word : nullptr),
                withStatus ? r.msg : ERR_BADVALUE);
      EXPECT_EQ(word, withStatus ? r.status : 1);
    }
  }
  EXPECT_EQ(des, nullptr);
  // The count is never reset in this test, so 0 covers all ten calls.
  EXPECT_EQ(pipe.calls, 0);
}

}  // namespace
