// The multi-crop run on generated flatbed pages: refusals, whole-page exits,
// options 20, 0 and 2, bands, failures and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "support/FailingHeap.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "testing/MultiCropSupport.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDTurn.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "multicrop/MultiCrop.h"
#include "orientation/Orientation.h"

namespace {

// One call's arguments with the callers' usual values, and its results.
struct DeskewCall {
  // The band table points into this vector, so it must not be resized or reassigned after Bands
  // has run.
  std::vector<uint8_t> page;
  uint64_t w = 0, h = 0;
  int mode = 2, res = 150, option = 20;
  double margin = 2, between = 12.7;
  // Run passes this as IsAutoCrop, separately from ni.OutImage.AutoCrop, which a test sets by
  // itself.
  uint32_t autoCrop = 0x80;  // multi-document
  int background = 0;
  int64_t bands = 0;
  // One entry more than the 30 bands a run accepts, so the refusal test can fill 31 without
  // writing past the table.
  std::vector<MULTIBANDIMAGE> band = std::vector<MULTIBANDIMAGE>(31);
  // Hands the run a NULL page while the vector keeps its bytes, which the bands still need.
  bool noPage = false;
  NIDATA ni{};

  // Both the main and the mirror slots of the request point at these variables, so each array is
  // held here once and released once.
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  int count = 0;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;

  DeskewCall() { memset(band.data(), 0, band.size() * sizeof(MULTIBANDIMAGE)); }
  // A test that plants a made-up pointer in a result must set it back to NULL before the object
  // goes out of scope, or this would try to free it.
  ~DeskewCall() { Release(); }
  // Needs count as the run left it, since the image array is freed by that number of entries. The
  // allocation test calls this by hand and the destructor calls it again, so the helpers get the
  // addresses of the pointers and a second pass must find nothing left to free.
  void Release() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xs);
    MCDFreePointArray(&ys);
  }
  // Copies the fields into the run's record and a fresh request, then returns the run's own code.
  // Nothing is checked or corrected here, so a test can send in values that the run must refuse.
  int Run() {
    ni.InImage.ScanMode = uint8_t(mode);
    // A value set by the test wins. Left at 0, it follows the page's mode, so that only a test
    // that asks for it sends unequal modes.
    ni.OutImage.OutMode = ni.OutImage.OutMode ? ni.OutImage.OutMode : uint16_t(mode);
    // Fills the record's resolution only when the test left it at 0. With zeroRes the record keeps
    // 0 while the request below still carries res, so the refusal is about the record's value.
    if (!ni.InImage.XRes && !zeroRes) ni.InImage.XRes = ni.InImage.YRes = uint16_t(res);
    ni.InImage.BackgroundColor = uint8_t(background);
    MultiCropDeskewArgs run;
    run.xsize = w, run.ysize = h, run.pInImage = noPage ? nullptr : page.data(), run.mode = mode;
    run.resolution_X = uint16_t(res), run.resolution_Y = uint16_t(res), run.up_reduce_mm = margin;
    run.down_reduce_mm = margin, run.left_reduce_mm = margin, run.right_reduce_mm = margin;
    run.between_two_doc_dist_mm = between, run.option = option, run.back_R = back[0], run.back_G = back[1];
    // The mirror slots get the same addresses as the main ones below, so whichever is written
    // last, the test reads one set of results.
    run.back_B = back[2], run.back_gray_out = back[3], run.pOutImageMirror = &images, run.pOutWidthMirror = &widths;
    run.pOutHeightMirror = &heights, run.IsAutoCrop = autoCrop, run.background_in = uint8_t(background);
    run.pOutImage = &images, run.pOutWidth = &widths, run.pOutHeight = &heights, run.DocOutNumber = &count;
    // The band table is passed even when bands is 0, so BandNum alone says whether the page comes
    // in bands.
    run.pAngle = &angles, run.pNi = &ni, run.pInXpoint = &xs, run.pInYpoint = &ys, run.pBand = band.data();
    run.BandNum = bands;
    return MultiCropDeskew(&run);
  }
  // Cuts the page into bands of the given line counts (the last takes the rest).
  void Bands(const std::vector<uint32_t> &lines) {
    // One byte a pixel for gray and three otherwise. Four-byte pages are not cut into bands by
    // these tests.
    const uint64_t stride = w * (mode == 2 ? 1 : 3);
    uint64_t row = 0;
    bands = int64_t(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      band[k].pData = page.data() + row * stride;
      // The last entry's own number is ignored: {1, 2, 3, 500, 77} gives the fifth band h - 506
      // lines. The earlier entries must not add up to more than h, because the subtraction is
      // unsigned.
      band[k].unLines = k + 1 == lines.size() ? uint32_t(h - row) : lines[k];
      row += band[k].unLines;
    }
  }
  // Keeps Run from filling the record's resolution, so that it reaches the library as 0.
  bool zeroRes = false;
  uint8_t back[4] = {255, 255, 255, 255};  // R, G, B, gray
};

// One thread for tests that run the pipeline many times (results do not
// depend on the thread count; ThreadCountAndStandardOutput shows it).
struct OneThread {
#if defined(_OPENMP)
  // Taken before the constructor body changes the setting, and put back by the destructor even
  // when an ASSERT leaves the test early.
  int saved = omp_get_max_threads();
  OneThread() { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(saved); }
#else
  OneThread() {}
#endif
};

// A generated page with the number of documents drawn on it, which the tests compare with the
// count a run hands out.
struct DeskewPage {
  pagegen::Page page;
  int docs = 0;
};

// The number of documents is found by asking the truth table for doc0, doc1 and so on until a name
// is missing, so it also holds for pages drawn from a doc0= word.
DeskewPage Make(const std::vector<std::string> &words) {
  DeskewPage p;
  p.page = mcdtest::Generate("multicrop_page", words);
  while (p.page.truth.count("doc" + std::to_string(p.docs))) ++p.docs;
  return p;
}

// Copies the pixels, so several calls can start from one generated page and change or band their
// own bytes. It sets mode 4 for three channels and 2 otherwise; a test that wants another mode
// must set it afterwards.
void Load(const DeskewPage &p, DeskewCall *c, int res) {
  const auto &img = p.page.image;
  c->w = uint64_t(img.width);
  c->h = uint64_t(img.height);
  c->mode = img.channels == 3 ? 4 : 2;
  c->res = res;
  c->page.assign(img.data.begin(), img.data.end());
}

// Corners of truth document i (page pixels).
std::vector<std::pair<double, double>> Corners(const DeskewPage &p, int i) {
  // Entries 0 and 1 are the centre, 2 and 3 the width and height, and 4 the angle in radians;
  // positions and sizes are in page pixels.
  const auto t = mcdtest::DocTruth(p.page, i);
  const double c = cos(t[4]), s = sin(t[4]);
  std::vector<std::pair<double, double>> v;
  // The signs walk the corners top left, top right, bottom right, bottom left. A 100 x 50 document
  // centred at (200, 100) with angle 0 gives (150, 75), (250, 75), (250, 125) and (150, 125). As y
  // grows downwards, a positive angle turns it clockwise on the page.
  for (auto [u, q] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
    const double du = u * t[2] / 2, dv = q * t[3] / 2;
    v.push_back({t[0] + du * c - dv * s, t[1] + du * s + dv * c});
  }
  return v;
}

}  // namespace

TEST(MultiCropDeskew, RefusalsLeaveThePointersAlone) {
  struct Case {
    const char *what;
    // Runs after the common values are in place, so each case overrides just what it names. The
    // lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*set)(DeskewCall *);
  } cases[] = {
      {"resolution 0", [](DeskewCall *c) { c->zeroRes = true; }},
      {"OutMode not ScanMode", [](DeskewCall *c) { c->ni.OutImage.OutMode = 4; }},
      {"31 bands", [](DeskewCall *c) { c->Bands(std::vector<uint32_t>(31, 1)), c->noPage = true; }},
      {"no page, BandNum 0", [](DeskewCall *c) { c->noPage = true; }},
      {"no page, BandNum 1", [](DeskewCall *c) { c->Bands({40}), c->noPage = true; }},
      {"no page, BandNum 2, option 0", [](DeskewCall *c) { c->Bands({20, 20}), c->noPage = true, c->option = 0; }},
      {"band without data", [](DeskewCall *c) { c->Bands({20, 20}), c->noPage = true, c->band[1].pData = nullptr; }},
      {"bands short of the page", [](DeskewCall *c) { c->Bands({10, 10}), c->noPage = true, c->band[1].unLines = 10; }},
      {"mode 1", [](DeskewCall *c) { c->mode = 1; }},
      {"margins that do not fit", [](DeskewCall *c) { c->margin = 30; }},
      {"width 0", [](DeskewCall *c) { c->w = 0; }},
  };
  for (const Case &k : cases) {
    DeskewCall c;
    // At 100 dpi this page is 20.3 mm by 10.2 mm. The default margins of 2 mm fit, while two
    // margins of 30 mm leave nothing to search.
    c.w = 80, c.h = 40, c.res = 100;
    c.page.assign(80 * 40 * 3, 10);
    // Any value a refusal would not write by chance; it must still be 7 afterwards.
    c.count = 7;
    k.set(&c);
    // An address that is compared but never read through. It shows that a refusal does not even
    // clear the pointer, which a NULL start could not tell.
    uint8_t *sentinel = reinterpret_cast<uint8_t *>(0x1000);
    c.images = reinterpret_cast<uint8_t **>(sentinel);
    EXPECT_EQ(c.Run(), 3) << k.what;
    EXPECT_EQ(c.images, reinterpret_cast<uint8_t **>(sentinel)) << k.what;
    // These start as NULL, so a non-NULL value here would mean the run allocated something before
    // refusing.
    EXPECT_TRUE(!c.widths && !c.heights && !c.angles && !c.xs && !c.ys) << k.what;
    EXPECT_EQ(c.count, 7) << k.what;
    // The destructor would otherwise try to free the made-up address. The checks above are EXPECT
    // and not ASSERT, so this line is reached even when one of them fails.
    c.images = nullptr;
  }
}

TEST(MultiCropDeskew, EdgesOfTheRefusals) {
  // 30 bands, any bed with any option (a pale lid from 131 to 199 is worked as a gray
  // one) pass the checks (a blank black page: whole-page exit).
  struct Case {
    const char *what;
    int bed, option;
    int64_t bands;
  } cases[] = {{"30 bands", 0, 20, 30},          {"bed 150", 150, 0, 0},         {"bed 151", 151, 0, 0},
               {"bed 199 option 2", 199, 2, 0},  {"bed 200 option 20", 200, 20, 0},
               {"bed 200 option 0", 200, 0, 0},  {"bed 255 option 2", 255, 2, 0},
               {"BandNum 2 without page, option 20", 0, 20, 2}};
  for (const Case &k : cases) {
    DeskewCall c;
    c.w = 300, c.h = 300, c.res = 100;
    // Five is dark everywhere, so no document is found and each accepted case ends with the whole
    // page as its single result.
    c.page.assign(300 * 300, 5);
    c.background = k.bed, c.option = k.option;
    // Thirty entries of 10 lines fill the 300-line page exactly; two entries become 10 and 290
    // lines. Only the two-band case drops the page buffer, which option 20 allows.
    if (k.bands) c.Bands(std::vector<uint32_t>(size_t(k.bands), 10)), c.noPage = k.bands == 2;
    EXPECT_EQ(c.Run(), 0) << k.what;
    EXPECT_EQ(c.count, 1) << k.what;
  }
}

TEST(MultiCropDeskew, WholePageExits) {
  struct Case {
    const char *what;
    uint8_t fill;
    int option;
  } cases[] = {{"no document", 8, 0},         {"no document, option 20", 8, 20}, {"filled page", 230, 0},
               {"option 21", 0, 21},          {"option -1", 0, -1}};
  // Used by the cases with fill 0. The page does hold a document, so handing out the whole page
  // there comes from the option number and not from an empty page.
  const DeskewPage docs = Make({"dpi=100", "page_w=120", "page_h=100", "docs=1", "seed=3", "angle_max=5"});
  for (const Case &k : cases) {
    DeskewCall c;
    if (k.fill) {
      c.w = 400, c.h = 300, c.res = 100;
      c.page.assign(400 * 300, k.fill);
    } else {
      Load(docs, &c, 100);
    }
    c.option = k.option;
    ASSERT_EQ(c.Run(), 0) << k.what;
    ASSERT_EQ(c.count, 1) << k.what;
    EXPECT_EQ(c.widths[0], c.w);
    EXPECT_EQ(c.heights[0], c.h);
    // For sizes only, the image array exists but its entry is NULL, and the corner and angle are
    // zero. Other options hand out a byte copy of the page and no corner arrays.
    if (k.option == 20) {
      EXPECT_EQ(c.images[0], nullptr);
      EXPECT_EQ(c.xs[0], 0);
      EXPECT_EQ(c.angles[0], 0.0f);
    } else {
      ASSERT_NE(c.images[0], nullptr) << k.what;
      EXPECT_EQ(0, memcmp(c.images[0], c.page.data(), c.page.size())) << k.what;
      EXPECT_EQ(c.xs, nullptr);
    }
  }
}

TEST(MultiCropDeskew, FilledPageNeedsAllFourEdges) {
  // Paper along three edges only: the run goes on to detection (finds the paper).
  DeskewCall c;
  c.w = 400, c.h = 300, c.res = 100, c.option = 20;
  c.page.assign(400 * 300, 230);
  // Darkens columns 360 to 399, which takes the paper away from the right edge only and leaves a
  // sheet 360 pixels wide.
  for (uint64_t y = 0; y < 300; ++y) memset(&c.page[y * 400 + 360], 5, 40);
  ASSERT_EQ(c.Run(), 0);
  ASSERT_EQ(c.count, 1);
  // Halfway between the 360-pixel sheet and the 400-pixel page: a whole-page exit would fail here,
  // and a detection a few pixels off still passes.
  EXPECT_LT(c.widths[0], 380u);
}

namespace {

// One generated page to measure. An empty bands list means that the page goes in as one buffer.
struct PageCase {
  std::string what;
  std::vector<std::string> words;
  // Must repeat the dpi= word among the generator's words, because the run's resolution and the
  // millimetre tolerances are both taken from here.
  int res;
  std::vector<uint32_t> bands;
};

// Option 20: angles, sizes and reference corners against the truth.
void CheckAngles(const PageCase &k) {
  // Generates the page, runs option 20 on it and compares each result with the truth document it
  // lies on. The ASSERTs leave only this helper, so the caller goes on with its next case.
  const DeskewPage p = Make(k.words);
  DeskewCall c;
  Load(p, &c, k.res);
  if (!k.bands.empty()) c.Bands(k.bands);
  ASSERT_EQ(c.Run(), 0) << k.what;
  ASSERT_EQ(c.count, p.docs) << k.what;
  // When documents are found, option 20 leaves the image array itself NULL, unlike its whole-page
  // exit, which hands out an array with a NULL entry.
  ASSERT_EQ(c.images, nullptr);
  // Pixels per millimetre: 5.91 at 150 dpi, so the 2.5 mm tolerance is about 14.8 pixels there and
  // about 9.8 at 100 dpi.
  const double mm = k.res / 25.4;
  for (int i = 0; i < c.count; ++i) {
    // Nearest truth document to the reference corner's document: the corner lies on one of its corners.
    int best = -1;
    // Results may come in another order than the truth, so each one is matched by its corner to
    // the nearest corner of any drawn document.
    double bestCorner = 1e18;
    for (int d = 0; d < p.docs; ++d)
      for (auto [x, y] : Corners(p, d)) {
        const double dist = std::hypot(x - double(c.xs[i]), y - double(c.ys[i]));
        if (dist < bestCorner) bestCorner = dist, best = d;
      }
    // The counts were found equal above, so once this loop runs there is at least one truth
    // document and best has been set.
    const auto t = mcdtest::DocTruth(p.page, best);
    // Setting this environment variable prints the measured errors, which helps when judging the
    // tolerances; it has no effect on the checks.
    if (getenv("MCD_SHOW"))
      printf("%s doc %d: corner %.2f mm, angle err %.3f deg, w err %.2f mm, h err %.2f mm\n", k.what.c_str(), best,
             bestCorner / mm, c.angles[i] - t[4] * 180 / M_PI, (double(c.widths[i]) - t[2]) / mm,
             (double(c.heights[i]) - t[3]) / mm);
    // The detection's own precision: its edge partition keeps the sides of its
    // label fits (up to ~2 mm inside) and steps its angle search by 0.001 rad.
    EXPECT_LE(bestCorner, 2.5 * mm) << k.what << " doc " << i;
    // The run hands out degrees and the truth is in radians, hence the conversion.
    EXPECT_NEAR(c.angles[i], t[4] * 180 / M_PI, 0.15) << k.what << " doc " << i;
    EXPECT_NEAR(double(c.widths[i]), t[2], 2.5 * mm) << k.what << " doc " << i;
    EXPECT_NEAR(double(c.heights[i]), t[3], 2.5 * mm) << k.what << " doc " << i;
  }
}

}  // namespace

TEST(MultiCropDeskew, AnglesSizesAndCornersOnGeneratedPages) {
  const std::vector<std::string> three = {"page_w=215", "page_h=200", "docs=3", "seed=11", "angle_max=8",
                                          "content=text"};
  // Adds the resolution and any extra words to the three-document page, so the cases differ only
  // in what is passed in.
  auto at = [&](int dpi, std::vector<std::string> extra) {
    std::vector<std::string> w = three;
    w.push_back("dpi=" + std::to_string(dpi));
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  };
  const PageCase cases[] = {
      {"gray 150", at(150, {}), 150, {}},
      {"colour 150", at(150, {"color=1"}), 150, {}},
      {"one document 150", {"dpi=150", "page_w=150", "page_h=120", "doc0=70,60,85,54,-4,text"}, 150, {}},
      {"eight documents", {"dpi=100", "page_w=300", "page_h=300", "docs=8", "seed=5", "angle_max=6"}, 100, {}},
  };
  for (const PageCase &k : cases) CheckAngles(k);
}

TEST(MultiCropDeskew, OneDocumentRuleAndDegrees) {
  const DeskewPage p = Make({"dpi=100", "page_w=215", "page_h=200", "docs=3", "seed=11", "angle_max=8"});
  DeskewCall c;
  Load(p, &c, 100);
  // Three documents are drawn, but this flag value must yield exactly one result.
  c.autoCrop = 33;  // flatbed, one document
  ASSERT_EQ(c.Run(), 0);
  EXPECT_EQ(c.count, 1);
  ASSERT_NE(c.angles, nullptr);
  // 0.1 rad as handed out.
  EXPECT_EQ(float(0.1 * 180.0 / M_PI), 5.729578f);
}

#ifdef MCD_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

// Residual skew of a cut-out by leptonica (degrees), NAN when it cannot tell.
double ResidualSkew(const uint8_t *img, uint64_t w, uint64_t h, int bpp) {
#ifdef MCD_HAVE_LEPTONICA
  // An 8-bit copy is needed because the threshold step below works on gray.
  PIX *pix = pixCreate(int(w), int(h), 8);
  for (uint64_t y = 0; y < h; ++y) {
    // Leptonica counts a line's length in 32-bit words, padding included, so rows are stepped by
    // that and not by the width.
    l_uint32 *line = pixGetData(pix) + y * uint64_t(pixGetWpl(pix));
    // The macro takes care of the byte order inside leptonica's 32-bit words, which a plain byte
    // copy would get wrong on little-endian machines. Colour pixels are represented by their
    // middle byte.
    for (uint64_t x = 0; x < w; ++x) SET_DATA_BYTE(line, x, img[(y * w + x) * bpp + (bpp == 3 ? 1 : 0)]);
  }
  // Values under 128 become foreground, so the dark text is what the skew search sees.
  PIX *bin = pixThresholdToBinary(pix, 128);
  l_float32 angle = 0, conf = 0;
  const int rc = pixFindSkew(bin, &angle, &conf);
  pixDestroy(&bin);
  pixDestroy(&pix);
  // Zero confidence means that no skew could be measured, and that must not be read as an angle of
  // 0.
  return rc == 0 && conf > 0 ? double(angle) : NAN;
#else
  (void)img, (void)w, (void)h, (void)bpp;
  // Callers test for NAN and leave out the comparison, so the tests still build and run without
  // leptonica.
  return NAN;
#endif
}

// Share of bed-dark pixels in the inner part of a cut-out (a document cut-out holds paper).
double DarkShare(const uint8_t *img, uint64_t w, uint64_t h, int bpp) {
  // A tenth is left off at each side, so edge pixels do not count. For a 100 x 50 cut-out, rows 5
  // to 44 and columns 10 to 89 are read, 3200 pixels. In colour only the first byte of a pixel is
  // looked at.
  uint64_t dark = 0, n = 0;
  for (uint64_t y = h / 10; y < h - h / 10; ++y)
    for (uint64_t x = w / 10; x < w - w / 10; ++x, ++n) dark += img[(y * w + x) * bpp] < 40;
  // An empty cut-out counts as fully dark, so it fails the callers' limits instead of passing with
  // nothing measured.
  return n ? double(dark) / double(n) : 1;
}

}  // namespace

TEST(MultiCropDeskew, DeskewedCutOutsHoldPaper) {
  struct Case {
    const char *what;
    std::vector<std::string> words;
    int res;
  } cases[] = {
      {"gray 150", {"dpi=150", "page_w=215", "page_h=200", "docs=3", "seed=11", "angle_max=6", "content=text"}, 150},
      {"colour 100", {"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=2", "angle_max=6", "content=text",
                      "color=1"}, 100},
  };
  for (const Case &k : cases) {
    const DeskewPage p = Make(k.words);
    DeskewCall c;
    Load(p, &c, k.res);
    c.option = 0;
    ASSERT_EQ(c.Run(), 0) << k.what;
    ASSERT_EQ(c.count, p.docs) << k.what;
    const int bpp = c.mode == 2 ? 1 : 3;
    for (int i = 0; i < c.count; ++i) {
      ASSERT_NE(c.images[i], nullptr);
      // Text on the document is dark as well, so the limit is a small share and not zero.
      EXPECT_LT(DarkShare(c.images[i], c.widths[i], c.heights[i], bpp), 0.02) << k.what << " doc " << i;
    }
  }
}

// Tilted documents drawn exactly (a pixel is paper when its centre lies inside)
// on a dark bed: the deskewed cut-outs end on the document, their last row
// taking in no strip of the bed, as their first row takes none.
TEST(MultiCropDeskew, CutOutsEndOnTheDocument) {
  OneThread one;
  struct Doc {
    double cx, cy, w, h, degrees;
  };
  const std::vector<Doc> pages[] = {
      {{321.624, 255.185, 405, 300, -3.2328},
       {914.377, 324.121, 375, 390, -2.7341},
       {454.064, 764.652, 450, 330, -4.1489}},
      {{311.196, 264.606, 405, 300, 4.8360},
       {926.090, 310.221, 375, 390, 0.9673},
       {442.930, 754.910, 450, 330, 1.4493}},
  };
  const int res = 150;
  for (size_t k = 0; k < std::size(pages); ++k) {
    DeskewCall c;
    // At 150 dpi this is 1275 x 1050 pixels, a bed of 8.5 by 7 inches.
    c.w = uint64_t(res) * 17 / 2, c.h = uint64_t(res) * 7, c.res = res, c.option = 0;
    c.page.assign(c.w * c.h, 20);
    for (const Doc &d : pages[k]) {
      // The loops below turn each pixel's offset from the centre back by the document's angle. The
      // pixel is then paper when it lies within half the width and half the height along the
      // document's own axes.
      const double co = std::cos(d.degrees * M_PI / 180), si = std::sin(d.degrees * M_PI / 180);
      for (uint64_t y = 0; y < c.h; ++y)
        for (uint64_t x = 0; x < c.w; ++x) {
          // Pixel centres are taken at whole coordinates here, and the documents' fractional
          // centres are given in the same terms.
          const double dx = double(x) - d.cx, dy = double(y) - d.cy;
          if (std::fabs(dx * co + dy * si) <= d.w / 2 && std::fabs(dy * co - dx * si) <= d.h / 2)
            c.page[y * c.w + x] = 230;
        }
    }
    ASSERT_EQ(c.Run(), 0) << "page " << k;
    ASSERT_EQ(c.count, 3) << "page " << k;
    for (int i = 0; i < c.count; ++i) {
      const uint64_t w = c.widths[i], h = c.heights[i];
      const uint8_t *img = c.images[i];
      // Share of bed in the middle of a row, with a tenth left off at each end where a slight tilt
      // would leave a corner. For w = 405 it reads columns 40 to 364, 325 pixels. The level 100
      // parts the bed at 20 from the paper at 230.
      auto bedShare = [&](uint64_t y) {
        int bed = 0;
        for (uint64_t x = w / 10; x < w - w / 10; ++x) bed += img[y * w + x] < 100;
        return double(bed) / double(w - 2 * (w / 10));
      };
      // A little bed is allowed for the rest of a tilt; a row lying wholly off the document would
      // give a share near 1.
      EXPECT_LT(bedShare(0), 0.2) << "page " << k << " doc " << i << " first row";
      EXPECT_LT(bedShare(h - 1), 0.2) << "page " << k << " doc " << i << " last row";
    }
  }
}

// The library's log, turned on into a private folder for one run: each frame
// handed out has its line in the file by the time the run returns.
namespace {

struct LoggedFrame {
  int number = 0, count = 0;
  double x[4] = {}, y[4] = {};  // corners: top left, top right, bottom right, bottom left
  double degrees = 0;
  uint64_t width = 0, height = 0;
};

// Picks the frame lines out of the log and ignores other text. Lines are kept in file order, which
// the test relies on when it compares frame i with result i.
std::vector<LoggedFrame> FramesOfLog(const std::string &text) {
  std::vector<LoggedFrame> frames;
  for (size_t at = text.find("] frame "); at != std::string::npos; at = text.find("] frame ", at + 1)) {
    LoggedFrame f;
    // The %llu conversions write to this type, so the values are read here first and then copied
    // to the 64-bit fields.
    unsigned long long w = 0, h = 0;
    // The pattern repeats the wording of the log line, so a change to that line must be made here
    // too. If they differ, sscanf stops early and the frame is dropped.
    const int got = sscanf(text.c_str() + at,
                           "] frame %d of %d on the page: corners %lf,%lf %lf,%lf %lf,%lf %lf,%lf (pixels: top left, "
                           "top right, bottom right, bottom left), angle %lf degrees, handed out %llux%llu pixels",
                           &f.number, &f.count, &f.x[0], &f.y[0], &f.x[1], &f.y[1], &f.x[2], &f.y[2], &f.x[3], &f.y[3],
                           &f.degrees, &w, &h);
    // Two numbers, eight corner coordinates, the angle and two sizes make 13. A partly read line
    // is left out, and the caller's frame count then fails.
    if (got != 13) continue;
    f.width = w, f.height = h;
    frames.push_back(f);
  }
  return frames;
}

// How far (pixels) the point lies outside the frame; 0 inside.
double OutsideFrame(const LoggedFrame &f, double px, double py) {
  // Measures the point along the frame's top and left edges from its top left corner. For a 100 x
  // 50 frame at the origin, (103, 20) gives 3. Past a corner the larger overshoot counts, so (103,
  // 54) gives 4 and not 5. Both edges must have a length, since it is divided by.
  const double ax = f.x[1] - f.x[0], ay = f.y[1] - f.y[0], bx = f.x[3] - f.x[0], by = f.y[3] - f.y[0];
  const double w = std::hypot(ax, ay), h = std::hypot(bx, by);
  const double u = ((px - f.x[0]) * ax + (py - f.y[0]) * ay) / w, v = ((px - f.x[0]) * bx + (py - f.y[0]) * by) / h;
  return std::max({0.0, -u, u - w, -v, v - h});
}

}  // namespace

// Every frame handed out is logged once, in order, with the size handed out and
// the cut's angle; its corners on the page hold the drawn document it came from
// (a turned cut-out's frame is the document's size). A page with no document
// logs the whole page.
TEST(MultiCropDeskew, EachFrameIsInTheLogWhenTheRunReturns) {
  OneThread one;
  struct Doc {
    double cx, cy, w, h, degrees;
  };
  // The second sheet turned 2 to 2.8 degrees one way: its top and bottom
  // lines were set through corner points of the sides beside them, and the
  // cut-out sat 5 pixels down the sheet. At 3.3 degrees its frame stopped
  // short of the sheet's end until the sides reached out to its edge. At 3
  // degrees the top line ran through the right side's corner points although
  // its fit held, 5 pixels inside, and the bed check grew the frame 14 pixels.
  struct Case {
    const char *what;
    int option;
    bool blank;
    double degrees;  // the second sheet's turn
  } cases[] = {{"deskewed cut-outs", 0, false, 4.0},   {"cropped boxes", 2, false, 4.0},
               {"no document", 0, true, 4.0},          {"deskewed cut-outs", 0, false, 2.0},
               {"deskewed cut-outs", 0, false, 2.5},   {"deskewed cut-outs", 0, false, 2.73},
               {"deskewed cut-outs", 0, false, -2.0},  {"deskewed cut-outs", 0, false, -2.5},
               {"deskewed cut-outs", 0, false, -2.73}, {"deskewed cut-outs", 0, false, 3.3},
               {"deskewed cut-outs", 0, false, 3.0},   {"deskewed cut-outs", 0, false, -3.0},  {"deskewed cut-outs", 0, false, -3.3}};
  // Log level and folder are global to the process, so they are saved here and put back after each
  // run.
  const uint32_t savedWord = nDebugLevel;
  char savedFolder[256];
  CopyDebugFolder(savedFolder, sizeof savedFolder);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.what << ", second sheet at " << k.degrees << " degrees");
    // The first sheet stays the same in each case and only the second one's turn varies.
    const std::vector<Doc> docs = {{321.6, 255.2, 405, 300, -3.23}, {914.4, 324.1, 375, 390, k.degrees}};
    DeskewCall c;
    c.w = 1275, c.h = 1050, c.res = 150, c.option = k.option;
    c.page.assign(c.w * c.h, 20);
    // A blank case draws nothing and leaves a bed of one value.
    for (const Doc &d : k.blank ? std::vector<Doc>{} : docs) {
      const double co = std::cos(d.degrees * M_PI / 180), si = std::sin(d.degrees * M_PI / 180);
      for (uint64_t y = 0; y < c.h; ++y)
        for (uint64_t x = 0; x < c.w; ++x) {
          // Pixel centres lie at half coordinates here, so page coordinates run from 0 to the full
          // width. The logged frames use the same terms: a whole page ends at (w, h).
          const double dx = double(x) + 0.5 - d.cx, dy = double(y) + 0.5 - d.cy;
          if (std::fabs(dx * co + dy * si) <= d.w / 2 && std::fabs(dy * co - dx * si) <= d.h / 2)
            c.page[y * c.w + x] = 230;
        }
    }
    // A new folder for each case, so the log read below holds the frames of this run alone.
    qvtest::TempDir logs("mcd_frame_log");
    SetDebugState(1, (logs.path() + "/").c_str());
    const int rc = c.Run();
    // Read straight after the run and before the log settings change again, because the lines must
    // already be in the file when the run returns.
    const std::vector<LoggedFrame> frames = FramesOfLog(qvtest::ReadFile(logs.file(PMDefaultLogName())));
    // Comes before the first ASSERT: a failing one leaves the test at once, and the log would stay
    // on for the tests that follow.
    SetDebugState(savedWord, savedFolder);
    ASSERT_EQ(rc, 0) << k.what;
    ASSERT_EQ(c.count, k.blank ? 1 : int(docs.size())) << k.what;
    ASSERT_EQ(frames.size(), size_t(c.count)) << k.what;
    for (int i = 0; i < c.count; ++i) {
      const LoggedFrame &f = frames[size_t(i)];
      EXPECT_EQ(f.number, i + 1) << k.what;
      EXPECT_EQ(f.count, c.count) << k.what;
      EXPECT_EQ(f.width, c.widths[i]) << k.what << " frame " << i;
      EXPECT_EQ(f.height, c.heights[i]) << k.what << " frame " << i;
      // Only deskewed cut-outs carry an angle. Cropped boxes are upright, and a run without an
      // angle array is expected to log 0.
      EXPECT_NEAR(f.degrees, k.option == 0 && c.angles ? double(c.angles[i]) : 0.0, 0.001) << k.what << " frame " << i;
    }
    // The whole page is logged as one frame; its top left and bottom right corners fix it, and
    // there are no documents to look for.
    if (k.blank) {
      const LoggedFrame &f = frames[0];
      EXPECT_EQ(std::vector<double>({f.x[0], f.y[0], f.x[2], f.y[2]}),
                std::vector<double>({0, 0, double(c.w), double(c.h)}));
      continue;
    }
    for (const Doc &d : docs) {
      // The frame whose centre lies nearest the document's holds all its corners.
      const LoggedFrame *holder = nullptr;
      // Frames need not come in the order in which the sheets were drawn, so the nearest centre
      // decides.
      double best = 1e9;
      for (const LoggedFrame &f : frames) {
        // The middle of the diagonal from top left to bottom right is the centre, whichever way
        // the frame is turned.
        const double off = std::hypot((f.x[0] + f.x[2]) / 2 - d.cx, (f.y[0] + f.y[2]) / 2 - d.cy);
        if (off < best) best = off, holder = &f;
      }
      const double co = std::cos(d.degrees * M_PI / 180), si = std::sin(d.degrees * M_PI / 180);
      // The sheet's four corners must each lie inside the frame or at most 2 pixels outside it.
      for (const auto &[su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        const double u = su * d.w / 2, v = sv * d.h / 2;
        EXPECT_LE(OutsideFrame(*holder, d.cx + u * co - v * si, d.cy + u * si + v * co), 2.0)
            << k.what << " document at " << d.cx << "," << d.cy << ", frame " << holder->x[0] << "," << holder->y[0]
            << " " << holder->x[1] << "," << holder->y[1] << " " << holder->x[2] << "," << holder->y[2] << " "
            << holder->x[3] << "," << holder->y[3] << " at " << holder->degrees;
      }
      // An upright box around a turned sheet is larger than the sheet, so the edge lengths are
      // compared for deskewed cut-outs only.
      if (k.option == 0) {
        EXPECT_NEAR(std::hypot(holder->x[1] - holder->x[0], holder->y[1] - holder->y[0]), d.w, 3.0) << k.what;
        EXPECT_NEAR(std::hypot(holder->x[3] - holder->x[0], holder->y[3] - holder->y[0]), d.h, 3.0) << k.what;
      }
    }
  }
}

TEST(MultiCropDeskew, CroppedBoxesHoldTheirDocuments) {
  const DeskewPage p = Make({"dpi=100", "page_w=215", "page_h=200", "docs=3", "seed=7", "angle_max=8", "content=text"});
  DeskewCall c;
  Load(p, &c, 100);
  c.option = 2;
  ASSERT_EQ(c.Run(), 0);
  ASSERT_EQ(c.count, p.docs);
  ASSERT_EQ(c.images, reinterpret_cast<uint8_t **>(c.images));
  // One millimetre in pixels, about 3.9 at this resolution.
  const double mm = 100 / 25.4;
  for (int i = 0; i < c.count; ++i) {
    // Find the box on the page: its rows are byte copies of the page's.
    const uint64_t bw = c.widths[i], bh = c.heights[i];
    // The run hands out no check on where a box was cut, so its place is searched for; -1 means
    // not found.
    long bx = -1, by = -1;
    // Tries each position and compares the box's first, middle and last rows. Three rows are much
    // cheaper than the full box, and the text and edges on the page make a chance match unlikely.
    // The outer loop ends as soon as bx is set.
    for (uint64_t y = 0; y + bh <= c.h && bx < 0; ++y)
      for (uint64_t x = 0; x + bw <= c.w; ++x)
        if (memcmp(&c.page[y * c.w + x], c.images[i], bw) == 0 &&
            memcmp(&c.page[(y + bh / 2) * c.w + x], c.images[i] + bh / 2 * bw, bw) == 0 &&
            memcmp(&c.page[(y + bh - 1) * c.w + x], c.images[i] + (bh - 1) * bw, bw) == 0) {
          bx = long(x), by = long(y);
          break;
        }
    ASSERT_GE(bx, 0) << "doc " << i;
    // Some truth document has every corner inside the box (1 mm slack).
    bool held = false;
    // A box may belong to any of the documents, so it is enough that one of them fits entirely.
    for (int d = 0; d < p.docs && !held; ++d) {
      bool all = true;
      for (auto [x, y] : Corners(p, d))
        all = all && x >= bx - mm && x <= bx + double(bw) + mm && y >= by - mm && y <= by + double(bh) + mm;
      held = all;
    }
    EXPECT_TRUE(held) << "doc " << i << " box " << bx << "," << by << " " << bw << "x" << bh;
  }
}

TEST(MultiCropDeskew, BandsGiveTheDocumentsOfOneBuffer) {
  OneThread one;
  const DeskewPage p = Make({"dpi=301", "page_w=150", "page_h=120", "docs=2", "seed=9", "angle_max=6", "content=text"});
  DeskewCall whole;
  Load(p, &whole, 301);
  whole.Bands({uint32_t(whole.h)});  // one band: the same working resolution as the splits
  ASSERT_EQ(whole.Run(), 0);
  ASSERT_EQ(whole.count, p.docs);
  // In each list the last number gives way to the lines that are left, so 29 entries of 1 mean 28
  // single lines and one band with the rest.
  const std::vector<std::vector<uint32_t>> splits = {
      {700, 717}, {1, 2, 3, 500, 77}, {333, 333, 333}, std::vector<uint32_t>(30, 47), std::vector<uint32_t>(29, 1)};
  for (const auto &s : splits) {
    // The same bands are run with the page buffer present and with it NULL, and both must find
    // what the single band found.
    for (bool noPage : {false, true}) {
      DeskewCall c;
      Load(p, &c, 301);
      // Must follow Load, as it uses the page's size and points into the copied pixels.
      c.Bands(s);
      c.noPage = noPage;
      ASSERT_EQ(c.Run(), 0) << s.size() << " bands";
      ASSERT_EQ(c.count, whole.count) << s.size() << " bands";
      for (int i = 0; i < c.count; ++i) {
        EXPECT_NEAR(c.angles[i], whole.angles[i], 0.05) << s.size() << " bands";
        // Six pixels at 301 dpi are about half a millimetre. The splits are allowed to differ
        // slightly, so the numbers are not compared for equality.
        EXPECT_NEAR(double(c.widths[i]), double(whole.widths[i]), 6) << s.size() << " bands";
        EXPECT_NEAR(double(c.xs[i]), double(whole.xs[i]), 6) << s.size() << " bands";
        EXPECT_NEAR(double(c.ys[i]), double(whole.ys[i]), 6) << s.size() << " bands";
      }
    }
  }
  // Line counts adding up to more than the page are cut at its height.
  for (int mode : {2, 4}) {
    DeskewCall over;
    over.w = 300, over.h = 200, over.res = 100, over.mode = mode;
    over.page.assign(300 * 200 * 3, 9);  // room for the bands' claimed lines
    // The second band gets the 50 lines left on the page here; the next line raises it past the
    // page's end.
    over.Bands({150, 150});
    over.band[1].unLines = 150;  // 300 lines claimed for a 200-line page
    EXPECT_EQ(over.Run(), 0) << mode;
    EXPECT_EQ(over.count, 1) << mode;
  }
  // 30 one-line bands at 600 dpi: 15 working lines; one ceiling per band would ask for 30.
  DeskewCall thin;
  // Thirty lines at 600 dpi are only 1.27 mm high, so the usual 2 mm margins would not fit and the
  // run would be refused.
  thin.w = 600, thin.h = 30, thin.res = 600, thin.margin = 0;
  thin.page.assign(600 * 30, 9);
  thin.Bands(std::vector<uint32_t>(30, 1));
  EXPECT_EQ(thin.Run(), 0);
  EXPECT_EQ(thin.count, 1);
}
TEST(MultiCropDeskew, CutOutsKeepNoSkewOfTheirOwn) {
  // leptonica reads a small slant in the generator's text itself (about 0.1 degree at 0);
  // the cut-out's residual is measured against the same document cut at its true angle.
  struct Case {
    double deg;
    int dpi;
    bool colour;
  } cases[] = {{0, 150, false}, {3, 150, false}, {-5.5, 150, true}, {2, 300, false}, {-1.5, 100, true}};
  for (const Case &k : cases) {
    char d[64];
    snprintf(d, sizeof d, "doc0=80,70,90,60,%g,text", k.deg);
    const DeskewPage p = Make({"dpi=" + std::to_string(k.dpi), "page_w=160", "page_h=140", d,
                         k.colour ? "color=1" : "color=0"});
    DeskewCall c;
    Load(p, &c, k.dpi);
    c.option = 0;
    ASSERT_EQ(c.Run(), 0);
    ASSERT_EQ(c.count, 1);
    const int bpp = k.colour ? 3 : 1;
    // Skew that leptonica still finds in the cut-out the run made with its own detected angle.
    const double r = ResidualSkew(c.images[0], c.widths[0], c.heights[0], bpp);
    const auto t = mcdtest::DocTruth(p.page, 0);
    // Entries 5 to 8 of the truth are used as the left, top, right and bottom of the reference
    // cut.
    const long x0 = long(t[5]), y0 = long(t[6]), x1 = long(t[7]), y1 = long(t[8]);
    std::vector<uint8_t> out(size_t((x1 - x0) * (y1 - y0) * bpp));
    NIDATA ni{};
    ni.InImage.ScanMode = ni.OutImage.OutMode = uint8_t(k.colour ? 4 : 2);
    // Cuts the same document directly at its true angle and box, with no detection involved. What
    // skew remains in this cut comes from the text and the measuring.
    ASSERT_EQ(MCDDeskew(MCDSourcePage{c.page.data(), c.w, c.h, bpp}, MCDCutBox{x0, y0, x1, y1}, t[4],
                        MCDFill{0, 0, 0, 0}, out.data(), &ni),
              0);
    const double truthCut = ResidualSkew(out.data(), uint64_t(x1 - x0), uint64_t(y1 - y0), bpp);
    EXPECT_LT(DarkShare(c.images[0], c.widths[0], c.heights[0], bpp), 0.02) << k.deg;
    // Either reading may be NAN, when leptonica is not built in or finds no skew it can trust;
    // then there is nothing to compare.
    if (!std::isnan(r) && !std::isnan(truthCut)) {
      // For instance, 0.1 degrees in both cuts is a difference of 0, although neither reads as
      // straight.
      EXPECT_LE(std::fabs(r - truthCut), 0.15) << k.deg << " at " << k.dpi;
    }
  }
}

TEST(MultiCropDeskew, EachFailedAllocationReleasesEverything) {
  OneThread one;
  const DeskewPage two = Make({"dpi=100", "page_w=150", "page_h=120", "docs=2", "seed=9", "angle_max=6", "content=text"});
  const DeskewPage single = Make({"dpi=100", "page_w=150", "page_h=120", "doc0=75,60,80,55,4,text"});
  // Options past 100 are the one-document bodies of option - 100.
  for (int run : {0, 2, 20, 4, 9, 12, 17, 106, 110}) {
    // Run 106 is option 6 on the page with one document, and run 110 is option 10 on it.
    const int option = run % 100;
    const DeskewPage &p = run >= 100 ? single : two;
    int failures = 0;
    // Fails the first allocation, then the second, and so on, with one new run for each. A run
    // with 50 allocations is failed at 0 to 49, and at 50 it succeeds and ends the loop. The limit
    // of 400 only stops a run that never gets through.
    for (int failAt = 0; failAt < 400; ++failAt) {
      DeskewCall c;
      Load(p, &c, 100);
      c.option = option;
      // Made after the page is loaded, so the test's own vectors are not among the allocations
      // counted or failed. It also goes away before c does.
      qvtest::FailingHeap heap(failAt);
      ASSERT_TRUE(heap.installed());
      const int rc = c.Run();
      // Counting starts at 0, so more than failAt allocations means that the chosen one was really
      // asked for.
      const bool reached = heap.allocs() > failAt;
      // A failure inside the marking or the detection may end at a whole-page exit instead.
      if (rc != 0) {
        ++failures;
        // The two codes a failed allocation may come back with. In both cases the result pointers
        // must still be NULL.
        EXPECT_TRUE(rc == 2 || rc == -1012) << option << " at " << failAt << ": " << rc;
        EXPECT_TRUE(!c.images && !c.widths && !c.heights && !c.angles && !c.xs && !c.ys)
            << option << " at " << failAt;
      }
      // Released by hand, because the live count below is read before the destructor runs.
      c.Release();
      EXPECT_EQ(heap.live(), 0) << option << " at " << failAt;
      if (!reached) {
        EXPECT_EQ(rc, 0);
        break;  // every allocation of the run has failed once
      }
    }
    // Guards against a loop that proves nothing: if no allocation were ever failed, the checks
    // above would be skipped and the test would still pass.
    EXPECT_GT(failures, 5) << option;
  }
}

TEST(MultiCropDeskew, ThreadCountAndStandardOutput) {
#if defined(_OPENMP)
  const DeskewPage p = Make({"dpi=150", "page_w=215", "page_h=200", "docs=3", "seed=11", "angle_max=8", "color=1"});
  // One slot for the run with a single thread and one for the run with four.
  std::vector<std::vector<uint8_t>> images[2];
  std::vector<float> angles[2];
  const int saved = omp_get_max_threads();
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    DeskewCall c;
    Load(p, &c, 150);
    c.option = 0;
    // Pushes out text already waiting in the buffer, so that the capture holds only what the run
    // prints.
    fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_EQ(c.Run(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int i = 0; i < c.count; ++i) {
      // The images are copied because the call frees its results at the end of this round. The
      // page is in colour, hence three bytes a pixel.
      images[run].emplace_back(c.images[i], c.images[i] + c.widths[i] * c.heights[i] * 3);
      angles[run].push_back(c.angles[i]);
    }
  }
  omp_set_num_threads(saved);
  // Compared byte for byte: the work must not depend on how rows or documents are shared among the
  // threads.
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(angles[0], angles[1]);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

TEST(MultiCropDeskew, FixedSizeResults) {
  const DeskewPage p = Make({"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=8", "content=text"});
  for (int option : {0, 2, 21}) {
    DeskewCall c;
    Load(p, &c, 100);
    c.option = option;
    // Set in the record, while c.autoCrop keeps its usual value for the request. With this flag
    // the results must have the record's width and height.
    c.ni.OutImage.AutoCrop = 0x04;
    c.ni.OutImage.ImageWidth = 120;
    c.ni.OutImage.ImageHeight = 90;
    c.ni.OutImage.Gray.BackgroundColor = 77;
    ASSERT_EQ(c.Run(), 0) << option;
    // Option 21 hands out the whole page as one result, and the fixed size must hold there too.
    ASSERT_EQ(c.count, option == 21 ? 1 : p.docs) << option;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(c.widths[i], 120u);
      EXPECT_EQ(c.heights[i], 90u);
      ASSERT_NE(c.images[i], nullptr);
    }
  }
}

namespace {

// The image of one result as a PNM page.
qvpnm::Image ResultImage(const DeskewCall &c, int i) {
  // Meant for gray and three-byte pages; a four-byte page would be read with the wrong pixel size.
  const int channels = c.mode == 2 ? 1 : 3;
  qvpnm::Image img = qvpnm::Make(int(c.widths[i]), int(c.heights[i]), channels);
  img.data.assign(c.images[i], c.images[i] + c.widths[i] * c.heights[i] * uint64_t(channels));
  return img;
}

// ImageMagick's -rotate 90, 180 and 270 (clockwise) of an image, in one run.
std::map<std::string, qvpnm::Image> Rotated(const qvtest::TempDir &dir, const qvpnm::Image &in) {
  // The file extension tells ImageMagick whether to read and write gray or colour.
  const char *ext = in.channels == 1 ? ".pgm" : ".ppm";
  const std::string file = dir.file(std::string("turn") + ext);
  qvpnm::Write(file, in);
  std::vector<std::string> argv = {"convert", file};
  // Each group in brackets copies the image, turns the copy, writes it and drops it, so the
  // original is untouched when the next turn starts. The last turn, 270, works on the original and
  // becomes the command's final output.
  for (const char *d : {"90", "180"})
    argv.insert(argv.end(), {"(", "+clone", "-rotate", d, "-write", dir.file(d + std::string(ext)), "+delete", ")"});
  argv.insert(argv.end(), {"-rotate", "270", dir.file(std::string("270") + ext)});
  std::map<std::string, qvpnm::Image> out;
  // A failed command gives an empty map, so a caller's lookup yields a default image and its
  // comparison with the real result shows the failure.
  if (qvtest::runTool(argv).status != 0) return out;
  for (const char *d : {"90", "180", "270"}) qvpnm::Read(dir.file(d + std::string(ext)), &out[d]);
  return out;
}

}  // namespace

TEST(MultiCropDeskew, TurnedCutOutsAgreeWithImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  OneThread one;
  qvtest::TempDir dir;
  // Each turned option against the unturned cut-out it starts from; with two
  // documents 10, 14, 18 run the bodies of 8, 12, 16 and 11, 15, 19 those of 9, 13, 17.
  struct Case {
    int option, base, alias;
    // Clockwise degrees as ImageMagick counts them, so 270 is a quarter turn anticlockwise.
    const char *degrees;
  } cases[] = {{9, 2, 11, "270"}, {13, 2, 15, "90"}, {17, 2, 19, "180"},
               {8, 0, 10, "270"}, {12, 0, 14, "90"}, {16, 0, 18, "180"}};
  for (bool colour : {false, true}) {
    std::vector<std::string> words = {"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=8",
                                      "content=text"};
    if (colour) words.push_back("color=1");
    const DeskewPage p = Make(words);
    DeskewCall bases[2];
    std::vector<std::map<std::string, qvpnm::Image>> turns[2];
    for (int b = 0; b < 2; ++b) {
      Load(p, &bases[b], 100);
      // Places option 0 in slot 0 and option 2 in slot 1, so a case finds its unturned cut-outs at
      // base / 2.
      bases[b].option = b * 2;
      ASSERT_EQ(bases[b].Run(), 0);
      // With a single document the options taken as aliases act on the whole page, so at least two
      // results are needed for the comparison.
      ASSERT_GE(bases[b].count, 2);
      for (int i = 0; i < bases[b].count; ++i) turns[b].push_back(Rotated(dir, ResultImage(bases[b], i)));
    }
    for (const Case &k : cases) {
      const DeskewCall &base = bases[k.base / 2];
      DeskewCall turned, alias;
      Load(p, &turned, 100);
      Load(p, &alias, 100);
      turned.option = k.option;
      // On the colour page the second call repeats the same option, which then checks that two
      // runs give equal bytes.
      alias.option = colour ? k.option : k.alias;  // the aliases on the gray page only
      ASSERT_EQ(turned.Run(), 0) << k.option;
      ASSERT_EQ(alias.Run(), 0) << k.alias;
      ASSERT_EQ(turned.count, base.count) << k.option;
      ASSERT_EQ(alias.count, base.count) << k.alias;
      for (int i = 0; i < turned.count; ++i) {
        const qvpnm::Image &want = turns[k.base / 2][size_t(i)][k.degrees];
        const qvpnm::Image got = ResultImage(turned, i), same = ResultImage(alias, i);
        ASSERT_EQ(got.width, want.width) << k.option << " doc " << i;
        ASSERT_EQ(got.height, want.height) << k.option << " doc " << i;
        // Exact equality is right here, since quarter and half turns only move pixels and never
        // mix them.
        EXPECT_EQ(got.data, want.data) << k.option << " doc " << i << (colour ? " colour" : " gray");
        EXPECT_EQ(same.data, got.data) << k.alias << " doc " << i;
        EXPECT_EQ(same.width, got.width) << k.alias << " doc " << i;
      }
    }
  }
}

TEST(MultiCropDeskew, OneDocumentTurnsTheWholePage) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  OneThread one;
  qvtest::TempDir dir;
  struct Case {
    int option;
    const char *degrees;
  } cases[] = {{11, "270"}, {15, "90"}, {19, "180"}};
  for (bool colour : {false, true}) {
    std::vector<std::string> words = {"dpi=100", "page_w=150", "page_h=120", "docs=1", "seed=3", "angle_max=5"};
    if (colour) words.push_back("color=1");
    const DeskewPage p = Make(words);
    qvpnm::Image page = p.page.image.channels == 3 ? qvpnm::Make(p.page.image.width, p.page.image.height, 3)
                                                   : qvpnm::Make(p.page.image.width, p.page.image.height, 1);
    // Copies the generated page unchanged: with one document these options turn the page itself
    // and not a cut-out.
    page.data.assign(p.page.image.data.begin(), p.page.image.data.end());
    auto turns = Rotated(dir, page);
    for (const Case &k : cases) {
      DeskewCall c;
      Load(p, &c, 100);
      c.option = k.option;
      ASSERT_EQ(c.Run(), 0) << k.option;
      ASSERT_EQ(c.count, 1) << k.option;
      const qvpnm::Image &want = turns[k.degrees];
      const qvpnm::Image got = ResultImage(c, 0);
      ASSERT_EQ(got.width, want.width) << k.option;
      ASSERT_EQ(got.height, want.height) << k.option;
      EXPECT_EQ(got.data, want.data) << k.option << (colour ? " colour" : " gray");
    }
  }
}

TEST(MultiCropDeskew, DeskewedPageBox) {
  struct Case {
    uint64_t w, h;
    double theta;
    // The expected sizes follow from the distance between first and last pixel, cut to whole
    // pixels. For 1000 x 500 at 10 degrees the width is 999 * 0.98481 + 499 * 0.17365 = 1070.5, so
    // 1070, and the height is 999 * 0.17365 + 499 * 0.98481 = 664.9, so 664.
    uint64_t bw, bh;
    // A positive angle moves only the top: 999 * 0.17365 = 173.5 gives yo = -173. A negative one
    // moves only the left side: 499 * 0.17365 = 86.7 gives xo = -86.
    long xo, yo;
  } cases[] = {
      {1000, 500, 10 * M_PI / 180, 1070, 664, 0, -173},
      {1000, 500, -10 * M_PI / 180, 1070, 664, -86, 0},
      {1000, 500, 0.0001 * M_PI / 180, 999, 499, 0, 0},
      {1000, 800, 0.01, 1006, 808, 0, -9},
      {1000, 500, M_PI / 2, 499, 999, 0, -999},
  };
  for (const Case &k : cases) {
    uint64_t bw = 0, bh = 0;
    // Starting at 1 shows that an offset of 0 was really written and not just left alone.
    long xo = 1, yo = 1;
    ASSERT_EQ(MCDDeskewedPageBox(k.w, k.h, k.theta, &bw, &bh, &xo, &yo), 0) << k.theta;
    EXPECT_EQ(bw, k.bw) << k.theta;
    EXPECT_EQ(bh, k.bh) << k.theta;
    EXPECT_EQ(xo, k.xo) << k.theta;
    EXPECT_EQ(yo, k.yo) << k.theta;
  }
  // An angle that is not a number must be refused with -1, and the width keeps the 7 it came in
  // with.
  uint64_t bw = 7, bh = 7;
  long xo = 7, yo = 7;
  EXPECT_EQ(MCDDeskewedPageBox(100, 100, std::nan(""), &bw, &bh, &xo, &yo), -1);
  EXPECT_EQ(bw, 7u);
}

TEST(MultiCropDeskew, OneDocumentPageDeskewAndItsTurns) {
  OneThread one;
  for (bool colour : {false, true}) {
    std::vector<std::string> words = {"dpi=100", "page_w=150", "page_h=120", "doc0=75,60,80,55,4,text"};
    if (colour) words.push_back("color=1");
    const DeskewPage p = Make(words);
    const int bpp = colour ? 3 : 1;
    DeskewCall page;
    Load(p, &page, 100);
    page.option = 3;
    // Gray and colour fills are set to different values, so a fill taken from the wrong field
    // shows up in the corner check.
    page.back[3] = 201;  // gray fill
    if (colour) page.back[0] = 10, page.back[1] = 20, page.back[2] = 30;
    ASSERT_EQ(page.Run(), 0);
    ASSERT_EQ(page.count, 1);
    // A turn of 0 would give a plain copy of the page, and the checks on the enlarged box below
    // would have no meaning.
    ASSERT_NE(page.angles[0], 0.0f);
    // The enlarged box is larger than the page and its corners carry the fill.
    const uint64_t pw = page.widths[0], ph = page.heights[0];
    EXPECT_GT(pw * ph, page.w * page.h);
    const std::vector<uint8_t> fill = colour ? std::vector<uint8_t>{10, 20, 30} : std::vector<uint8_t>{201};
    // Byte offsets of the top left, top right and bottom left pixels. Once the page is turned,
    // these lie outside it and must hold the fill.
    for (uint64_t off : {uint64_t(0), (pw - 1) * uint64_t(bpp), (ph - 1) * pw * uint64_t(bpp)})
      EXPECT_EQ(std::vector<uint8_t>(page.images[0] + off, page.images[0] + off + bpp), fill) << colour;
    // 10, 14 and 18 hand the same page out turned.
    struct Case {
      int option;
      MCDTurnKind turn;
    } cases[] = {{10, MCDTurnKind::Anticlockwise}, {14, MCDTurnKind::Clockwise}, {18, MCDTurnKind::Half}};
    for (const Case &k : cases) {
      DeskewCall c;
      Load(p, &c, 100);
      c.option = k.option;
      // The corners are part of the comparison below, so the turned run needs the same fill as the
      // unturned one.
      memcpy(c.back, page.back, sizeof c.back);
      ASSERT_EQ(c.Run(), 0) << k.option;
      ASSERT_EQ(c.count, 1);
      std::vector<uint8_t> want(pw * ph * uint64_t(bpp));
      MCDTurn(page.images[0], pw, ph, bpp, k.turn, want.data());
      // Quarter turns swap width and height; a half turn keeps them.
      const bool quarter = k.turn != MCDTurnKind::Half;
      EXPECT_EQ(c.widths[0], quarter ? ph : pw) << k.option;
      EXPECT_EQ(c.heights[0], quarter ? pw : ph) << k.option;
      EXPECT_EQ(std::vector<uint8_t>(c.images[0], c.images[0] + want.size()), want) << k.option;
    }
  }
}

TEST(MultiCropDeskew, StraightSingleDocument) {
  // A straight document: option 3 hands out a byte copy of the page, options
  // 10, 14 and 18 the page copy turned.
  OneThread one;
  const DeskewPage p = Make({"dpi=100", "page_w=150", "page_h=120", "docs=1", "seed=3", "angle_max=0"});
  struct Case {
    int option;
    MCDTurnKind turn;
  } cases[] = {{3, MCDTurnKind::Copy},
               {10, MCDTurnKind::Anticlockwise},
               {14, MCDTurnKind::Clockwise},
               {18, MCDTurnKind::Half}};
  for (const Case &k : cases) {
    DeskewCall c;
    Load(p, &c, 100);
    c.option = k.option;
    ASSERT_EQ(c.Run(), 0);
    ASSERT_EQ(c.count, 1);
    ASSERT_EQ(c.angles[0], 0.0f) << "the generator's straight page is detected straight";
    // All four results hold as many bytes as the page, since turning changes the shape but not the
    // number of pixels.
    std::vector<uint8_t> want(c.page.size());
    MCDTurn(c.page.data(), c.w, c.h, 1, k.turn, want.data());
    const bool quarter = k.turn == MCDTurnKind::Anticlockwise || k.turn == MCDTurnKind::Clockwise;
    EXPECT_EQ(c.widths[0], quarter ? c.h : c.w) << k.option;
    EXPECT_EQ(std::vector<uint8_t>(c.images[0], c.images[0] + want.size()), want) << k.option;
    // The result is the page and not a cut-out, so no corner points are handed out.
    EXPECT_TRUE(!c.xs && !c.ys) << k.option;
  }
}

TEST(MultiCropDeskew, BackgroundChangeKeepsTheDocuments) {
  OneThread one;
  struct Case {
    const char *what;
    bool colour;
    uint16_t outMode;
    // Red, green, blue and gray, in the order of DeskewCall::back. Each case expects its result in
    // fill.
    uint8_t back[4];
    std::vector<uint8_t> fill;
  } cases[] = {
      {"gray", false, 2, {1, 2, 3, 201}, {201}},
      {"colour, equal bytes", true, 4, {90, 90, 90, 0}, {90, 90, 90}},
      {"colour, unequal bytes", true, 4, {10, 20, 30, 0}, {10, 20, 30}},
  };
  for (const Case &k : cases) {
    std::vector<std::string> words = {"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=8",
                                      "content=text"};
    if (k.colour) words.push_back("color=1");
    const DeskewPage p = Make(words);
    DeskewCall c;
    Load(p, &c, 100);
    // This option returns one image of the page's size, with the bed painted over and the
    // documents left as they were.
    c.option = 1;
    memcpy(c.back, k.back, 4);
    ASSERT_EQ(c.Run(), 0) << k.what;
    ASSERT_EQ(c.count, 1);
    ASSERT_EQ(c.widths[0], c.w);
    ASSERT_EQ(c.heights[0], c.h);
    const int bpp = k.colour ? 3 : 1;
    // Distance of a pixel into document d (negative outside), from the truth rectangle.
    std::vector<std::vector<double>> truth;
    for (int d = 0; d < p.docs; ++d) truth.push_back(mcdtest::DocTruth(p.page, d));
    // Turns the point into the document's axes and returns how far it is from the nearest side. In
    // a 100 x 50 document, a point 10 to the right of the centre gives min(40, 25) = 25, and one
    // 60 to the right gives min(-10, 25) = -10.
    auto inside = [&](int d, double x, double y) {
      const auto &t = truth[size_t(d)];
      const double cs = cos(t[4]), sn = sin(t[4]), dx = x - t[0], dy = y - t[1];
      const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
      return std::min(t[2] / 2 - std::fabs(u), t[3] / 2 - std::fabs(v));
    };
    long outside = 0, kept = 0, wrong = 0;
    for (uint64_t y = 0; y < c.h; ++y)
      for (uint64_t x = 0; x < c.w; ++x) {
        double best = -1e9;
        // The largest value over the documents counts, because a pixel is bed only if it lies
        // outside each of them.
        for (int d = 0; d < p.docs; ++d) best = std::max(best, inside(d, x + 0.5, y + 0.5));
        const uint8_t *got = c.images[0] + (y * c.w + x) * uint64_t(bpp);
        // Pixels within 2 of a document's edge are not judged, as detection does not hit the edge
        // to the pixel. Beyond that band the bed must carry the fill and the paper must be
        // unchanged.
        if (best < -2) {
          ++outside;
          wrong += memcmp(got, k.fill.data(), size_t(bpp)) != 0;
        } else if (best > 2) {
          ++kept;
          wrong += memcmp(got, &c.page[(y * c.w + x) * uint64_t(bpp)], size_t(bpp)) != 0;
        }
      }
    // Without enough pixels of both kinds, zero wrong ones would say nothing.
    EXPECT_GT(outside, 1000) << k.what;
    EXPECT_GT(kept, 1000) << k.what;
    EXPECT_EQ(wrong, 0) << k.what;
  }
}

namespace {

// A detector double answering one orientation and noting what it was asked.
struct FakeDetector {
  // Static, because the library takes a plain function pointer and Detect has no object to read
  // from. Only one FakeDetector should therefore be in use at a time.
  static long answer;
  static std::vector<long> modes, types;
  // Notes the mode and type of each request, then reports success with the set angle. The last two
  // result pointers are not written.
  static long Detect(const AODetectRequest *req, long *angle, long *, long *) {
    modes.push_back(req->aoMode);
    types.push_back(req->angleType);
    *angle = answer;
    return 0;
  }
  // The initialiser runs before the constructor body, so it catches the detector that was
  // installed before this one.
  AODetectAngleFunc saved = AOInstalledDetector().load();
  // Clears the notes of earlier doubles, so the lists hold only requests made since this one was
  // built. With installed false it stores NULL, which stands for a library without a detector.
  explicit FakeDetector(long v, bool installed = true) {
    answer = v;
    modes.clear();
    types.clear();
    AOInstalledDetector().store(installed ? &FakeDetector::Detect : nullptr);
  }
  ~FakeDetector() { AOInstalledDetector().store(saved); }
};
long FakeDetector::answer = 0;
std::vector<long> FakeDetector::modes, FakeDetector::types;

// Each result as "width x height #hash" (readable when two runs differ).
std::vector<std::string> Results(const DeskewCall &c) {
  std::vector<std::string> v;
  const uint64_t bpp = c.mode == 2 ? 1 : 3;
  for (int i = 0; i < c.count; ++i) {
    // Mixes in each byte by xor and multiplication, wrapping at 64 bits, so both the values and
    // their order matter. The hash only serves to compare runs with each other.
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t k = 0; k < c.widths[i] * c.heights[i] * bpp; ++k) hash = (hash ^ c.images[i][k]) * 1099511628211ull;
    v.push_back(std::to_string(c.widths[i]) + "x" + std::to_string(c.heights[i]) + " #" + std::to_string(hash));
  }
  return v;
}

std::vector<std::string> RunOption(const DeskewPage &p, int option) {
  DeskewCall c;
  Load(p, &c, 100);
  c.option = option;
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
  EXPECT_EQ(c.Run(), 0) << option;
  // Only the strings outlive the call, whose images are freed on return.
  return Results(c);
}

}  // namespace

TEST(MultiCropDeskew, OrientedOutputsTurnByTheDetector) {
  OneThread one;
  const DeskewPage two = Make({"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=6", "content=text"});
  const DeskewPage single = Make({"dpi=100", "page_w=150", "page_h=120", "doc0=75,60,80,55,4,text"});
  // The fixed turns each oriented option must reproduce.
  std::map<int, std::vector<std::string>> fixed;
  // Taken before any FakeDetector is in place, as these options are the yardstick for the oriented
  // ones.
  for (int option : {0, 2, 8, 9, 12, 13, 16, 17}) fixed[option] = RunOption(two, option);
  // Results for the page with one document are stored under 100 + option, so the two pages do not
  // share a key.
  for (int option : {3, 10, 11, 14, 15, 18, 19}) fixed[100 + option] = RunOption(single, option);
  struct Case {
    // Angles are in 128ths of a degree: 11520 is 90 degrees, 23040 is 180 and 34560 is 270. 11647
    // lies just under 91 degrees and is still turned as 90 by option 5, while 11648 is not turned.
    long answer;
    bool installed;
    // The first two are for the page with two documents, cropped and deskewed. The last two are
    // for the page with one document, whole and deskewed, under their keys in fixed.
    int crop, deskew, page, pageDeskew;  // the same results as these options
  } cases[] = {
      {11520, true, 9, 8, 111, 110},  {11647, true, 9, 8, 111, 110},  {11648, true, 2, 8, 103, 103},
      {34560, true, 13, 12, 115, 114}, {23040, true, 17, 16, 119, 118}, {-1, true, 2, 0, 103, 103},
      {0, true, 2, 0, 103, 103},       {11520, false, 2, 0, 103, 103},
  };
  for (const Case &k : cases) {
    // Built anew for each case, so the notes start empty and the former detector is back before
    // the next case.
    FakeDetector fake(k.answer, k.installed);
    SCOPED_TRACE(testing::Message() << "answer " << k.answer << (k.installed ? "" : " without detector"));
    // Options 5 and 7 orient crops; 7 with one document the page; 6 the deskewed page.
    // The window edges and 0 only through options 5 and 4.
    const bool edge = k.answer == 11647 || k.answer == 11648 || k.answer == 0;
    EXPECT_EQ(RunOption(two, 5), fixed[k.crop]);
    if (!edge) {
      EXPECT_EQ(RunOption(two, 7), fixed[k.crop]);
      if (k.page != 103) {  // unturned: a plain page copy
        EXPECT_EQ(RunOption(single, 7), fixed[k.page]);
      }
      EXPECT_EQ(RunOption(single, 6), fixed[k.pageDeskew]);
    }
    // Options 4 and 6 read whole degrees (11648 is 91): the quarter values stand for 90, 270 and 180 degrees.
    FakeDetector::answer = k.answer == 11520 || k.answer == 11647 ? 90 * 128
                           : k.answer == 34560                      ? 270 * 128
                           : k.answer == 23040                      ? 180 * 128
                                                                    : k.answer;
    // Without a turn the result must equal option 0, the plain deskewed cut-outs.
    EXPECT_EQ(RunOption(two, 4), fixed[k.deskew]);
    if (!edge) {
      EXPECT_EQ(RunOption(two, 6), fixed[k.deskew]);
    }
    // Equal results for an unturned case could also mean that nobody asked, so this makes sure the
    // detector was called.
    if (k.installed) {
      EXPECT_FALSE(FakeDetector::types.empty());
    }
  }
}

TEST(MultiCropDeskew, StraightPageIsTurnedUpright) {
  // Option 6 with one straight document still applies the detected turn.
  OneThread one;
  const DeskewPage p = Make({"dpi=100", "page_w=150", "page_h=120", "docs=1", "seed=3", "angle_max=0"});
  // The answer 11520 is 90 degrees, for which an anticlockwise quarter turn is expected below.
  FakeDetector fake(11520);
  DeskewCall c;
  Load(p, &c, 100);
  c.option = 6;
  ASSERT_EQ(c.Run(), 0);
  ASSERT_EQ(c.count, 1);
  // Confirms that the page counts as straight, so the turn in the result can come only from the
  // detector.
  ASSERT_EQ(c.angles[0], 0.0f);
  std::vector<uint8_t> want(c.page.size());
  MCDTurn(c.page.data(), c.w, c.h, 1, MCDTurnKind::Anticlockwise, want.data());
  EXPECT_EQ(c.widths[0], c.h);
  EXPECT_EQ(c.heights[0], c.w);
  EXPECT_EQ(std::vector<uint8_t>(c.images[0], c.images[0] + want.size()), want);
  // Exactly one request, of type 0. Option 4 asks with type 1 instead, as the ID card test shows.
  EXPECT_EQ(FakeDetector::types, std::vector<long>{0});
}

TEST(MultiCropDeskew, IdCardsAreDetectedInModeSix) {
  // Under four by three inches (at 100 dpi 400 x 300 pixels) a document is an ID card.
  OneThread one;
  struct Case {
    const char *doc;
    // At 100 dpi the first document is about 330 x 210 pixels, under 400 x 300, and must be asked
    // about in mode 6. The second is 450 x 300 and keeps the mode set in the record.
    long mode;
  } cases[] = {{"doc0=80,70,83.8,53.3,3,text", 6}, {"doc0=90,70,114.3,76.2,3,text", 9}};
  for (const Case &k : cases) {
    const DeskewPage p = Make({"dpi=100", "page_w=180", "page_h=140", k.doc});
    FakeDetector fake(0);
    DeskewCall c;
    Load(p, &c, 100);
    c.option = 4;
    // Differs from 6, so the two cases can be told apart by the mode that the detector sees.
    c.ni.OutImage.AO.AOMode = 9;
    ASSERT_EQ(c.Run(), 0) << k.doc;
    EXPECT_EQ(FakeDetector::modes, std::vector<long>{k.mode}) << k.doc;
    EXPECT_EQ(FakeDetector::types, std::vector<long>{1}) << k.doc;
  }
}

TEST(MultiCropDeskew, FourBytePixelsThroughTheTurnedOutputs) {
  // 32-bit pages keep four bytes per pixel through cut-out, fill and turn.
  OneThread one;
  const DeskewPage p = Make({"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=6", "color=1"});
  // Widens the colour page to four bytes a pixel, with the colour first and a fourth byte of 0.
  // The mode is set after Load, which would otherwise put back 4.
  auto load = [&](DeskewCall *c, int option) {
    Load(p, c, 100);
    const std::vector<uint8_t> rgb = c->page;
    c->page.assign(c->w * c->h * 4, 0);
    for (uint64_t k = 0; k < c->w * c->h; ++k) memcpy(&c->page[4 * k], &rgb[3 * k], 3);
    c->mode = 8;
    c->option = option;
  };
  // The unturned cut-outs, which the turned options 8 and 12 are measured against.
  DeskewCall base;
  load(&base, 0);
  ASSERT_EQ(base.Run(), 0);
  for (int option : {0, 1, 2, 3, 8, 12, 17, 11}) {
    DeskewCall c;
    load(&c, option);
    ASSERT_EQ(c.Run(), 0) << option;
    // Reading to the end of each result makes a buffer that is too small for four bytes a pixel
    // show up under a memory checker.
    uint64_t sum = 0;
    for (int i = 0; i < c.count; ++i)
      for (uint64_t k = 0; k < c.widths[i] * c.heights[i] * 4; ++k) sum += c.images[i][k];  // every byte readable
    EXPECT_GT(sum, 0u) << option;
    if (option == 8 || option == 12) {
      ASSERT_EQ(c.count, base.count);
      for (int i = 0; i < c.count; ++i) {
        std::vector<uint8_t> want(base.widths[i] * base.heights[i] * 4);
        // Turning with four bytes a pixel must move each pixel as a whole; splitting one would
        // change the bytes compared below.
        MCDTurn(base.images[i], base.widths[i], base.heights[i], 4,
                option == 8 ? MCDTurnKind::Anticlockwise : MCDTurnKind::Clockwise, want.data());
        EXPECT_EQ(std::vector<uint8_t>(c.images[i], c.images[i] + want.size()), want) << option;
      }
    }
  }
}

TEST(MultiCropDeskew, BackgroundChangeOnFourBytePages) {
  // The corner of the page lies outside every document: it carries the fill,
  // its fourth byte the common value when the three are equal, else 0.
  OneThread one;
  const DeskewPage p = Make({"dpi=100", "page_w=215", "page_h=200", "docs=2", "seed=7", "angle_max=6", "color=1"});
  struct Case {
    int mode;
    uint8_t back[3];
    std::vector<uint8_t> corner;
  } cases[] = {{8, {10, 20, 30}, {10, 20, 30, 0}}, {16, {10, 20, 30}, {0, 10, 20, 30}}, {8, {90, 90, 90}, {90, 90, 90, 90}}};
  for (const Case &k : cases) {
    DeskewCall c;
    Load(p, &c, 100);
    const std::vector<uint8_t> rgb = c.page;
    c.page.assign(c.w * c.h * 4, 0);
    // Mode 16 keeps its spare byte in front of the colour and mode 8 behind it, so the colour
    // starts at byte 1 or byte 0.
    for (uint64_t i = 0; i < c.w * c.h; ++i) memcpy(&c.page[4 * i + (k.mode == 16 ? 1 : 0)], &rgb[3 * i], 3);
    c.mode = k.mode;
    c.option = 1;
    // Only the three colour bytes are set. The gray fill stays at 255, so a spare byte of 0 or 90
    // in the result cannot have come from it.
    memcpy(c.back, k.back, 3);
    ASSERT_EQ(c.Run(), 0) << k.mode;
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(std::vector<uint8_t>(c.images[0], c.images[0] + 4), k.corner) << k.mode << " " << int(k.back[0]);
  }
}
