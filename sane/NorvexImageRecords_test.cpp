// The records handed to the image library for one page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "NorvexGlobals.h"
#include "NorvexImageRecords.h"

namespace {

// Gives each test a zeroed scanner and the Qv driver with known ids. The selected driver and the
// ids are global, so they are saved before being changed and put back afterwards; otherwise the
// order of tests could affect results.
class ImageRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    savedApi = BoundGeneration();
    savedVid = g_nVid;
    savedPid = g_nPid;
    s = std::make_unique<Norvex_Scanner>();
    std::memset(s.get(), 0, sizeof *s);
    SelectDriverGeneration(DriverGeneration::Qv);
    g_nPid = 0x1A2B;
    g_nVid = 0x0C3D;
    auto &ab = s->newAbility;
    // The flatbed and feeder widths differ, so a wrong choice of source shows in the result.
    ab.FlatbedMaxWidth = 2550;
    ab.ADFMaxWidth = 2592;
    // The front is white and the rear a mixed colour, which lets the tests tell which side's
    // background was used.
    ab.FrontADFBackground_R = 255, ab.FrontADFBackground_G = 255, ab.FrontADFBackground_B = 255;
    ab.RearADFBackground_R = 10, ab.RearADFBackground_G = 200, ab.RearADFBackground_B = 30;
  }
  void TearDown() override {
    SelectDriverGeneration(savedApi);
    g_nVid = savedVid;
    g_nPid = savedPid;
  }
  NIDATA fill(Image_Info info) {
    NIDATA ni;
    std::memset(&ni, 0xA5, sizeof ni);  // every byte not set must come back 0
    InitialNiData(s.get(), &ni, info);
    return ni;
  }
  std::unique_ptr<Norvex_Scanner> s;
  DriverGeneration savedApi = DriverGeneration::Legacy;
  int savedVid = 0, savedPid = 0;
};

TEST_F(ImageRecords, ModelAndPageFieldsWithTheRestCleared) {
  s->source_mode = QV_NORMAL;
  s->page = 4;
  // The values stand for width, height, bytes per line, depth and resolution. They all differ, so
  // two fields filled the wrong way round would be caught.
  const NIDATA ni = fill({101, 77, 13, 1, 300});
  EXPECT_STREQ(ni.Model, "1A2B0C3D");
  // The unary plus hands the macro a promoted copy instead of a reference into the record, and
  // makes byte-sized fields print as numbers.
  EXPECT_EQ(+ni.Size, 0u);
  const NIINIMAGE &in = ni.InImage;
  EXPECT_EQ(+in.ScanType, 0);
  EXPECT_EQ(+in.CurPages, 5);
  EXPECT_EQ(+in.ScanMode, 1);
  EXPECT_EQ(+in.SamplePerPixel, 1);
  EXPECT_EQ(+in.BitsPerPixel, 1);
  EXPECT_EQ(+in.XRes, 300);
  EXPECT_EQ(+in.YRes, 300);
  EXPECT_EQ(+in.Pixel, 101u);
  EXPECT_EQ(+in.Line, 77u);
  EXPECT_EQ(+in.BytesPerLine, 13u);
  EXPECT_EQ(+in.BackgroundColor, 0) << "flatbed";
  EXPECT_EQ(+in.ScanTypeMaxWidth, 2550) << "flatbed width at 300 dpi";
  // Nothing beyond the named fields.
  NIDATA expect;
  // Apart from Model and InImage the expected record is zero, so the byte comparison at the end
  // also proves that OutImage was cleared.
  std::memset(&expect, 0, sizeof expect);
  std::memcpy(expect.Model, ni.Model, sizeof ni.Model);
  expect.InImage = in;
  // The second record starts from zero and takes over just the fields listed. Anything else
  // InitialNiData had written into InImage, or filler left from fill(), would make the comparison
  // fail.
  NIINIMAGE named{};
  named.ScanType = in.ScanType, named.ScanMode = in.ScanMode, named.BitsPerPixel = in.BitsPerPixel;
  named.SamplePerPixel = in.SamplePerPixel, named.Pixel = in.Pixel, named.Line = in.Line;
  named.CurPages = in.CurPages, named.ScanTypeMaxWidth = in.ScanTypeMaxWidth, named.XRes = in.XRes;
  named.YRes = in.YRes, named.BytesPerLine = in.BytesPerLine, named.BackgroundColor = in.BackgroundColor;
  EXPECT_EQ(std::memcmp(&in, &named, sizeof named), 0);
  EXPECT_EQ(std::memcmp(&ni, &expect, sizeof ni), 0);
}

TEST_F(ImageRecords, DepthGivesModeAndSamples) {
  struct Case { WORD bits; uint8_t mode, samples; };
  // Depths 16 and 32 have no mode, so mode and samples must come back as 0 rather than the 0xA5
  // filler.
  for (const Case c : {Case{24, 4, 3}, Case{8, 2, 1}, Case{1, 1, 1}, Case{16, 0, 0}, Case{32, 0, 0}}) {
    const NIDATA ni = fill({10, 10, 10, c.bits, 200});
    EXPECT_EQ(+ni.InImage.ScanMode, c.mode) << c.bits;
    EXPECT_EQ(+ni.InImage.SamplePerPixel, c.samples) << c.bits;
    EXPECT_EQ(+ni.InImage.BitsPerPixel, c.bits) << c.bits;
  }
}

TEST_F(ImageRecords, SourceGivesScanTypeAndFeederBackground) {
  struct Case { ::source_mode mode; int front; uint8_t type, background; };
  // Rear luminance: 0.299*10 + 0.587*200 + 0.114*30 = 123.81.
  for (const Case c : {Case{QV_NORMAL, 1, 0, 0}, Case{QV_ADF, 1, 1, 255}, Case{QV_ADF_DUPLEX, 1, 2, 255},
                       Case{QV_ADF_DUPLEX, 0, 2, 123}, Case{QV_MERGE_TWO_SIDES, 0, 2, 123},
                       Case{QV_ADF_REAR, 0, 3, 123}, Case{QV_TRANSPARENT, 0, 0, 0}, Case{QV_AUTOMATIC, 1, 0, 0}}) {
    s->source_mode = c.mode;
    s->bFrontScan = c.front;
    const NIDATA ni = fill({10, 10, 30, 24, 150});
    EXPECT_EQ(+ni.InImage.ScanType, c.type) << c.mode;
    EXPECT_EQ(+ni.InImage.BackgroundColor, c.background) << c.mode << " front " << c.front;
    // At 150 dpi the widths halve, to 1296 for the feeder and 1275 for the rest.
    EXPECT_EQ(+ni.InImage.ScanTypeMaxWidth, c.type ? 2592 * 150 / 300 : 2550 * 150 / 300) << c.mode;
  }
}

// The lid a flatbed crop names: the setting's white or black lid, or the device's report.
TEST_F(ImageRecords, FlatbedLidLevelFromTheSettingAndTheDevice) {
  struct Case { int setting, device; uint8_t lid; };
  // Settings: 0 "White Background", 1 "Black Background", 2 "Automatic".
  for (const Case c : {Case{2, 243, 243}, Case{2, 28, 0}, Case{2, 63, 0}, Case{2, 64, 64}, Case{2, 128, 128}, Case{0, 28, 255},
                       Case{0, 199, 255}, Case{0, 200, 200}, Case{0, 243, 243}, Case{1, 243, 0}, Case{1, 28, 0}}) {
    EXPECT_EQ(+LidLevelOf(c.setting, c.device), c.lid) << "setting " << c.setting << " device " << c.device;
  }
  // The newer record's lid colour as its luminance: 0.299*250 + 0.587*240 + 0.114*230 = 241.97.
  s->newAbility.FlatbedBackground_R = 250, s->newAbility.FlatbedBackground_G = 240;
  s->newAbility.FlatbedBackground_B = 230;
  s->page_settings.BgSetting = 2;
  // At 241 the lid is above the dark limit, so automatic passes it on unchanged, with the fraction
  // dropped.
  EXPECT_EQ(+FlatbedLidLevel(s.get()), 241);
  SelectDriverGeneration(DriverGeneration::Legacy);  // no lid in the older record
  // The older record yields a level that automatic takes as black, whereas the white setting below
  // gives 255 without help from the device.
  EXPECT_EQ(+FlatbedLidLevel(s.get()), 0);
  s->page_settings.BgSetting = 0;
  EXPECT_EQ(+FlatbedLidLevel(s.get()), 255);
}

// The luminance weights add up to 1, but a floating-point sum just under 255 would be cut to 254;
// this holds the result at full white.
TEST_F(ImageRecords, WhiteBackgroundIsExactly255) {
  s->source_mode = QV_ADF;
  s->bFrontScan = 1;
  EXPECT_EQ(+fill({1, 1, 3, 24, 300}).InImage.BackgroundColor, 255);
}

TEST_F(ImageRecords, MaxWidthCappedAt16Bits) {
  s->source_mode = QV_NORMAL;
  s->newAbility.FlatbedMaxWidth = 70000;
  // Without the cap, 70000 would wrap to 4464 in the 16-bit field.
  EXPECT_EQ(+fill({1, 1, 3, 24, 300}).InImage.ScanTypeMaxWidth, 65535);
  s->newAbility.FlatbedMaxWidth = 2550;
  // 2550 * 1200 / 300 = 10200 still fits, while 9600 dpi gives 81600 and meets the cap.
  EXPECT_EQ(+fill({1, 1, 3, 24, 1200}).InImage.ScanTypeMaxWidth, 10200);
  EXPECT_EQ(+fill({1, 1, 3, 24, 9600}).InImage.ScanTypeMaxWidth, 65535);
}

TEST_F(ImageRecords, OlderInterfaceBackgroundAndWidth) {
  SelectDriverGeneration(DriverGeneration::Legacy);
  s->ability_ex.FlatbedMaxWidth = 2550;
  s->ability_ex.ADFMaxWidth = 2400;
  // This differs from the 300 dpi passed to fill(). The expected widths are doubled, 2400 to 4800
  // and 2550 to 5100, so here the width follows the scan parameters and not the page description.
  s->scanParam.wXRes = 600;
  struct Case { ::source_mode mode; BYTE flag; uint8_t background; uint16_t width; };
  // Of the feeder's flags, 2 alone means black; 0, 1 and 3 give white. The last case repeats flag
  // 2 on the flatbed, where the field stays 0 but the width is the bed's.
  for (const Case c : {Case{QV_ADF, 0, 255, 4800}, Case{QV_ADF, 1, 255, 4800}, Case{QV_ADF, 3, 255, 4800},
                       Case{QV_ADF, 2, 0, 4800}, Case{QV_NORMAL, 2, 0, 5100}}) {
    s->source_mode = c.mode;
    s->ability_ex.bBackgroundColor = c.flag;
    const NIDATA ni = fill({10, 10, 30, 24, 300});
    EXPECT_EQ(+ni.InImage.BackgroundColor, c.background) << int(c.flag);
    EXPECT_EQ(+ni.InImage.ScanTypeMaxWidth, c.width) << c.mode;
  }
}

TEST_F(ImageRecords, ImageInfoFromScanParameters) {
  InitialImageInfo(s.get(), nullptr);  // accepted, nothing to do
  auto &p = s->newScanParam;
  // The two resolutions differ so that the check on Resolution shows it comes from XRes.
  p.PixelNum = 2481, p.LineNum = 3507, p.BytesPerLine = 7443, p.BitsPerPixel = 24, p.XRes = 300, p.YRes = 600;
  Image_Info info;
  // Filler stands in for stale contents, so a field left unset would not pass for a real value.
  std::memset(&info, 0xA5, sizeof info);
  InitialImageInfo(s.get(), &info);
  EXPECT_EQ(info.Width, 2481u);
  EXPECT_EQ(info.Height, 3507u);
  EXPECT_EQ(info.BytesPerLine, 7443u);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.Resolution, 300);

  SelectDriverGeneration(DriverGeneration::Legacy);
  auto &q = s->scanParam;
  // The stated row length of 1 is far too short on purpose: 1001 bilevel pixels need (1001 + 7) /
  // 8 = 126 bytes.
  q.dwPixelNum = 1001, q.dwLineNum = 9, q.byBitsPerPixel = 1, q.wXRes = 200, q.dwBytesPerLine = 1;
  InitialImageInfo(s.get(), &info);
  EXPECT_EQ(info.Width, 1001u);
  EXPECT_EQ(info.Height, 9u);
  EXPECT_EQ(info.BytesPerLine, 126u) << "a bilevel row holds every pixel";
  EXPECT_EQ(info.BitsPerPixel, 1);
  EXPECT_EQ(info.Resolution, 200);
  q.dwPixelNum = 1001, q.byBitsPerPixel = 24;
  InitialImageInfo(s.get(), &info);
  // The stated length is still 1, so 3 * 1001 must have come from the pixel count and depth.
  EXPECT_EQ(info.BytesPerLine, 3003u);
}

// The "Image Size" blank-page size is a 300 dpi page's: a page of another
// resolution is measured against it scaled as its G4 size scales.
TEST(BlankSize, ScalesWithTheResolution) {
  // The cases go below, at and above the reference resolution, with 0 as the one that leaves the
  // size alone. The last would be four times UINT32_MAX and must stop at the maximum.
  const struct {
    uint32_t sizeAt300;
    unsigned dpi;
    uint32_t expected;
  } cases[] = {
      {3072, 300, 3072}, {3072, 150, 1536}, {3072, 600, 6144}, {3072, 100, 1024},
      {3072, 200, 2048}, {3072, 0, 3072},   {102, 400, 136},   // truncated: 136.0
      {UINT32_MAX, 1200, UINT32_MAX},                          // no wrap
  };
  for (const auto &c : cases) EXPECT_EQ(BlankSizeForResolution(c.sizeAt300, c.dpi), c.expected) << c.dpi;
}

}  // namespace
