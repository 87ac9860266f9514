/*
 * Calls the library's recognition exports as a caller would and checks what they hand to the
 * modules behind them and what they report back. The fixture swaps the module entries for
 * recording doubles, which log their arguments in one shared object and answer with values a test
 * has put there beforehand. A test therefore resets that object, sets the answers, calls an
 * export, then reads the log along with the return code, status word and output fields. Refusal
 * tests use the same log the other way round: an empty one shows that no replaced module was
 * reached. The two tests at the end put the real modules back and check their answers through the
 * exports.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/testing/LibraryFixture.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"
#include "recognition/Recognition.h"

namespace {

using pmtest::Rec;

// What the recording doubles saw, and what they answer.
struct Call {
  // The same entry name goes into Rec().calls, so a test can check the order by name there and the
  // arguments here.
  std::string name;
  std::vector<long> args;  // the numeric arguments in order
  const void *src = nullptr;
  const void *out = nullptr;  // output buffer, or *pDes on entry
  // Filled by the mark-sheet double with the template path, as a copy that outlives the caller's
  // pointer.
  std::string text;
  // The barcode double copies the region here, so it can be compared after the call even if the
  // export passed a temporary.
  BARCODEREGION region{};
  // Paper length, then the two overlaps, from the continuous-form double. They stay out of args
  // because a long would turn 11.5 into 11 and 0.25 into 0.
  float floats[3] = {};
};

// Script and log share one object, so assigning a fresh Doubles() clears both. Answers must be set
// after such a reset, not before it, or they are lost.
struct Doubles {
  std::vector<Call> calls;
  // What most doubles return, and what those with a status pointer write through it. The
  // patch-code creator writes 0 instead, and the ID-card double leaves the status word alone.
  long result = 0, status = 0;
  uint32_t outWidth = 0, outHeight = 0;
  long outBytesPerLine = 0, getImage = 0;
  // Written to the first byte of the zone record by the reading double; the export decides from it
  // whether the result is to be checked.
  uint8_t zoneFlag = 0;
  long checkResult = 0;
  void *handOut = nullptr;  // what the doubles put into *pDes
  size_t copyBytes = 0;     // the book-scan and zone doubles keep this much of their page
  std::vector<uint8_t> seen;
  // Needs at least one recorded call: back() on an empty vector is undefined. Tests that expect no
  // call look at calls.empty() instead.
  const Call &last() const { return calls.back(); }
};

// A global because the doubles are installed as plain functions and have no parameter through
// which a test could reach them.
Doubles g;

// Logs a call twice: the name in Rec(), where entries not replaced here (cfpReset,
// pcrClearRunning) also appear, and the full arguments in g.calls. The returned reference lets a
// double add a region, text or floats, but it must be used at once, since the next push_back may
// move the vector's elements.
Call &record(const char *name, std::vector<long> args, const void *src = nullptr, const void *out = nullptr) {
  Rec().calls.emplace_back(name);
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.src = src;
  c.out = out;
  g.calls.push_back(c);
  return g.calls.back();
}

long proofreadD(const uint8_t *src, long w, long h, long value, long res, long chart, long bits) {
  record("Proofread_Main", {w, h, value, res, chart, bits}, src);
  return g.result;
}
long magnifyD(const IMRequest *q, uint8_t *des, uint32_t *pW, uint32_t *pH) {
  // The sizes are widened to long so that the byte count below is not computed in a narrower type.
  // The incoming *pW and *pH are logged before they are overwritten, which lets a test see what
  // the export preset them to.
  const long w = q->width, h = q->height, mode = q->mode;
  record("IM_ImageMagnification",
         {w, h, mode, q->resolution, q->algorithmId, q->calculationLimitMode, q->imgSide, long(*pW), long(*pH)},
         q->pixels, des);
  // The page of the input's size is written whole.
  const long channels = (mode & NI_MODE_MASK) == NI_MODE_RGB ? 3 : 1;
  // Writes by the input size, not by the size reported afterwards. A 13 x 7 colour page gets 13 *
  // 7 * 3 = 273 bytes even when the double then reports 5 lines, so an output block sized by
  // anything smaller is overrun and the sanitizer reports it.
  memset(des, 0x5A, static_cast<size_t>(w * h * channels));
  *pW = g.outWidth, *pH = g.outHeight;
  return g.result;
}
// Clears the first byte of the record, the one the reading double later sets to zoneFlag. Its
// place in the log shows that it ran before the reading.
void zoneInitD(void *r) {
  record("MRDDataInitialize", {}, nullptr, r);
  *static_cast<uint8_t *>(r) = 0;
}
long zoneD(const uint8_t *src, long w, long h, long res, long mode, void *r) {
  record("MRDMain", {w, h, res, mode}, src, r);
  // The bytes are copied during the call because the export may pass a temporary packed page that
  // is gone once it returns. With copyBytes at 0 the source is not touched, which the tests on
  // huge mapped pages rely on.
  if (g.copyBytes) g.seen.assign(src, src + g.copyBytes);
  *static_cast<uint8_t *>(r) = g.zoneFlag;
  return g.result;
}
long zoneCheckD(void *r) {
  record("MRDCheckResult", {}, nullptr, r);
  // A separate answer from g.result, so a test can tell whether the export returned the reading's
  // code or this one.
  return g.checkResult;
}
long zoneFreeD(void *r) {
  record("MRDFreeMemory", {}, nullptr, r);
  return 0;
}
// Plays the strip collector: logs the request, then reports flag, size, row length and status as
// scripted. The size it reports may describe no page at all, which is how a strip that does not
// complete one is simulated.
long contFormD(const CFPStripRequest *s, uint8_t **pDst, long *pGet, long *pW, long *pH, long *pBpl, long *pStatus) {
  Call &c =
      record("cfpContFormPaper",
             {s->side, s->doFinished, s->doCrop, s->disableCutting, s->bitsPerPixel, s->channelSeq, s->dstChannelSeq,
              s->width, s->height, s->bytesPerLine, s->xResolution, s->yResolution, s->holesNum},
             s->src, *pDst);
  c.floats[0] = s->paperLength, c.floats[1] = s->overlappedT, c.floats[2] = s->overlappedB;
  // Without a scripted page the caller's pointer keeps the value it came in with, so a NULL output
  // stays NULL.
  if (g.handOut) *pDst = static_cast<uint8_t *>(g.handOut);
  *pGet = g.getImage, *pW = g.outWidth, *pH = g.outHeight, *pBpl = g.outBytesPerLine;
  *pStatus = g.status;
  return g.result;
}
// Hands out a page on success alone, while the width and height are written in both cases. A test
// can thus see that the export copies the size even when the module failed.
long bookD(const uint8_t *src, long w, long h, long srcMode, long desMode, long res, long mode, uint8_t **pDes,
           uint32_t *pW, uint32_t *pH) {
  record("BSCBookScanCorrection", {w, h, srcMode, desMode, res, mode}, src, *pDes);
  if (g.copyBytes) g.seen.assign(src, src + g.copyBytes);
  // Assigned even when handOut is NULL, in which case a successful call leaves the caller without
  // a page.
  if (g.result == 0) *pDes = static_cast<uint8_t *>(g.handOut);
  *pW = g.outWidth, *pH = g.outHeight;
  return g.result;
}
long barcodeD(const uint8_t *src, uint8_t **pDes, NIDATA *, const BARCODEREGION *r, long *pStatus) {
  // The region is dereferenced without a check, so an export that let a NULL region through would
  // crash here instead of passing unnoticed.
  record("BarcodeDetectionMain", {}, src, *pDes).region = *r;
  *pStatus = g.status;
  return g.result;
}
// Logs the start of the running mark in both lists. Its counterpart pcrClearRunning is not
// replaced in this fixture and shows up in Rec().calls alone, so counts taken from g.calls include
// the start marks but not the ends.
void patchRunningD() { record("pcrSetRunning", {}); }
// Behaves like a creator that draws into the caller's buffer if there is one and into a new page
// otherwise. The row length is rounded up to whole bytes: 40 pixels of 1 bit give (40 + 7) / 8 =
// 5.
long patchCreateD(long type, uint8_t **pDst, long *pBpl, long bits, long seq, long w, long h, long xr, long yr,
                  long *pStatus) {
  record("pcrPatchCodeCreator", {type, bits, seq, w, h, xr, yr}, nullptr, *pDst);
  *pBpl = (bits * w + 7) / 8;
  // For the 40 x 20 bilevel page this is 5 * 20 = 100 bytes.
  const size_t bytes = static_cast<size_t>(*pBpl * h);
  // Allocated through the library, because the test gives the page back with FreeMemory.
  if (!*pDst) *pDst = static_cast<uint8_t *>(AllocateMemory(nullptr, static_cast<uint32_t>(bytes), 0));
  memset(*pDst, 0, bytes);
  *pStatus = 0;
  return g.result;
}
// The scripted status plays the code that was found on the page; the return value only says
// whether the reading ran.
long patchReadD(const uint8_t *src, long bits, long seq, long w, long h, long bpl, long xr, long yr, long *pStatus) {
  record("pcrPatchCodeReader", {bits, seq, w, h, bpl, xr, yr}, src);
  *pStatus = g.status;
  return g.result;
}
// Logs the row length and source pointer as the export passed them, which shows whether the page
// was repacked on the way.
long markSheetD(const OmrScan *s, uint8_t **pDes, uint32_t *pW, uint32_t *pH, long *pStatus) {
  record("OMRCorrect", {s->resolution, s->direction, s->width, s->height, s->bytesPerLine}, s->pixels, *pDes).text =
      s->templatePath;
  *pW = g.outWidth, *pH = g.outHeight;
  *pStatus = g.status;
  return g.result;
}
long idCardD(const uint8_t *src, long w, long h, long res, long *pStatus, NIDATA *) {
  // The status pointer is logged as the output but not written. Whatever value a test finds in the
  // word afterwards was put there by the export.
  record("DetectChinaIDCardMain", {w, h, res}, src, pStatus);
  return g.result;
}

// Fixes the resolution at 300 dpi, which is where the 300s in the expected argument lists come
// from.
NIDATA recognitionPage(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  return pmtest::Page(width, lines, mode, bits, 300);
}

// Installs the doubles around each test. The base fixture is set up before them and torn down
// after them, so the entries are put back while the base environment still stands.
class RecognitionExports : public pmtest::LibraryTest {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    // The log and the answers are global and would otherwise carry over from the previous test.
    g = Doubles();
    doubles.set(Proofread_MainDouble(), proofreadD);
    doubles.set(IM_ImageMagnificationDouble(), magnifyD);
    doubles.set(MRDDataInitializeDouble(), zoneInitD);
    doubles.set(MRDMainDouble(), zoneD);
    doubles.set(MRDCheckResultDouble(), zoneCheckD);
    doubles.set(MRDFreeMemoryDouble(), zoneFreeD);
    doubles.set(cfpContFormPaperDouble(), contFormD);
    doubles.set(BSCBookScanCorrectionDouble(), bookD);
    doubles.set(BarcodeDetectionMainDouble(), barcodeD);
    doubles.set(pcrSetRunningDouble(), patchRunningD);
    doubles.set(pcrPatchCodeCreatorDouble(), patchCreateD);
    doubles.set(pcrPatchCodeReaderDouble(), patchReadD);
    doubles.set(OMRCorrectDouble(), markSheetD);
    doubles.set(DetectChinaIDCardMainDouble(), idCardD);
    // The cutting setting is kept once it has been read from the ini file. It is reset before and
    // after each test so that the value 1 used in one of them does not reach the others.
    PMResetContFormSettings();
  }
  void TearDown() override {
    // Called here as well as in the tests that want the real modules, so a second restore within
    // one test has to be harmless.
    doubles.restore();
    PMResetContFormSettings();
    pmtest::LibraryTest::TearDown();
  }
};

// A refusal row: the arguments, and the codes with and without a status pointer.
struct Refusal {
  // A NULL in src, des or ni is the fault being tested. The adapters pass these on as they are,
  // except that the zone reader's gets the record des points to.
  void *src;
  void **des;
  NIDATA *ni;
  long msg, status;
};

using Export5 = long (*)(void *, void **, NIDATA *, long *);

// Each row refused with its codes, the status never written through NULL,
// no module reached.
void expectRefusals(const char *name, Export5 call, const std::vector<Refusal> &rows) {
  // Calls each row twice, with and without a status word. The log is not cleared here, so a module
  // call made earlier in the same test would also fail the final check; use it before any call
  // that is meant to succeed, or reset g first.
  for (const Refusal &r : rows) {
    // Starts at 1 so that a word the export left unwritten is not mistaken for a written 0.
    long status = 1;
    EXPECT_EQ(call(r.src, r.des, r.ni, &status), r.msg) << name;
    EXPECT_EQ(status, r.status) << name;
    // Exports differ here: some still give the row's own code without a status word, others refuse
    // the missing word itself. Both answers are accepted; the tests on check order pin down which
    // export does which.
    long none = call(r.src, r.des, r.ni, nullptr);
    EXPECT_TRUE(none == r.msg || none == ERR_BADVALUE) << name;  // a required status pointer: -4003
  }
  EXPECT_TRUE(g.calls.empty()) << name << " reached " << (g.calls.empty() ? "" : g.calls[0].name);
}

TEST_F(RecognitionExports, ImagePagesAreRefusedWithTheirCodes) {
  // 256 bytes, enough for a 16 x 4 page at the widest pixel used, 4 bytes.
  std::vector<uint8_t> buf(16 * 4 * 4);
  void *des = nullptr;
  NIDATA gray = recognitionPage(16, 4, NI_MODE_GRAY, 8), bw = recognitionPage(16, 4, NI_MODE_BW, 1);
  NIDATA grayOneBit = recognitionPage(16, 4, NI_MODE_GRAY, 1), rgba = recognitionPage(16, 4, NI_MODE_RGBA, 32);
  MAGNIFICATIONPARAM param{};
  // Static because the adapters below must be lambdas without captures to convert to the plain
  // function pointer Export5. It points at a local, so it has to be set again on each run of the
  // test.
  static MAGNIFICATIONPARAM *s_param;
  s_param = &param;
  auto proofread = [](void *s, void **d, NIDATA *n, long *st) {
    return ImageMagnificationProofread(s, d, n, s_param, nullptr, st);
  };
  auto magnify = [](void *s, void **d, NIDATA *n, long *st) { return ImageMagnification(s, d, n, s_param, nullptr, st); };
  const std::vector<Refusal> magnification = {
      {buf.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {nullptr, &des, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {buf.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},  // also when not written
      {buf.data(), &des, &bw, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {buf.data(), &des, &rgba, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
  };
  expectRefusals("ImageMagnificationProofread", proofread, magnification);
  expectRefusals("ImageMagnification", magnify, magnification);
  s_param = nullptr;  // the parameter record is read: required
  expectRefusals("ImageMagnification", magnify, {{buf.data(), &des, &gray, ERR_BADVALUE, SS_BADVALUE}});
  expectRefusals("ImageMagnificationProofread", proofread, {{buf.data(), &des, &gray, ERR_BADVALUE, SS_BADVALUE}});

  uint8_t zone[64] = {};
  // A colour page needs 3 bytes a pixel; this record claims 1, so 16 pixels would be read as 48
  // bytes from a 16-byte row.
  NIDATA colourEightBit = recognitionPage(16, 4, NI_MODE_RGB, 8);
  // The zone reader takes the record itself, not a pointer to a pointer. The adapter unwraps it,
  // and a NULL des in a row becomes a NULL record.
  auto readZone = [](void *s, void **d, NIDATA *n, long *st) {
    return MachineReadableDetection(s, d ? *d : nullptr, n, nullptr, st);
  };
  void *zoneRecord = zone;
  expectRefusals("MachineReadableDetection", readZone,
                 {{buf.data(), &zoneRecord, nullptr, ERR_BADVALUE, SS_BADVALUE},
                  {nullptr, &zoneRecord, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), &zoneRecord, &bw, ERR_BADVALUE, SS_BADMODE},
                  {buf.data(), &zoneRecord, &grayOneBit, ERR_BADVALUE, SS_BITSUNSUPPORTED},
                  // A colour page of one byte a pixel would be read past its end.
                  {buf.data(), &zoneRecord, &colourEightBit, ERR_BADVALUE, SS_BITSUNSUPPORTED}});

  auto book = [](void *s, void **d, NIDATA *n, long *st) { return BookScanCorrection(s, d, n, nullptr, st); };
  expectRefusals("BookScanCorrection", book,
                 {{buf.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
                  {nullptr, &des, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), &des, &bw, ERR_BADVALUE, SS_BADMODE},
                  {buf.data(), &des, &grayOneBit, ERR_BADVALUE, SS_BITSUNSUPPORTED}});

  // Static for the same reason as the parameter record above: the adapter may not capture.
  static const char *s_path;
  // The file need not exist, since these rows are refused over their record, buffers or page.
  s_path = "/nonexistent/template";
  auto marks = [](void *s, void **d, NIDATA *n, long *st) { return OMRCorrection(s, d, n, s_path, st); };
  // A mode other than bilevel that the mark sheet does not take either. It is answered as an
  // unsupported depth, while the bilevel page is answered as a bad mode.
  NIDATA oddMode = recognitionPage(16, 4, 0x20, 8);
  expectRefusals("OMRCorrection", marks,
                 {{buf.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
                  {nullptr, &des, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), &des, &bw, ERR_BADVALUE, SS_BADMODE},
                  {buf.data(), &des, &oddMode, ERR_BADVALUE, SS_BITSUNSUPPORTED}});
  // With a good page and buffers, the missing template path is the one fault left, and it has its
  // own pair of codes.
  s_path = nullptr;
  expectRefusals("OMRCorrection", marks, {{buf.data(), &des, &gray, ERR_FILEACCESS, SS_NOTEMPLATEFILE}});
  EXPECT_EQ(des, nullptr);
}

// Where faults meet, the first check in each export's order gives the codes:
// status word (the zone reader and the book scan require one), record,
// buffers, mode, depth, the page, then the mark sheet's template.
TEST_F(RecognitionExports, PageExportsRefuseInTheirOrderWhereFaultsMeet) {
  std::vector<uint8_t> buf(16 * 4 * 4);
  uint8_t zone[64] = {};
  void *des = nullptr, *zoneRecord = zone;
  // Sets the row length apart from mode and depth, so one record can carry several faults at once.
  const auto page = [](uint8_t mode, uint8_t bits, uint32_t bytesPerLine) {
    NIDATA ni = recognitionPage(16, 4, mode, bits);
    ni.InImage.BytesPerLine = bytesPerLine;
    return ni;
  };
  // Each faulty page also has a later fault. 16 bilevel pixels need 2 bytes and get 1, 16 pixels
  // of 24 bits need 48 and get 2, 16 gray ones need 16 and get 15. If an export checked the row
  // length first, these rows would come back with the wrong status.
  const NIDATA gray = page(NI_MODE_GRAY, 8, 16), bwShort = page(NI_MODE_BW, 1, 1),
               grayOnColourShort = page(NI_MODE_GRAY, 24, 2), grayShort = page(NI_MODE_GRAY, 8, 15),
               oddModeShort = page(0x20, 8, 15);
  // The trace prints these as numbers: 0 is the zone reader, 1 the book scan, 2 the mark sheet.
  enum Export { Zone, Book, Marks };
  // For each export the rows mend one fault after another in the order of its checks, so a row's
  // codes belong to the first fault that remains. A new check belongs at the matching place in
  // this sequence.
  const struct {
    Export which;
    void *src;
    void **des;
    const NIDATA *ni;
    const char *path;
    long msg, status;
  } rows[] = {
      {Zone, nullptr, &zoneRecord, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {Zone, nullptr, &zoneRecord, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Zone, buf.data(), nullptr, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Zone, buf.data(), &zoneRecord, &bwShort, nullptr, ERR_BADVALUE, SS_BADMODE},
      {Zone, buf.data(), &zoneRecord, &grayOnColourShort, nullptr, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {Zone, buf.data(), &zoneRecord, &grayShort, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {Book, nullptr, nullptr, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {Book, nullptr, &des, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Book, buf.data(), nullptr, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Book, buf.data(), &des, &bwShort, nullptr, ERR_BADVALUE, SS_BADMODE},
      {Book, buf.data(), &des, &grayOnColourShort, nullptr, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {Book, buf.data(), &des, &grayShort, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {Marks, nullptr, nullptr, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {Marks, nullptr, &des, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Marks, buf.data(), nullptr, &bwShort, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {Marks, buf.data(), &des, &bwShort, nullptr, ERR_BADVALUE, SS_BADMODE},
      {Marks, buf.data(), &des, &oddModeShort, nullptr, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {Marks, buf.data(), &des, &grayOnColourShort, nullptr, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {Marks, buf.data(), &des, &grayShort, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {Marks, buf.data(), &des, &gray, nullptr, ERR_FILEACCESS, SS_NOTEMPLATEFILE},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "export " << r.which << " msg " << r.msg << " status " << r.status);
    for (bool withStatus : {true, false}) {
      // Each call gets its own copy of the record, so nothing an export writes into it can
      // influence the next call.
      NIDATA ni = r.ni ? *r.ni : NIDATA{};
      NIDATA *pNi = r.ni ? &ni : nullptr;
      long status = 1, *pStatus = withStatus ? &status : nullptr;
      const long msg = r.which == Zone   ? MachineReadableDetection(r.src, r.des ? *r.des : nullptr, pNi, nullptr, pStatus)
                       : r.which == Book ? BookScanCorrection(r.src, r.des, pNi, nullptr, pStatus)
                                         : OMRCorrection(r.src, r.des, pNi, r.path, pStatus);
      // Without a status word the zone reader and the book scan answer a bad value first.
      EXPECT_EQ(msg, withStatus || r.which == Marks ? r.msg : ERR_BADVALUE) << withStatus;
      // Without a status word the local stays at its start value of 1, as no pointer to it was
      // handed over.
      EXPECT_EQ(status, withStatus ? r.status : 1);
    }
  }
  EXPECT_EQ(des, nullptr);
  EXPECT_TRUE(g.calls.empty()) << (g.calls.empty() ? "" : g.calls[0].name);
}

// The magnification modules take no row length: a record whose mode, depth,
// size or row length does not describe packed rows of its pixels is refused.
TEST_F(RecognitionExports, MagnificationRefusesPagesThatMisstateThemselves) {
  std::vector<uint8_t> buf(16 * 4 * 4);
  void *des = nullptr;
  MAGNIFICATIONPARAM param{};
  static MAGNIFICATIONPARAM *s_param;
  // Set on each run, since the static would otherwise keep pointing at a record from an earlier
  // one.
  s_param = &param;
  auto proofread = [](void *s, void **d, NIDATA *n, long *st) {
    return ImageMagnificationProofread(s, d, n, s_param, nullptr, st);
  };
  auto magnify = [](void *s, void **d, NIDATA *n, long *st) { return ImageMagnification(s, d, n, s_param, nullptr, st); };
  struct Page {
    uint8_t mode, bits;
    uint32_t width, lines, bytesPerLine;
  };
  // The first four rows have a mode and depth that do not fit together. The others fit but
  // misstate the rows: 15 bytes or 20 for 16 gray pixels, a row length of 0, no width, no lines,
  // and 0x10000 x 0x10000 pixels, whose 2^32 bytes would wrap to 0 in a 32-bit product.
  const Page pages[] = {
      {NI_MODE_GRAY, 24, 16, 4, 48}, {NI_MODE_RGB, 8, 16, 4, 16},  {NI_MODE_RGBA, 24, 16, 4, 48},
      {NI_MODE_BW, 8, 16, 4, 16},    {NI_MODE_GRAY, 8, 16, 4, 15}, {NI_MODE_GRAY, 8, 16, 4, 20},
      {NI_MODE_RGB, 24, 16, 4, 0},   {NI_MODE_GRAY, 8, 0, 4, 0},   {NI_MODE_GRAY, 8, 16, 0, 16},
      {NI_MODE_GRAY, 8, 0x10000, 0x10000, 0x10000},
  };
  // Filled completely before the next loop takes addresses of its elements; a later push_back
  // could move them and leave the rows with dangling pointers.
  std::vector<NIDATA> records;
  for (const Page &p : pages) {
    records.push_back(recognitionPage(p.width, p.lines, p.mode, p.bits));
    records.back().InImage.BytesPerLine = p.bytesPerLine;
  }
  std::vector<Refusal> rows;
  for (size_t i = 0; i < records.size(); ++i) {
    // Tied to the order of the table above: rows 0 to 3 are the depth faults. A depth row added
    // elsewhere would be expected to give the wrong codes.
    const bool depth = i < 4;
    rows.push_back({buf.data(), &des, &records[i], depth ? ERR_NOTSUPPORT : ERR_BADVALUE,
                    depth ? SS_BITSUNSUPPORTED : SS_ILLEGALDATA});
  }
  expectRefusals("ImageMagnificationProofread", proofread, rows);
  expectRefusals("ImageMagnification", magnify, rows);
  EXPECT_EQ(des, nullptr);
}

// Where faults meet, the first check in the exports' order gives the codes:
// status word and record, buffers, depth, page, then the parameter record.
// Without a status word every call is a bad value.
TEST_F(RecognitionExports, MagnificationRefusalsInTheirOrder) {
  std::vector<uint8_t> buf(16 * 4 * 4);
  void *des = nullptr;
  MAGNIFICATIONPARAM param{};
  NIDATA gray = recognitionPage(16, 4, NI_MODE_GRAY, 8), bw = recognitionPage(16, 4, NI_MODE_BW, 1);
  // The gray record on 24-bit pixels fails on its depth. The two copies of the good page fail on
  // their rows: 20 bytes are too many and 15 too few, because these modules need exactly 16.
  NIDATA grayOnColour = recognitionPage(16, 4, NI_MODE_GRAY, 24), padded = gray, shortRows = gray;
  padded.InImage.BytesPerLine = 20;
  shortRows.InImage.BytesPerLine = 15;
  // Most rows leave out the parameter record as well, to show that it is checked last; the final
  // row has that fault alone.
  const struct {
    const char *name;
    void *src;
    void **des;
    NIDATA *ni;
    MAGNIFICATIONPARAM *param;
    long msg, status;
  } rows[] = {
      {"no record, no buffers", nullptr, nullptr, nullptr, &param, ERR_BADVALUE, SS_BADVALUE},
      {"no source, bilevel page", nullptr, &des, &bw, &param, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no output, misstated page, no parameters", buf.data(), nullptr, &grayOnColour, nullptr,
       ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"bilevel page, no parameters", buf.data(), &des, &bw, nullptr, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels, no parameters", buf.data(), &des, &grayOnColour, nullptr, ERR_NOTSUPPORT,
       SS_BITSUNSUPPORTED},
      {"padded rows, no parameters", buf.data(), &des, &padded, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"short rows, no parameters", buf.data(), &des, &shortRows, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"no parameters", buf.data(), &des, &gray, nullptr, ERR_BADVALUE, SS_BADVALUE},
  };
  using Magnification = long (*)(void *, void **, pLNIDATA, pLMAGNIFICATIONPARAM, void *, long *);
  // Both exports share a signature and, by these rows, one order of checks. A change to one that
  // is not made to the other fails here.
  for (const Magnification call : {ImageMagnificationProofread, ImageMagnification}) {
    for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      long status = 1;
      EXPECT_EQ(call(r.src, r.des, r.ni, r.param, nullptr, &status), r.msg);
      EXPECT_EQ(status, r.status);
      // The status word is required by both, and its absence outranks each of the other faults.
      EXPECT_EQ(call(r.src, r.des, r.ni, r.param, nullptr, nullptr), ERR_BADVALUE);
    }
  }
  EXPECT_EQ(des, nullptr);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(RecognitionExports, ProofreadHandsTheChartFieldsAndReportsFailures) {
  std::vector<uint8_t> buf(40 * 30);
  NIDATA ni = recognitionPage(40, 30, NI_MODE_GRAY, 8);
  MAGNIFICATIONPARAM param{};
  param.ChartType = 2;
  param.wProofreadParam = 77;
  param.wProofreadResolution = 600;
  param.Resolution = 1;  // not read by the proof-reading
  // Proof-reading produces no page, yet a non-NULL output pointer is needed to get past the buffer
  // check. The source buffer serves, and the pointer must come back unchanged.
  void *des = buf.data();
  for (long result : {0L, -4002L}) {
    g.result = result;
    long status = 1;
    EXPECT_EQ(ImageMagnificationProofread(buf.data(), &des, &ni, &param, nullptr, &status), result);
    // The module's own code goes out as the return value, while the status word says no more than
    // that it failed.
    EXPECT_EQ(status, result == 0 ? 0 : SS_FAIL);
    // Chart fields in the order the module takes them: value 77, resolution 600, chart type 2,
    // then the depth. The 600 comes from the proof-reading field, not from Resolution, which is 1.
    EXPECT_EQ(g.last().args, (std::vector<long>{40, 30, 77, 600, 2, 8}));
    EXPECT_EQ(g.last().src, buf.data());
  }
  EXPECT_EQ(des, buf.data());
}

TEST_F(RecognitionExports, MagnificationWritesIntoAPageOfTheInputsSize) {
  // 24-bit and 8-bit pages; the double writes width x height x channels bytes (ASan checks the size).
  for (uint8_t bits : {24, 8}) {
    NIDATA ni = recognitionPage(13, 7, bits == 24 ? NI_MODE_RGB : NI_MODE_GRAY, bits);
    // 13 * 7 * 24 / 8 = 273 bytes for the colour page and 91 for the gray one.
    std::vector<uint8_t> src(13 * 7 * bits / 8);
    MAGNIFICATIONPARAM param{};
    param.AlgorithmID = 2;
    param.wRevisionParam = 3;
    param.Resolution = 300;
    param.ImgSide = 1;
    // Needed on each pass: the first one ends with a scripted failure that would spoil the second.
    g = Doubles();
    // A height other than the input's 7, so that the output size checked below can only have come
    // from the module's answer.
    g.outWidth = 13, g.outHeight = 5;
    void *des = nullptr;
    long status = 1;
    ASSERT_EQ(ImageMagnification(src.data(), &des, &ni, &param, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_NE(des, nullptr);
    // The caller must be able to free the page with FreeMemory, which is done below, so it has to
    // be a block of the library.
    EXPECT_TRUE(PMIsLibraryBlock(des));
    EXPECT_EQ(g.last().out, des);  // the page buffer itself, not the caller's pointer variable
    // The last two values are what width and height held on entry: the export presets them to the
    // page size, 13 and 7. The 3 before the image side comes from wRevisionParam.
    EXPECT_EQ(g.last().args, (std::vector<long>{13, 7, ni.InImage.ScanMode, 300, 2, 3, 1, 13, 7}));
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 13u);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 5u);
    // The last byte of a page of the input's size, index 272 or 90. It holds the fill value
    // although the module reported fewer lines.
    EXPECT_EQ(static_cast<uint8_t *>(des)[13 * 7 * bits / 8 - 1], 0x5A);
    FreeMemory(des);

    // The caller's own buffer is written in place and stays the caller's.
    std::vector<uint8_t> mine(src.size());
    des = mine.data();
    ASSERT_EQ(ImageMagnification(src.data(), &des, &ni, &param, nullptr, &status), 0);
    EXPECT_EQ(des, mine.data());
    EXPECT_EQ(mine.back(), 0x5A);

    // A failed correction hands nothing out and keeps nothing (ASan: no leak).
    g.result = ERR_PROCESSFAIL;
    des = nullptr;
    EXPECT_EQ(ImageMagnification(src.data(), &des, &ni, &param, nullptr, &status), ERR_PROCESSFAIL);
    EXPECT_EQ(status, SS_FAIL);
    EXPECT_EQ(des, nullptr);
  }
}

TEST_F(RecognitionExports, ZoneReadingChecksTheResultOnlyWhenAZoneWasRead) {
  std::vector<uint8_t> buf(20 * 10 * 3);
  NIDATA ni = recognitionPage(20, 10, NI_MODE_RGB, 24);
  uint8_t zone[32];
  // The result is checked only for a reading that returned 0 and set the flag to exactly 1; the
  // check's answer, 9, then becomes the return value. A flag of 0 or 2 gives 0, and a failed
  // reading gives its own code even with the flag at 1.
  const struct {
    long result;
    uint8_t flag;
    long msg, status;
    bool checked;
  } rows[] = {{0, 1, 9, 0, true}, {0, 0, 0, 0, false}, {0, 2, 0, 0, false}, {ERR_LOWMEMORY, 1, ERR_LOWMEMORY, SS_FAIL, false}};
  for (const auto &r : rows) {
    g = Doubles();
    // The name log is separate from g and has to be cleared too, or the count of result checks
    // would add up over the rows.
    Rec().calls.clear();
    g.result = r.result, g.zoneFlag = r.flag, g.checkResult = 9;
    // Filled with rubbish so that the reading cannot depend on a record the caller has cleared.
    memset(zone, 0xEE, sizeof zone);
    long status = 1;
    EXPECT_EQ(MachineReadableDetection(buf.data(), zone, &ni, nullptr, &status), r.msg);
    EXPECT_EQ(status, r.status);
    ASSERT_GE(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[0].name, "MRDDataInitialize");  // cleared before the reading
    // Index 1 is the reading; index 0 was the initialisation. A result check, where there is one,
    // comes third.
    EXPECT_EQ(g.calls[1].args, (std::vector<long>{20, 10, 300, NI_MODE_RGB}));
    EXPECT_EQ(g.calls[1].out, zone);
    EXPECT_EQ(Rec().count("MRDCheckResult"), r.checked ? 1 : 0);
  }
  EXPECT_EQ(MachineReadableDetectionFreeMemory(zone), 0);
  EXPECT_EQ(g.last().name, "MRDFreeMemory");
  EXPECT_EQ(g.last().out, zone);
}

// The zone reader works on the page scaled to 200 dpi, the book correction on
// planes of it at up to 100 dpi: a page whose size or resolution alone asks
// for more than the library's working memory is refused before the module
// runs. The source is mapped, never touched but its last byte.
long zoneRead(void *src, NIDATA *ni, long *status) {
  uint8_t zone[32];
  return MachineReadableDetection(src, zone, ni, nullptr, status);
}
long bookScan(void *src, NIDATA *ni, long *status) {
  // The book double hands out no page in these cases, so there is nothing to free when this
  // pointer goes out of scope.
  void *des = nullptr;
  return BookScanCorrection(src, &des, ni, nullptr, status);
}

TEST_F(RecognitionExports, PagesPastTheWorkingMemoryAreRefused) {
  // At 200 dpi a 300 x 300 page of 1 dpi becomes 60000 x 60000, 3.6 billion gray pixels, while 64
  // x 48 becomes 12800 x 9600, about 123 million. The 50000 x 50000 book page shows the other
  // direction: at 100 dpi it stays at 2.5 billion pixels, at 300 dpi it shrinks to about 16667 x
  // 16667, some 278 million, and is taken.
  const struct {
    const char *name;
    long (*run)(void *src, NIDATA *ni, long *status);
    const char *entry;  // the module's entry the export hands the page to
    uint8_t mode, bits;
    uint32_t width, lines;
    uint16_t res;
    bool refused;
  } cases[] = {
      {"zone gray 300 x 300 at 1 dpi", zoneRead, "MRDMain", NI_MODE_GRAY, 8, 300, 300, 1, true},
      {"zone colour 200 x 200 at 1 dpi", zoneRead, "MRDMain", NI_MODE_RGB, 24, 200, 200, 1, true},
      {"zone gray 40000 x 40000 at 200 dpi", zoneRead, "MRDMain", NI_MODE_GRAY, 8, 40000, 40000, 200, true},
      {"zone gray 64 x 48 at 1 dpi", zoneRead, "MRDMain", NI_MODE_GRAY, 8, 64, 48, 1, false},
      {"book gray 50000 x 50000 at 100 dpi", bookScan, "BSCBookScanCorrection", NI_MODE_GRAY, 8, 50000, 50000, 100,
       true},
      {"book gray 50000 x 50000 at 300 dpi", bookScan, "BSCBookScanCorrection", NI_MODE_GRAY, 8, 50000, 50000, 300,
       false},
      {"book colour 64 x 48 at 1 dpi", bookScan, "BSCBookScanCorrection", NI_MODE_RGB, 24, 64, 48, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g = Doubles();
    Rec().calls.clear();
    const size_t bytes = size_t(c.width) * c.lines * (c.bits / 8);
    // An anonymous mapping without reservation takes address space but gets memory only for the
    // parts touched. The 2.5-billion-byte page therefore costs little, provided neither the export
    // nor the double reads through it.
    void *src = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A 32-bit process may have no room for the largest page: no caller can hand it over there.
    if (src == MAP_FAILED && sizeof(void *) < 8) continue;
    ASSERT_NE(src, MAP_FAILED);
    NIDATA ni = pmtest::Page(c.width, c.lines, c.mode, c.bits, c.res);
    long status = 1;
    EXPECT_EQ(c.run(src, &ni, &status), c.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : 0);
    // Counted by the entry's name, since the zone reader makes further calls, such as its
    // initialisation, around the reading.
    EXPECT_EQ(Rec().count(c.entry), c.refused ? 0 : 1);
    munmap(src, bytes);
  }
}

TEST_F(RecognitionExports, ContFormResetsBySide) {
  // No record: both sides.
  long status = 1;
  EXPECT_EQ(ContFormPaper(nullptr, nullptr, nullptr, nullptr, &status, 0, 0, 0, 0, 0), 0);
  // The resets are not replaced by this fixture; they appear in Rec().calls with the side as part
  // of the name, so order and side are checked together.
  EXPECT_EQ(Rec().calls, (std::vector<std::string>{"cfpReset(0)", "cfpReset(1)"}));
  EXPECT_EQ(ContFormPaper(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0), 0);
  // No source and no output: the record's side. Duplex: even pages are rear sides.
  const struct {
    uint8_t scanType;
    // Page parity counts for scan type 2 alone: page 4 is side 1 and page 3 side 0. Scan type 3 is
    // side 1 even on page 1, and scan type 1 is side 0 even on page 4.
    uint16_t page;
    const char *reset;
  } rows[] = {{2, 4, "cfpReset(1)"}, {2, 3, "cfpReset(0)"}, {3, 1, "cfpReset(1)"}, {1, 4, "cfpReset(0)"}};
  for (const auto &r : rows) {
    NIDATA ni = recognitionPage(16, 4, NI_MODE_GRAY, 8);
    ni.InImage.ScanType = r.scanType;
    ni.InImage.CurPages = r.page;
    Rec().calls.clear();
    EXPECT_EQ(ContFormPaper(nullptr, nullptr, &ni, nullptr, &status, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Rec().calls, (std::vector<std::string>{r.reset}));
  }
  // A source without an output: the size is cleared, nothing else happens.
  std::vector<uint8_t> buf(16 * 4);
  NIDATA ni = recognitionPage(16, 4, NI_MODE_GRAY, 8);
  // Made dirty beforehand, as is the flag below, so that a cleared value is distinguishable from
  // one left alone.
  ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = 9;
  long get = 5;
  Rec().calls.clear();
  EXPECT_EQ(ContFormPaper(buf.data(), nullptr, &ni, &get, &status, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get, 0);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 0u);
  EXPECT_TRUE(Rec().calls.empty());
  // JPEG data is not taken.
  void *des = nullptr;
  // The flag is added to an otherwise good gray mode, so it is the flag that causes the refusal.
  ni.InImage.ScanMode = NI_MODE_GRAY | JPEGACCESS;
  EXPECT_EQ(ContFormPaper(buf.data(), &des, &ni, &get, &status, 0, 0, 0, 0, 0), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_ILLEGALDATA);
  // The strip entry was not reached by any call in this test; resets do not show in this list.
  EXPECT_TRUE(g.calls.empty());
}

// Where faults meet, the first answer in the export's order gives the codes:
// a missing record resets both sides whatever else is missing; JPEG data is
// refused (after the output size and the hand-out flag are cleared) before a
// missing source and output would reset the record's side.
TEST_F(RecognitionExports, ContFormAnswersInItsOrder) {
  std::vector<uint8_t> buf(16 * 4);
  NIDATA gray = recognitionPage(16, 4, NI_MODE_GRAY, 8), jpeg = gray;
  jpeg.InImage.ScanMode = NI_MODE_GRAY | JPEGACCESS;
  void *des = nullptr;
  const struct {
    const char *name;
    void *src;
    void **des;
    const NIDATA *ni;  // copied: the export clears the output size
    long msg, status;
    // Expected resets by name. For the JPEG rows the list is empty, although a missing source and
    // output would by themselves have asked for a reset.
    std::vector<std::string> calls;
  } rows[] = {
      {"no record, buffers given", buf.data(), &des, nullptr, 0, 0, {"cfpReset(0)", "cfpReset(1)"}},
      {"no record, no source", nullptr, &des, nullptr, 0, 0, {"cfpReset(0)", "cfpReset(1)"}},
      {"JPEG data without buffers", nullptr, nullptr, &jpeg, ERR_NOTSUPPORT, SS_ILLEGALDATA, {}},
      {"JPEG data without a source", nullptr, &des, &jpeg, ERR_NOTSUPPORT, SS_ILLEGALDATA, {}},
      {"JPEG data without an output", buf.data(), nullptr, &jpeg, ERR_NOTSUPPORT, SS_ILLEGALDATA, {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (bool withStatus : {true, false}) {
      NIDATA ni = r.ni ? *r.ni : NIDATA{};
      // Set after the copy so that each call starts with an output size of 9 x 9 to be cleared or
      // kept.
      ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = 9;
      long status = 1, get = 5;
      Rec().calls.clear();
      EXPECT_EQ(ContFormPaper(r.src, r.des, r.ni ? &ni : nullptr, &get, withStatus ? &status : nullptr, 0, 0, 0, 0, 0),
                r.msg);
      EXPECT_EQ(status, withStatus ? r.status : 1);
      EXPECT_EQ(Rec().calls, r.calls);
      // Without a record the export answers before it clears anything: the flag keeps its 5 and
      // the size its 9. With one, both are cleared even though the page is then refused.
      EXPECT_EQ(get, r.ni ? 0 : 5);
      EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), r.ni ? 0u : 9u);
    }
  }
  EXPECT_EQ(des, nullptr);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(RecognitionExports, ContFormHandsTheStripAndTakesTheFinishedPage) {
  // An OutMode of 0 is filled in with the page's own mode and the target sequence equals the
  // source's. A value already set is kept and may change the target: the RGBA page goes out as
  // sequence 5 with OutMode 16 and as 1 with OutMode 4, while the RGB page with OutMode 2 stays at
  // 1.
  const struct {
    uint8_t mode, bits;
    uint16_t outMode;
    long seq, dstSeq;
    uint16_t outModeAfter;
  } rows[] = {{NI_MODE_GRAY, 8, 0, 0, 0, NI_MODE_GRAY},  {NI_MODE_RGB, 24, 0, 1, 1, NI_MODE_RGB},
              {NI_MODE_RGBA, 32, 16, 2, 5, 16},          {NI_MODE_RGB, 24, 2, 1, 1, 2},
              {NI_MODE_ARGB, 32, 0, 5, 5, NI_MODE_ARGB}, {NI_MODE_RGBA, 32, 4, 2, 1, 4}};
  // Stands for the module's finished page. Only its address matters; nothing reads its contents.
  uint8_t finished[4];
  for (const auto &r : rows) {
    NIDATA ni = recognitionPage(10, 6, r.mode, r.bits);
    // Moves the strip into the buffer, which has 9 rows of 64 bytes to hold 3 skipped lines and 6
    // used ones.
    ni.InImage.x = 2;
    ni.InImage.y = 3;
    ni.InImage.BytesPerLine = 64;
    ni.InImage.ScanType = 2;
    ni.InImage.CurPages = 4;
    ni.OutImage.OutMode = r.outMode;
    ni.OutImage.AutoCrop = 3;
    std::vector<uint8_t> buf(64 * 9);
    g = Doubles();
    g.handOut = finished, g.getImage = 1, g.outWidth = 30, g.outHeight = 40, g.outBytesPerLine = 30, g.status = 7;
    void *des = nullptr;
    long get = 0, status = 1;
    EXPECT_EQ(ContFormPaper(buf.data(), &des, &ni, &get, &status, 1, 11.5f, 24, 0.25f, 0.5f), 0);
    ASSERT_EQ(g.calls.size(), 1u);
    const Call &c = g.last();
    // The leading 1 is the side, from scan type 2 and the even page number 4. The fourth value is
    // 0 because no ini setting disables cutting here.
    EXPECT_EQ(c.args, (std::vector<long>{1, 1, 1, 0, r.bits, r.seq, r.dstSeq, 10, 6, 64, 300, 300, 24}));
    // Three rows down and two pixels in, rounded up to whole bytes: 192 + 2 = 194 for gray, 192 +
    // 6 = 198 for 24 bits and 192 + 8 = 200 for 32 bits.
    EXPECT_EQ(c.src, buf.data() + 3 * 64 + (2 * r.bits + 7) / 8);
    EXPECT_EQ(c.floats[0], 11.5f);
    EXPECT_EQ(c.floats[1], 0.25f);
    EXPECT_EQ(c.floats[2], 0.5f);
    EXPECT_EQ(pmtest::field(ni.OutImage.OutMode), r.outModeAfter);
    EXPECT_EQ(des, static_cast<void *>(finished));
    EXPECT_EQ(get, 1);
    EXPECT_EQ(status, 7);  // the module's status passed on
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 30u);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 40u);
  }
  // No page yet (a size of 0): flag and size stay cleared.
  NIDATA ni = recognitionPage(10, 6, NI_MODE_GRAY, 8);
  std::vector<uint8_t> buf(60);
  // The row length is left at 0 on purpose. The module claims a page of 30 x 40, but 0 * 40 is no
  // data, so the export must not pass on the claim.
  g = Doubles();
  g.handOut = finished, g.getImage = 1, g.outWidth = 30, g.outHeight = 40;
  void *des = nullptr;
  long get = 0, status = 1;
  EXPECT_EQ(ContFormPaper(buf.data(), &des, &ni, &get, &status, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(get, 0);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
}

TEST_F(RecognitionExports, ContFormReadsDisableCuttingOnce) {
  // Written before the first strip because the setting is read then and kept.
  writeIni("[Pixmend]\nCFPDisableCutting=1\n");
  NIDATA ni = recognitionPage(10, 6, NI_MODE_GRAY, 8);
  std::vector<uint8_t> buf(60);
  void *des = nullptr;
  long status = 0;
  for (int i = 0; i < 2; ++i) {
    ni.InImage.ScanType = 2;
    // Page 1 of scan type 2 is side 0 and page 2 is side 1, so the loop index doubles as the
    // expected side.
    ni.InImage.CurPages = static_cast<uint16_t>(i + 1);  // front, then rear
    EXPECT_EQ(ContFormPaper(buf.data(), &des, &ni, nullptr, &status, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(g.last().args[0], i);
    // Still 1 on the second pass although the file says 0 by then, so the value read for the first
    // side serves the other one too.
    EXPECT_EQ(g.last().args[3], 1);
    writeIni("[Pixmend]\nCFPDisableCutting=0\n");  // not read again
  }
  EXPECT_EQ(PMContFormDisableCutting(), 1);
}

TEST_F(RecognitionExports, BookScanCorrectsIntoANewPage) {
  std::vector<uint8_t> buf(20 * 8 * 3);
  uint8_t corrected[4];
  for (long result : {0L, -4003L}) {
    NIDATA ni = recognitionPage(20, 8, NI_MODE_RGB, 24);
    g = Doubles();
    // The size is scripted for the failing pass as well, since the export is expected to copy it
    // whatever the result.
    g.result = result, g.handOut = corrected, g.outWidth = 18, g.outHeight = 7;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(BookScanCorrection(buf.data(), &des, &ni, nullptr, &status), result);
    EXPECT_EQ(status, result == 0 ? 0 : SS_FAIL);
    // Source and target mode are both 4 for this 24-bit page, so the correction keeps colour as
    // colour.
    EXPECT_EQ(g.last().args, (std::vector<long>{20, 8, 4, 4, 300, 1}));
    // On failure the double hands out nothing, and the export must not put anything else there.
    EXPECT_EQ(des, result == 0 ? static_cast<void *>(corrected) : nullptr);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 18u);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 7u);
  }
  void *des = nullptr;
  NIDATA ni = recognitionPage(20, 8, NI_MODE_RGB, 24);
  EXPECT_EQ(BookScanCorrection(buf.data(), &des, &ni, nullptr, nullptr), ERR_BADVALUE);  // status required
}

// The zone reader and the book-scan corrector take no row length: a page
// with padded rows reaches them packed, a packed page as it is.
TEST_F(RecognitionExports, PaddedRowsArrivePacked) {
  // A packed row is 5 * 3 = 15 bytes; the second pass uses 19, that is 4 bytes of padding.
  constexpr uint32_t kWidth = 5, kLines = 3, kRow = kWidth * 3;
  for (uint32_t stride : {kRow, kRow + 4}) {
    SCOPED_TRACE(stride);
    // The padding keeps the value 0xEE, so a page passed on with its padding differs from the
    // packed one.
    std::vector<uint8_t> page(size_t(stride) * kLines, 0xEE), packed;
    for (uint32_t y = 0; y < kLines; ++y)
      for (uint32_t i = 0; i < kRow; ++i) {
        // Rows start 40 apart and are 15 long, so values do not repeat between them, and the
        // largest, 2 * 40 + 14 = 94, is below the padding value. A misplaced byte is therefore
        // visible.
        page[y * stride + i] = uint8_t(y * 40 + i);
        packed.push_back(uint8_t(y * 40 + i));
      }
    NIDATA ni = recognitionPage(kWidth, kLines, NI_MODE_RGB, 24);
    ni.InImage.BytesPerLine = stride;
    uint8_t zone[64] = {};
    long status = 1;
    g = Doubles();
    // All 45 bytes of the packed page are kept, no more, because the source handed over need not
    // be longer than that.
    g.copyBytes = packed.size();
    EXPECT_EQ(MachineReadableDetection(page.data(), zone, &ni, nullptr, &status), 0);
    EXPECT_EQ(g.seen, packed);
    // Index 1 is the reading, after the initialisation. The same pointer is expected for packed
    // rows alone: no copy is made when none is needed, and padded rows arrive in a different
    // buffer.
    EXPECT_EQ(g.calls[1].src == page.data(), stride == kRow);
    g = Doubles();
    g.copyBytes = packed.size();
    // A failing correction still has to have been given the packed page, and no output needs to be
    // scripted for it.
    g.result = -4003;
    void *des = nullptr;
    EXPECT_EQ(BookScanCorrection(page.data(), &des, &ni, nullptr, &status), -4003);
    EXPECT_EQ(g.seen, packed);
    EXPECT_EQ(g.last().src == page.data(), stride == kRow);
  }
}

TEST_F(RecognitionExports, BarcodeRegionMustLieOnThePage) {
  std::vector<uint8_t> buf(100 * 50);
  // A region may touch the edges but not cross them: 99 + 1 = 100 is taken on a page 100 wide, 10
  // + 91 = 101 is not, and neither are 40 + 11 = 51 lines on a page of 50. Of the negative sizes
  // only -1 has a meaning, and a start on the edge itself, X = 100 or Y = 50, leaves nothing to
  // read.
  const struct {
    int32_t x, y, pixel, line;
    bool taken;
  } rows[] = {
      {0, 0, -1, -1, true},    // up to the edges: the whole page
      {0, 0, 100, 50, true},   {10, 5, 90, 45, true},   {99, 49, 1, 1, true},
      {0, 0, 100, 51, false},  // one line too many
      {0, 0, 101, 50, false},  {0, 0, -2, 10, false},   // negative sizes other than -1
      {100, 0, -1, -1, false}, // X past the width
      {0, 50, -1, -1, false},  {-1, 0, 10, 10, false},  {0, -1, 10, 10, false},
      {10, 0, 91, 10, false},  // reaches past the right edge
      {0, 40, 10, 11, false},
  };
  for (const auto &r : rows) {
    NIDATA ni = recognitionPage(100, 50, NI_MODE_GRAY, 8);
    BARCODEREGION region{r.x, r.y, r.pixel, r.line, 3, 4};
    g = Doubles();
    // A status other than 0 with a result of 0 shows that the module's status is passed on and not
    // made up from the result.
    g.status = 2, g.result = 0;
    void *des = nullptr;
    long status = 1;
    const long msg = BarcodeDetection(buf.data(), &des, &ni, &region, &status);
    if (r.taken) {
      EXPECT_EQ(msg, 0);
      EXPECT_EQ(status, 2);
      ASSERT_EQ(g.calls.size(), 1u);
      // The last field of the region, 4, is compared as a sign that the module was given the
      // caller's region.
      EXPECT_EQ(g.last().region.Param, 4);
    } else {
      EXPECT_EQ(msg, ERR_BADVALUE) << r.x << "," << r.y << " " << r.pixel << "x" << r.line;
      EXPECT_EQ(status, SS_ILLEGALDATA);
      EXPECT_TRUE(g.calls.empty());
    }
  }
  NIDATA ni = recognitionPage(100, 50, NI_MODE_GRAY, 8);
  BARCODEREGION region{0, 0, -1, -1, 0, 0}, outside{200, 0, -1, -1, 0, 0};
  // Combined below with a region that starts at X = 200, to show that the page is judged before
  // the region's place on it.
  NIDATA shortRows = ni, grayOnColour = ni;
  shortRows.InImage.BytesPerLine = 50;
  grayOnColour.InImage.BitsPerPixel = 24;
  void *des = nullptr;
  auto barcode = [&](void *s, void **d, NIDATA *n, BARCODEREGION *r, long *st) {
    return BarcodeDetection(s, d, n, r, st);
  };
  // The order differs from the other exports: the source is checked before the record, so a call
  // with everything missing reports the buffer, not a bad value.
  const struct {
    void *src;
    void **des;
    NIDATA *ni;
    BARCODEREGION *region;
    long msg, status;
  } refusals[] = {{nullptr, &des, &ni, &region, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), &des, nullptr, &region, ERR_BADVALUE, SS_BADVALUE},
                  {buf.data(), &des, &ni, nullptr, ERR_BADVALUE, SS_BADVALUE},
                  {buf.data(), nullptr, &ni, &region, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  // Faults together: source, record and region, result pointer, page, region's place.
                  {nullptr, nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), nullptr, nullptr, &region, ERR_BADVALUE, SS_BADVALUE},
                  {buf.data(), nullptr, &ni, nullptr, ERR_BADVALUE, SS_BADVALUE},
                  {buf.data(), nullptr, &shortRows, &region, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
                  {buf.data(), &des, &grayOnColour, &outside, ERR_BADVALUE, SS_BITSUNSUPPORTED},
                  {buf.data(), &des, &shortRows, &outside, ERR_BADVALUE, SS_ILLEGALDATA}};
  // The accepted regions above have left calls in the log; without this the final check would
  // fail.
  g = Doubles();
  for (const auto &r : refusals) {
    long status = 1;
    EXPECT_EQ(barcode(r.src, r.des, r.ni, r.region, &status), r.msg);
    EXPECT_EQ(status, r.status);
    // This export does not need a status word: the return code is the same without one.
    EXPECT_EQ(barcode(r.src, r.des, r.ni, r.region, nullptr), r.msg);
  }
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(RecognitionExports, PatchCodeDrawsATypeCodeAndReadsOtherwise) {
  // Turns on the image dumps whose files are checked below. They are numbered by the record's
  // CurPages, 7 for the drawn page and 8 for the read ones.
  debugInto(PM_DBG_IMAGES | 3);
  NIDATA ni = recognitionPage(40, 20, NI_MODE_BW, 1);
  ni.InImage.CurPages = 7;
  std::vector<uint8_t> buf(5 * 20);
  // Creating: -1033 (type 9) drawn into a new page of Pixel x Line.
  long type = -1033, status = 1;
  void *des = nullptr;
  EXPECT_EQ(PatchCode(nullptr, &des, &ni, &type, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(g.last().name, "pcrPatchCodeCreator");
  EXPECT_EQ(g.last().args, (std::vector<long>{-1033, 1, 0, 40, 20, 300, 300}));
  // 40 bilevel pixels fill 5 bytes; the export copies the row length the creator reported.
  EXPECT_EQ(pmtest::field(ni.OutImage.BW.BytesPerLine), 5);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 40u);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 20u);
  EXPECT_EQ(pmtest::field(ni.OutImage.OutMode), NI_MODE_BW);
  EXPECT_TRUE(pmtest::exists(dir + "/PMPCR_0007_pDes.tif"));
  FreeMemory(des);
  // The mark goes up before the module runs and comes down after it.
  EXPECT_EQ(Rec().calls.front(), "pcrSetRunning");
  EXPECT_EQ(Rec().calls.back(), "pcrClearRunning");

  // Reading: type 0 or a code outside the ten; the type found is the status.
  for (long code : {0L, -1024L, -1035L}) {
    NIDATA gray = recognitionPage(30, 10, NI_MODE_RGB, 24);
    gray.InImage.CurPages = 8;
    gray.InImage.x = 4, gray.InImage.y = 2;
    gray.InImage.BytesPerLine = 100;  // longer than 30 x 3
    // 12 rows of 100 bytes: 2 skipped by y and 10 read.
    std::vector<uint8_t> rgb(100 * 12);
    g = Doubles();
    g.status = -1027;
    // Set again on each pass, so each call starts from the code under test whatever the last one
    // did with the variable.
    type = code;
    des = nullptr;
    EXPECT_EQ(PatchCode(rgb.data(), &des, &gray, &type, &status), 0);
    EXPECT_EQ(status, -1027);
    EXPECT_EQ(g.last().name, "pcrPatchCodeReader");
    // Two rows of 100 bytes and 4 pixels of 3 bytes: 212 bytes into the buffer.
    EXPECT_EQ(g.last().src, rgb.data() + 2 * 100 + 12);
    EXPECT_EQ(g.last().args, (std::vector<long>{24, CS_RGB, 30, 10, 100, 300, 300}));
    EXPECT_EQ(des, nullptr);
  }
  EXPECT_FALSE(pmtest::exists(dir + "/PMPCR_0008_pDes.tif"));  // reading writes no page
  EXPECT_TRUE(pmtest::exists(dir + "/PMPCR_0008_pSrc.tif"));
  EXPECT_EQ(PatchCode(buf.data(), &des, &ni, nullptr, &status), 0);  // no type pointer: reading

  // Refusals, each inside the running mark.
  type = -1025;
  // Starts the count checked at the end. The loop clears the name log for each row but leaves this
  // one, which adds up.
  g = Doubles();
  NIDATA shortRows = ni, bilevelOnGray = ni;
  shortRows.InImage.BytesPerLine = 4;  // rows of 40 pixels need 5
  bilevelOnGray.InImage.BitsPerPixel = 8;
  const struct {
    void *src;
    void **des;
    NIDATA *ni;
    long *type;
    long msg, status;
  } rows[] = {{buf.data(), &des, nullptr, &type, ERR_BADVALUE, SS_BADVALUE},
              {buf.data(), nullptr, &ni, &type, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},  // drawing needs pDes
              {nullptr, &des, &ni, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},      // reading needs pSrc
              // Faults together: the record first, then the page, then the buffers.
              {nullptr, nullptr, nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
              {nullptr, &des, &shortRows, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
              {buf.data(), nullptr, &bilevelOnGray, &type, ERR_BADVALUE, SS_BITSUNSUPPORTED}};
  for (const auto &r : rows) {
    Rec().calls.clear();
    status = 1;
    EXPECT_EQ(PatchCode(r.src, r.des, r.ni, r.type, &status), r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(PatchCode(r.src, r.des, r.ni, r.type, nullptr), r.msg);
    EXPECT_EQ(Rec().calls.back(), "pcrClearRunning");
    // Two calls per row, with and without a status word. Each must start and end the mark, so an
    // early return that skipped the end would show here.
    EXPECT_EQ(Rec().count("pcrSetRunning"), 2);
    EXPECT_EQ(Rec().count("pcrClearRunning"), 2);
  }
  // Six rows of two calls, each leaving one pcrSetRunning here. A creator or reader call would
  // raise the number.
  EXPECT_EQ(g.calls.size(), 12u);  // only the running marks
}

TEST_F(RecognitionExports, MarkSheetOutputModeFollowsTheDepth) {
  for (uint8_t bits : {8, 24}) {
    NIDATA ni = recognitionPage(30, 20, bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB, bits);
    // 96 / 30 is 3 in whole numbers. That is right for a colour row of 90 bytes plus padding and
    // wrong for a gray one, whose pixels take 1 byte, so the gray page has to be repacked.
    ni.InImage.BytesPerLine = 96;
    std::vector<uint8_t> buf(96 * 20);
    g = Doubles();
    g.outWidth = 25, g.outHeight = 15, g.status = 0;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(OMRCorrection(buf.data(), &des, &ni, "/tmp/sheet.tpl", &status), 0);
    EXPECT_EQ(status, 0);
    // The corrector counts a pixel's bytes as the row length over the width:
    // 96-byte rows of 30 gray pixels arrive packed, colour ones as they are.
    EXPECT_EQ(g.last().args, (std::vector<long>{300, 0, 30, 20, bits == 8 ? 30 : 96}));
    // The colour page keeps the caller's pointer, the gray one arrives from another buffer.
    EXPECT_EQ(g.last().src == buf.data(), bits == 24);
    EXPECT_EQ(g.last().text, "/tmp/sheet.tpl");
    EXPECT_EQ(pmtest::field(ni.OutImage.OutMode), bits == 8 ? 2 : 4);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 25u);
  }
  // The module's status is passed on: an unreadable template.
  NIDATA ni = recognitionPage(30, 20, NI_MODE_GRAY, 8);
  std::vector<uint8_t> buf(30 * 20);
  // Answers are changed without a reset, so the scripted size of the last pass remains; only
  // result and status matter here.
  g.result = ERR_FILEACCESS, g.status = SS_NOTEMPLATEFILE;
  void *des = nullptr;
  long status = 1;
  EXPECT_EQ(OMRCorrection(buf.data(), &des, &ni, "/tmp/none.tpl", &status), ERR_FILEACCESS);
  EXPECT_EQ(status, SS_NOTEMPLATEFILE);
}

// The detector answers with a result alone; the status word says the same.
TEST_F(RecognitionExports, IdCardWritesTheStatusWord) {
  std::vector<uint8_t> buf(40 * 25);
  NIDATA ni = recognitionPage(40, 25, NI_MODE_GRAY, 8);
  // Found (1) and not found (0) both count as success in the status word, so a caller tells them
  // apart by the return value. Error codes turn into their matching status.
  const struct {
    long result, status;
  } answers[] = {{1, SS_SUCCESS}, {0, SS_SUCCESS}, {ERR_NOTSUPPORT, SS_NOTSUPPORT}, {ERR_LOWMEMORY, SS_LOWMEMORY}};
  for (const auto &a : answers) {
    g.result = a.result;
    // A value that no row expects, so an unwritten word cannot pass for a written one.
    long status = 12345;
    EXPECT_EQ(DetectChinaIDCard(buf.data(), nullptr, &ni, nullptr, &status), a.result);
    EXPECT_EQ(status, a.status);
    EXPECT_EQ(g.last().args, (std::vector<long>{40, 25, 300}));
    // The module is given the caller's own status pointer. The double does not write through it,
    // so the status checked above is the export's work.
    EXPECT_EQ(g.last().out, &status);
  }
  long status = 12345;
  g = Doubles();
  EXPECT_EQ(DetectChinaIDCard(buf.data(), nullptr, nullptr, nullptr, &status), ERR_BADVALUE);  // no size to read
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_TRUE(g.calls.empty());
}

// Records whose mode, depth or row length would send the detector past the
// page are refused before it runs.
TEST_F(RecognitionExports, IdCardRefusesRecordsThatMisstateThePage) {
  // 1800 bytes, one row of 600 colour pixels, the most that a record below describes correctly.
  std::vector<uint8_t> buf(600 * 3);
  // Rows are 600 gray, 1800 colour or 75 bilevel bytes long where the length is not itself the
  // fault. A mode that fits none of the supported pages gives ERR_NOTSUPPORT; a supported mode
  // with the wrong depth or samples gives ERR_BADVALUE with the same status.
  struct Case {
    const char *name;
    uint8_t mode, bits, samples;
    uint32_t width, lines, bytesPerLine;
    long result, status;
  } cases[] = {
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 1, 600, 1, 600, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray mode on bilevel pixels", NI_MODE_GRAY, 1, 1, 600, 1, 75, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 3, 600, 1, 1800, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray of three samples", NI_MODE_GRAY, 8, 3, 600, 1, 600, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"colour of four samples", NI_MODE_RGB, 24, 4, 600, 1, 1800, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"bilevel mode", NI_MODE_BW, 1, 1, 600, 1, 75, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {"four-channel mode", NI_MODE_RGBA, 32, 4, 450, 1, 1800, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {"row length short of the pixels", NI_MODE_GRAY, 8, 1, 600, 2, 599, ERR_BADVALUE, SS_ILLEGALDATA},
      {"row length 0", NI_MODE_RGB, 24, 3, 600, 1, 0, ERR_BADVALUE, SS_ILLEGALDATA},
      {"no pixels", NI_MODE_GRAY, 8, 1, 0, 1, 600, ERR_BADVALUE, SS_ILLEGALDATA},
      {"no lines", NI_MODE_GRAY, 8, 1, 600, 0, 600, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g = Doubles();
    NIDATA ni = recognitionPage(c.width, c.lines, c.mode, c.bits);
    // Set by hand because the sample count is one of the things a row may misstate.
    ni.InImage.SamplePerPixel = c.samples;
    ni.InImage.BytesPerLine = c.bytesPerLine;
    // A refused page says why in the status word.
    long status = 12345;
    EXPECT_EQ(DetectChinaIDCard(buf.data(), nullptr, &ni, nullptr, &status), c.result);
    EXPECT_EQ(status, c.status);
    // The status word is optional here: without it the refusal keeps its code.
    EXPECT_EQ(DetectChinaIDCard(buf.data(), nullptr, &ni, nullptr, nullptr), c.result);
    EXPECT_TRUE(g.calls.empty());
  }
  // No source: nothing to look at; a misstated page does not change that answer.
  NIDATA ni = recognitionPage(40, 25, NI_MODE_GRAY, 8), bilevel = recognitionPage(40, 25, NI_MODE_BW, 1);
  // The second page is one that would be refused with ERR_NOTSUPPORT if it came with a source, so
  // this shows the source being checked first.
  for (NIDATA *page : {&ni, &bilevel}) {
    long status = 12345;
    EXPECT_EQ(DetectChinaIDCard(nullptr, nullptr, page, nullptr, &status), ERR_BADVALUE);
    EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  }
  EXPECT_TRUE(g.calls.empty());
}

// Records whose mode, depth, samples, size or row length misstate the page
// are refused before any module reads it. The barcode and patch-code readers
// lay rows at the larger of BytesPerLine and the packed row: row length 0
// stands for packed rows there.
TEST_F(RecognitionExports, PagesThatMisstateThemselvesAreRefused) {
  std::vector<uint8_t> buf(16 * 4 * 4);
  constexpr long kTakes = 1;  // the page goes on to the module
  // One fault per row, with the answer of each of the five exports. They part ways at row length
  // 0, which the barcode and patch-code readers take. Rows 0x7FFFFFFF bytes apart span over 6 GB
  // across 4 lines, so a range held in 32 bits would overflow.
  struct Case {
    const char *name;
    uint8_t mode, bits, samples;
    uint32_t width, bytesPerLine;
    long zone, book, marks, barcode, patch;  // the status of each export's refusal, or kTakes
  } cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 3, 16, 48, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED},
      {"gray mode on bilevel pixels", NI_MODE_GRAY, 1, 1, 16, 2, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED},
      {"colour mode on 32 bits", NI_MODE_RGB, 32, 4, 16, 64, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED},
      {"four-channel mode on 24 bits", NI_MODE_RGBA, 24, 3, 16, 48, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED},
      {"gray of three samples", NI_MODE_GRAY, 8, 3, 16, 16, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED,
       SS_BITSUNSUPPORTED, SS_BITSUNSUPPORTED},
      {"row length short of the pixels", NI_MODE_GRAY, 8, 1, 16, 15, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_ILLEGALDATA,
       SS_ILLEGALDATA, SS_ILLEGALDATA},
      {"row length 0", NI_MODE_GRAY, 8, 1, 16, 0, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_ILLEGALDATA, kTakes, kTakes},
      {"no pixels", NI_MODE_GRAY, 8, 1, 0, 16, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_ILLEGALDATA,
       SS_ILLEGALDATA},
      {"rows 2 GB apart", NI_MODE_GRAY, 8, 1, 16, 0x7FFFFFFF, SS_ILLEGALDATA, SS_ILLEGALDATA, SS_ILLEGALDATA,
       SS_ILLEGALDATA, SS_ILLEGALDATA},
  };
  uint8_t zone[64] = {};
  BARCODEREGION whole{0, 0, -1, -1, 0, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = recognitionPage(c.width, 4, c.mode, c.bits);
    ni.InImage.SamplePerPixel = c.samples;
    ni.InImage.BytesPerLine = c.bytesPerLine;
    // Compared after each refusal: a refused call must leave the whole record, output fields
    // included, as it was.
    const NIDATA before = ni;
    // In the order of the switch below; the index e selects both the export and its expected
    // status.
    const long expected[] = {c.zone, c.book, c.marks, c.barcode, c.patch};
    for (int e = 0; e < 5; ++e) {
      SCOPED_TRACE(e);
      g = Doubles();
      void *des = nullptr;
      long status = 1, msg = 0;
      switch (e) {
        case 0: msg = MachineReadableDetection(buf.data(), zone, &ni, nullptr, &status); break;
        case 1: msg = BookScanCorrection(buf.data(), &des, &ni, nullptr, &status); break;
        // The path need not exist, as this export refuses each page in the table.
        case 2: msg = OMRCorrection(buf.data(), &des, &ni, "/nonexistent/template", &status); break;
        case 3: msg = BarcodeDetection(buf.data(), &des, &ni, &whole, &status); break;
        default: msg = PatchCode(buf.data(), &des, &ni, nullptr, &status); break;
      }
      size_t reached = 0;
      // The running mark is not counted, because the patch-code export sets it before it judges
      // the page. What is left are calls that would have read the page.
      for (const Call &call : g.calls) reached += call.name != "pcrSetRunning";
      if (expected[e] == kTakes) {
        // The return code is not checked for pages that go on; one call to the module is the whole
        // expectation.
        EXPECT_EQ(reached, 1u);
        continue;
      }
      EXPECT_EQ(msg, ERR_BADVALUE);
      EXPECT_EQ(status, expected[e]);
      EXPECT_EQ(reached, 0u);
      EXPECT_EQ(des, nullptr);
      EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
    }
  }
}

// The geometry modules answer through their exports.
TEST_F(RecognitionExports, GeometryModulesAnswer) {
  // From here the exports reach the real module entries, so g records nothing and the results are
  // the modules' own.
  doubles.restore();
  std::vector<uint8_t> buf(16 * 4 * 3);
  NIDATA ni = recognitionPage(16, 4, NI_MODE_RGB, 24);
  // All fields zero, which gives the two magnification exports chart type 0 and AlgorithmID 0.
  MAGNIFICATIONPARAM param{};
  uint8_t zone[256] = {};  // room for the zone reader's record
  long get = 0;
  void *des = nullptr;
  // Continuous form paper: a paper length of 0 is refused and no output is handed out.
  long cfpStatus = 1;
  EXPECT_EQ(ContFormPaper(buf.data(), &des, &ni, &get, &cfpStatus, 0, 0, 0, 0, 0), ERR_BADVALUE);
  EXPECT_EQ(cfpStatus, SS_ILLEGALDATA);
  EXPECT_EQ(des, nullptr);
  // The magnification modules are built: chart type 0 is refused, AlgorithmID 0 passes the page through.
  long status = 1;
  EXPECT_EQ(ImageMagnificationProofread(buf.data(), &des, &ni, &param, nullptr, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_FAIL);
  // Steps of 7 modulo 256 make neighbouring bytes differ, so a shifted or partly copied page fails
  // the comparison below.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(ImageMagnification(buf.data(), &des, &ni, &param, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(memcmp(des, buf.data(), buf.size()), 0);
  // The page was allocated by the export, since des was NULL on entry, and belongs to the caller.
  FreeMemory(des);
  // The zone reader is built; nothing loaded its networks here.
  status = 1;
  EXPECT_EQ(MachineReadableDetection(buf.data(), zone, &ni, nullptr, &status), -4005);
  EXPECT_EQ(status, SS_FAIL);
  // Freeing has to work on a record whose reading failed, since a caller may free it either way.
  EXPECT_EQ(MachineReadableDetectionFreeMemory(zone), 0);
}

// The built modules answer through their exports.
TEST_F(RecognitionExports, PatchBarcodeAndCardModulesAnswer) {
  doubles.restore();
  // A sheet drawn by PatchCode reads back as its type.
  NIDATA ni = recognitionPage(700, 700, NI_MODE_GRAY, 8);
  // At 200 dpi the 700 x 700 sheet is 3.5 inches square. The helper's 300 dpi is replaced before
  // drawing, and the same record is used for reading, so both work at one scale.
  ni.InImage.XRes = ni.InImage.YRes = 200;
  void *sheet = nullptr;
  long type = -1033, status = 1;
  ASSERT_EQ(PatchCode(nullptr, &sheet, &ni, &type, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(sheet, nullptr);
  // Reading needs no output pointer. The type found comes back in the status word, the same -1033
  // that was drawn.
  EXPECT_EQ(PatchCode(sheet, nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, -1033);
  FreeMemory(sheet);
  // A page under one inch is too small to carry one.
  std::vector<uint8_t> buf(16 * 4 * 3, 255);
  ni = recognitionPage(16, 4, NI_MODE_RGB, 24);
  EXPECT_EQ(PatchCode(buf.data(), nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_NOTFOUND);
  // No barcode engine: nothing found, the results untouched.
  BARCODEREGION region{0, 0, -1, -1, 0, 0};
  void *des = nullptr;
  status = 1;
  EXPECT_EQ(BarcodeDetection(buf.data(), &des, &ni, &region, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(des, nullptr);
  // No card on a small image.
  status = 1;
  EXPECT_EQ(DetectChinaIDCard(buf.data(), nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
}

}  // namespace
