// Document type: the plain classifier's rules through a colour-detection
// double, and the firm variant's border test against scikit-image's Otsu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "bgp/BGPModule.h"
#include "core/Pixmend.h"
#include "geometry/DOCType.h"
#include "bgp/BGP.h"

namespace {

// Takes the page by const reference, so a row can write its fields in braces as a temporary that
// lives until the call returns.
long halvern(const DocTypePage &page, long photoThreshold, long *pType, long *pStatus) {
  return dtDTDocumentType_Halvern(&page, photoThreshold, pType, pStatus);
}

// One entry of the faked result. FakeDetection copies c1c2 and ratio into the record; the rules
// then add the ratios up as shares of the page.
struct Colour {
  uint8_t r, g, b;
  long c1c2, ratio;
};

// What the faked detection hands out, and what it saw on its last call. SetUp replaces the whole
// value, so calls counts from 0 in each test of the fixture.
struct Double {
  std::vector<Colour> colours;
  long result = 0, status = 0;
  int calls = 0;
  long xres = 0, yres = 0;
};
Double g_double;

// Stands in for the colour detection: it checks the settings the classifier passes, notes the
// resolution and returns the prepared colours. Its state sits in g_double because a free function
// has none of its own.
long FakeDetection(long *count, long maxCount, BGPColorRecord *recs, const BGPEntryPage *page,
                   const BGPDetectSettings *detect, long *pStatus) {
  ++g_double.calls;
  g_double.xres = page->xResolution, g_double.yres = page->yResolution;
  EXPECT_EQ(maxCount, 16);
  EXPECT_EQ(page->hasColorCorrection, 0);
  EXPECT_EQ(detect->detectResolution, 50);
  EXPECT_EQ(detect->mode, 0);
  EXPECT_EQ(detect->detectForegroundOnly, 0);
  EXPECT_EQ(detect->performanceMode, 2);
  EXPECT_EQ(detect->threshold + detect->foregroundSensitivity + detect->colorDetectRange + detect->erosionIterations,
            0);
  EXPECT_EQ(detect->maskROI, nullptr);
  *count = static_cast<long>(g_double.colours.size());
  // There is no check against maxCount here, so a test may prepare at most 16 colours. The longest
  // list in these tests has 10.
  for (size_t i = 0; i < g_double.colours.size(); ++i) {
    const Colour &c = g_double.colours[i];
    recs[i].RGB[0] = c.r, recs[i].RGB[1] = c.g, recs[i].RGB[2] = c.b;
    recs[i].lC1C2Ratio = c.c1c2;
    recs[i].lRegionSizeRatio = c.ratio;
  }
  *pStatus = g_double.status;
  // The records are filled even when a failure is returned, so a test of failures relies on the
  // result code alone.
  return g_double.result;
}

class DocType : public ::testing::Test {
 protected:
  void SetUp() override {
    g_double = Double();
    BGPColorDetectionDouble().set(FakeDetection);
  }
  // The hook is global and outlives the fixture, so it is cleared for the tests that follow.
  void TearDown() override { BGPColorDetectionDouble().set(nullptr); }
  // Type of a page of w x h inches at 200 dpi (the double sees no pixels).
  long Classify(double w, double h, long *msg = nullptr, long *status = nullptr) {
    const long pw = static_cast<long>(w * 200), ph = static_cast<long>(h * 200);
    // The call below still announces ph lines. 8.5 x 11 inches gives 1700 x 2200 pixels but a
    // buffer of just 5100 bytes, so a path that reads pixels must not go through Classify.
    page.assign(static_cast<size_t>(pw * 3), 255);  // one row is enough for the double
    // Neither start value is an expected result, so an output left unwritten fails the comparison.
    long type = -1, st = -1;
    const long m = dtDTDocumentType(page.data(), 24, 1, pw, ph, pw * 3, 200, 200, &type, &st);
    if (msg) *msg = m;
    if (status) *status = st;
    return type;
  }
  std::vector<uint8_t> page;
};

const Colour kBlack{10, 10, 10, 100, 0}, kWhite{250, 250, 250, 100, 0};
// Works on a copy, so the shared constants keep their ratio of 0.
Colour With(Colour c, long ratio) { return c.ratio = ratio, c; }
std::vector<Colour> Repeat(Colour c, int n) { return std::vector<Colour>(static_cast<size_t>(n), c); }
std::vector<Colour> Join(std::vector<Colour> a, const std::vector<Colour> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row reaches one rule, and the order matters: "text before photo" meets both the text and
// the photo rule and must still give 1. The same three reds give 0 or 2 depending on page size
// alone.
TEST_F(DocType, RulesInOrder) {
  const Colour red{150, 50, 50, 150, 5};  // chromatic and dark (luminance 79)
  // The dark sum is 30 + 10 + 10 + 10 = 60. The gray of 90 counts as dark but not as black, which
  // leaves 30 + 10 + 10 = 50 for black.
  const std::vector<Colour> text = {With(kBlack, 30), {50, 50, 50, 100, 10}, {90, 90, 90, 100, 10}, {30, 30, 30, 100, 10}};
  struct Row {
    const char *name;
    std::vector<Colour> colours;
    double w, h;
    long type;
  } rows[] = {
      {"text: 4 dark colours, dark 60, black 50", text, 8.5, 11, 1},
      {"text before photo", Join(text, Repeat(red, 6)), 8.5, 11, 1},
      {"mixed 1: black 60, one dark colour", {With(kBlack, 60), With(kWhite, 40)}, 8.5, 11, 3},
      {"photo: 6 chromatic, 30", Repeat(red, 6), 8.5, 11, 2},
      {"3 chromatic, 15: plain on a large page", Repeat(red, 3), 8.5, 11, 0},
      {"3 chromatic, 15: photo on a small page", Repeat(red, 3), 5, 5, 2},
      {"mixed 2: 4 chromatic, dark and chroma 40 + 40", Repeat(With(red, 10), 4), 8.5, 11, 3},
      {"mixed 2, small page: 2 chromatic, 26", Repeat(With(red, 13), 2), 5, 5, 3},
      {"plain: white and a little black", {With(kWhite, 90), With(kBlack, 10)}, 8.5, 11, 0},
      {"otherwise photo: 5 mid grays", Repeat({150, 150, 150, 100, 20}, 5), 8.5, 11, 2},
      {"no colour: photo", {}, 8.5, 11, 2},
  };
  for (const Row &r : rows) {
    g_double.colours = r.colours;
    long msg = -1, status = -1;
    EXPECT_EQ(Classify(r.w, r.h, &msg, &status), r.type) << r.name;
    EXPECT_EQ(msg, 0) << r.name;
    EXPECT_EQ(status, 0) << r.name;
  }
}

TEST_F(DocType, CardSizeAndDetectionResolution) {
  // 3.5 x 2 is 7 square inches. The call count of 0 on the next line shows that size alone
  // decides, before any detection.
  EXPECT_EQ(Classify(3.5, 2), 4);
  EXPECT_EQ(g_double.calls, 0);
  g_double.colours = {With(kWhite, 100)};
  EXPECT_EQ(Classify(3.5, 3.5), 0);  // 12.25 square inches: classified
  EXPECT_EQ(g_double.calls, 1);
  EXPECT_EQ(g_double.xres, 85);  // 200, 150, 113, 85: 8.2 x 8.2 inches is no longer small
  Classify(8.5, 11);
  EXPECT_EQ(g_double.xres, 200);
  // At 250 dpi the 2000 x 2400 pixels count as 8 x 9.6 inches, so a large page is brought down by
  // raising the resolution, just as a small one is brought up by lowering it.
  Classify(10, 12);
  EXPECT_EQ(g_double.xres, 250);
  EXPECT_EQ(g_double.yres, 250);
}

TEST_F(DocType, DetectionFailureAndArguments) {
  g_double.result = ERR_LOWMEMORY, g_double.status = SS_LOWMEMORY;
  long msg = 0, status = 0;
  EXPECT_EQ(Classify(8.5, 11, &msg, &status), 0);
  EXPECT_EQ(msg, ERR_LOWMEMORY);
  // Given as a number, so a changed status value fails here even if the constant changes with it.
  EXPECT_EQ(status, -1012);
  uint8_t px[64] = {};
  long type = 9, st = 9;
  struct Row {
    const char *name;
    const uint8_t *src;
    long bits, seq, w, h, bpl, msg, status;
  } rows[] = {
      {"no image", nullptr, 8, 0, 4, 4, 4, ERR_BADVALUE, SS_BADVALUE},
      {"16 bits", px, 16, 0, 4, 4, 8, ERR_NOTSUPPORT, SS_BADMODE},
      {"sequence 6", px, 24, 6, 4, 4, 12, ERR_NOTSUPPORT, SS_BADMODE},
      {"width 0", px, 8, 0, 0, 4, 4, ERR_BADVALUE, SS_ILLEGALDATA},
      {"short rows", px, 32, 2, 4, 4, 15, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  // Both entries must refuse a row with the same message and status. The 9 set beforehand proves
  // that the refusal writes its outputs. In "short rows", 4 pixels of 4 bytes need 16 bytes and
  // only 15 are given.
  for (const Row &r : rows) {
    type = st = 9;
    EXPECT_EQ(dtDTDocumentType(r.src, r.bits, r.seq, r.w, r.h, r.bpl, 200, 200, &type, &st), r.msg) << r.name;
    EXPECT_EQ(st, r.status) << r.name;
    EXPECT_EQ(type, 0) << r.name;
    type = st = 9;
    EXPECT_EQ(halvern({r.src, r.bits, r.seq, r.w, r.h, r.bpl, 200, 200}, 68, &type, &st), r.msg) << r.name;
    EXPECT_EQ(st, r.status) << r.name;
  }
  EXPECT_EQ(dtDTDocumentType(px, 8, 0, 4, 4, 4, 200, 200, nullptr, &st), ERR_BADVALUE);
  EXPECT_EQ(st, SS_BADVALUE);
  // The lowest resolutions still end: the detection resolution grows from 1 dpi.
  for (long dpi : {1L, 2L}) {
    SCOPED_TRACE(dpi);
    std::vector<uint8_t> page(64 * 64, 200);
    auto run = [&] {
      // The body runs in a child process. If the resolution loop does not end, the alarm kills the
      // child by signal, which is not an exit with code 0, so the test fails instead of hanging.
      alarm(20);
      long t = 0, s = 0;
      dtDTDocumentType(page.data(), 8, 0, 64, 64, 64, dpi, dpi, &t, &s);
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(halvern({px, 8, 0, 4, 4, 4, 200, 200}, 68, &type, nullptr), ERR_BADVALUE);
}

// Border pixels of a gray page as the firm variant counts them (0.1 inch bands).
std::vector<uint8_t> Border(const std::vector<uint8_t> &page, long w, long h, long band) {
  // One condition covers all four bands, so corner pixels count once. For 300 x 240 and a band of
  // 20 this gives 72000 - 260 x 200 = 20000 pixels.
  std::vector<uint8_t> out;
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x)
      if (y < band || y >= h - band || x < band || x >= w - band) out.push_back(page[static_cast<size_t>(y * w + x)]);
  return out;
}

// Three of every seven pixels in a row take the frame tone, the rest the paper tone, so border and
// interior hold the same mix. Tone plus or minus spread must stay within 0 to 255, or the cast
// wraps; 250 with spread 5 just fits.
std::vector<uint8_t> TwoToned(long w, long h, int paper, int frame, int spread, uint64_t seed) {
  pagegen::Rng rng(seed);
  std::vector<uint8_t> page(static_cast<size_t>(w * h));
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const bool dark = (x * 3 + y * 5) % 7 < 3;  // a stripe pattern along the whole page
      page[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>((dark ? frame : paper) + rng.Range(-spread, spread));
    }
  return page;
}

}  // namespace

TEST(DocTypeFirm, OtsuSplitMatchesScikitImage) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "python3 missing";
  qvtest::TempDir dir("doctype_otsu");
  // The tones range from far apart to overlapping. With 250, 30 and 5, levels 36 to 244 are empty,
  // so every split in that gap parts the pixels alike and both sides must settle the tie the same
  // way.
  struct Case {
    int paper, frame, spread;
  } cases[] = {{220, 60, 20}, {200, 120, 30}, {250, 30, 5}, {180, 90, 60}, {128, 100, 40}};
  std::vector<long> splits;
  std::string script = "import numpy as np\nfrom skimage.filters import threshold_otsu\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const std::vector<uint8_t> page = TwoToned(300, 240, c.paper, c.frame, c.spread, i + 1);
    const std::vector<uint8_t> border = Border(page, 300, 240, 20);
    uint64_t hist[256] = {};
    for (uint8_t v : border) ++hist[v];
    long split = -1;
    docCheckPhoto(hist, 256, border.size(), 68, &split, nullptr);
    splits.push_back(split);
    const std::string raw = dir.file("border" + std::to_string(i) + ".raw");
    FILE *f = fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(border.data(), 1, border.size(), f);
    fclose(f);
    // One print per case, so a single Python run answers all cases in the order of splits.
    script += "print(int(threshold_otsu(np.fromfile('" + raw + "', dtype=np.uint8))))\n";
  }
  const qvtest::ToolResult r = qvtest::runTool({python, "-c", script}, 120);
  // Comes before the status check, because a missing module also makes the script exit with an
  // error and should skip, not fail.
  if (r.err.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-skimage missing";
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (long s : splits) expected += std::to_string(s) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(DocTypeFirm, BorderDecisions) {
  // These 3 square inches are below the card size of the plain classifier, yet no row expects type
  // 4: the firm variant judges by the border.
  const long w = 400, h = 300;  // 2 x 1.5 inches at 200 dpi
  struct Row {
    const char *name;
    std::vector<uint8_t> page;
    long threshold, type;
  } rows[] = {
      {"white border", std::vector<uint8_t>(w * h, 250), 68, 0},
      {"dark border below the threshold", std::vector<uint8_t>(w * h, 40), 68, 2},
      {"same border above a threshold of 30", std::vector<uint8_t>(w * h, 40), 30, 0},
      {"busy border: under 68% near its level", TwoToned(w, h, 230, 120, 10, 3), 68, 2},
  };
  // The level is compared with the row's threshold: 40 is below 68 and gives 2, but above 30 and
  // gives 0. In the busy row both tones lie above 68, but about 57% of the pixels are near 230 and
  // 43% near 120, so neither tone reaches 68%.
  for (const Row &r : rows) {
    long type = 9, status = 9;
    EXPECT_EQ(halvern({r.page.data(), 8, 0, w, h, w, 200, 200}, r.threshold, &type, &status), 0) << r.name;
    EXPECT_EQ(type, r.type) << r.name;
    EXPECT_EQ(status, 0) << r.name;
  }
  // Colour pages count by their gray; BGR order by the channel sequence.
  std::vector<uint8_t> bgr(static_cast<size_t>(w * h * 3));
  for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 250, bgr[i + 1] = 20, bgr[i + 2] = 20;  // blue, as BGR
  long type = 9, status = 9;
  // With blue at 250 and the others at 20, gray is 0.114 x 250 + 0.886 x 20, about 46 and below
  // 68. Read as red it is 0.299 x 250 + 0.701 x 20, about 89 and above it.
  EXPECT_EQ(halvern({bgr.data(), 24, 3, w, h, w * 3, 200, 200}, 68, &type, &status), 0);
  EXPECT_EQ(type, 2);  // gray 46
  EXPECT_EQ(halvern({bgr.data(), 24, 1, w, h, w * 3, 200, 200}, 68, &type, &status), 0);
  EXPECT_EQ(type, 0);  // read as RGB the same bytes are red, gray 89
  // A page of 0.2 inch is not tested; a threshold above 255 is refused.
  std::vector<uint8_t> narrow(40 * 300, 0);
  // At 40 pixels wide the two 20-pixel bands meet and leave no interior. The page is all black, so
  // a border test would have given 2; the 0 shows it was skipped.
  EXPECT_EQ(halvern({narrow.data(), 8, 0, 40, 300, 40, 200, 200}, 68, &type, &status), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(status, 0);
  // 41 x 290 is 11890 bytes and fits the 12000-byte buffer. The extra column lifts the page over
  // 0.2 inch, so the refusal comes from the threshold of 256.
  EXPECT_EQ(halvern({narrow.data(), 8, 0, 41, 290, 41, 200, 200}, 256, &type, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
}

// Through the export: a card-sized page is reported as mixed without detection.
TEST(DocTypeExport, CardSizedPageIsMixed) {
  std::vector<uint8_t> page(700 * 400, 255);
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = 700;
  ni.InImage.Line = 400;
  ni.InImage.BytesPerLine = 700;
  ni.InImage.XRes = ni.InImage.YRes = 200;
  long status = 0;
  EXPECT_EQ(DocumentType(page.data(), nullptr, &ni, nullptr, &status), 0);
  // The return value only says that the call succeeded; the document type travels in the status.
  // 700 x 400 pixels at 200 dpi are the 3.5 x 2 inches that the plain classifier reports as type
  // 4.
  EXPECT_EQ(status, SS_DOCTYPE_MIXED);
}
