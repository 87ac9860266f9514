/*
 * Checks the two blank-page exports, BlankPageDetection and BlankPageDetectionIR, in the normal
 * and the firm variant. Nearly all tests run against recorded detectors: a test sets the
 * detector's result in Rec().blankResult, calls an export and then compares the returned message,
 * the status and the arguments kept in Rec().blank. The variant is a library-wide setting and the
 * records pile up from call to call, so tests switch the one back and clear the other where it
 * matters. The last test restores the real detector and judges drawn pages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/testing/LibraryFixture.h"

namespace {

using pmtest::Rec;

NIDATA page(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  return pmtest::Page(width, lines, mode, bits, 200);
}

// Both wrappers have one signature so that the tables can run either export; this one drops the
// infrared pointer.
long callNormal(void *src, void *, NIDATA *ni, long *st) { return BlankPageDetection(src, nullptr, ni, nullptr, st); }
long callIR(void *src, void *ir, NIDATA *ni, long *st) {
  return BlankPageDetectionIR(src, ir, nullptr, ni, nullptr, nullptr, st);
}

class BlankExports : public pmtest::LibraryTest {
 protected:
  void firm(bool on) { PMSetFirmVariant(on ? 1 : 0); }
  // The variant outlives a test, so it is switched off here, which also happens when an ASSERT
  // ended the test early.
  void TearDown() override {
    firm(false);
    pmtest::LibraryTest::TearDown();
  }
};

TEST_F(BlankExports, BadInputIsRefused) {
  std::vector<uint8_t> buf(16 * 4);
  NIDATA ni = page(16, 4, NI_MODE_GRAY, 8);
  // Rows 2 GB apart: a page past the library's 4 GB is never read.
  NIDATA far = page(16, 48, NI_MODE_GRAY, 8);
  // 48 rows of 2147483647 bytes are about 103 GB, far beyond the limit, while buf holds 64 bytes:
  // a detector that did run would read outside it.
  far.InImage.BytesPerLine = 0x7FFFFFFF;
  // The detectors size pixels by the mode: a depth that disagrees misstates the rows.
  NIDATA grayOnColour = page(16, 4, NI_MODE_GRAY, 24), bilevelOnGray = page(16, 4, NI_MODE_BW, 8);
  NIDATA shortRows = page(16, 4, NI_MODE_GRAY, 8);
  // 16 pixels of 8 bits need 16 bytes, so a row of 15 is one byte short.
  shortRows.InImage.BytesPerLine = 15;
  // One refused call: the variant, the export, its arguments and the expected message and status.
  // Where several arguments are bad, the expected pair shows which check comes first.
  struct Case {
    bool firmVariant, ir;
    void *src, *irImage;
    NIDATA *ni;
    long msg, status;
  } cases[] = {
      {false, false, nullptr, nullptr, &ni, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, false, buf.data(), nullptr, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {false, true, buf.data(), nullptr, &ni, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, true, nullptr, buf.data(), &ni, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, true, buf.data(), buf.data(), nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {true, false, nullptr, nullptr, &ni, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {true, true, nullptr, buf.data(), &ni, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {true, false, buf.data(), nullptr, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},  // never read through NULL
      {false, false, buf.data(), nullptr, &far, ERR_BADVALUE, SS_ILLEGALDATA},
      {false, true, buf.data(), buf.data(), &far, ERR_BADVALUE, SS_ILLEGALDATA},
      {true, false, buf.data(), nullptr, &far, ERR_BADVALUE, SS_ILLEGALDATA},
      {false, false, buf.data(), nullptr, &grayOnColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {false, true, buf.data(), buf.data(), &grayOnColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {true, true, buf.data(), buf.data(), &grayOnColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {false, false, buf.data(), nullptr, &bilevelOnGray, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {false, false, buf.data(), nullptr, &shortRows, ERR_BADVALUE, SS_ILLEGALDATA},
      {true, false, buf.data(), nullptr, &shortRows, ERR_BADVALUE, SS_ILLEGALDATA},
      // Faults together: the source first, then the infrared plane, the record, the page.
      {false, false, nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, false, nullptr, nullptr, &shortRows, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, true, buf.data(), nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {false, true, buf.data(), nullptr, &grayOnColour, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {true, true, buf.data(), nullptr, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},  // the firm variant reads no plane
      {true, true, buf.data(), nullptr, &shortRows, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    firm(c.firmVariant);
    auto call = c.ir ? callIR : callNormal;
    long status = 1;
    EXPECT_EQ(call(c.src, c.irImage, c.ni, &status), c.msg);
    EXPECT_EQ(status, c.status);
    // The same call without a status pointer must give the same message, as the status is
    // optional.
    EXPECT_EQ(call(c.src, c.irImage, c.ni, nullptr), c.msg);
  }
  // Covers the whole table: no refused call may have reached a detector.
  EXPECT_TRUE(Rec().blank.empty());
}

TEST_F(BlankExports, ResultsOfTheDetectorsBecomeStatusAndMessage) {
  // Blank is a success whose news is in the status, while detector failures arrive as the message
  // with status 0. A value outside the known ones, even one that is itself an error code, becomes
  // ERR_UNKNOWN.
  const struct {
    int32_t detector;
    long msg, status;
  } rows[] = {{0, 0, 0}, {1, 0, SS_BLANKPAGE}, {2, ERR_LOWMEMORY, 0}, {3, ERR_UNKNOWN, 0},
              {ERR_ILLEGALINPUTBUFFER, ERR_UNKNOWN, 0}};
  std::vector<uint8_t> buf(16 * 4);
  for (bool firmVariant : {false, true}) {
    firm(firmVariant);
    for (const auto &r : rows) {
      for (auto call : {callNormal, callIR}) {
        Rec().blankResult = r.detector;
        NIDATA ni = page(16, 4, NI_MODE_GRAY, 8);
        // Starts at a value no row expects, so a status that was never written fails the test.
        long status = 7;
        EXPECT_EQ(call(buf.data(), buf.data(), &ni, &status), r.msg) << r.detector;
        EXPECT_EQ(status, r.status) << r.detector;
        // The output size is that of the input page, even in the rows where the detector fails.
        EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 16u);
        EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 4u);
      }
    }
  }
  // The firm variant tests the low byte: 0x101 is blank.
  Rec().blankResult = 0x101;
  NIDATA ni = page(16, 4, NI_MODE_GRAY, 8);
  long status = 0;
  EXPECT_EQ(callNormal(buf.data(), nullptr, &ni, &status), 0);
  EXPECT_EQ(status, SS_BLANKPAGE);
}

TEST_F(BlankExports, BitsAndThresholdPerVariant) {
  const struct {
    uint8_t mode;
    long bits;
  } modes[] = {{NI_MODE_BW, 1}, {NI_MODE_GRAY, 8}, {NI_MODE_RGB, 24}, {NI_MODE_RGBA, 32}, {NI_MODE_ARGB, 32}};
  // Sized for the deepest modes: 16 x 4 pixels of 4 bytes.
  std::vector<uint8_t> buf(4 * 16 * 4);
  for (bool firmVariant : {false, true}) {
    firm(firmVariant);
    for (const auto &m : modes) {
      // Without this the records of earlier modes would stay and the size check below would fail
      // from the second round on.
      Rec().blank.clear();
      NIDATA ni = page(16, 4, m.mode, static_cast<uint8_t>(m.bits));
      ni.OutImage.BlankThreshold = 40;
      EXPECT_EQ(callNormal(buf.data(), nullptr, &ni, nullptr), 0);
      ASSERT_EQ(Rec().blank.size(), 1u);
      EXPECT_EQ(Rec().blank[0].name, firmVariant ? "blank_page" : "blank_page2");
      EXPECT_EQ(Rec().blank[0].bits, m.bits) << int(m.mode);
      // The normal variant hands the threshold on unchanged. The firm one hands (100 - threshold)
      // / 200, so 40 gives 60 / 200 = 0.3.
      EXPECT_DOUBLE_EQ(Rec().blank[0].threshold, firmVariant ? 0.3 : 40.0);
      EXPECT_DOUBLE_EQ(Rec().blank[0].second, 1.0);
      // The detector must get the caller's own record, not a copy of it.
      EXPECT_EQ(Rec().blank[0].ni, &ni);
    }
  }
  firm(true);
  // The middle and two far points of the same formula: 100 gives 0, 0 gives 0.5, and 200 gives
  // -0.5, so the result has to keep its sign.
  const struct {
    uint8_t threshold;
    double handed;
  } thresholds[] = {{100, 0.0}, {0, 0.5}, {200, -0.5}};
  for (const auto &t : thresholds) {
    Rec().blank.clear();
    NIDATA ni = page(16, 4, NI_MODE_GRAY, 8);
    ni.OutImage.BlankThreshold = t.threshold;
    EXPECT_EQ(callNormal(buf.data(), nullptr, &ni, nullptr), 0);
    EXPECT_DOUBLE_EQ(Rec().blank.at(0).threshold, t.handed);
  }
}

TEST_F(BlankExports, FirmVariantHandsBackgroundAndReferenceSize) {
  firm(true);
  std::vector<uint8_t> buf(16 * 4);
  NIDATA ni = page(16, 4, NI_MODE_GRAY, 8);
  ni.InImage.BackgroundColor = 200;
  ni.OutImage.RefBlankSize = 1234;
  EXPECT_EQ(callNormal(buf.data(), nullptr, &ni, nullptr), 0);
  // Checked between the two calls to show that the step belongs to the infrared export alone.
  EXPECT_EQ(Rec().count("DoG4Processing"), 0);
  EXPECT_EQ(callIR(buf.data(), nullptr, &ni, nullptr), 0);  // infrared image not used here
  // The list spans both calls: the background colour is set before each detector run, and the
  // infrared export adds DoG4Processing, with RefBlankSize, in between.
  EXPECT_EQ(Rec().calls, (std::vector<std::string>{"BackgroundColor", "blank_page", "BackgroundColor",
                                                   "DoG4Processing", "blank_page"}));
  EXPECT_EQ(Rec().backgroundColor, (std::vector<int>{200, 200}));
  EXPECT_EQ(Rec().g4Processing, (std::vector<uint64_t>{1234}));
}

TEST_F(BlankExports, InfraredImageIsReadAsPixelByLineBytes) {
  // 24-bit page; the infrared image in an allocation of exactly Pixel x Line
  // bytes: the detector reads every row it is told about (ASan shows an overrun).
  const uint32_t w = 37, h = 5;
  NIDATA ni = page(w, h, NI_MODE_RGB, 24);
  // A row is 3 * 37 + 1 = 112 bytes with one byte of padding, against 37 in the infrared image, so
  // handing the page's row length to both would show.
  ni.InImage.BytesPerLine = 3 * w + 1;
  std::vector<uint8_t> src(ni.InImage.BytesPerLine * h);
  std::unique_ptr<uint8_t[]> ir(new uint8_t[w * h]);
  // With every byte 1 the recorded sum equals the number of bytes read, 37 * 5 = 185; a skipped
  // row or pixel lowers it.
  for (uint32_t i = 0; i < w * h; ++i) ir[i] = 1;
  ni.OutImage.BlankThreshold = 12;
  long status = 1;
  EXPECT_EQ(callIR(src.data(), ir.get(), &ni, &status), 0);
  ASSERT_EQ(Rec().blank.size(), 1u);
  const pmtest::BlankCall &c = Rec().blank[0];
  EXPECT_EQ(c.name, "blank_page_IR");
  EXPECT_EQ(c.bytesPerLine, 3 * w + 1);
  EXPECT_EQ(c.irBytesPerLine, w);
  EXPECT_EQ(c.irWidth, w);
  EXPECT_EQ(c.irLines, h);
  EXPECT_EQ(c.irSum, w * h);
  EXPECT_EQ(c.bits, 24);
  EXPECT_DOUBLE_EQ(c.threshold, 12.0);
}

TEST_F(BlankExports, FirmVariantSettingIsReadAtTheFirstStart) {
  // Only the value 1 turns the variant on; 2 and a missing key leave it off.
  const struct {
    const char *ini;
    int on;
  } rows[] = {{"[Pixmend]\nFirmVariant=1\n", 1}, {"[Pixmend]\nFirmVariant=2\n", 0}, {"", 0}};
  for (const auto &r : rows) {
    writeIni(r.ini);
    EXPECT_EQ(InitializeLib(nullptr), 0);
    EXPECT_EQ(PMFirmVariant(), r.on) << r.ini;
    // Ending the library puts the variant back to 0 and makes the next InitializeLib a first start
    // again, so each row has its own file read.
    TerminateLib();
    EXPECT_EQ(PMFirmVariant(), 0);
  }
}

// The blank-page module itself behind the exports: a white page is blank, a page with text is not.
TEST_F(BlankExports, RealDetectorJudgesWhiteAndTextPages) {
  // Puts the real modules back in place of the recorded ones, so the results below come from
  // actual pixels.
  pmtest::Restore();
  const uint32_t w = 600, h = 800;
  NIDATA ni = page(w, h, NI_MODE_GRAY, 8);
  ni.InImage.XRes = ni.InImage.YRes = 100;
  ni.InImage.BackgroundColor = 255;
  std::vector<uint8_t> white(w * h, 255), text(white);
  // Draws 30 text-like bands, 6 rows high and 20 apart. Columns go in groups of 21, 7 left white
  // and 14 black, which gives broken strokes instead of solid bars.
  for (uint32_t y = 100; y < 700; y += 20)
    for (uint32_t x = 60; x < 540; ++x)
      for (uint32_t t = 0; t < 6; ++t)
        if ((x / 7) % 3 != 0) text[(y + t) * w + x] = 0;
  long status = 1;
  EXPECT_EQ(BlankPageDetection(white.data(), nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_BLANKPAGE);
  // A fresh record, because the first call has already written its results into ni.
  NIDATA ni2 = page(w, h, NI_MODE_GRAY, 8);
  ni2.InImage.XRes = ni2.InImage.YRes = 100;
  ni2.InImage.BackgroundColor = 255;
  EXPECT_EQ(BlankPageDetection(text.data(), nullptr, &ni2, nullptr, &status), 0);
  // status still held SS_BLANKPAGE from the white page, so 0 also proves that the second call
  // wrote it.
  EXPECT_EQ(status, 0);
}

}  // namespace
