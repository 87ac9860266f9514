// Output conversion of a processed page: every output kind and binarization with the
// image library of the build (missing steps fall back) and with a recording library;
// the frame always matches its description.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NorvexBinding.h"
#include "NorvexConvert.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexImageRecords.h"
#include "NorvexPmWrappers.h"
#include "NorvexTone.h"
#include "core/Pixmend.h"

namespace {

// ---- a recording library: each export keeps its name and record, and answers g_answer
struct Call {
  std::string name;
  NIDATA ni;
  // Six bytes are copied whatever the page's size, so a recorded page needs at least six; the
  // smallest here, 9 x 2 gray, has 18.
  std::vector<unsigned char> head;  // the page's first bytes at the call
  // True when the output pointer already named the page itself, so the step was asked to write its
  // result over its input.
  bool inPlace;
};
std::vector<Call> g_calls;
// SetUp does not reset it; a leftover answer has no effect because SetUp empties g_failing and no
// export has an empty name.
long g_answer = 0;
std::string g_failing;  // the export that answers g_answer; the others succeed
// SetUp leaves this alone, so a test that sets it has to clear it again before it ends.
bool g_handBack = false;  // the failing export also hands back a block of its own
int g_freed = 0;
// Stands in for the library's own release call; std::free matches the std::malloc by which
// record() makes the block.
long countingFree(void *p) {
  ++g_freed;
  std::free(p);
  return 0;
}

// The shared body of the exports below. It copies the record and the first bytes at once, since
// the page is converted in place and later steps overwrite it. It does not touch the pixels, so
// tests can check requests and descriptions through it but not a step's picture.
long record(const char *name, void *src, void **des, NIDATA *ni, long *status) {
  const unsigned char *p = static_cast<unsigned char *>(src);
  g_calls.push_back(Call{name, *ni, std::vector<unsigned char>(p, p + 6), des && *des == src});
  const long ret = g_failing == name ? g_answer : 0;
  *status = 0;  // a failure need not name a detail
  // The pointer to the page is replaced here, so the caller sees an output that is not its own
  // buffer, together with a failure code.
  if (ret != 0 && g_handBack && des) *des = std::malloc(64);  // a failure that still hands a block back
  return ret;
}
// The stringized name is what g_failing is compared with, so a test has to write the export's
// name: FormLinesRemoval, although the wrapper is called PM_FormLineRemoval.
#define RECORDER(name) \
  long rec_##name(void *s, void **d, pLNIDATA n, void *, long *st) { return record(#name, s, d, n, st); }
// These five share one parameter list; GrayQuality takes a long pointer in fourth place and is
// therefore written out by hand.
RECORDER(lThreshold)
RECORDER(AdvColorDrop2)
RECORDER(DoDespeckle)
RECORDER(FormLinesRemoval)
RECORDER(EdgeCleanup)
#undef RECORDER
long rec_GrayQuality(void *s, void **d, pLNIDATA n, long *, long *st) { return record("GrayQuality", s, d, n, st); }

struct Page {
  unsigned w, h, bits;
};

// Holds a zeroed scanner record with its page buffers. The function table and the driver
// generation are global to the process, so each test saves them, works on its own choice and puts
// them back, whatever library a previous test had bound.
class OutputConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = g_Pm;
    savedApi = BoundGeneration();
    // With an empty table each library step counts as missing, so a test that binds nothing runs
    // the plain fallbacks.
    g_Pm = PixmendFns{};
    s.reset(new Norvex_Scanner);
    // Zero means drop-out, clean-up, form line removal and despeckling are all off and
    // binarization is 0. It also makes both buffer pointers null, which lets load() free them
    // before the first page exists.
    std::memset(s.get(), 0, sizeof *s);
    s->source_mode = QV_ADF;
    SelectDriverGeneration(DriverGeneration::Qv);
    g_calls.clear();
    g_failing.clear();
  }
  void TearDown() override {
    std::free(s->ip_buffer.pBuffer);
    std::free(s->driver_buffer.pBuffer);
    g_Pm = saved;
    SelectDriverGeneration(savedApi);
  }
  // Binds the processing steps only. The library's release call stays unbound, and a test that
  // hands blocks back has to set it too.
  void useRecorder() {
    g_Pm.g_lThreshold = rec_lThreshold;
    g_Pm.g_GrayQuality = rec_GrayQuality;
    g_Pm.g_AdvColorDrop2 = rec_AdvColorDrop2;
    g_Pm.g_DoDespeckle = rec_DoDespeckle;
    g_Pm.g_FormLinesRemoval = rec_FormLinesRemoval;
    g_Pm.g_EdgeCleanup = rec_EdgeCleanup;
  }

  // A random page of the given kind in fresh IP and driver buffers of its size.
  Image_Info load(Page p, unsigned seed = 1) {
    // Frees the page of the previous round, so a test can load repeatedly. The buffers come from
    // malloc because growing them in the conversion uses realloc.
    std::free(s->ip_buffer.pBuffer);
    std::free(s->driver_buffer.pBuffer);
    // Rows are packed to whole bytes: 13 bilevel pixels take 2 bytes. The last value is the
    // resolution, 300 dpi, on which the millimetre calculations of the edge tests rest.
    Image_Info info{p.w, p.h, DWORD(PackedRowBytes(p.w, p.bits)), WORD(p.bits), 300};
    const size_t bytes = size_t(info.Height) * info.BytesPerLine;
    for (BUFFER *b : {&s->ip_buffer, &s->driver_buffer}) {
      b->pBuffer = static_cast<unsigned char *>(std::malloc(bytes));
      b->pData = b->pBuffer;
      b->dwBufferSize = unsigned(bytes);
      b->dwDataSize = unsigned(bytes);
    }
    // A given seed yields the same bytes each time, so loading twice with the same arguments gives
    // the same page.
    std::mt19937 gen(seed);
    for (size_t i = 0; i < bytes; ++i) s->ip_buffer.pBuffer[i] = static_cast<unsigned char>(gen());
    return info;
  }
  // Takes the size from the description, so after a conversion it returns the finished frame
  // without the leftovers of the larger source behind it.
  std::vector<unsigned char> page(const Image_Info &i) const {
    return std::vector<unsigned char>(s->ip_buffer.pBuffer, s->ip_buffer.pBuffer + size_t(i.Height) * i.BytesPerLine);
  }

  // The frame rule: the depth asked for, whole rows, and a data size the buffer holds.
  void expectFrame(const Image_Info &i, unsigned bits) {
    EXPECT_EQ(i.BitsPerPixel, bits);
    EXPECT_GE(uint64_t(i.BytesPerLine), PackedRowBytes(i.Width, i.BitsPerPixel));
    EXPECT_EQ(uint64_t(s->ip_buffer.dwDataSize), uint64_t(i.Height) * i.BytesPerLine);
    EXPECT_LE(s->ip_buffer.dwDataSize, s->ip_buffer.dwBufferSize);
  }

  // Every output kind and binarization entry, with and without advanced drop-out.
  void everyKind() {
    // 29 is not a multiple of 8: a bilevel row has 4 bytes with 3 pad bits, so a width rounded up
    // to 32 would show.
    const Page sources[] = {{29, 7, 24}, {29, 7, 8}, {29, 7, 1}};
    struct Out {
      unsigned char mode;
      unsigned bits;
    };
    // Runs 3 sources x 3 outputs x 2 x 8 = 144 conversions. Two of the modes have two bits set,
    // which checks that colour wins over gray and gray over BW; a depth of 0 stands for the
    // source's own depth.
    for (const Page src : sources)
      for (const Out out : {Out{OUTPUT_COLOR | OUTPUT_GRAY, 0}, Out{OUTPUT_GRAY | OUTPUT_BW, 8}, Out{OUTPUT_BW, 1}})
        for (int adv = 0; adv < 2; ++adv)
          for (int bin = 0; bin <= 7; ++bin) {
            SCOPED_TRACE("source " + std::to_string(src.bits) + " mode " + std::to_string(out.mode) + " adv " +
                         std::to_string(adv) + " binarization " + std::to_string(bin));
            s->page_settings.BW.Binarization = uint8_t(bin);
            s->page_settings.BW.AdvanceDrop = s->page_settings.Gray.AdvanceDrop = uint8_t(adv);
            // Drop-out, form lines and despeckling are derived from the binarization number to
            // vary them without more loops. Binarization 5, for instance, runs with drop-out 1,
            // form line mode 1 and despeckling on.
            s->page_settings.BW.ColorDropOut = s->page_settings.Gray.ColorDropOut = uint8_t(bin % 4);
            s->page_settings.FormLineRemoval = uint8_t(bin % 4);
            s->val[OPT_DESPECKLE].b = bin & 1;
            s->val[OPT_DESPECKLE_RATIO].w = 2;
            s->val[OPT_FORM_LINE_REMOVAL_LINE_LENGTH].w = 100;
            // Binarization 6 looks up index 6 - 2 = 4, so this is the entry the device's halftone
            // needs.
            s->newAbility.HalftoneIndex[4] = 7;
            Image_Info i = load(src, unsigned(bin));
            // A failed assertion leaves everyKind() only; the calling test goes on, so its library
            // is still terminated and closed.
            ASSERT_EQ(ConvertImageFormat(s.get(), &i, out.mode), SANE_STATUS_GOOD);
            // Colour keeps the page; a bilevel page stays bilevel.
            const unsigned want = out.bits == 0 || src.bits == 1 ? src.bits : out.bits;
            expectFrame(i, want);
            // Edge clean-up is off here, so no step has a reason to change the page's size.
            EXPECT_EQ(i.Height, src.h);
            EXPECT_EQ(i.Width, src.w);
          }
  }

  std::unique_ptr<Norvex_Scanner> s;
  PixmendFns saved;
  DriverGeneration savedApi = DriverGeneration::Legacy;
};

TEST_F(OutputConversion, EveryKindWithTheRecordingLibrary) {
  useRecorder();
  everyKind();
  // Each binarization through the library ran in place on the page.
  ASSERT_FALSE(g_calls.empty());
  // The loop covers all recorded calls, so drop-out, gray quality, form line removal and
  // despeckling must run in place as well.
  for (const Call &c : g_calls) EXPECT_TRUE(c.inPlace) << c.name;
}

TEST_F(OutputConversion, EveryKindWithNothingBound) { everyKind(); }

TEST_F(OutputConversion, EveryKindWithTheBuildsLibrary) {
  if (std::string(NORVEX_PIXMEND).empty()) GTEST_SKIP() << "no image library in this build";
  // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not in
  // the middle of a conversion; RTLD_LOCAL keeps its names from serving libraries loaded later.
  void *lib = dlopen(NORVEX_PIXMEND, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  BindPixmend(lib, &g_Pm);
  unsigned int word = 0;
  // The library is initialized before the first step; a negative answer is a failure.
  ASSERT_GE(g_Pm.g_InitializeLibEx(nullptr, &word), 0);
  everyKind();
  // The order matters: terminate while the function pointers are still valid, then empty the table
  // so that none points into the library once it is unloaded.
  g_Pm.g_TerminateLib();
  g_Pm = PixmendFns{};
  dlclose(lib);
}

TEST_F(OutputConversion, LibraryStepsInPlaceGiveWhatASeparateOutputGives) {
  if (std::string(NORVEX_PIXMEND).empty()) GTEST_SKIP() << "no image library in this build";
  void *lib = dlopen(NORVEX_PIXMEND, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  BindPixmend(lib, &g_Pm);
  unsigned int word = 0;
  ASSERT_GE(g_Pm.g_InitializeLibEx(nullptr, &word), 0);
  for (const unsigned bits : {8u, 24u}) {
    SCOPED_TRACE(bits);
    // Text-like stripes, so that the dynamic threshold looks at its neighbourhood.
    Image_Info i = load({301, 211, bits});
    // Bytes per pixel, 1 or 3. Dividing x by it below gives the pixel column, so the three
    // channels of a pixel get the same base level.
    const unsigned s3 = bits / 8;
    for (unsigned y = 0; y < i.Height; ++y)
      for (unsigned x = 0; x < i.BytesPerLine; ++x) {
        unsigned char &p = s->ip_buffer.pBuffer[y * i.BytesPerLine + x];
        // Blocks 7 pixels wide and 5 lines high, every third one dark. The random byte adds 0 to
        // 19, giving 30 to 49 for ink and 220 to 239 for paper.
        p = static_cast<unsigned char>(((x / s3 / 7 + y / 5) % 3 == 0 ? 30 : 220) + p % 20);
      }
    // Copied before the conversion overwrites the page; the direct library call below reads this
    // copy.
    const std::vector<unsigned char> src = page(i);
    NIDATA ni;
    InitialNiData(s.get(), &ni, i);
    // As large as the source, which is more than the bilevel result needs; it is cut to the
    // frame's size before comparing.
    std::vector<unsigned char> separate(src.size(), 0);
    void *out = separate.data();
    long detail = 0;
    // The sensitivity of 20 has to equal the one set for the conversion below, or the two results
    // differ for that reason alone.
    ASSERT_EQ(PM_lThreshold(const_cast<unsigned char *>(src.data()), &out, &ni, 20, &detail), 0);
    s->page_settings.BW.Binarization = 0;
    s->page_settings.BW.Sensitivity = 20;
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    const std::vector<unsigned char> got = page(i);
    ASSERT_LE(got.size(), separate.size());
    separate.resize(got.size());
    // The wrapper returns the library's own polarity, while the conversion flips its frame at the
    // end, so the separate result needs the same flip.
    InvertImage(separate.data(), separate.size());
    EXPECT_EQ(got, separate);
  }
  g_Pm.g_TerminateLib();
  g_Pm = PixmendFns{};
  dlclose(lib);
}

// A bilevel frame is as wide as the page on every road to it: the library's
// binarizations report whole bytes of pixels, and the pad bits, black once the
// polarity is flipped, must not become columns of the frame.
TEST_F(OutputConversion, BilevelFramesKeepThePagesWidth) {
  if (std::string(NORVEX_PIXMEND).empty()) GTEST_SKIP() << "no image library in this build";
  void *lib = dlopen(NORVEX_PIXMEND, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  BindPixmend(lib, &g_Pm);
  unsigned int word = 0;
  ASSERT_GE(g_Pm.g_InitializeLibEx(nullptr, &word), 0);
  struct Case {
    const char *road;
    unsigned bits;
    int adv, dropOut, advMode;
    bool despeckle;
    uint8_t formLines;
  } cases[] = {
      {"dynamic threshold of a gray page", 8, 0, 0, 0, false, 0},
      {"dynamic threshold of a colour page (the bilevel stream)", 24, 0, 0, 0, false, 0},
      {"dynamic threshold, despeckled", 24, 0, 0, 0, true, 0},
      {"dynamic threshold, form lines removed", 8, 0, 0, 0, false, QV_FORMLINE_REMOVAL_FORM},
      {"custom colour dropout", 24, 1, QV_DROPOUT_CUSTOM, 0, false, 0},
      {"red dropout, quality", 24, 1, QV_DROPOUT_RED, 1, true, 0},
  };
  // Width 301 leaves 3 pad bits in each row, which a width counted in whole bytes would turn into
  // columns 301 to 303.
  const unsigned w = 301, h = 211;  // 38 bytes a line hold 304 bits
  for (const Case &c : cases) {
    SCOPED_TRACE(c.road);
    Image_Info i = load({w, h, c.bits});
    // White paper with dark text bars; the right-most 20 columns are paper.
    const unsigned px = c.bits / 8;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x)
        for (unsigned k = 0; k < px; ++k) {
          unsigned char &p = s->ip_buffer.pBuffer[y * i.BytesPerLine + x * px + k];
          // Bars are 9 pixels wide and 6 lines high, one block in four, and stop before column
          // 281.
          const bool ink = x < w - 20 && (x / 9 + y / 6) % 4 == 0;
          p = static_cast<unsigned char>(ink ? 20 + p % 10 : 240 + p % 10);
        }
    // Clears what the previous case set, so brightness and threshold are 0 and each road starts
    // alike.
    s->page_settings.BW = {};
    s->page_settings.BW.Binarization = 0;
    s->page_settings.BW.Sensitivity = 20;
    s->page_settings.BW.AdvanceDrop = uint8_t(c.adv);
    s->page_settings.BW.ColorDropOut = uint8_t(c.dropOut);
    s->page_settings.BW.AdvanceDropMode = uint8_t(c.advMode);
    // The filter threshold and the three drop values are read by the advanced drop-out roads only.
    s->page_settings.BW.FilterThreshold = 10;
    s->page_settings.BW.RedDropValue = 215, s->page_settings.BW.GreenDropValue = 40, s->page_settings.BW.BlueDropValue = 40;
    s->page_settings.FormLineRemoval = c.formLines;
    s->val[OPT_DESPECKLE].b = c.despeckle;
    s->val[OPT_DESPECKLE_RATIO].w = 2;
    s->val[OPT_DESPECKLE_DOTSNUMBER].w = 2;
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    expectFrame(i, 1);
    EXPECT_EQ(i.Width, w);
    EXPECT_EQ(i.Height, h);
    EXPECT_EQ(i.BytesPerLine, 38u);
    // The page's last column is paper: white (0 in the frame) on nearly every line.
    unsigned black = 0;
    // Bits run from the high end of a byte. The last column is 300, which is byte 37 and, as 300 %
    // 8 = 4, a shift by 3.
    for (unsigned y = 0; y < i.Height; ++y)
      black += (s->ip_buffer.pBuffer[y * i.BytesPerLine + (w - 1) / 8] >> (7 - (w - 1) % 8)) & 1;
    // 211 / 10 is 21, so up to 20 lines may end in black before the test fails.
    EXPECT_LT(black, h / 10);
  }
  g_Pm.g_TerminateLib();
  g_Pm = PixmendFns{};
  dlclose(lib);
}

TEST_F(OutputConversion, MissingStepsFallBackToPlainConversions) {
  // Nothing bound: gray is ColorToGray, dynamic threshold and advanced drop-out are
  // ColorToGray and GrayToBW at 128, inverted.
  Image_Info i = load({13, 3, 24});
  std::vector<unsigned char> want = page(i);
  // The expected page needs its own description, because ColorToGray changes the depth and row
  // size that GrayToBW then reads.
  Image_Info wi = i;
  ColorToGray(want.data(), &wi);
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_GRAY), SANE_STATUS_GOOD);
  // Only the first 39 bytes are the gray frame; the rest of the expected buffer is still left from
  // the 24-bit page.
  EXPECT_EQ(page(i), std::vector<unsigned char>(want.begin(), want.begin() + 13 * 3));
  // 0 takes the dynamic threshold, 1 the advanced drop-out. Both steps are missing and have to end
  // in the same plain result.
  for (const int adv : {0, 1}) {
    s->page_settings.BW.AdvanceDrop = uint8_t(adv);
    i = load({13, 3, 24});
    want = page(i);
    wi = i;
    ColorToGray(want.data(), &wi);
    GrayToBW(want.data(), &wi, 128);
    // 13 pixels make 2 bytes a row, over 3 rows.
    InvertImage(want.data(), 2 * 3);
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    EXPECT_EQ(page(i), std::vector<unsigned char>(want.begin(), want.begin() + 2 * 3)) << "adv " << adv;
  }
}

TEST_F(OutputConversion, LibraryFailuresStopWithTheirStatus) {
  useRecorder();
  struct Case {
    const char *failing;
    long answer;
    unsigned char mode;
    SANE_Status status;
  };
  // The ERR_NOTAVAILABLE rows expect the same as a missing export: the plain conversion takes over
  // and the page is still delivered. The last two rows concern steps whose answer the conversion
  // does not look at.
  const Case cases[] = {{"GrayQuality", ERR_LOWMEMORY, OUTPUT_GRAY, SANE_STATUS_NO_MEM},
                        {"GrayQuality", ERR_PROCESSFAIL, OUTPUT_GRAY, SANE_STATUS_IO_ERROR},
                        {"GrayQuality", ERR_NOTAVAILABLE, OUTPUT_GRAY, SANE_STATUS_GOOD},
                        {"lThreshold", ERR_BADVALUE, OUTPUT_BW, SANE_STATUS_IO_ERROR},
                        {"lThreshold", ERR_NOTAVAILABLE, OUTPUT_BW, SANE_STATUS_GOOD},
                        {"FormLinesRemoval", ERR_LOWMEMORY, OUTPUT_BW, SANE_STATUS_NO_MEM},
                        {"DoDespeckle", ERR_NOTSUPPORT, OUTPUT_BW, SANE_STATUS_IO_ERROR},
                        {"AdvColorDrop2", ERR_PROCESSFAIL, OUTPUT_BW, SANE_STATUS_GOOD},  // ignored
                        {"EdgeCleanup", ERR_PROCESSFAIL, OUTPUT_GRAY, SANE_STATUS_GOOD}};  // ignored
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.answer));
    g_failing = c.failing;
    g_answer = c.answer;
    // Form line removal and despeckling stay on for all cases, so each BW row reaches its failing
    // step while the steps before it succeed.
    s->page_settings.FormLineRemoval = QV_FORMLINE_REMOVAL_FORM;
    s->val[OPT_DESPECKLE].b = SANE_TRUE;
    // On for its own case only, since advanced drop-out replaces the binarization and the
    // lThreshold rows would never reach their export.
    s->page_settings.BW.AdvanceDrop = std::string(c.failing) == "AdvColorDrop2";
    s->page_settings.EdgeCleanup = std::string(c.failing) == "EdgeCleanup";
    Image_Info i = load({21, 5, 24});
    EXPECT_EQ(ConvertImageFormat(s.get(), &i, c.mode), c.status);
    // A stopped conversion may leave the page at its former depth, so the frame is checked only
    // when the status is good.
    if (c.status == SANE_STATUS_GOOD) expectFrame(i, c.mode == OUTPUT_GRAY ? 8 : 1);
  }
}

TEST_F(OutputConversion, FailingStepsBlockIsFreed) {
  useRecorder();
  // Has to be bound here, as the recorder does not provide it and the count below depends on it.
  g_Pm.g_FreeMemory = countingFree;
  g_handBack = true;
  const struct {
    const char *failing;
    unsigned char mode;
  } cases[] = {{"GrayQuality", OUTPUT_GRAY}, {"lThreshold", OUTPUT_BW}, {"DoDespeckle", OUTPUT_BW}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failing);
    g_failing = c.failing;
    g_answer = ERR_PROCESSFAIL;
    g_freed = 0;
    // Needed for the third case; in the second the conversion stops at the threshold and
    // despeckling is not reached.
    s->val[OPT_DESPECKLE].b = SANE_TRUE;
    Image_Info i = load({21, 5, 24});
    EXPECT_EQ(ConvertImageFormat(s.get(), &i, c.mode), SANE_STATUS_IO_ERROR);
    // Exactly one: 0 would be a leaked block and 2 a block freed twice.
    EXPECT_EQ(g_freed, 1);
  }
  // The checks in the loop do not leave the test on failure, so this reset is reached and later
  // tests get no stray blocks.
  g_handBack = false;
}

TEST_F(OutputConversion, RedDropOutBeforeGrayQuality) {
  useRecorder();
  s->page_settings.Gray.ColorDropOut = QV_DROPOUT_RED;
  s->page_settings.Gray.GrayQuality = 1;
  s->page_settings.Gray.Threshold = 0;
  Image_Info i = load({5, 2, 24});
  // The conversion writes over the page, so the colour bytes are kept for the comparison.
  const std::vector<unsigned char> before = page(i);
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_GRAY), SANE_STATUS_GOOD);
  ASSERT_EQ(g_calls.size(), 1u);
  const Call &c = g_calls[0];
  EXPECT_EQ(c.name, "GrayQuality");
  EXPECT_EQ(c.ni.InImage.BitsPerPixel, 8) << "the red channel reaches the gray-quality step";
  // The five red bytes of the first row lie at offsets 0, 3, 6, 9 and 12 of the colour page.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.head[k], before[3 * k]);
  // The unary plus hands gtest a promoted copy of the value instead of a reference to the record's
  // field.
  EXPECT_EQ(+c.ni.OutImage.Gray.Mode, 1);
  EXPECT_EQ(+c.ni.OutImage.Gray.BackgroundLevel, 1) << "threshold 0 is sent as 1";
  expectFrame(i, 8);
}

// A form dropped by the sensor's filter reads a little below the paper; the dynamic
// threshold kept such hairlines, dashed, at 150 and 200 dpi. What the filter left of the
// colour reaches the binarization as paper; ink and mid tones keep their levels.
TEST_F(OutputConversion, DroppedColourReachesTheBinarizationAsPaper) {
  useRecorder();
  // In order: paper, two levels at or just above the paper limit, ink, the knee itself, and a
  // level in the stretched band between 128 and 212.
  const unsigned char levels[6] = {250, 215, 212, 25, 128, 170};
  unsigned char lifted[256];
  // Repeats the knee and paper level of the conversion, which are private to it; changing them
  // there means changing them here and in the list of levels.
  BuildHighlightTable(lifted, 128, 212);
  for (const int colour : {QV_DROPOUT_NONE, QV_DROPOUT_RED, QV_DROPOUT_GREEN, QV_DROPOUT_BLUE}) {
    for (const unsigned bits : {8u, 24u}) {
      SCOPED_TRACE("colour " + std::to_string(colour) + ", " + std::to_string(bits) + " bits");
      // The count of one call below holds for a single round, so earlier calls have to go.
      g_calls.clear();
      s->page_settings.BW.Binarization = 0;
      s->page_settings.BW.AdvanceDrop = 0;
      s->page_settings.BW.ColorDropOut = uint8_t(colour);
      Image_Info i = load({16, 3, bits});
      // A 24-bit page carries the levels in the dropped channel (red without dropout).
      const unsigned channel = colour == QV_DROPOUT_NONE ? 0 : unsigned(colour - 1);
      for (unsigned k = 0; k < 6; ++k) {
        if (bits == 8) {
          s->ip_buffer.pBuffer[k] = levels[k];
        } else {
          // The other two channels are 0, so reading the wrong channel or mixing the three would
          // give visibly different levels.
          for (unsigned c = 0; c < 3; ++c) s->ip_buffer.pBuffer[3 * k + c] = c == channel ? levels[k] : 0;
        }
      }
      ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
      ASSERT_EQ(g_calls.size(), 1u);
      // Without drop-out a gray page must arrive unchanged. A 24-bit page goes to the library as
      // colour, so only its single call is checked.
      if (colour == QV_DROPOUT_NONE) {
        if (bits == 8) {
          EXPECT_EQ(g_calls[0].head, std::vector<unsigned char>(levels, levels + 6));
        }
        continue;
      }
      // 250, 215 and 212 become 255, while 25 and 128 pass as they were.
      const std::vector<unsigned char> want = {255, 255, 255, 25, 128, lifted[170]};
      EXPECT_EQ(g_calls[0].head, want);
    }
  }
  // Guards the comparison above, which would also hold if neither table lifted this level.
  EXPECT_GT(lifted[170], 170);
}

TEST_F(OutputConversion, DynamicThresholdSensitivityLimits) {
  useRecorder();
  // 1 to 30 is accepted, so 0 and 31 are replaced by 20 and 12 passes through.
  for (const int given : {0, 31, 12}) {
    s->page_settings.BW.Binarization = 0;
    // Set anew in each round, because the conversion writes the corrected value back into the
    // settings.
    s->page_settings.BW.Sensitivity = uint8_t(given);
    Image_Info i = load({17, 4, 8});
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    const int want = given == 12 ? 12 : 20;
    EXPECT_EQ(+g_calls.back().ni.OutImage.BW.DyThreshold, want);
    EXPECT_EQ(+s->page_settings.BW.Sensitivity, want) << "kept in the settings";
    // 17 pixels need 3 bytes in a bilevel row.
    EXPECT_EQ(+g_calls.back().ni.OutImage.BW.BytesPerLine, 3);
    expectFrame(i, 1);
  }
}

TEST_F(OutputConversion, HalftoneSixUsesTheDevicesFifthIndex) {
  for (const int api : {1, 0}) {
    SelectDriverGeneration(api ? DriverGeneration::Qv : DriverGeneration::Legacy);
    // The entry at position 4 holds 3, so a pattern taken from the device's table and one taken
    // from the position itself give different pages.
    s->newAbility.HalftoneIndex[4] = 3;
    s->page_settings.BW.Binarization = 6;
    s->page_settings.BW.Brightness = 0;
    Image_Info i = load({24, 9, 8}, 5);
    std::vector<unsigned char> want = page(i);
    Image_Info wi = i;
    DoHalftone(want.data(), &wi, api ? 3 : 4);  // the older interface: the fifth pattern
    InvertImage(want.data(), uint64_t(wi.Height) * wi.BytesPerLine);
    // The halftone shrinks the page to 3 bytes x 9 lines, so the gray bytes behind it are cut off.
    want.resize(size_t(wi.Height) * wi.BytesPerLine);
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    EXPECT_EQ(page(i), want) << "api " << api;
  }
}

TEST_F(OutputConversion, BrightnessGoesThroughTheToneTable) {
  s->page_settings.BW.Binarization = 1;
  s->page_settings.BW.Threshold = 128;
  // The percentage is scaled by 127 / 100 and truncated toward zero: 40 becomes 50 and -75 becomes
  // -95.
  for (const int brightness : {0, 40, -75}) {
    s->page_settings.BW.Brightness = int16_t(brightness);
    Image_Info i = load({256, 2, 8});
    // Each of the two rows is a ramp from 0 to 255, so each entry of the tone table is exercised.
    for (unsigned k = 0; k < 512; ++k) s->ip_buffer.pBuffer[k] = static_cast<unsigned char>(k);
    unsigned char table[256];
    BuildGammaTable(table, brightness * 127 / 100, 0, 100);
    std::vector<unsigned char> want(512);
    for (unsigned k = 0; k < 512; ++k) want[k] = table[k & 255];
    Image_Info wi = i;
    GrayToBW(want.data(), &wi, 128);
    // 256 pixels give 32 bytes a row, 64 for both rows.
    InvertImage(want.data(), 64);
    want.resize(64);
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    EXPECT_EQ(page(i), want) << brightness;
  }
}

TEST_F(OutputConversion, BilevelPageStaysAndIsNotInverted) {
  Image_Info i = load({13, 3, 1});
  const std::vector<unsigned char> before = page(i);
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
  EXPECT_EQ(page(i), before);
  // The description is still that of the loaded page, so the same page goes through the gray road
  // too. Both roads return early for one bit per pixel, before any polarity flip is requested.
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_GRAY), SANE_STATUS_GOOD);
  EXPECT_EQ(page(i), before);
  expectFrame(i, 1);
}

TEST_F(OutputConversion, EdgeExtensionGrowsTheBuffers) {
  s->page_settings.EdgeCleanup = 1;
  s->page_settings.EdgeExtend = 1;
  s->page_settings.EdgeFillColor = 255;
  // 2 mm at 300 dpi is 23.6 pixels, truncated to 23 on each side: 1000 + 46 = 1046 and 800 + 46 =
  // 846. The frame then needs 884916 bytes where 800000 were allocated.
  s->page_settings.EdgeFillRange = 2;
  Image_Info i = load({1000, 800, 8});
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_GRAY), SANE_STATUS_GOOD);
  EXPECT_EQ(i.Width, 1046u);
  EXPECT_EQ(i.Height, 846u);
  expectFrame(i, 8);
  EXPECT_GE(s->driver_buffer.dwBufferSize, s->ip_buffer.dwDataSize) << "the driver buffer grows first";
  EXPECT_EQ(s->ip_buffer.pBuffer[0], 255);
  // The last pixel of the last row, in the corner opposite the first check; both lie in the added
  // border and carry its fill colour.
  EXPECT_EQ(s->ip_buffer.pBuffer[size_t(845) * 1046 + 1045], 255);
}

TEST_F(OutputConversion, EdgeCleanupRequestAndBand) {
  useRecorder();
  s->page_settings.EdgeCleanup = 1;
  s->page_settings.EdgeFillColor = 0;
  s->page_settings.EdgeFillRange = 3;
  Image_Info i = load({31, 6, 24});
  // Colour output runs no conversion step, so edge clean-up is the only call recorded.
  ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_COLOR), SANE_STATUS_GOOD);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, "EdgeCleanup");
  // 3 x 300 / 25.4 is 35.4, truncated.
  EXPECT_EQ(+g_calls[0].ni.OutImage.Edge.Left, 35) << "3 mm at 300 dpi";
  EXPECT_EQ(+g_calls[0].ni.OutImage.Color.BackgroundColorR, 0);
  expectFrame(i, 24);
}

TEST_F(OutputConversion, FormLineLengthInPixelsAt300Dpi) {
  useRecorder();
  // Fixed processing does not call the library, so the recorded calls come from form line removal
  // alone.
  s->page_settings.BW.Binarization = 1;
  s->val[OPT_FORM_LINE_REMOVAL_LINE_LENGTH].w = 100;
  for (const int mode : {1, 2, 3}) {
    s->page_settings.FormLineRemoval = uint8_t(mode);
    Image_Info i = load({9, 2, 8});
    ASSERT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_GOOD);
    const auto &f = g_calls.back().ni.OutImage.FormLineRemoval;
    EXPECT_EQ(+f.byteLineTypeBeRemoved, mode);
    // Mode 1 takes no length. For the other two, 100 mm x 300 / 25.4 = 1181.1 is sent as 1181.
    EXPECT_EQ(+f.sLinePixelLengthIn300Dpi, mode == 1 ? 0 : 1181);
    // Form lines are removed after binarizing, so the step must receive a bilevel page.
    EXPECT_EQ(g_calls.back().ni.InImage.BitsPerPixel, 1);
  }
}

TEST_F(OutputConversion, ADescriptionLargerThanItsBufferIsRefused) {
  Image_Info i = load({10, 10, 8});
  // 11 rows of 10 bytes are 110, more than the 100 allocated.
  i.Height = 11;
  EXPECT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_BW), SANE_STATUS_INVAL);
  i = load({10, 10, 24});
  // A row of 10 colour pixels needs 30 bytes. The total of 200 would fit the 300-byte buffer, so
  // only the row check can refuse this one.
  i.BytesPerLine = 20;
  EXPECT_EQ(ConvertImageFormat(s.get(), &i, OUTPUT_GRAY), SANE_STATUS_INVAL);
}

}  // namespace
