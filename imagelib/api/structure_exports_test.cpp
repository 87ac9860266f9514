// Form-line, punch-hole, resolution and orientation exports: what the record
// becomes in each worker's arguments, the codes, the per-export background
// colours, the dumps and the turned page against ImageMagick. The settings
// read once and the dump counters live until the last stop, which the
// fixture makes around every test.
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/RunTool.h"
#include "PnmImage.h"
#include "api/PMCropInterface.h"
#include "api/testing/LibraryFixture.h"
#include "core/PMPixel.h"
#include "formlines/FormLines.h"
#include "punchhole/PunchHole.h"

namespace {

using pmtest::field;
using pmtest::Page;

// What one call of the form-line module received, noted by FakeForm so that tests can compare it
// with the record.
struct FormCall {
  int32_t width, height, bytesPerLine;
  uint16_t resolution;
  uint8_t lineType;
  int16_t minLength;
  // The debug word as the module saw it, which a check after the call could not tell.
  uint32_t wordDuringCall;
};

// One shape for all three punch-hole entries; entry tells them apart, and the order in the list is
// the order of the calls.
struct HoleCall {
  std::string entry;
  uint32_t width, height;
  uint16_t resolution;
  uint8_t mode, r, g, b;
  int32_t level;
  // Kept for its address alone and never read through, so tests may pass a pointer to a plain int.
  void *holes;
  std::vector<uint8_t> page;  // the pixels handed over, rows packed by the mode
};

// Both directions of the conversation with the fakes: tests set the results and the angle before a
// call, and the fakes append what they were given.
struct StructureDoubles {
  std::vector<FormCall> form;
  int formResult = 0;
  std::vector<HoleCall> holes;
  int32_t holeResult = 0;
  // An angle of -1 stands for a page whose orientation was not found; the export reports it as
  // SS_NOTFOUND.
  long angle = -1, detectResult = 0;
  int detections = 0;
};
// The fakes are plain functions without a context argument, so they reach the running test's state
// through this pointer. It is valid from SetUp until TearDown has put the real entries back.
StructureDoubles *gStructD;

// Notes the call before anything can fail, so a refused or failing call is still counted.
int FakeForm(const uint8_t *, int32_t w, int32_t h, int32_t bpl, uint16_t res, uint8_t **ppDes, uint16_t *pOutBpl,
             uint8_t type, int16_t minLength) {
  gStructD->form.push_back(FormCall{w, h, bpl, res, type, minLength, nDebugLevel.load()});
  if (!ppDes) return -4;  // as the module answers a missing output pointer
  *pOutBpl = static_cast<uint16_t>(bpl);
  // A failure set by the test returns before the allocation, so no block is handed out with it.
  if (gStructD->formResult != 0) return gStructD->formResult;
  // A block the pointer already holds is kept, and a null one is replaced by a zeroed page of bpl
  // * h bytes.
  if (!*ppDes) *ppDes = static_cast<uint8_t *>(AllocateMemory(nullptr, static_cast<uint32_t>(bpl * h), PM_ALLOC_ZERO));
  return 0;
}

// Copies the page as well as the arguments, because the memory behind src may be gone or changed
// by the time the test looks.
void NoteHoles(const char *entry, const uint8_t *src, uint32_t w, uint32_t h, uint16_t res, uint8_t mode, uint8_t r,
               uint8_t g, uint8_t b, int32_t level, void *holes) {
  // Three bytes a pixel for RGB, one for gray, four otherwise, with no row length involved: a 7 x
  // 5 RGB page is read as 105 consecutive bytes. The exports must therefore hand over packed rows.
  const size_t bytes = size_t(w) * h * (mode == NI_MODE_RGB ? 3 : mode == NI_MODE_GRAY ? 1 : 4);
  gStructD->holes.push_back(HoleCall{entry, w, h, res, mode, r, g, b, level, holes, {src, src + bytes}});
}
int32_t FakeDetection(const uint8_t *src, uint32_t w, uint32_t h, uint16_t res, uint8_t mode, uint8_t r, uint8_t g,
                      uint8_t b, int32_t level, PunchHoleBoxBuffer *boxes) {
  NoteHoles("detection", src, w, h, res, mode, r, g, b, level, boxes);
  return gStructD->holeResult;
}
// The colour arrives in a struct here and is split up, so all three entries can be compared alike.
// The output pointer is ignored, so a successful repair or removal leaves des as the export made
// it.
int32_t FakeRepair(const uint8_t *src, uint32_t w, uint32_t h, uint16_t res, uint8_t mode, const PHRFillColor &fill,
                   int32_t level, PunchHoleBoxBuffer *boxes, uint8_t **) {
  NoteHoles("repair", src, w, h, res, mode, fill.r, fill.g, fill.b, level, boxes);
  return gStructD->holeResult;
}
// Removal has no box buffer, so a null pointer is noted in its place.
int32_t FakeRemoval(const uint8_t *src, uint32_t w, uint32_t h, uint16_t res, uint8_t mode, uint8_t r, uint8_t g,
                    uint8_t b, int32_t level, uint8_t **) {
  NoteHoles("removal", src, w, h, res, mode, r, g, b, level, nullptr);
  return gStructD->holeResult;
}

// Writes the angle even when a failure result is set, so tests can check that the result alone
// decides the export's answer.
long FakeStructureDetect(const AODetectRequest *req, long *pAngle, long *, long *) {
  ++gStructD->detections;
  EXPECT_EQ(req->angleType, 0);
  *pAngle = gStructD->angle;
  return gStructD->detectResult;
}
// The double replaces the function that returns the detector, not the detector itself; a null
// return means that none is installed.
PMDetectAngleFunc Installed() { return FakeStructureDetect; }
PMDetectAngleFunc NotInstalled() { return nullptr; }

class StructureExports : public pmtest::LibraryTest {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  // The state pointer is set before the first fake goes in, so no fake can run without it.
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    gStructD = &d;
    doubles.set(FLRmainDouble(), FakeForm);
    doubles.set(PHRPunchHoleDetectionDouble(), FakeDetection);
    doubles.set(PHRPunchHoleRepairDouble(), FakeRepair);
    doubles.set(PHRPunchHoleRemovalDouble(), FakeRemoval);
    doubles.set(PMGetOrientationDetectorDouble(), Installed);
  }
  void TearDown() override {
    // The real entries return before the pointer is cleared, the reverse of SetUp, so no fake is
    // reachable once the state is gone.
    doubles.restore();
    gStructD = nullptr;
    pmtest::LibraryTest::TearDown();
  }
  StructureDoubles d;
};

// Walks through the line types, the length limit and the module's results. Types 1, 2 and 3 reach
// the module as 3, 1 and 2, and a length of -1 is accepted while -2 is refused.
TEST_F(StructureExports, FormLinesTypesAndCodes) {
  std::vector<uint8_t> page(4 * 16);
  NIDATA ni = Page(32, 16, NI_MODE_BW, 1, 300);
  // Module results -2 and -4 are translated into library codes, while an unknown one such as -7
  // comes through as both answer and status. ERR_NOTAVAILABLE passes as the answer but turns the
  // status into SS_FAIL.
  const struct {
    uint8_t type;
    int16_t length;
    int result;
    long msg, status;
    uint8_t moduleType;  // 0: the module is not called
  } rows[] = {{1, 20, 0, 0, 0, 3},
              {2, -1, 0, 0, 0, 1},
              {3, 0, 0, 0, 0, 2},
              {0, 20, 0, ERR_NOTAVAILABLE, SS_ILLEGALDATA, 0},
              {4, 20, 0, ERR_NOTAVAILABLE, SS_ILLEGALDATA, 0},
              {1, -2, 0, ERR_NOTAVAILABLE, SS_ILLEGALDATA, 0},
              {1, 20, -2, ERR_LOWMEMORY, SS_LOWMEMORY, 3},
              {1, 20, -4, ERR_NOTAVAILABLE, SS_ILLEGALDATA, 3},
              {1, 20, -7, -7, -7, 3},
              {1, 20, ERR_NOTAVAILABLE, ERR_NOTAVAILABLE, SS_FAIL, 3}};
  for (const auto &r : rows) {
    d.form.clear();
    d.formResult = r.result;
    ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = r.type;
    ni.OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi = r.length;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(FormLinesRemoval(page.data(), &des, &ni, nullptr, &status), r.msg) << int(r.type) << "/" << r.result;
    EXPECT_EQ(status, r.status);
    // Type 0, type 4 and length -2 must be refused by the export itself, before the module sees
    // the page.
    if (!r.moduleType) {
      EXPECT_TRUE(d.form.empty());
    } else {
      ASSERT_EQ(d.form.size(), 1u);
      EXPECT_EQ(d.form[0].lineType, r.moduleType);
      EXPECT_EQ(d.form[0].minLength, r.length);
      EXPECT_EQ(d.form[0].width, 32);
      EXPECT_EQ(d.form[0].bytesPerLine, 4);
      EXPECT_EQ(d.form[0].resolution, 300);
      EXPECT_EQ(field(ni.OutImage.ImageWidth), 32u);
      EXPECT_EQ(field(ni.OutImage.BW.BytesPerLine), 4);
    }
    FreeMemory(des);
  }
  // Has a valid line type, so the gray depth is the one reason left to refuse it.
  NIDATA gray = Page(32, 16, NI_MODE_GRAY, 8, 300);
  gray.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 1;
  void *des = nullptr;
  long status = 0;
  EXPECT_EQ(FormLinesRemoval(page.data(), &des, &gray, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BITSUNSUPPORTED);
  EXPECT_EQ(FormLinesRemoval(nullptr, &des, &ni, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  // A missing output pointer is the module's to refuse.
  ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 1;
  d.formResult = 0;
  // The export passes the null pointer on; the fake answers -4, which becomes this pair of codes.
  EXPECT_EQ(FormLinesRemoval(page.data(), nullptr, &ni, nullptr, &status), ERR_NOTAVAILABLE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
}

// The dumps are written with a word of their own: another thread logging
// while the module runs still sees the caller's debug word.
TEST_F(StructureExports, FormLinesDumpsLeaveTheDebugWord) {
  debugInto(1);
  std::vector<uint8_t> page(4 * 16, 0x0F);
  NIDATA ni = Page(32, 16, NI_MODE_BW, 1, 300);
  ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 1;
  // Files of an earlier run on page 1 go first.
  std::ofstream(dir + "/FLR_0002_IN.tif") << "old";
  void *des = nullptr;
  long status = 0;
  // Two calls advance the dump counter from 0001 to 0002, the number the old file carries. The
  // second call receives the block the first one returned, so a single free at the end is enough.
  for (int page_ = 1; page_ <= 2; ++page_) ASSERT_EQ(FormLinesRemoval(page.data(), &des, &ni, nullptr, &status), 0);
  ASSERT_EQ(d.form.size(), 2u);
  // Checked both during the call, through the fake, and after it, since a changed word that is
  // restored at the end would pass the second check alone.
  EXPECT_EQ(d.form[0].wordDuringCall, 1u);
  EXPECT_EQ(nDebugLevel.load(), 1u);
  for (const char *name : {"FLR_0001_IN.tif", "FLR_0001_OUT.tif", "FLR_0002_IN.tif", "FLR_0002_OUT.tif"})
    EXPECT_TRUE(pmtest::exists(dir + "/" + name)) << name;
  EXPECT_NE(pmtest::readFile(dir + "/FLR_0002_IN.tif"), "old");
  FreeMemory(des);
}

// Detection works on planes of the page at 200 dpi: a page whose size or
// resolution alone asks for more than the library's working memory is refused
// before the module runs; the repair, which works on its output, is not. The
// source is mapped, never touched but its last byte.
TEST_F(StructureExports, PunchHoleRefusesPagesPastTheWorkingMemory) {
  // Scaled to 200 dpi, 300 x 300 pixels at 1 dpi become 60000 x 60000, or 3.6 billion per plane,
  // while 64 x 48 become 12800 x 9600, about 123 million. The 40000 x 40000 page is too large with
  // no scaling at all.
  const struct {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, lines;
    uint16_t res;
    bool refused;
  } cases[] = {
      {"gray 300 x 300 at 1 dpi", NI_MODE_GRAY, 8, 300, 300, 1, true},
      {"gray 40000 x 40000 at 200 dpi", NI_MODE_GRAY, 8, 40000, 40000, 200, true},
      {"colour 64 x 48 at 1 dpi", NI_MODE_RGB, 24, 64, 48, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t bytes = size_t(c.width) * c.lines * (c.bits / 8);
    // Anonymous pages take up memory when they are first touched, so even the mapping of 1.6
    // billion bytes costs little as long as nobody reads through it.
    void *src = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A 32-bit process may have no room for the largest page: no caller can hand it over there.
    if (src == MAP_FAILED && sizeof(void *) < 8) continue;
    ASSERT_NE(src, MAP_FAILED);
    NIDATA ni = Page(c.width, c.lines, c.mode, c.bits, c.res);
    d.holes.clear();
    // The address is merely recorded by the fake, so a plain int can serve as the box buffer.
    int boxes = 0;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(PunchHoleDetection(src, &des, &ni, nullptr, &status, &boxes), c.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : 0);
    status = 1;
    EXPECT_EQ(PunchHoleRemoval(src, &des, &ni, nullptr, &status), c.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : 0);
    // Counted before the repair runs: detection and removal are noted once each, or neither when
    // refused.
    EXPECT_EQ(d.holes.size(), c.refused ? 0u : 2u);
    // Repair accepts the 1 dpi pages, also the one refused above. The 40000 x 40000 page is
    // skipped here; the fake would copy all of its 1.6 billion bytes.
    if (c.res == 1) {
      status = 1;
      EXPECT_EQ(PunchHoleRepair(src, &des, &ni, nullptr, &status, &boxes), 0);
      EXPECT_EQ(status, 0);
    }
    if (des) FreeMemory(des);
    munmap(src, bytes);
  }
}

TEST_F(StructureExports, PunchHoleColoursPerExport) {
  // Blue is not named in the file, so it keeps the white value 255.
  writeIni("[Pixmend]\nPHRBackgroundColorR=240\nPHRBackgroundColorG=235\n");
  std::vector<uint8_t> page(16 * 8 * 3);
  NIDATA ni = Page(16, 8, NI_MODE_RGB, 24, 200);
  // White in the record is what makes an export turn to the settings file for its colour.
  ni.InImage.BackgroundColor = 255;
  int boxes = 0;
  void *des = nullptr;
  long status = 1;
  ASSERT_EQ(PunchHoleDetection(page.data(), &des, &ni, nullptr, &status, &boxes), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(des, nullptr);
  EXPECT_EQ(field(ni.OutImage.ImageWidth), 0u);  // detection writes no output
  // The file is read once per export: a later change reaches only the exports that have not read it.
  writeIni("[Pixmend]\nPHRBackgroundColorB=100\n");
  // Detection has read the first file and keeps 240, 235, 255. Removal reads for the first time
  // now, so it sees the new file, where blue alone is set, and gets 255, 255, 100.
  ASSERT_EQ(PunchHoleDetection(page.data(), &des, &ni, nullptr, &status, &boxes), 0);
  ASSERT_EQ(PunchHoleRemoval(page.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(field(ni.OutImage.ImageWidth), 16u);
  // A level other than white is taken as it is. White then reads the file
  // once (repair), or keeps the colour held since (removal, already read).
  ni.InImage.BackgroundColor = 200;
  ASSERT_EQ(PunchHoleRepair(page.data(), &des, &ni, nullptr, &status, &boxes), 0);
  ni.InImage.BackgroundColor = 255;
  ASSERT_EQ(PunchHoleRepair(page.data(), &des, &ni, nullptr, &status, &boxes), 0);
  ni.InImage.BackgroundColor = 200;
  ASSERT_EQ(PunchHoleRemoval(page.data(), &des, &ni, nullptr, &status), 0);
  ni.InImage.BackgroundColor = 255;
  ASSERT_EQ(PunchHoleRemoval(page.data(), &des, &ni, nullptr, &status), 0);
  // In the order of the calls. The last removal shows the held colour: level 200 replaced 255,
  // 255, 100 in the call before, and white does not read the file again, so 200 stays. Repair had
  // not read the file when it met level 200, so its later white call still does.
  const struct {
    const char *entry;
    uint8_t r, g, b;
  } want[] = {{"detection", 240, 235, 255}, {"detection", 240, 235, 255}, {"removal", 255, 255, 100},
              {"repair", 200, 200, 200},     {"repair", 255, 255, 100},     {"removal", 200, 200, 200},
              {"removal", 200, 200, 200}};
  ASSERT_EQ(d.holes.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    const HoleCall &c = d.holes[i];
    EXPECT_EQ(c.entry, want[i].entry) << i;
    EXPECT_EQ(c.r, want[i].r) << i;
    EXPECT_EQ(c.g, want[i].g) << i;
    EXPECT_EQ(c.b, want[i].b) << i;
    EXPECT_EQ(c.level, 50);
    EXPECT_EQ(c.mode, NI_MODE_RGB);
    EXPECT_EQ(c.resolution, 200);
    // Detection and repair must pass the caller's box pointer on unchanged; removal has none.
    EXPECT_EQ(c.holes, c.entry == std::string("removal") ? nullptr : static_cast<void *>(&boxes));
  }
}

TEST_F(StructureExports, PunchHoleRefusals) {
  // Room for four bytes a pixel, the largest depth among the records below.
  std::vector<uint8_t> page(16 * 8 * 4);
  NIDATA ni = Page(16, 8, NI_MODE_GRAY, 8, 200);
  NIDATA bw = Page(16, 8, NI_MODE_BW, 1, 200);
  // The extra high bit in the mode does not hide the bilevel mode: the answer is the same as for
  // the plain one.
  NIDATA jpegBw = Page(16, 8, 0x80 | NI_MODE_BW, 1, 200);
  NIDATA color32 = Page(16, 8, NI_MODE_RGBA, 32, 200);
  void *des = nullptr;
  // Each row carries one fault. With status false the export gets no status word, and the local
  // variable must keep its 1.
  const struct {
    void *src;
    void **des;
    NIDATA *ni;
    bool status;
    long msg, wantStatus;
  } rows[] = {{page.data(), &des, &ni, false, ERR_BADVALUE, 1},
              {page.data(), &des, nullptr, true, ERR_BADVALUE, SS_BADVALUE},
              {nullptr, &des, &ni, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
              {page.data(), nullptr, &ni, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
              {page.data(), &des, &bw, true, ERR_BADVALUE, SS_BADMODE},
              {page.data(), &des, &jpegBw, true, ERR_BADVALUE, SS_BADMODE},
              {page.data(), &des, &color32, true, ERR_BADVALUE, SS_BITSUNSUPPORTED}};
  for (const auto &r : rows) {
    long status = 1;
    long *ps = r.status ? &status : nullptr;
    EXPECT_EQ(PunchHoleRemoval(r.src, r.des, r.ni, nullptr, ps), r.msg);
    EXPECT_EQ(PunchHoleDetection(r.src, r.des, r.ni, nullptr, ps, nullptr), r.msg);
    EXPECT_EQ(PunchHoleRepair(r.src, r.des, r.ni, nullptr, ps, nullptr), r.msg);
    EXPECT_EQ(status, r.wantStatus);
  }
  EXPECT_TRUE(d.holes.empty());
  // The module sizes pixels by the mode: a depth that says otherwise, or rows
  // shorter than their pixels, would send it past the page.
  struct Misstated {
    // Each case passes a non-null page, so the record alone causes the refusal. A depth that
    // contradicts the mode gives SS_BITSUNSUPPORTED; sizes that cannot hold the pixels give
    // SS_ILLEGALDATA. The last one would span 65535 * 3 * 65535 bytes, about 12.9 billion.
    const char *name;
    uint8_t mode, bits;
    uint32_t width, lines, bytesPerLine;
    long wantStatus;
  } misstated[] = {
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 16, 8, 16, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 16, 8, 48, SS_BITSUNSUPPORTED},
      {"four-channel mode on colour pixels", NI_MODE_RGBA, 24, 16, 8, 48, SS_BITSUNSUPPORTED},
      {"four-channel mode on gray pixels", NI_MODE_ARGB, 8, 16, 8, 16, SS_BITSUNSUPPORTED},
      {"row length short of the pixels", NI_MODE_GRAY, 8, 16, 8, 15, SS_ILLEGALDATA},
      {"row length 0", NI_MODE_RGB, 24, 16, 8, 0, SS_ILLEGALDATA},
      {"no pixels", NI_MODE_GRAY, 8, 0, 8, 16, SS_ILLEGALDATA},
      {"no lines", NI_MODE_GRAY, 8, 16, 0, 16, SS_ILLEGALDATA},
      {"over the library's 4 GB", NI_MODE_RGB, 24, 65535, 65535, 65535u * 3, SS_ILLEGALDATA},
  };
  int boxes = 0;
  for (const Misstated &c : misstated) {
    SCOPED_TRACE(c.name);
    NIDATA bad = Page(c.width, c.lines, c.mode, c.bits, 200);
    bad.InImage.BytesPerLine = c.bytesPerLine;
    // Runs the three exports through the same assertions: 0 is removal, 1 detection, 2 repair.
    for (int entry = 0; entry < 3; ++entry) {
      long status = 1;
      const long msg = entry == 0   ? PunchHoleRemoval(page.data(), &des, &bad, nullptr, &status)
                       : entry == 1 ? PunchHoleDetection(page.data(), &des, &bad, nullptr, &status, &boxes)
                                    : PunchHoleRepair(page.data(), &des, &bad, nullptr, &status, &boxes);
      EXPECT_EQ(msg, ERR_BADVALUE) << entry;
      EXPECT_EQ(status, c.wantStatus) << entry;
    }
    // The exports share this pointer across all cases, so a block handed out by any refusal would
    // show here.
    EXPECT_EQ(des, nullptr);
    EXPECT_EQ(field(bad.OutImage.ImageWidth), 0u);
  }
  EXPECT_TRUE(d.holes.empty());
  // A worker's failure comes back with status SS_FAIL.
  d.holeResult = ERR_NOTAVAILABLE;
  long status = 0;
  EXPECT_EQ(PunchHoleRepair(page.data(), &des, &ni, nullptr, &status, nullptr), ERR_NOTAVAILABLE);
  EXPECT_EQ(status, SS_FAIL);
  // The calls before this one were refused, so the 0 shows that a failing worker leaves the output
  // size unwritten as well.
  EXPECT_EQ(field(ni.OutImage.ImageWidth), 0u);
}

// Where faults meet, the first check in the exports' order gives the codes:
// status word, record, buffers, mode, depth, then the page.
TEST_F(StructureExports, PunchHoleRefusalsInTheirOrderWhereFaultsMeet) {
  std::vector<uint8_t> page(16 * 8 * 4);
  void *des = nullptr;
  // Sixteen pixels need 2 bytes even at 1 bit, so a row length of 1 adds a layout fault to each
  // record, on top of the fault it is named for.
  const auto shortRows = [](uint8_t mode, uint8_t bits) {
    NIDATA ni = Page(16, 8, mode, bits, 200);
    ni.InImage.BytesPerLine = 1;
    return ni;
  };
  const NIDATA bw = shortRows(NI_MODE_BW, 1), grayOnColour = shortRows(NI_MODE_GRAY, 24),
               sixteenBitGray = shortRows(NI_MODE_GRAY, 16), gray = shortRows(NI_MODE_GRAY, 8);
  // Going down, the earlier faults disappear one by one until the short rows are all that is left,
  // in the gray record. Each row thus proves that its check comes before the ones below.
  const struct {
    void *src;
    void **des;
    const NIDATA *ni;
    long msg, status;
  } rows[] = {
      {nullptr, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {nullptr, &des, &bw, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {page.data(), nullptr, &bw, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {page.data(), &des, &bw, ERR_BADVALUE, SS_BADMODE},
      {page.data(), &des, &grayOnColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {page.data(), &des, &sixteenBitGray, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {page.data(), &des, &gray, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  int boxes = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "msg " << r.msg << " status " << r.status);
    for (int entry = 0; entry < 3; ++entry) {
      for (bool withStatus : {true, false}) {
        // Works on a copy, so nothing an export writes can reach the next call; a null record
        // stays null.
        NIDATA ni = r.ni ? *r.ni : NIDATA{};
        NIDATA *pNi = r.ni ? &ni : nullptr;
        long status = 1, *pStatus = withStatus ? &status : nullptr;
        const long msg = entry == 0   ? PunchHoleRemoval(r.src, r.des, pNi, nullptr, pStatus)
                         : entry == 1 ? PunchHoleDetection(r.src, r.des, pNi, nullptr, pStatus, &boxes)
                                      : PunchHoleRepair(r.src, r.des, pNi, nullptr, pStatus, &boxes);
        // Without a status word every call is a bad value.
        EXPECT_EQ(msg, withStatus ? r.msg : ERR_BADVALUE) << entry;
        EXPECT_EQ(status, withStatus ? r.status : 1) << entry;
      }
    }
  }
  EXPECT_EQ(des, nullptr);
  EXPECT_TRUE(d.holes.empty());
}

// Rows padded past their pixels reach the module packed.
TEST_F(StructureExports, PunchHolePaddedRowsArrivePacked) {
  for (uint8_t bits : {uint8_t(8), uint8_t(24)}) {
    SCOPED_TRACE(int(bits));
    // Gray rows take 7 bytes in a stride of 12, colour rows 21 in a stride of 26.
    const uint32_t w = 7, h = 5, row = w * bits / 8, stride = row + 5;
    // The 0xEE filler stays in the padding, so a row copied with its padding would differ from the
    // packed page.
    std::vector<uint8_t> padded(size_t(stride) * h, 0xEE), packed;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < row; ++x) {
        padded[y * stride + x] = uint8_t(y * 31 + x);
        packed.push_back(uint8_t(y * 31 + x));
      }
    NIDATA ni = Page(w, h, bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB, bits, 200);
    ni.InImage.BytesPerLine = stride;
    d.holes.clear();
    void *des = nullptr;
    long status = 1;
    int boxes = 0;
    ASSERT_EQ(PunchHoleRemoval(padded.data(), &des, &ni, nullptr, &status), 0);
    ASSERT_EQ(PunchHoleDetection(padded.data(), &des, &ni, nullptr, &status, &boxes), 0);
    ASSERT_EQ(PunchHoleRepair(padded.data(), &des, &ni, nullptr, &status, &boxes), 0);
    ASSERT_EQ(d.holes.size(), 3u);
    // The fake reads width * height pixels in sequence, so an unpacked page would bring filler in
    // from the end of the first row on.
    for (const HoleCall &c : d.holes) EXPECT_EQ(c.page, packed) << c.entry;
  }
}

TEST_F(StructureExports, AutoResolutionChoosesByLength) {
  long status = 0;
  // At 200 dpi the export refuses the page before it looks at the buffers, so the null pointers do
  // not matter until XRes becomes 300.
  NIDATA ni = Page(8, 1854, NI_MODE_GRAY, 8, 200);
  EXPECT_EQ(AutoResolution(nullptr, nullptr, &ni, nullptr, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_NOTSUPPORT);
  ni.InImage.XRes = 300;
  EXPECT_EQ(AutoResolution(nullptr, nullptr, &ni, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  // The limit lies between these two lengths: 1854 lines keep 300 dpi, and one more brings the
  // page down to 200.
  for (const auto &r : {std::pair<uint32_t, long>{1854, 300}, {1855, 200}}) {
    std::vector<uint8_t> page(8u * r.first, 200);
    ni.InImage.Line = r.first;
    ni.OutImage.OutMode = NI_MODE_GRAY;
    void *des = nullptr;
    ASSERT_EQ(AutoResolution(page.data(), &des, &ni, nullptr, &status), 0) << r.first;
    // On success the status word carries the chosen resolution instead of a code.
    EXPECT_EQ(status, r.second);
    // Integer division rounds down: 1855 * 200 / 300 gives 1236 lines, and 1854 lines at 300 dpi
    // stay 1854.
    EXPECT_EQ(field(ni.OutImage.ImageHeight), r.first * r.second / 300);
    EXPECT_NE(des, nullptr);
    FreeMemory(des);
  }
}

// The scaler takes no row length: a page with padded rows comes out as the
// same page packed does.
TEST_F(StructureExports, AutoResolutionReadsPaddedRowsAsTheirPixels) {
  constexpr uint32_t kWidth = 9, kLines = 1855;  // long enough for 200 dpi
  for (const auto &m : {std::pair<uint8_t, uint8_t>{NI_MODE_GRAY, 8}, {NI_MODE_RGB, 24}}) {
    // Rows of 9 or 27 bytes get 7 bytes of filler, making strides of 16 and 34.
    const uint32_t row = kWidth * m.second / 8, stride = row + 7;
    std::vector<uint8_t> packed(size_t(row) * kLines), padded(size_t(stride) * kLines, 0x11);
    for (uint32_t y = 0; y < kLines; ++y)
      for (uint32_t i = 0; i < row; ++i)
        packed[size_t(y) * row + i] = padded[size_t(y) * stride + i] = uint8_t(y * 7 + i * 31);
    std::vector<uint8_t> outs[2];
    // Pass 0 hands over the packed page and pass 1 the padded one, with the same pixels and a row
    // length that matches each.
    for (int k = 0; k < 2; ++k) {
      NIDATA ni = Page(kWidth, kLines, m.first, m.second, 300);
      ni.InImage.BytesPerLine = k ? stride : row;
      ni.OutImage.OutMode = m.first;
      void *des = nullptr;
      long status = 0;
      ASSERT_EQ(AutoResolution(k ? padded.data() : packed.data(), &des, &ni, nullptr, &status), 0);
      EXPECT_EQ(status, 200);
      // The size is taken from the record the export filled in, with packed output rows.
      const size_t bytes = size_t(field(ni.OutImage.ImageWidth)) * (m.second / 8) * field(ni.OutImage.ImageHeight);
      outs[k].assign(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + bytes);
      FreeMemory(des);
    }
    EXPECT_EQ(outs[0], outs[1]) << int(m.second);
  }
}

TEST_F(StructureExports, AutoOrientationTurnsLikeImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  std::mt19937 gen(60);
  for (int channels : {1, 3}) {
    // Unequal sides make a quarter turn visible in the size, 11 x 19 instead of 19 x 11.
    qvpnm::Image page = qvpnm::Make(19, 11, channels);
    for (auto &v : page.data) v = static_cast<uint8_t>(gen());
    const std::string inPath = dir + "/in.pnm";
    ASSERT_TRUE(qvpnm::Write(inPath, page));
    // Our 90 degrees turn counter-clockwise; ImageMagick's positive angles turn clockwise.
    const struct {
      long angle, status;
      const char *theirs;
    } rows[] = {{PM_ANGLE_90, SS_ROTATE90, "-90"}, {PM_ANGLE_180, SS_ROTATE180, "180"},
                {PM_ANGLE_270, SS_ROTATE270, "90"}, {0, SS_ROTATE0, "0"}, {-1, SS_NOTFOUND, "0"}};
    // One run writes every turn.
    std::vector<std::string> args = {"convert", inPath};
    for (size_t i = 0; i < 5; ++i)
      args.insert(args.end(), {"(", "+clone", "-rotate", rows[i].theirs, "-write",
                               dir + "/out" + std::to_string(i) + ".pnm", "+delete", ")"});
    args.push_back("null:");
    const auto run = qvtest::runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < 5; ++i) {
      const auto &r = rows[i];
      // The fake detector reports this angle whatever the page shows, so random pixels do and the
      // test judges the turn alone.
      d.angle = r.angle;
      NIDATA ni = Page(19, 11, channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY, channels * 8, 300);
      void *des = nullptr;
      long status = 0;
      ASSERT_EQ(AutoOrientation(page.data.data(), &des, &ni, nullptr, &status), 0);
      EXPECT_EQ(status, r.status) << r.angle;
      qvpnm::Image want;
      ASSERT_TRUE(qvpnm::Read(dir + "/out" + std::to_string(i) + ".pnm", &want));
      ASSERT_EQ(field(ni.OutImage.ImageWidth), static_cast<uint32_t>(want.width)) << r.angle;
      ASSERT_EQ(field(ni.OutImage.ImageHeight), static_cast<uint32_t>(want.height));
      ASSERT_NE(des, nullptr);
      // PNM rows are packed, so equal bytes also mean that the export's rows have no padding.
      const std::vector<uint8_t> got(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + want.data.size());
      EXPECT_TRUE(got == want.data) << channels << " channels, convert -rotate " << r.theirs;
      FreeMemory(des);
    }
  }
}

// Records whose depth, size or row length misstate the page are refused
// before any module reads it, with nothing written.
TEST_F(StructureExports, PagesThatMisstateThemselvesAreRefused) {
  std::vector<uint8_t> page(64 * 4 * 4);
  struct Case {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, bytesPerLine;
    // The status differs by export because their checks come in different orders. AutoResolution
    // refuses a bilevel page for its depth before it looks at the rows, and FormLinesRemoval does
    // the same with a gray one.
    long orientation, resolution, formLines;  // status of each refusal (with ERR_BADVALUE)
  } cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 16, 48, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 16, 16, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED},
      {"bilevel mode on gray pixels", NI_MODE_BW, 8, 16, 16, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED},
      {"gray row length short", NI_MODE_GRAY, 8, 16, 15, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_BITSUNSUPPORTED},
      {"bilevel row length short", NI_MODE_BW, 1, 64, 7, SS_ILLEGALDATA, SS_BITSUNSUPPORTED, SS_ILLEGALDATA},
      {"bilevel page without pixels", NI_MODE_BW, 1, 0, 8, SS_ILLEGALDATA, SS_BITSUNSUPPORTED, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = Page(c.width, 4, c.mode, c.bits, 300);
    ni.InImage.BytesPerLine = c.bytesPerLine;
    ni.OutImage.OutMode = NI_MODE_GRAY;
    // With a valid line type, FormLinesRemoval has nothing but the page itself to refuse.
    ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 1;
    const NIDATA before = ni;
    // The table holds just the status; the answer follows from it. For an unsupported depth
    // AutoResolution says ERR_NOTSUPPORT and the others ERR_BADVALUE, while for bad data
    // FormLinesRemoval says ERR_NOTAVAILABLE and the others ERR_BADVALUE.
    const struct {
      long (*call)(void *, void **, pLNIDATA, void *, long *);
      long status, msg;
    } exports[] = {{AutoOrientation, c.orientation, ERR_BADVALUE},
                   {AutoResolution, c.resolution, c.resolution == SS_BITSUNSUPPORTED ? ERR_NOTSUPPORT : ERR_BADVALUE},
                   {FormLinesRemoval, c.formLines, c.formLines == SS_BITSUNSUPPORTED ? ERR_BADVALUE : ERR_NOTAVAILABLE}};
    for (const auto &e : exports) {
      void *des = nullptr;
      long status = 1;
      EXPECT_EQ(e.call(page.data(), &des, &ni, nullptr, &status), e.msg);
      EXPECT_EQ(status, e.status);
      EXPECT_EQ(des, nullptr);
      // Compares the whole record, so a refusal that writes to any field shows, not just the
      // output size.
      EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
    }
  }
  EXPECT_EQ(d.detections, 0);
  EXPECT_TRUE(d.form.empty());
}

TEST_F(StructureExports, AutoOrientationCodes) {
  std::vector<uint8_t> page(19 * 11, 7);
  NIDATA ni = Page(19, 11, NI_MODE_GRAY, 8, 300);
  // Rotate 6 detects only: neither *pDes nor OutImage is written.
  ni.OutImage.Rotate = 6;
  // A marker that differs from the real width of 19, so that a write would be noticed.
  ni.OutImage.ImageWidth = 5;
  d.angle = PM_ANGLE_180;
  // A made-up address that is compared and never read through; it proves that the pointer is left
  // alone.
  void *des = reinterpret_cast<void *>(0x10);
  long status = 0;
  EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_ROTATE180);
  EXPECT_EQ(des, reinterpret_cast<void *>(0x10));
  EXPECT_EQ(field(ni.OutImage.ImageWidth), 5u);
  // From here on the export also turns the page and hands it out.
  ni.OutImage.Rotate = 2;
  // The detector's result comes back unchanged as the answer, and the status depends on it. For
  // ERR_UNKNOWN the word is still written, going from 1 to 0.
  const struct {
    long result, msg, status;
  } rows[] = {{ERR_NOTAVAILABLE, ERR_NOTAVAILABLE, SS_AOFAIL},
              {ERR_BADVALUE, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {ERR_UNKNOWN, ERR_UNKNOWN, 0}};
  for (const auto &r : rows) {
    d.detectResult = r.result;
    des = nullptr;
    status = 1;
    EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(des, nullptr);
  }
  // A caller's own buffer is not grown: the turned page comes in a new block.
  d.detectResult = 0;
  d.angle = PM_ANGLE_90;
  // Four bytes are far too few for the turned page, which takes 11 * 19 = 209.
  uint8_t own[4] = {1, 2, 3, 4};
  des = own;
  EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_NE(des, static_cast<void *>(own));
  EXPECT_TRUE(PMIsLibraryBlock(des));
  FreeMemory(des);
  EXPECT_EQ(AutoOrientation(nullptr, &des, &ni, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  // Rows 2 GB apart over 11 lines: a page past the library's 4 GB is not read.
  const int detections = d.detections;
  ni.InImage.BytesPerLine = 0x7FFFFFFF;
  des = nullptr;
  EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
  EXPECT_EQ(des, nullptr);
  // The count must not have moved, so the refusal came before the detector.
  EXPECT_EQ(d.detections, detections);
}

// The detector's block table has a tile every 600 rows (every 1200 at 600
// dpi) even on a page 1 pixel wide: a page whose tiles alone ask for more than
// the library's working memory is refused before the detector runs. The
// source is mapped, never touched but its last byte.
TEST_F(StructureExports, AutoOrientationRefusesPagesPastTheWorkingMemory) {
  // With 2147483647 lines a tile per 600 rows makes about 3.58 million tiles, which is refused; a
  // tile per 1200 rows makes about 1.79 million, which still fits. Hence the same page passes at
  // 600 dpi.
  const struct {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, lines;
    uint16_t res;
    bool refused;
  } cases[] = {
      {"bilevel 1 x (2^31 - 1) at 300 dpi", NI_MODE_BW, 1, 1, 0x7FFFFFFFu, 300, true},
      {"gray 1 x (2^31 - 1) at 300 dpi", NI_MODE_GRAY, 8, 1, 0x7FFFFFFFu, 300, true},
      {"bilevel 1 x (2^31 - 1) at 600 dpi", NI_MODE_BW, 1, 1, 0x7FFFFFFFu, 600, false},
      {"gray 19 x 11 at 300 dpi", NI_MODE_GRAY, 8, 19, 11, 300, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Rounds the bits of a row up to whole bytes: one bilevel pixel takes 1 byte, so the tall
    // pages map just under 2 GB.
    const size_t bytes = size_t((uint64_t(c.width) * c.bits + 7) / 8) * c.lines;
    void *src = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A 32-bit process may have no room for the largest page: no caller can hand it over there.
    if (src == MAP_FAILED && sizeof(void *) < 8) continue;
    ASSERT_NE(src, MAP_FAILED);
    NIDATA ni = Page(c.width, c.lines, c.mode, c.bits, c.res);
    ni.OutImage.Rotate = 6;  // detect only
    d.angle = 0;
    const int detections = d.detections;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(AutoOrientation(src, &des, &ni, nullptr, &status), c.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : SS_ROTATE0);
    // The counter runs on across the cases, so the difference gives the detector calls of this
    // case alone.
    EXPECT_EQ(d.detections - detections, c.refused ? 0 : 1);
    munmap(src, bytes);
  }
}

// A 32-bit page is read by the detector but not turned by the rotation (the
// whole-page crop hands such a document in place): it keeps its size.
TEST_F(StructureExports, AutoOrientationKeepsThePageItCannotTurn) {
  NIDATA ni = Page(5, 3, NI_MODE_ARGB, 32, 300);
  ni.OutImage.Rotate = 2;
  // The output size is filled in beforehand, as for a document already cropped, so the checks
  // below show that the failed turn does not swap it.
  ni.OutImage.ImageWidth = 5;
  ni.OutImage.ImageHeight = 3;
  std::vector<uint8_t> page(5 * 3 * 4);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> before = page;
  // Angle 0 needs no turn and 90 would need one; both must answer 0 and leave size, pointer and
  // pixels as they were.
  for (long angle : {0L, static_cast<long>(PM_ANGLE_90)}) {
    d.angle = angle;
    // Output equals source: the page is offered in place.
    void *des = page.data();
    long status = 0;
    EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), 0) << angle;
    EXPECT_EQ(des, static_cast<void *>(page.data()));
    EXPECT_EQ(field(ni.OutImage.ImageWidth), 5u) << angle;
    EXPECT_EQ(field(ni.OutImage.ImageHeight), 3u) << angle;
    EXPECT_EQ(page, before);
  }
}

// Each entry answers its refusals in its own order: where faults meet, the
// first check in that order gives the codes.
TEST_F(StructureExports, EntryRefusalsInTheirOrder) {
  std::vector<uint8_t> page(19 * 11 * 3, 7);
  void *des = nullptr;
  // OrientationWithoutDetector calls the same export as Orientation, but with a getter that
  // returns null.
  enum Export { Resolution, Orientation, OrientationWithoutDetector, FormLines };
  const NIDATA good = Page(19, 11, NI_MODE_GRAY, 8, 300);
  // Bilevel pages for the form-line removal: one with a line type, one whose
  // line type is 0 (refused), and pages that misstate their layout or rows.
  NIDATA lines = Page(24, 11, NI_MODE_BW, 1, 300);
  lines.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 1;
  NIDATA noLineType = Page(24, 11, NI_MODE_BW, 1, 300), linesOnGray = Page(24, 11, NI_MODE_BW, 8, 300),
         linesShortRows = lines, noLineTypeShortRows = noLineType;
  // Twenty-four bilevel pixels need 3 bytes, so a length of 2 is one short.
  linesShortRows.InImage.BytesPerLine = 2;
  noLineTypeShortRows.InImage.BytesPerLine = 2;
  NIDATA lowRes = good, bilevel = Page(24, 11, NI_MODE_BW, 1, 300), grayOnColour = Page(19, 11, NI_MODE_GRAY, 24, 300),
         shortRows = good, lowResShort = good;
  lowRes.InImage.XRes = 200;
  // One byte short of the 19 gray pixels in a row.
  shortRows.InImage.BytesPerLine = 18;
  lowResShort.InImage.XRes = 200, lowResShort.InImage.BytesPerLine = 18;
  // Most rows combine faults, and the expected codes belong to the one checked first.
  // AutoResolution goes by record, resolution, buffers, depth, rows. AutoOrientation goes by
  // source, detector, record, output pointer, depth, rows. FormLinesRemoval goes by source, record
  // and depth; after that a bad line type, short rows and a null output pointer all give the same
  // codes.
  struct Case {
    Export which;
    void *src;
    void **des;
    const NIDATA *ni;  // copied: the export may write its output size
    long msg, status;
  } cases[] = {
      {Resolution, nullptr, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {Resolution, nullptr, nullptr, &lowRes, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {Resolution, page.data(), &des, &lowResShort, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {Resolution, nullptr, &des, &shortRows, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Resolution, page.data(), nullptr, &shortRows, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Resolution, page.data(), &des, &bilevel, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {Resolution, page.data(), &des, &grayOnColour, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {Resolution, page.data(), &des, &shortRows, ERR_BADVALUE, SS_ILLEGALDATA},
      {Orientation, nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {OrientationWithoutDetector, page.data(), nullptr, nullptr, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {OrientationWithoutDetector, nullptr, &des, &good, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Orientation, page.data(), nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {Orientation, page.data(), nullptr, &shortRows, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Orientation, page.data(), &des, &grayOnColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {Orientation, page.data(), &des, &shortRows, ERR_BADVALUE, SS_ILLEGALDATA},
      {FormLines, nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {FormLines, nullptr, &des, &grayOnColour, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {FormLines, page.data(), nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {FormLines, page.data(), &des, &shortRows, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {FormLines, page.data(), &des, &linesOnGray, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {FormLines, page.data(), nullptr, &linesOnGray, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {FormLines, page.data(), &des, &noLineTypeShortRows, ERR_NOTAVAILABLE, SS_ILLEGALDATA},
      {FormLines, page.data(), nullptr, &linesShortRows, ERR_NOTAVAILABLE, SS_ILLEGALDATA},
      {FormLines, page.data(), nullptr, &noLineType, ERR_NOTAVAILABLE, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "export " << c.which << " msg " << c.msg << " status " << c.status);
    // Set anew for each case, so a case without a detector does not affect the one after it.
    doubles.set(PMGetOrientationDetectorDouble(), c.which == OrientationWithoutDetector ? NotInstalled : Installed);
    for (bool withStatus : {true, false}) {
      NIDATA ni = c.ni ? *c.ni : NIDATA{};
      long status = 1;
      const auto call = c.which == Resolution ? AutoResolution : c.which == FormLines ? FormLinesRemoval : AutoOrientation;
      // The status word is optional for these three: without it the answer is the same, unlike the
      // punch-hole exports, which then refuse each call.
      EXPECT_EQ(call(c.src, c.des, c.ni ? &ni : nullptr, nullptr, withStatus ? &status : nullptr), c.msg);
      EXPECT_EQ(status, withStatus ? c.status : 1);
    }
  }
  EXPECT_EQ(des, nullptr);
  // All cases are refusals, so neither fake may have been reached.
  EXPECT_EQ(d.detections, 0);
  EXPECT_TRUE(d.form.empty());
}

// Before the library is started no detector is installed.
TEST_F(StructureExports, AutoOrientationNeedsTheStartedLibrary) {
  // Puts the real getter back in place of the fixture's, so the library itself answers whether it
  // has a detector.
  doubles.restore();
  ASSERT_EQ(GetInitializeStatus(), 0);
  std::vector<uint8_t> page(19 * 11);
  NIDATA ni = Page(19, 11, NI_MODE_GRAY, 8, 300);
  void *des = nullptr;
  long status = 0;
  EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_NOTSUPPORT);
  EXPECT_EQ(d.detections, 0);
  // A getter that returns null must lead to the same answer as the library before its start.
  doubles.set(PMGetOrientationDetectorDouble(), NotInstalled);
  EXPECT_EQ(AutoOrientation(page.data(), &des, &ni, nullptr, &status), ERR_NOTSUPPORT);
}

}  // namespace
