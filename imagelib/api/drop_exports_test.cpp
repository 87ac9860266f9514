/*
 * Drives the five colour keep and drop exports with hand-built NIDATA records and checks the code
 * they return, the status they store, what they write back into the record and which worker they
 * pick. A record goes from page() through call() into an export, and the workers behind it are
 * doubles that log their arguments in Rec(). Rec() also holds the results the doubles give back,
 * so a test sets those before the call and reads the log after it. The log grows from call to
 * call, so loops that look at entry 0 clear it first. Refusals are checked by code and status, and
 * in several tests also by an empty log and an unmoved output pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/testing/LibraryFixture.h"
#include "api/testing/MappedPage.h"

namespace {

using pmtest::Rec;

// The record agrees with itself when mode and bits match: 16 pixels at 24 bits give 3 samples and
// 48-byte rows. Tests that need a misstated page overwrite single fields afterwards. Drop settings
// and compression stay 0 until a test sets them.
NIDATA page(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits, uint16_t outMode) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = bits;
  ni.InImage.SamplePerPixel = bits / 8;
  ni.InImage.Pixel = width;
  ni.InImage.Line = lines;
  ni.InImage.BytesPerLine = width * (bits / 8);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  // Bilevel rows round up to whole bytes: 16 pixels take 2 bytes, 100 take 13.
  ni.OutImage.BW.BytesPerLine = static_cast<uint16_t>((width + 7) / 8);
  return ni;
}

// The values index kNames, and loops run from Keep to Drop3 by number, so a new export has to go
// into both lists at the same place.
enum Which { Keep, Drop, Drop2, Drop2IR, Drop3 };
const char *const kNames[] = {"AdvColorKeep", "AdvColorDrop", "AdvColorDrop2", "AdvColorDrop2_IR", "AdvColorDrop3"};

// Three bytes make one colour, so the first entry is 10, 20, 30, the values
// OneColourRecordFromTheList expects back.
const uint8_t kList[] = {10, 20, 30, 255, 255, 255, 1, 2, 3, 0, 0, 0, 0, 0, 0};
// DispatchRows compares this array's address with the one the worker received; the contents are
// not checked.
uint8_t kIR[4];

// Gives the five signatures one shape so that tests can loop over them. Only AdvColorDrop3
// receives custom; the two Drop2 exports get kList instead, and whatever a test passes as custom
// is ignored for them.
long call(Which w, void *src, void **des, NIDATA *ni, CustomColorStructure *custom, long *status) {
  switch (w) {
    case Keep: return AdvColorKeep(src, des, ni, nullptr, status);
    case Drop: return AdvColorDrop(src, des, ni, nullptr, status);
    case Drop2: return AdvColorDrop2(src, des, ni, const_cast<uint8_t *>(kList), status);
    case Drop2IR: return AdvColorDrop2_IR(src, kIR, des, ni, const_cast<uint8_t *>(kList), nullptr, status);
    default: return AdvColorDrop3(src, des, ni, custom, status);
  }
}

class DropExports : public pmtest::LibraryTest {
 protected:
  // 256 bytes each, enough for a 16 x 4 page at 32 bits, the largest sound page the tests hand
  // over from src.
  std::vector<uint8_t> src = std::vector<uint8_t>(16 * 4 * 4, 0x40), out = std::vector<uint8_t>(16 * 4 * 4);
  CustomColorEntry entries[6]{};
  // Points into entries, so a test changes colours through entries and their number through
  // custom.DropNum. The fixture is built anew for each test, which brings DropNum back to 1.
  CustomColorStructure custom{entries, 1};
};

// The status starts at 1, a value no case expects, so a status the export failed to store shows up
// as a mismatch.
TEST_F(DropExports, BadInputIsRefusedWithItsCodes) {
  for (int w = Keep; w <= Drop3; ++w) {
    const Which which = static_cast<Which>(w);
    // The gray page is itself refused, yet the first three cases expect other codes: the missing
    // pointer has to be noticed before the colour mode.
    NIDATA gray = page(16, 4, NI_MODE_GRAY, 8, 1), rgba = page(16, 4, NI_MODE_RGBA, 32, 1);
    void *des = out.data();
    struct Case {
      void *src;
      void **des;
      NIDATA *ni;
      long msg, status;
    } cases[] = {{nullptr, &des, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                 {src.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                 {src.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
                 {src.data(), &des, &gray, ERR_BADVALUE, SS_COLORONLY}};
    for (const Case &c : cases) {
      long status = 1;
      EXPECT_EQ(call(which, c.src, c.des, c.ni, &custom, &status), c.msg) << kNames[w];
      EXPECT_EQ(status, c.status) << kNames[w];
      EXPECT_EQ(call(which, c.src, c.des, c.ni, &custom, nullptr), c.msg);  // never written through NULL
    }
    // 32 bits: refused by the keep and plain exports only.
    long status = 1;
    // AdvDrop and ColorFilter are both still 0 here, and the last three exports accept that. With
    // ColorFilter 2, DispatchRows expects AdvColorDrop2 to refuse AdvDrop 0.
    const long msg = call(which, src.data(), &des, &rgba, &custom, &status);
    if (which == Keep || which == Drop) {
      EXPECT_EQ(msg, ERR_BADVALUE);
      EXPECT_EQ(status, SS_BITSUNSUPPORTED);
    } else {
      EXPECT_EQ(msg, 0) << kNames[w];
    }
  }
  // The page is sound this time, so the missing colour structure is the only thing left to refuse.
  NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
  void *des = out.data();
  long status = 1;
  EXPECT_EQ(AdvColorDrop3(src.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
}

// Where faults meet, the first check in the exports' order gives the codes:
// buffers, record, colour mode, depth, page, then AdvColorDrop3's colours.
TEST_F(DropExports, RefusalsInTheirOrderWhereFaultsMeet) {
  // Each of these two records carries two faults: gray mode with an unsuitable depth, or gray mode
  // with 3-byte rows for 16 pixels. The status tells which check came first.
  NIDATA grayOnFourBytes = page(16, 4, NI_MODE_GRAY, 32, 1), grayShortRows = page(16, 4, NI_MODE_GRAY, 8, 1);
  grayShortRows.InImage.BytesPerLine = 3;
  NIDATA rgbaShortRows = page(16, 4, NI_MODE_RGBA, 32, 1), rgbShortRows = page(16, 4, NI_MODE_RGB, 24, 1);
  rgbaShortRows.InImage.BytesPerLine = 5;
  // One byte short of the 48 that 16 three-byte pixels need, the closest miss.
  rgbShortRows.InImage.BytesPerLine = 47;
  const NIDATA rgb = page(16, 4, NI_MODE_RGB, 24, 1);
  CustomColorEntry *const noEntries = nullptr;
  // Claims two colours but has no array behind them, so it must be refused before an entry is
  // read.
  CustomColorStructure noColours{noEntries, 2};
  void *des = out.data();
  const struct Case {
    const char *name;
    bool allExports;  // else AdvColorDrop3 only
    void *src;
    void **des;
    const NIDATA *ni;
    CustomColorStructure *custom;
    long msg, status;
  } cases[] = {
      {"no source, no record", true, nullptr, &des, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no output, no record", true, src.data(), nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no source, gray mode on four bytes", true, nullptr, &des, &grayOnFourBytes, nullptr, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"gray mode, short rows", true, src.data(), &des, &grayShortRows, nullptr, ERR_BADVALUE, SS_COLORONLY},
      {"gray mode on four bytes", true, src.data(), &des, &grayOnFourBytes, nullptr, ERR_BADVALUE, SS_COLORONLY},
      {"colour rows short, no colours", false, src.data(), &des, &rgbShortRows, nullptr, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"four-channel rows short, no colours", false, src.data(), &des, &rgbaShortRows, nullptr, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"colours without entries", false, src.data(), &des, &rgb, &noColours, ERR_BADVALUE, SS_BADVALUE},
  };
  for (int w = Keep; w <= Drop3; ++w) {
    for (const Case &c : cases) {
      // The other exports take no colour structure, so these cases would not set two faults
      // against each other there.
      if (!c.allExports && w != Drop3) continue;
      SCOPED_TRACE(std::string(kNames[w]) + ": " + c.name);
      for (bool withStatus : {true, false}) {
        // A fresh copy per call keeps anything an export writes into the record away from the next
        // case. The empty record only fills the variable; the export still gets a null pointer.
        NIDATA ni = c.ni ? *c.ni : NIDATA{};
        long status = 1;
        EXPECT_EQ(call(static_cast<Which>(w), c.src, c.des, c.ni ? &ni : nullptr, c.custom,
                       withStatus ? &status : nullptr),
                  c.msg);
        EXPECT_EQ(status, withStatus ? c.status : 1);
      }
    }
  }
  // The keep and plain exports take three-byte pixels only: the depth is refused before the rows.
  for (Which w : {Keep, Drop}) {
    NIDATA ni = rgbaShortRows;
    long status = 1;
    EXPECT_EQ(call(w, src.data(), &des, &ni, &custom, &status), ERR_BADVALUE) << kNames[w];
    EXPECT_EQ(status, SS_BITSUNSUPPORTED) << kNames[w];
  }
  // Checked once after all the calls: one refusal that moved the pointer or reached a worker would
  // fail here.
  EXPECT_EQ(des, out.data());
  EXPECT_TRUE(Rec().calls.empty());
}

// A refused record is not dumped (the dump would read the page as the record
// claims); a sound one is.
TEST_F(DropExports, RefusedPagesAreNotDumped) {
  debugInto(PM_DBG_IMAGES | 3);
  // The second record is wrong in another way: its 48-byte rows fit 24 bits, but the four-channel
  // mode does not.
  NIDATA misstated[] = {page(16, 4, NI_MODE_RGB, 24, 1), page(16, 4, NI_MODE_RGBA, 24, 1)};
  misstated[0].InImage.BytesPerLine = 40;  // rows shorter than their pixels
  for (int w = Keep; w <= Drop3; ++w) {
    for (NIDATA &ni : misstated) {
      void *des = out.data();
      long status = 1;
      EXPECT_EQ(call(static_cast<Which>(w), src.data(), &des, &ni, &custom, &status), ERR_BADVALUE) << kNames[w];
    }
  }
  // This has to come before the sound call below, which puts a file into the same directory.
  EXPECT_EQ(pmtest::tiffFiles(dir), std::vector<std::string>{});
  NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
  void *des = out.data();
  long status = 1;
  // The result is not looked at; this call only shows that dumping was really switched on, without
  // which the empty directory above would prove nothing.
  call(Keep, src.data(), &des, &ni, &custom, &status);
  EXPECT_TRUE(pmtest::exists(dir + "/AdvColorKeep_in.tif"));
}

// Records whose mode, depth, size or row length disagree reach no worker and
// leave the caller's output and record's output size as they were.
TEST_F(DropExports, PagesThatMisstateThemselvesAreRefused) {
  // Disagreement between mode and depth gives SS_BITSUNSUPPORTED; a wrong size or row length gives
  // SS_ILLEGALDATA. In the first group the row length fits the stated depth, so only the mode is
  // at odds.
  const pmtest::MisstatedPage cases[] = {
      {"four-channel mode on three bytes", NI_MODE_RGBA, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"four-channel mode on three bytes", NI_MODE_ARGB, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"colour mode on four bytes", NI_MODE_RGB, 32, 16, 4, 64, SS_BITSUNSUPPORTED},
      {"unknown colour mode", 0x20, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"row length short of the pixels", NI_MODE_RGB, 24, 16, 4, 47, SS_ILLEGALDATA},
      {"row length 0", NI_MODE_RGB, 24, 16, 4, 0, SS_ILLEGALDATA},
      {"no pixels", NI_MODE_RGB, 24, 0, 4, 48, SS_ILLEGALDATA},
      {"no lines", NI_MODE_RGB, 24, 16, 0, 48, SS_ILLEGALDATA},
      {"rows past the limit", NI_MODE_RGB, 24, 16, 4, 0x7FFFFFFF, SS_ILLEGALDATA},
  };
  for (int w = Keep; w <= Drop3; ++w) {
    for (const pmtest::MisstatedPage &c : cases) {
      SCOPED_TRACE(std::string(kNames[w]) + ": " + c.name);
      NIDATA ni = page(c.width, c.lines, c.mode, c.bits, 1);
      // Set after page(), which would otherwise derive a row length that matches the width.
      ni.InImage.BytesPerLine = c.bytesPerLine;
      ni.OutImage.BW.AdvDrop = 1;
      void *des = out.data();
      long status = 1;
      EXPECT_EQ(call(static_cast<Which>(w), src.data(), &des, &ni, &custom, &status), ERR_BADVALUE);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, out.data());
      EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
    }
  }
  EXPECT_TRUE(Rec().calls.empty());
}

// Pins which worker runs for a given export, output mode, AdvDrop and ColorFilter. ColorFilter 4
// leads to the custom worker from AdvColorDrop2 and AdvColorDrop3 but to the plain one from
// AdvColorDrop2_IR. AdvDrop 0x41 with filter 2 runs the automatic worker at speed 2, and 0x81 runs
// it at speed 0. Output mode 0 is refused by the last three exports yet accepted by the keep and
// plain ones.
TEST_F(DropExports, DispatchRows) {
  struct Row {
    Which which;
    uint16_t outMode;
    uint8_t adv, filter;
    const char *worker;  // NULL: refused with -1014 / -4002
    // -1 means not compared; the rows for AutoColorDropout carry a real speed and also have their
    // filter and infrared pointer checked.
    long speed;
  } rows[] = {
      {Drop3, 1, 1, 4, "DoAdvColorDrop_CustomMode", -1},
      {Drop2, 1, 1, 4, "DoAdvColorDrop_CustomMode", -1},
      {Drop2IR, 1, 1, 4, "DoAdvColorDrop", -1},
      {Drop2, 1, 1, 2, "DoAdvColorDrop", -1},
      {Drop2, 2, 0x41, 0, "DoAdvColorDrop", -1},
      {Drop2, 1, 0, 2, nullptr, -1},
      {Drop3, 1, 0x41, 2, "AutoColorDropout", 2},
      {Drop2, 2, 0x81, 2, "AutoColorDropout", 0},
      {Drop2IR, 1, 0x81, 5, "AutoColorDropout", 0},
      {Drop2, 1, 0x03, 2, nullptr, -1},
      {Drop3, 1, 0x41, 4, "DoAdvColorDrop_CustomMode", -1},
      {Drop2, 0, 1, 2, nullptr, -1},
      {Drop2IR, 0, 1, 2, nullptr, -1},
      {Drop3, 0, 1, 2, nullptr, -1},
      {Drop, 0, 1, 2, "DoAdvColorDrop", -1},
      {Keep, 0, 1, 2, "DoAdvColorKeep", -1},
  };
  for (const Row &r : rows) {
    Rec().drop.clear();
    NIDATA ni = page(16, 4, NI_MODE_RGB, 24, r.outMode);
    // Output mode 2 takes its drop settings from the Gray block; the other modes in the table use
    // BW. Writing to the wrong block would leave the export with settings of 0.
    NIBW &bw = ni.OutImage.BW;
    NIGRAY &gray = ni.OutImage.Gray;
    (r.outMode == 2 ? gray.AdvDrop : bw.AdvDrop) = r.adv;
    (r.outMode == 2 ? gray.ColorFilter : bw.ColorFilter) = r.filter;
    void *des = out.data();
    // Starts at neither 0 nor a refusal code, so success has to be stored as well.
    long status = 7;
    const long msg = call(r.which, src.data(), &des, &ni, &custom, &status);
    const std::string what = std::string(kNames[r.which]) + " adv " + std::to_string(r.adv);
    if (!r.worker) {
      EXPECT_EQ(msg, ERR_NOTSUPPORT) << what;
      EXPECT_EQ(status, SS_NOTSUPPORT) << what;
      EXPECT_TRUE(Rec().drop.empty()) << what;
      continue;
    }
    EXPECT_EQ(msg, 0) << what;
    EXPECT_EQ(status, 0) << what;
    ASSERT_EQ(Rec().drop.size(), 1u) << what;
    EXPECT_EQ(Rec().drop[0].name, r.worker) << what;
    EXPECT_EQ(des, out.data());
    if (r.speed >= 0) {
      EXPECT_EQ(Rec().drop[0].speed, r.speed) << what;
      EXPECT_EQ(Rec().drop[0].colorFilter, r.filter) << what;
      EXPECT_EQ(Rec().drop[0].ir, r.which == Drop2IR ? kIR : nullptr) << what;
    }
  }
}

// AdvColorKeep turns a filter number into a custom colour and writes it into the caller's record:
// filter 1 becomes 255, 0, 0 with AdvDrop 1, filter 4 and tolerance 20. The last row checks that
// the Gray block is filled the same way.
TEST_F(DropExports, KeepPresetsTheKeepColour) {
  const struct {
    uint16_t outMode;
    uint8_t filter;
    uint8_t r, g, b;
  } rows[] = {{1, 1, 255, 0, 0}, {1, 2, 0, 255, 0}, {2, 3, 0, 0, 255}};
  for (const auto &row : rows) {
    NIDATA ni = page(16, 4, NI_MODE_RGB, 24, row.outMode);
    const bool bw = row.outMode == 1;
    (bw ? ni.OutImage.BW.ColorFilter : ni.OutImage.Gray.ColorFilter) = row.filter;
    ni.OutImage.BW.Compression = 1;  // no G4 step in this export
    void *des = out.data();
    EXPECT_EQ(AdvColorKeep(src.data(), &des, &ni, nullptr, nullptr), 0);
    const uint8_t adv = bw ? ni.OutImage.BW.AdvDrop : ni.OutImage.Gray.AdvDrop;
    const uint8_t filter = bw ? ni.OutImage.BW.ColorFilter : ni.OutImage.Gray.ColorFilter;
    const uint8_t r = bw ? ni.OutImage.BW.RDropValue : ni.OutImage.Gray.RDropValue;
    const uint8_t g = bw ? ni.OutImage.BW.GDropValue : ni.OutImage.Gray.GDropValue;
    const uint8_t b = bw ? ni.OutImage.BW.BDropValue : ni.OutImage.Gray.BDropValue;
    const uint8_t tol = bw ? ni.OutImage.BW.DropTolerance : ni.OutImage.Gray.DropTolerance;
    EXPECT_EQ(adv, 1);
    EXPECT_EQ(filter, 4);
    EXPECT_EQ(r, row.r);
    EXPECT_EQ(g, row.g);
    EXPECT_EQ(b, row.b);
    EXPECT_EQ(tol, 20);
  }
  EXPECT_EQ(Rec().g4Calls, 0);
}

// AdvColorDrop2 and its infrared form have no colour structure, so the worker's single entry is
// made from the byte list. Tolerance 50 does not occur in that list.
TEST_F(DropExports, OneColourRecordFromTheList) {
  for (Which w : {Drop2, Drop2IR}) {
    Rec().drop.clear();
    NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
    ni.OutImage.BW.AdvDrop = 0x41;
    ni.OutImage.BW.ColorFilter = 4;
    void *des = out.data();
    EXPECT_EQ(call(w, src.data(), &des, &ni, nullptr, nullptr), 0);
    // Stops the test here if no worker ran, before entry 0 of an empty log is read.
    ASSERT_EQ(Rec().drop.size(), 1u);
    ASSERT_EQ(Rec().drop[0].colors.size(), 1u);  // DropNum 1
    const CustomColorEntry &e = Rec().drop[0].colors[0];
    EXPECT_EQ(e.Drop_R, 10);
    EXPECT_EQ(e.Drop_G, 20);
    EXPECT_EQ(e.Drop_B, 30);
    EXPECT_EQ(e.Tolerance, 50);
    EXPECT_EQ(e.BackgroundLevel, 255);
  }
}

// The two roads have different limits: the automatic one takes four colours and refuses five, the
// custom one (filter 4) takes three and refuses four.
TEST_F(DropExports, Drop3ColourListAndEntryCounts) {
  // Distinct red values from 1 to 6 make it possible to tell which entry ended up where.
  for (int i = 0; i < 6; ++i) entries[i].Drop_R = static_cast<uint8_t>(i + 1);
  const struct {
    uint8_t adv, filter, dropNum;
    long msg;
    size_t listColors;
  } rows[] = {{0x41, 2, 4, 0, 4}, {0x41, 2, 5, ERR_NOTSUPPORT, 0}, {0x41, 4, 3, 0, 0}, {0x41, 4, 4, ERR_NOTSUPPORT, 0},
              {0x81, 2, 255, ERR_NOTSUPPORT, 0}, {1, 4, 255, ERR_NOTSUPPORT, 0}};
  for (const auto &r : rows) {
    Rec().drop.clear();
    NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
    ni.OutImage.BW.AdvDrop = r.adv;
    ni.OutImage.BW.ColorFilter = r.filter;
    custom.DropNum = r.dropNum;
    void *des = out.data();
    long status = 0;
    // DropNum 255 with six entries: nothing is read or written past four colours (ASan).
    EXPECT_EQ(AdvColorDrop3(src.data(), &des, &ni, &custom, &status), r.msg) << int(r.dropNum);
    if (r.msg != 0) {
      EXPECT_EQ(status, SS_NOTSUPPORT);
      EXPECT_TRUE(Rec().drop.empty());
    } else if (r.filter != 4) {
      EXPECT_EQ(Rec().drop.at(0).list.size(), 3 * r.listColors);
      // Colours lie three values apart, so index 9 is the red of the fourth entry, which was set
      // to 4.
      EXPECT_EQ(Rec().drop.at(0).list[9], 4);
    } else {
      EXPECT_EQ(Rec().drop.at(0).colors.size(), r.dropNum);
    }
  }
}

// Compression 1 or 2 leads to one encoder call after a successful worker, and compression 0 to
// none. A failed worker skips the encoder, and AdvColorKeep does not encode at all.
TEST_F(DropExports, G4StepOnlyAfterAWorkerSuccess) {
  const struct {
    Which which;
    uint8_t compression;
    long workerResult;
    int g4;
  } rows[] = {{Drop, 1, 0, 1}, {Drop, 2, 0, 1}, {Drop, 0, 0, 0}, {Drop, 1, ERR_LOWMEMORY, 0}, {Keep, 1, 0, 0},
              {Drop3, 1, 0, 1}, {Drop2IR, 2, ERR_PROCESSFAIL, 0}};
  for (const auto &r : rows) {
    Rec().g4Calls = 0;
    Rec().dropResult = r.workerResult;
    // The status the worker reports has to reach the caller unchanged, next to its return code.
    Rec().dropStatus = r.workerResult ? SS_BUFFEROVERWRITE : 0;
    NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
    ni.OutImage.BW.AdvDrop = 1;
    ni.OutImage.BW.ColorFilter = 1;
    ni.OutImage.BW.Compression = r.compression;
    void *des = out.data();
    long status = 0;
    EXPECT_EQ(call(r.which, src.data(), &des, &ni, &custom, &status), r.workerResult);
    EXPECT_EQ(status, Rec().dropStatus);
    EXPECT_EQ(Rec().g4Calls, r.g4) << kNames[r.which];
  }
  // The encoder's result is the export's.
  Rec().dropResult = 0;
  // The last row left the worker failing; without this reset the encoder would not be reached and
  // its result could not be seen.
  Rec().dropStatus = 0;
  Rec().g4Result = ERR_LOWMEMORY;
  NIDATA ni = page(16, 4, NI_MODE_RGB, 24, 1);
  ni.OutImage.BW.Compression = 1;
  void *des = out.data();
  EXPECT_EQ(AdvColorDrop(src.data(), &des, &ni, nullptr, nullptr), ERR_LOWMEMORY);
}

// The worker gets a reduced copy while the caller's record is still answered in full size. Width
// scales by 300 / XRes and goes up to a multiple of 8: 100 at 600 dpi is 50, then 56; at 400 dpi
// it is 75, then 80. Height 41 at 600 dpi becomes 21. With YRes 300 the page is used as it is.
TEST_F(DropExports, Drop2At600DpiWorksOnA300DpiCopy) {
  const struct {
    uint32_t w, h;
    uint16_t xRes, yRes;
    uint8_t mode, bits;
    uint16_t outMode;
    uint32_t w300, h300;  // 0: no 300-dpi copy
  } rows[] = {{100, 40, 600, 600, NI_MODE_RGB, 24, 1, 56, 20},
              {100, 40, 600, 600, NI_MODE_RGBA, 32, 2, 56, 20},
              {100, 40, 600, 300, NI_MODE_RGB, 24, 1, 0, 0},
              {100, 41, 400, 600, NI_MODE_RGB, 24, 1, 80, 21}};
  for (const auto &r : rows) {
    Rec().drop.clear();
    NIDATA ni = page(r.w, r.h, r.mode, r.bits, r.outMode);
    ni.InImage.XRes = r.xRes;
    ni.InImage.YRes = r.yRes;
    ni.OutImage.BW.AdvDrop = ni.OutImage.Gray.AdvDrop = 1;
    ni.OutImage.BW.ColorFilter = ni.OutImage.Gray.ColorFilter = 1;
    // From here on the name hides the function page(), so the record has to be built before this
    // line.
    std::vector<uint8_t> page(r.w * r.h * (r.bits / 8), 0x80);
    void *des = nullptr;  // allocated for the caller
    long status = 1;
    ASSERT_EQ(AdvColorDrop2(page.data(), &des, &ni, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Rec().drop.size(), 1u);
    const NIDATA &seen = Rec().drop[0].record;
    if (r.w300 == 0) {
      // Without a copy the worker receives the caller's own pixels, and the output pointer stays
      // null.
      EXPECT_EQ(Rec().drop[0].src, page.data());
      EXPECT_EQ(des, nullptr);
      continue;
    }
    EXPECT_EQ(pmtest::field(seen.InImage.Pixel), r.w300);
    EXPECT_EQ(pmtest::field(seen.InImage.Line), r.h300);
    EXPECT_EQ(pmtest::field(seen.InImage.ScanMode), NI_MODE_RGB);  // a 32-bit page's copy is 24-bit
    EXPECT_EQ(pmtest::field(seen.InImage.BytesPerLine), 3 * r.w300);
    EXPECT_EQ(pmtest::field(seen.InImage.XRes), 300);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), r.w);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), r.h);
    EXPECT_EQ(pmtest::field(ni.OutImage.BW.BytesPerLine), (r.w + 7) / 8);
    // The block belongs to the library's allocator, so it is given back through FreeMemory; the
    // assertion keeps a null pointer from getting that far.
    ASSERT_NE(des, nullptr);
    EXPECT_TRUE(PMIsLibraryBlock(des));
    FreeMemory(des);
  }
}

// The same road at full size with a buffer from the caller. 4960 x 7016 halves to 2480 x 3508, and
// since 2480 is already a multiple of 8 the width needs no rounding.
TEST_F(DropExports, Drop2WholePageAt600Dpi) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "whole page: 64-bit trees only";
  NIDATA ni = page(4960, 7016, NI_MODE_RGB, 24, 1);
  ni.InImage.XRes = ni.InImage.YRes = 600;
  ni.OutImage.BW.AdvDrop = 1;
  ni.OutImage.BW.ColorFilter = 1;
  std::vector<uint8_t> a4(static_cast<size_t>(4960) * 3 * 7016, 0xC0);
  // Filled with 0x55 so that the zeros expected below can only come from the export writing there.
  std::vector<uint8_t> result(620 * 7016, 0x55);
  void *des = result.data();
  ASSERT_EQ(AdvColorDrop2(a4.data(), &des, &ni, nullptr, nullptr), 0);
  const NIDATA &seen = Rec().drop.at(0).record;
  EXPECT_EQ(pmtest::field(seen.InImage.Pixel), 2480u);
  EXPECT_EQ(pmtest::field(seen.InImage.Line), 3508u);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 4960u);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 7016u);
  EXPECT_EQ(pmtest::field(ni.OutImage.BW.BytesPerLine), 620);
  EXPECT_EQ(des, result.data());
  // The double leaves the zero-filled work result: its clear bits come back clear.
  EXPECT_EQ(result.front(), 0);
  // 310 * 7016 equals 620 * 3508, so this is byte 300 of row 3508, in the middle of the page.
  EXPECT_EQ(result[310 * 7016 + 300], 0);
  EXPECT_EQ(result.back(), 0);
}

// A colour page within the page limit whose size alone would ask the road's
// worker for more than the library's working memory is refused before the
// worker runs: the automatic roads hold 8 bytes a pixel, the custom road 4,
// the 300-dpi copy of AdvColorDrop2 its planes besides; the plain road's 3 bytes
// a pixel of a 24-bit page never pass the page limit. The source is mapped,
// never touched.
TEST_F(DropExports, PagesPastTheWorkingMemoryAreRefused) {
  // The pairs sit on both sides of the limit: 16384 x 32768 at 8 bytes a pixel comes to 4294967296
  // bytes and is refused, while one line less comes to 4294836224 and passes. The custom pair
  // reaches the same two totals at 4 bytes a pixel. At 600 dpi the copy is 16384 x 16384, half
  // that total for the road alone, so its planes have to be counted for the refusal.
  const struct {
    const char *name;
    Which which;
    uint16_t outMode;
    uint8_t adv, filter;
    uint32_t width, lines;
    uint16_t res;
    bool refused;
  } rows[] = {
      {"quality gray 16384 x 32768", Drop2, 2, 0x81, 2, 16384, 32768, 300, true},
      {"quality gray 16384 x 32767", Drop2, 2, 0x81, 2, 16384, 32767, 300, false},
      {"fast bilevel 16384 x 32768", Drop3, 1, 0x41, 2, 16384, 32768, 300, true},
      {"infrared automatic 16384 x 32768", Drop2IR, 1, 0x81, 5, 16384, 32768, 300, true},
      {"custom 32768 x 32768", Drop3, 1, 1, 4, 32768, 32768, 300, true},
      {"custom 32768 x 32767", Drop3, 1, 1, 4, 32768, 32767, 300, false},
      {"300-dpi copy, bilevel 32768 x 32768 at 600 dpi", Drop2, 1, 0x81, 2, 32768, 32768, 600, true},
      {"plain, the largest 24-bit page", Drop, 1, 1, 2, 65535, 21845, 300, false},
      {"keep, the largest 24-bit page", Keep, 1, 1, 2, 65535, 21845, 300, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    Rec().drop.clear();
    pmtest::MappedPage mapped(uint64_t(r.width) * r.lines * 3);
    // A 32-bit process has no room for these pages: no caller can hand them over there.
    if (!mapped.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(mapped.data(), nullptr);
    NIDATA ni = page(r.width, r.lines, NI_MODE_RGB, 24, r.outMode);
    ni.InImage.XRes = ni.InImage.YRes = r.res;
    (r.outMode == 2 ? ni.OutImage.Gray.AdvDrop : ni.OutImage.BW.AdvDrop) = r.adv;
    (r.outMode == 2 ? ni.OutImage.Gray.ColorFilter : ni.OutImage.BW.ColorFilter) = r.filter;
    void *des = out.data();
    long status = 1;
    EXPECT_EQ(call(r.which, mapped.data(), &des, &ni, &custom, &status), r.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, r.refused ? SS_LOWMEMORY : 0);
    // An empty log shows that the refusal came before the worker, not from it.
    EXPECT_EQ(Rec().drop.size(), r.refused ? 0u : 1u);
    EXPECT_EQ(des, out.data());
  }
}

}  // namespace
