// Custom multi-colour dropout: list compaction, the plain conversion without
// usable colours, merges of two and three colours, a two-colour form page,
// a form on flat or noisy paper through the export, and allocation failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PageGen.h"
#include "PnmImage.h"
#include "color/ADCustomDrop.h"
#include "color/testing/ColorSupport.h"
#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "color/Color.h"
#include "core/PMPixel.h"

namespace {

// Fills both the gray and the bilevel part, so one record serves either output mode and outMode
// alone differs between the runs. The memset leaves each field not set here at zero.
NIDATA Record(const qvpnm::Image &page, uint16_t outMode) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(page.width);
  ni.InImage.Line = uint32_t(page.height);
  ni.InImage.BytesPerLine = uint32_t(3 * page.width);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  ni.OutImage.Gray.Mode = 2;
  ni.OutImage.Gray.AdvDrop = ni.OutImage.BW.AdvDrop = 1;
  ni.OutImage.Gray.ColorFilter = ni.OutImage.BW.ColorFilter = 4;
  ni.OutImage.Gray.BackgroundLevel = 255;
  ni.OutImage.BW.BWThreshold = 128;
  ni.OutImage.BW.BackgroundColor = 255;
  // Bilevel rows are whole bytes, and ImageWidth below is that row length in bits, so a width that
  // is no multiple of 8 is rounded up: 60 pixels would give 8 bytes and 64. The pages built for
  // this record are 32, 40, 64 or 240 wide, where nothing is rounded.
  ni.OutImage.BW.BytesPerLine = uint16_t((page.width + 7) / 8);
  ni.OutImage.ImageHeight = uint32_t(page.height);
  ni.OutImage.ImageWidth = ni.OutImage.BW.BytesPerLine * 8u;
  return ni;
}

// The nonzero filler lets a test tell a Reserved byte that was left alone from one that was
// cleared.
CustomColorEntry Entry(int r, int g, int b, int tol = 20, int level = 255) {
  CustomColorEntry e;
  std::memset(&e, 0xA5, sizeof e);  // the 64 bytes after the five are not read
  e.Drop_R = uint8_t(r), e.Drop_G = uint8_t(g), e.Drop_B = uint8_t(b);
  e.Tolerance = uint8_t(tol), e.BackgroundLevel = uint8_t(level);
  return e;
}

// Left half red form, right half blue form.
qvpnm::Image TwoColourForm(int w, int h) {
  qvpnm::Image a = colortest::Page(
      "colour_form", {{"width", std::to_string(w)}, {"height", std::to_string(h)}, {"form", "230,40,40"}});
  const qvpnm::Image b = colortest::Page(
      "colour_form", {{"width", std::to_string(w)}, {"height", std::to_string(h)}, {"form", "40,60,230"}, {"seed", "2"}});
  // Splices the right part of each row from the second page. Both pages must have the same size;
  // with an odd width the extra column comes from the blue one, as w = 5 copies 3 pixels from
  // column 2.
  for (int y = 0; y < h; ++y) memcpy(a.row(y) + 3 * (w / 2), b.row(y) + 3 * (w / 2), size_t(3 * (w - w / 2)));
  return a;
}

// Runs the entry on a list that points straight at the vector's storage, so changes to the entries
// reach the caller. The count is passed apart from the vector's size, which lets a test claim more
// entries than it supplies.
long DropCustom(const qvpnm::Image &page, NIDATA *ni, std::vector<CustomColorEntry> &entries, int num,
         std::vector<uint8_t> *out, long *status) {
  CustomColorStructure cs;
  cs.DropColor = entries.data();
  cs.DropNum = uint8_t(num);
  uint8_t *des = out->data();
  const long r = DoAdvColorDrop_CustomMode(page.data.data(), &des, &cs, ni, status);
  // Compaction may shorten a list of one to three colours but must not lengthen it. Other counts
  // are left unchecked here.
  if (num >= 1 && num <= 3) {
    EXPECT_LE(cs.DropNum, num);
  }
  return r;
}

TEST(CustomDrop, BlackEntriesAreRemoved) {
  std::vector<CustomColorEntry> e = {Entry(0, 0, 0, 7, 9), Entry(230, 40, 40, 20, 250)};
  CustomColorStructure cs{e.data(), 2};
  // The first entry goes although its tolerance 7 and level 9 are not zero: R, G and B alone
  // decide. The red entry moves up with its tolerance and level, and the slot it leaves has its
  // five bytes zeroed.
  EXPECT_EQ(adrop::CompactColours(&cs), 1);
  EXPECT_EQ(cs.DropNum, 1);
  EXPECT_EQ(e[0].Drop_R, 230);
  EXPECT_EQ(e[0].Tolerance, 20);
  EXPECT_EQ(e[0].BackgroundLevel, 250);
  EXPECT_EQ(e[1].Drop_R + e[1].Drop_G + e[1].Drop_B + e[1].Tolerance + e[1].BackgroundLevel, 0);
  EXPECT_EQ(e[1].Reserved[0], 0xA5);  // only the five leading bytes are rewritten
  // Nothing removed: the list stays as it is.
  std::vector<CustomColorEntry> f = {Entry(1, 2, 3), Entry(4, 5, 6)};
  CustomColorStructure cf{f.data(), 2};
  EXPECT_EQ(adrop::CompactColours(&cf), 2);
  EXPECT_EQ(f[0].Drop_R, 1);
}

TEST(CustomDrop, NoUsableColourConvertsPlainly) {
  const qvpnm::Image page = TwoColourForm(40, 12);
  for (uint16_t mode : {uint16_t(NI_MODE_GRAY), uint16_t(NI_MODE_BW)}) {
    for (int num : {2, 5}) {  // all (0, 0, 0); more entries than the list may hold
      NIDATA ni = Record(page, mode);
      // Three entries only: a count of 5 must not be read past them.
      std::vector<CustomColorEntry> e = {Entry(0, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0)};
      // Both buffers start with the same filler and are compared whole, so a write past the result
      // shows too: the bilevel page takes 12 rows of 5 bytes, 60 of the 480.
      std::vector<uint8_t> out(40 * 12, 0xEE), expect(40 * 12, 0xEE);
      // Starts at a value other than the expected 0, so the check below proves that the call wrote
      // the status.
      long status = 1;
      ASSERT_EQ(DropCustom(page, &ni, e, num, &out, &status), 0);
      EXPECT_EQ(status, 0);
      if (mode == NI_MODE_GRAY) {
        // The reference conversion gets a record of its own, so nothing the dropout may have
        // stored in ni can affect it.
        NIDATA plain = Record(page, mode);
        Color2Gray(expect.data(), page.data.data(), &plain);
      } else {
        // The literals repeat what Record sets for a 40 x 12 page: 12 lines, 3 * 40 = 120 source
        // bytes, 5 output bytes, threshold 128, background 255 and filter 4. Change them together
        // with Record.
        Color2BW(expect.data(), page.data.data(), 12, 120, 5, 128, 255, 4);
      }
      EXPECT_EQ(out, expect) << mode << "/" << num;
    }
  }
}

TEST(CustomDrop, MergesOfSeveralColours) {
  const qvpnm::Image page = TwoColourForm(64, 20);
  const std::vector<CustomColorEntry> all = {Entry(230, 40, 40, 20, 250), Entry(40, 60, 230, 20, 240),
                                             Entry(40, 200, 60, 15, 230)};
  for (uint16_t mode : {uint16_t(NI_MODE_GRAY), uint16_t(NI_MODE_BW)}) {
    const size_t bytes = mode == NI_MODE_GRAY ? 64 * 20 : 8 * 20;
    for (int n : {2, 3}) {
      std::vector<uint8_t> expect(bytes, 0);
      // Builds the expected page by dropping each colour alone and keeping the lighter result at
      // each place: the maximum for gray (90 and 250 give 250), the OR for bilevel, where a set
      // bit is white (0x0F and 0x30 give 0x3F). A pixel is thus white as soon as one colour drops
      // it.
      for (int k = 0; k < n; ++k) {
        NIDATA one = Record(page, mode);
        std::vector<uint8_t> single(bytes);
        // The workers read five bytes from here, which relies on the tolerance and background
        // level following R, G and B directly in the entry.
        const uint8_t *c = &all[k].Drop_R;
        if (mode == NI_MODE_GRAY)
          adrop::MultiDropOutGray(page.data.data(), single.data(), &one, c);
        else
          adrop::MultiDropOutBW(page.data.data(), single.data(), &one, c);
        for (size_t i = 0; i < bytes; ++i)
          expect[i] = mode == NI_MODE_GRAY ? std::max(expect[i], single[i]) : uint8_t(expect[i] | single[i]);
      }
      NIDATA ni = Record(page, mode);
      std::vector<CustomColorEntry> e(all.begin(), all.begin() + n);
      std::vector<uint8_t> out(bytes);
      long status = 1;
      ASSERT_EQ(DropCustom(page, &ni, e, n, &out, &status), 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, expect) << mode << "/" << n;
    }
  }
}

TEST(CustomDrop, TwoColourFormLeavesText) {
  const qvpnm::Image page = TwoColourForm(240, 120);
  NIDATA ni = Record(page, NI_MODE_GRAY);
  std::vector<CustomColorEntry> e = {Entry(230, 40, 40, 20, 255), Entry(40, 60, 230, 20, 255)};
  std::vector<uint8_t> out(240 * 120);
  long status = 1;
  ASSERT_EQ(DropCustom(page, &ni, e, 2, &out, &status), 0);
  long rule = 0, ruleWhite = 0, ink = 0, inkDark = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t *p = &page.data[3 * i];
    // The source pixel decides the class, by exact match; R and G are enough to tell the two form
    // colours from each other. Pixels of other values count neither as rule nor as ink.
    const bool isRule = (p[0] == 230 && p[1] == 40) || (p[0] == 40 && p[1] == 60);
    if (isRule) ++rule, ruleWhite += out[i] >= 230;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++ink, inkDark += out[i] <= 100;
  }
  // Without these two checks a page with no rule or ink pixels would pass, since 0 >= 0 holds
  // below.
  ASSERT_GT(rule, 0);
  ASSERT_GT(ink, 0);
  EXPECT_GE(ruleWhite, rule * 95 / 100);
  EXPECT_GE(inkDark, ink * 95 / 100);
}

// The record a scanner front-end builds for one drop colour: gray with the
// document tone step, or bilevel (fixed or dynamic threshold).
NIDATA FrontEndRecord(const qvpnm::Image &page, uint16_t outMode, uint8_t bwMode) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(page.width);
  ni.InImage.Line = uint32_t(page.height);
  ni.InImage.BytesPerLine = uint32_t(3 * page.width);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  // As in Record, both output parts are filled and outMode chooses between them. ImageWidth and
  // ImageHeight stay zero here.
  NIGRAY &g = ni.OutImage.Gray;
  g.Mode = 0;
  g.AdvDrop = 0x41;
  g.ColorFilter = 4;
  g.BackgroundColor = 255;
  g.BackgroundLevel = 247;
  g.DropThreshold = 10;
  NIBW &b = ni.OutImage.BW;
  b.Mode = bwMode;
  b.AdvDrop = 0x41;
  b.ColorFilter = 4;
  b.BackgroundColor = 255;
  b.BWThreshold = 128;
  b.DropThreshold = 10;
  b.BytesPerLine = uint16_t((page.width + 7) / 8);
  return ni;
}

// A red form filled in with dark-blue ink: the ink stays dark and the form goes,
// whether the paper is one flat level (as a colour match clips it) or noisy, and when
// the ink's blue reaches the bilevel threshold (the document colour match lifts it).
TEST(CustomDrop, InkStaysOnFlatAndNoisyPaper) {
  struct Case {
    const char *name;
    const char *paper;
    int noise;
    uint16_t outMode;
    uint8_t bwMode;
    std::array<int, 3> ink;
  } cases[] = {
      {"white flat, gray", "255,255,255", 0, NI_MODE_GRAY, 0, {25, 35, 110}},
      {"white noisy, gray", "255,255,255", 2, NI_MODE_GRAY, 0, {25, 35, 110}},
      {"tinted flat, gray", "236,236,230", 0, NI_MODE_GRAY, 0, {25, 35, 110}},
      {"white flat, dynamic bilevel", "255,255,255", 0, NI_MODE_BW, 1, {25, 35, 110}},
      {"white flat, fixed bilevel", "255,255,255", 0, NI_MODE_BW, 0, {25, 35, 110}},
      {"white flat, fixed bilevel, blue over the threshold", "255,255,255", 0, NI_MODE_BW, 0, {28, 34, 150}},
  };
  const std::array<int, 3> form = {215, 40, 40};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<int, 3> &ink = c.ink;
    const qvpnm::Image page = colortest::Page(
        "colour_form", {{"width", "400"},
                        {"height", "300"},
                        {"paper", c.paper},
                        {"noise", std::to_string(c.noise)},
                        {"form", "215,40,40"},
                        {"ink", std::to_string(ink[0]) + "," + std::to_string(ink[1]) + "," + std::to_string(ink[2])},
                        {"stroke", "3"}});
    NIDATA ni = FrontEndRecord(page, c.outMode, c.bwMode);
    const size_t bpl = ni.OutImage.BW.BytesPerLine;
    // Gray takes a byte a pixel, 120000 in all; bilevel takes 50 bytes a row, 15000 in all.
    std::vector<uint8_t> out(c.outMode == NI_MODE_GRAY ? size_t(400) * 300 : bpl * 300, 0xA5);
    // The form's colour as one triple, then a (255, 255, 255) triple that ends the list.
    uint8_t list[] = {215, 40, 40, 255, 255, 255};
    void *des = out.data();
    long status = 1;
    ASSERT_EQ(AdvColorDrop2(const_cast<uint8_t *>(page.data.data()), &des, &ni, list, &status), 0);
    EXPECT_EQ(status, 0);
    // The pixels are read from out below, so the entry must have kept the caller's buffer and not
    // put another one in des.
    ASSERT_EQ(des, out.data());
    long inkPixels = 0, inkDark = 0, formPixels = 0, formWhite = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const uint8_t *p = page.row(y) + 3 * x;
        // Bilevel pixels run from the high bit down: x = 10 is byte 1, shifted by 5. Scaling the
        // bit to 0 or 255 lets the same limits of 100 and 230 judge both output kinds.
        const int v = c.outMode == NI_MODE_GRAY ? out[size_t(y) * 400 + size_t(x)]
                                                : ((out[size_t(y) * bpl + size_t(x) / 8] >> (7 - x % 8)) & 1) * 255;
        if (p[0] == ink[0] && p[1] == ink[1] && p[2] == ink[2]) ++inkPixels, inkDark += v <= 100;
        if (p[0] == form[0] && p[1] == form[1] && p[2] == form[2]) ++formPixels, formWhite += v >= 230;
      }
    // Asks for a real amount of ink and form among the 120000 pixels, so the 95 percent checks
    // cannot pass on an empty or tiny sample.
    ASSERT_GT(inkPixels, 1000);
    ASSERT_GT(formPixels, 1000);
    EXPECT_GE(inkDark, inkPixels * 95 / 100);
    EXPECT_GE(formWhite, formPixels * 95 / 100);
  }
}

TEST(CustomDrop, AllocationFailures) {
  const qvpnm::Image page = TwoColourForm(32, 8);
  struct Case {
    uint16_t mode;
    // failAt counts from 1, while the heap is given the number before it.
    int n, failAt;
  } cases[] = {{NI_MODE_GRAY, 2, 1}, {NI_MODE_GRAY, 3, 3}, {NI_MODE_BW, 2, 2}, {NI_MODE_BW, 1, 1},
               // The work page of the first (or second) colour: a later colour's success must not hide it.
               {NI_MODE_BW, 2, 3}, {NI_MODE_BW, 3, 5}};
  for (const Case &c : cases) {
    NIDATA ni = Record(page, c.mode);
    std::vector<CustomColorEntry> e = {Entry(230, 40, 40), Entry(40, 60, 230), Entry(40, 200, 60)};
    std::vector<uint8_t> out(32 * 8);
    long status = 0;
    long r = 0;
    {
      // The page, the list and the output buffer exist before the heap is put in place, and it
      // goes away at the end of this block, so the messages and the next round run without it.
      qvtest::FailingHeap heap(c.failAt - 1);
      ASSERT_TRUE(heap.installed());
      r = DropCustom(page, &ni, e, c.n, &out, &status);
      // A failed call must also have released the blocks it got before the failure.
      EXPECT_EQ(heap.live(), 0) << c.mode << "/" << c.n;
    }
    EXPECT_EQ(r, ERR_LOWMEMORY) << c.mode << "/" << c.n;
    EXPECT_EQ(status, ERR_LOWMEMORY) << c.mode << "/" << c.n;
  }
  // No output buffer.
  NIDATA ni = Record(page, NI_MODE_GRAY);
  std::vector<CustomColorEntry> e = {Entry(230, 40, 40)};
  CustomColorStructure cs{e.data(), 1};
  long status = 0;
  // Here the output pointer itself is null, while the list holds a usable colour; the entry must
  // report this as low memory, in its return value and in the status.
  EXPECT_EQ(DoAdvColorDrop_CustomMode(page.data.data(), nullptr, &cs, &ni, &status), ERR_LOWMEMORY);
  EXPECT_EQ(status, ERR_LOWMEMORY);
}

}  // namespace
