// Document boxes and angles as records: the flatbed road against a double of
// the multi-document pipeline, the sheet-fed road against a double of the
// engine's analysis entry, the refusals, and both roads once through the real
// modules on generated pages with known documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "api/PMCropInterface.h"
#include "api/PMFlatbedCrop.h"
#include "api/PMMultiCropSet.h"
#include "api/QorloManager.h"
#include "api/testing/GuardedBytes.h"
#include "api/testing/LibraryFixture.h"
#include "api/testing/UploadRecorder.h"
#include "blankpage/BlankPage.h"
#include "carriersheet/CarrierSheet.h"
#include "cdc/CDC.h"
#include "api/PMDocOps.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

namespace {

// What the pipeline double was asked and what it answers.
struct Pipe {
  // The -1 defaults stand for "not asked", so a test can tell an option or flag that arrived as 0
  // from one that did not arrive. docs and result work the other way: the test sets them, and they
  // decide what the double answers.
  int calls = 0, option = -1, idCard = -1, docs = 3, result = 0;
  const uint8_t *image = nullptr;
  const MULTIBANDIMAGE *bands = nullptr;
  const uint8_t *firstBandData = nullptr;  // read during the call: the array may be the caller's local
  int64_t bandNum = -1;
  double reduce[5] = {};
};
// The double is installed as a plain function without a context argument, so it finds the running
// fixture's Pipe here. SetUp must point this at the fixture before a library call can reach
// FakePipeline.
Pipe *gPipe;

// Document i: 100+i wide, 50+i high, at (10+i, 20+i), angle -1.37 + i degrees.
int FakePipeline(const MultiCropDeskewArgs *a) {
  const int option = a->option;
  uint8_t ***images = a->pOutImage;
  uint64_t **widths = a->pOutWidth, **heights = a->pOutHeight;
  int *count = a->DocOutNumber;
  float **angles = a->pAngle;
  NIDATA *pNi = a->pNi;
  int64_t **xs = a->pInXpoint, **ys = a->pInYpoint;
  Pipe &p = *gPipe;
  p.calls++, p.option = option, p.idCard = a->IsIDCard, p.image = a->pInImage, p.bands = a->pBand,
      p.bandNum = a->BandNum;
  if (a->pBand) p.firstBandData = a->pBand[0].pData;
  const double r[5] = {a->up_reduce_mm, a->down_reduce_mm, a->left_reduce_mm, a->right_reduce_mm,
                       a->between_two_doc_dist_mm};
  std::memcpy(p.reduce, r, sizeof r);
  // A failing run still counts as a call and keeps the arguments it was given, but it returns
  // before allocating, so the caller's output pointers stay as they were.
  if (p.result != 0) return p.result;
  const int n = p.docs;
  // The arrays come from the library's own allocator because the library receives them as the
  // pipeline's output. A size of 0 is raised to one byte, so a run with docs = 0 still makes an
  // ordinary request for each array.
  auto alloc = [](uint64_t bytes) { return AllocateMemory64(nullptr, bytes ? bytes : 1, PM_ALLOC_ZERO); };
  *widths = static_cast<uint64_t *>(alloc(uint64_t(n) * 8));
  *heights = static_cast<uint64_t *>(alloc(uint64_t(n) * 8));
  *angles = static_cast<float *>(alloc(uint64_t(n) * 4));
  *xs = static_cast<int64_t *>(alloc(uint64_t(n) * 8));
  *ys = static_cast<int64_t *>(alloc(uint64_t(n) * 8));
  // Option 20 is what a detection sends, and for it pOutImage is not written. INT_DeskewCrop
  // arrives here with another option when WaitingCropDocumentsSurvive needs real images to queue.
  if (option != 20) {
    // The crops' operations also make the images.
    *images = static_cast<uint8_t **>(alloc(uint64_t(n) * sizeof(uint8_t *)));
    // Each image is packed without row padding: document 1 at three bytes a pixel takes 101 * 51 *
    // 3 = 15453 bytes. The contents stay zero, since the tests look at sizes and not at pixels.
    for (int i = 0; i < n; ++i)
      (*images)[i] = static_cast<uint8_t *>(alloc(uint64_t(100 + i) * (50 + i) * PMMultiCropPixelBytes(*pNi)));
  }
  // Each document differs from the others in every field, so a swapped index or a mixed-up array
  // shows at once. With three documents the angles are -1.37, -0.37 and 0.63 degrees, which covers
  // both signs and the truncation of each.
  for (int i = 0; i < n; ++i) {
    (*widths)[i] = uint64_t(100 + i), (*heights)[i] = uint64_t(50 + i);
    (*xs)[i] = 10 + i, (*ys)[i] = 20 + i;
    (*angles)[i] = -1.37f + float(i);
  }
  *count = n;
  return 0;
}

// The arguments follow the field order of the record: index, width, height, x, y, angle. The angle
// is in steps of 1/128 degree, so -640 means -5 degrees.
DETECTANGLEINFO Rec(long i, long w, long h, long x, long y, long a) { return DETECTANGLEINFO{i, w, h, x, y, a}; }

// Uses EXPECT throughout, so one wrong field does not hide the others; the text in what tells
// which record or table row failed.
void ExpectRecord(const DETECTANGLEINFO &got, const DETECTANGLEINFO &want, const std::string &what) {
  EXPECT_EQ(got.lIndex, want.lIndex) << what;
  EXPECT_EQ(got.lDstWidth, want.lDstWidth) << what;
  EXPECT_EQ(got.lDstHeight, want.lDstHeight) << what;
  EXPECT_EQ(got.lOriginX, want.lOriginX) << what;
  EXPECT_EQ(got.lOriginY, want.lOriginY) << what;
  EXPECT_EQ(got.lSkewedAngle, want.lSkewedAngle) << what;
}

// Runs the flatbed road on a 40 x 30 colour page at 200 dpi with the multi-document pipeline
// replaced by FakePipeline. Tests set the answer in pipe, call Run or an export directly, then
// compare the records, the status and the arguments the double noted.
class DetectFlatbed : public pmtest::LibraryTest {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    // Must come before any call into the library, because the double dereferences this pointer
    // without a check.
    gPipe = &pipe;
    doubles.set(MultiCropDeskewDouble(), &FakePipeline);
    ni = pmtest::Page(40, 30, NI_MODE_RGB, 24, 200);
    ni.OutImage.OutMode = NI_MODE_RGB;
    ni.OutImage.AutoCrop = 1;
    // 40 pixels of three bytes give rows of 120 bytes and a page of 3600. The even value 20 lets
    // the upload test compare the whole image body with one repeated byte.
    page.assign(40 * 30 * 3, 20);
    // 7 in each field marks a record nobody has written. It also keeps the first record's lIndex
    // away from 1, the value that asks for ID cards, so a plain run expects idCard 0.
    records.assign(4, Rec(7, 7, 7, 7, 7, 7));
    des = records.data();
  }
  void TearDown() override {
    {
      PMMultiCropLock held;  // released before the stop, which takes it too
      PMMultiCropRelease(held.set());
    }
    // The real entries go back before the base teardown, so the library's stop does not run
    // against the double. This comes after the release, which empties the set of waiting documents
    // so that the next test starts without them.
    doubles.restore();
    pmtest::LibraryTest::TearDown();
  }
  // des must point at the records when this is called; a test that assigns them anew either keeps
  // the same storage or sets des again. status is not reset here, so a second run starts with the
  // value of the first.
  long Run(long capacity) {
    max = capacity;
    return DeskewCropOnlyDetectAngle(page.data(), &des, &ni, &max, &status);
  }
  Pipe pipe;
  NIDATA ni{};
  std::vector<uint8_t> page;
  std::vector<DETECTANGLEINFO> records;
  void *des = nullptr;
  // 99 is not a status these tests expect, so an export that forgets to write the status is
  // noticed.
  long max = 0, status = 99;
};

// A flatbed page whose test area at 100 dpi (its own pixels at 100 dpi or
// less) passes the library's working memory is refused before the pipeline
// runs; the same page at a higher resolution runs.
TEST_F(DetectFlatbed, PagesPastTheWorkingMemoryAreRefused) {
  // The page's pixels are scaled to 100 dpi before they count. 32768 x 32768 is 2^30 pixels: at
  // 100 dpi all of them count, at 400 dpi a sixteenth, about 67 million. The 2^32 pixels at 300
  // dpi still leave a ninth, about 477 million, and are refused.
  const struct {
    const char *name;
    uint32_t lines;
    uint16_t dpi;
    bool bands, refused;
  } cases[] = {
      {"gray 32768 x 32768 at 100 dpi", 32768, 100, false, true},
      {"gray 32768 x 32768 at 400 dpi", 32768, 400, false, false},
      {"bands of gray 32768 x 2^17 (past 4 GB) at 300 dpi", 1u << 17, 300, true, true},
      {"bands of gray 32768 x 32768 at 400 dpi", 32768, 400, true, false},
  };
  // 2^15 * 2^17 = 2^32 bytes, enough for the largest case at one byte a pixel; the smaller cases
  // use the start of the same range. The pipeline double takes the pointer and reads no pixels
  // from it.
  pmtest::ReservedPage big(uint64_t(32768) << 17);
  // A 32-bit process has no room for the page: no caller can hand it over there.
  if (!big.data() && sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process has no room for a page past 4 GB";
  ASSERT_NE(big.data(), nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ni = pmtest::Page(32768, c.lines, NI_MODE_GRAY, 8, c.dpi);
    ni.OutImage.OutMode = NI_MODE_GRAY;
    ni.OutImage.AutoCrop = 1;
    // The count is cleared for each case, otherwise an accepted page would leave a call behind and
    // the next refusal would seem to have reached the pipeline.
    pipe.calls = 0;
    records.assign(4, Rec(7, 7, 7, 7, 7, 7));
    des = records.data();
    max = 4;
    status = 99;
    MULTIBANDIMAGE band{};
    // One band carries all lines of the page, so the band total agrees with the record's height
    // and the size is the sole reason for a refusal.
    band.pData = big.data(), band.unLines = c.lines;
    const long msg = c.bands ? DeskewCropOnlyDetectAngle_MB(1, &band, &des, &ni, &max, &status)
                             : DeskewCropOnlyDetectAngle(big.data(), &des, &ni, &max, &status);
    // Each comparison works in both directions: a refused page must give the low-memory pair and
    // no call, an accepted page must give neither and must reach the pipeline.
    EXPECT_EQ(msg == ERR_LOWMEMORY, c.refused);
    EXPECT_EQ(status == SS_LOWMEMORY, c.refused);
    EXPECT_EQ(pipe.calls == 0, c.refused);
  }
}

// Three documents with room for two: two records, the pipeline's sign kept
// (-1.37 degrees is -175.36/128, truncated toward zero), status -1023.
TEST_F(DetectFlatbed, MoreDocumentsThanRecords) {
  // Too few records is not an error of the call: the return value stays 0 and the shortage shows
  // in the status alone.
  EXPECT_EQ(Run(2), 0);
  EXPECT_EQ(status, SS_MOREDOCUMENTS);
  ExpectRecord(records[0], Rec(0, 100, 50, 10, 20, -175), "first");
  // -0.37 * 128 = -47.36, cut toward zero to -47; rounding down would have given -48.
  ExpectRecord(records[1], Rec(1, 101, 51, 11, 21, -47), "second");
  // The buffer really holds four records, so it is the stated capacity of 2 that stops the writing
  // here.
  ExpectRecord(records[2], Rec(7, 7, 7, 7, 7, 7), "not written");
  EXPECT_EQ(pipe.option, 20);
  EXPECT_EQ(pipe.idCard, 0);
  EXPECT_EQ(pipe.image, page.data());
  ASSERT_NE(pipe.bands, nullptr);  // an all-zero band array, count 0
  EXPECT_EQ(pipe.firstBandData, nullptr);
  EXPECT_EQ(pipe.bandNum, 0);
  // In the order the double stores them: top, bottom, left and right reduction, then the least
  // distance between two documents, all in millimetres.
  const double reduce[5] = {2.0, 2.0, 2.0, 2.0, 12.7};
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(pipe.reduce[k], reduce[k]) << k;
}

// The first record is input as well as output: its lIndex is read as the request before the result
// overwrites it. When the documents fit, the status is their number, 3 here, and the spare fourth
// record stays as it was.
TEST_F(DetectFlatbed, EveryDocumentFitsAndIDCardModeIsAsked) {
  records[0].lIndex = 1;  // asks for ID cards
  EXPECT_EQ(Run(4), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(pipe.idCard, 1);
  ExpectRecord(records[0], Rec(0, 100, 50, 10, 20, -175), "first");
  // 0.63 * 128 = 80.64, cut to 80, so positive angles are truncated and not rounded as well.
  ExpectRecord(records[2], Rec(2, 102, 52, 12, 22, 80), "third");  // 0.63 degrees
  ExpectRecord(records[3], Rec(7, 7, 7, 7, 7, 7), "not written");
  // An empty bed is a success with status 0, and no record is written, not even a cleared one.
  pipe.docs = 0;
  // Four records fit the storage the vector already has, so des still points at them. The 7 in
  // lIndex also withdraws the ID-card request.
  records.assign(4, Rec(7, 7, 7, 7, 7, 7));
  EXPECT_EQ(Run(4), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pipe.idCard, 0);
  ExpectRecord(records[0], Rec(7, 7, 7, 7, 7, 7), "nothing found");
}

// The pipeline reads packed pixels of the mode's size: a mode the bits do not
// match would send it past the page (an 8-bit page as colour: three times).
TEST_F(DetectFlatbed, PipelineAndDepthRefusals) {
  // mode and bits describe the page, result is what the double returns, and the last three are the
  // expected message, status and number of pipeline calls. calls = 0 marks a refusal made before
  // the pipeline; calls = 1 marks a pipeline code turned into the export's own message and status.
  struct Case {
    const char *name;
    int mode, bits, result;
    long msg, status;
    int calls;
  } cases[] = {
      {"32 bits", NI_MODE_RGB, 32, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"8 bits as colour", NI_MODE_RGB, 8, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"24 bits as gray", NI_MODE_GRAY, 24, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"24 bits as four-byte colour", NI_MODE_RGBA, 24, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"8 bits as gray", NI_MODE_GRAY, 8, 0, 0, 3, 1},
      {"out of memory", NI_MODE_RGB, 24, 2, ERR_LOWMEMORY, SS_LOWMEMORY, 1},
      {"refused", NI_MODE_RGB, 24, 3, ERR_NOTSUPPORT, SS_BADMODE, 1},
      {"other", NI_MODE_RGB, 24, 7, ERR_UNKNOWN, SS_FAIL, 1},
  };
  for (const Case &c : cases) {
    ni.InImage.ScanMode = uint8_t(c.mode);
    // Input and output mode are kept equal, so a refusal comes from the mode against the bits and
    // not from a conversion between two modes.
    ni.OutImage.OutMode = uint8_t(c.mode);
    ni.InImage.BitsPerPixel = uint8_t(c.bits);
    // The samples agree with the depth: 32 bits give 4, 24 give 3 and 8 give 1. A wrong sample
    // count therefore cannot be what gets the page refused.
    ni.InImage.SamplePerPixel = uint8_t(c.bits >= 24 ? c.bits / 8 : 1);
    pipe.result = c.result;
    pipe.calls = 0;
    records.assign(4, Rec(7, 7, 7, 7, 7, 7));
    des = records.data();
    EXPECT_EQ(Run(4), c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(pipe.calls, c.calls) << c.name;
    // Holds for failures after the pipeline ran as well as for refusals before it: with a non-zero
    // message the caller's first record keeps its old contents.
    if (c.msg != 0) ExpectRecord(records[0], Rec(7, 7, 7, 7, 7, 7), c.name);
  }
}

// The pipeline reads the bands of the _MB form; no contiguous image.
TEST_F(DetectFlatbed, BandsHandedToThePipeline) {
  MULTIBANDIMAGE bands[2] = {};
  bands[0].pData = page.data(), bands[0].unLines = 10;
  bands[1].pData = page.data() + 10 * 120, bands[1].unLines = 20;
  max = 4;
  EXPECT_EQ(DeskewCropOnlyDetectAngle_MB(2, bands, &des, &ni, &max, &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(pipe.image, nullptr);
  // Compares addresses, so the caller's own band array has to be passed on and not a copy of it.
  EXPECT_EQ(pipe.bands, bands);
  EXPECT_EQ(pipe.bandNum, 2);
}

// A flatbed crop's documents still waiting are not touched by a detection.
TEST_F(DetectFlatbed, WaitingCropDocumentsSurvive) {
  void *doc = nullptr;
  long st = 0;
  ASSERT_EQ(INT_DeskewCrop(page.data(), &doc, &ni, nullptr, &st), 0);
  // The crop hands back the first of the three documents at once; 2 is the number still waiting.
  ASSERT_EQ(st, 2);
  // The detection runs the same pipeline while two crops are queued. If it put its own result into
  // the set of waiting documents, the fetches below would no longer return documents 1 and 2.
  EXPECT_EQ(Run(4), 0);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &doc, &ni, nullptr, &st), 0);
  EXPECT_EQ(st, 1);
  // Document 1 is 101 pixels wide and document 2 is 102, so the widths show that both come from
  // the crop and in their old order.
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 101u);
  ASSERT_EQ(INT_GetMultipleImage(nullptr, &doc, &ni, nullptr, &st), 0);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 102u);
  FreeMemory(doc);
}

// With the upload bit each document's record is followed by three uploads:
// the records so far (the rest still zero), the record, the image.
TEST_F(DetectFlatbed, UploadsFollowEachDocument) {
  pipe.docs = 2;
  pmtest::HttpRecorder server(pmtest::HttpRecorder::Mode::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 6);
  // The recorder picks its port at run time, so the settings can be written only after it exists.
  // QorloReadSettings then has to follow, and the debug bit comes last, before the run that
  // uploads.
  writeIni("[Pixmend]\nUploadTimeoutMs=2000\nUploadHost=127.0.0.1\nUploadPort=" + std::to_string(server.port()) +
           "\n");
  QorloReadSettings();
  debugInto(PM_DBG_UPLOAD | 1);
  ASSERT_EQ(Run(4), 0);
  EXPECT_EQ(status, 2);
  const std::string data = server.received();
  // Puts the upload settings back before the checks, so that a failing assertion below cannot
  // leave them pointing at this recorder.
  QorloResetSettings();
  // Requests in order, with their file names and sizes.
  std::vector<std::string> names;
  std::vector<size_t> lengths, bodies;
  // Cuts the recorded stream into requests at each "POST ". For every request it keeps the file
  // name, the announced length and the offset at which the body starts.
  for (size_t at = data.find("POST "); at != std::string::npos; at = data.find("POST ", at + 1)) {
    // 10 is the length of "&filename=", as 16 below is the length of "Content-length: "; both skip
    // the label and land on the value. The name runs up to the next space.
    const size_t name = data.find("&filename=", at) + 10;
    names.push_back(data.substr(name, data.find(' ', name) - name));
    const size_t len = data.find("Content-length: ", at) + 16;
    lengths.push_back(std::stoul(data.substr(len)));
    bodies.push_back(data.find("\r\n\r\n", at) + 4);
  }
  // Stops the test here if a request is absent, because the code below indexes six names, lengths
  // and bodies.
  ASSERT_EQ(names.size(), 6u);
  const char *suffix[3] = {"_PMDCODALOG.txt", "_PMDCODANI.txt", "_PMDCODAIMG"};
  // The first upload is as long as the number of documents found, two records, and not the
  // capacity of four. The image upload is the whole source page, 30 rows of 120 bytes.
  const size_t sizes[3] = {2 * sizeof(DETECTANGLEINFO), sizeof(NIDATA), 30 * 120};
  for (size_t i = 0; i < 6; ++i) {
    const std::string &n = names[i];
    const std::string want = suffix[i % 3];
    ASSERT_GT(n.size(), want.size()) << n;
    EXPECT_EQ(n.substr(n.size() - want.size()), want) << n;
    EXPECT_EQ(n.find_first_of(" :"), std::string::npos) << n;
    EXPECT_EQ(lengths[i], sizes[i % 3]) << n;
  }
  // The first upload holds the first record and a still empty second one.
  DETECTANGLEINFO sent[2];
  // The body starts at an arbitrary offset in the received text, so its bytes are copied into real
  // records instead of being read in place through a cast.
  std::memcpy(sent, data.data() + bodies[0], sizeof sent);
  ExpectRecord(sent[0], Rec(0, 100, 50, 10, 20, -175), "first upload");
  ExpectRecord(sent[1], Rec(0, 0, 0, 0, 0, 0), "not yet filled");
  EXPECT_EQ(data.substr(bodies[2], 30 * 120), std::string(30 * 120, char(20)));
}

// Refusals before either road, in the order they are checked.
TEST_F(DetectFlatbed, ArgumentRefusals) {
  long zero = 0;
  void *none = nullptr;
  // A copy with one field changed, so the other cases keep a valid record and the mode is the
  // single fault of this one.
  NIDATA bilevel = ni;
  bilevel.InImage.ScanMode = NI_MODE_BW;
  MULTIBANDIMAGE band{};
  band.pData = page.data(), band.unLines = 30;
  // Each row spoils one argument or, for the bilevel band case, leaves the bands out as well to
  // show that the mode is judged before them. For bands, a null array with count 1 and a count of
  // 0 with a real array are refused alike.
  struct Case {
    const char *name;
    bool mb;
    long bandNum;
    MULTIBANDIMAGE *bands;
    void *src;
    void **pDes;
    NIDATA *pNi;
    long *pMax;
    long msg, status;
  } cases[] = {
      {"no capacity", false, 0, nullptr, page.data(), &des, &ni, nullptr, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"capacity 0", false, 0, nullptr, page.data(), &des, &ni, &zero, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no image", false, 0, nullptr, nullptr, &des, &ni, &max, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no pDes", false, 0, nullptr, page.data(), nullptr, &ni, &max, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no records", false, 0, nullptr, page.data(), &none, &ni, &max, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no record", false, 0, nullptr, page.data(), &des, nullptr, &max, ERR_BADVALUE, SS_BADVALUE},
      {"bilevel", false, 0, nullptr, page.data(), &des, &bilevel, &max, ERR_BADVALUE, SS_BADMODE},
      {"bands: no records", true, 1, &band, nullptr, &none, &ni, &max, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bands: bilevel first", true, 0, nullptr, nullptr, &des, &bilevel, &max, ERR_BADVALUE, SS_BADMODE},
      {"bands: none", true, 1, nullptr, nullptr, &des, &ni, &max, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"bands: count 0", true, 0, &band, nullptr, &des, &ni, &max, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
  };
  max = 4;
  for (const Case &c : cases) {
    status = 99;
    const long msg = c.mb ? DeskewCropOnlyDetectAngle_MB(c.bandNum, c.bands, c.pDes, c.pNi, c.pMax, &status)
                          : DeskewCropOnlyDetectAngle(c.src, c.pDes, c.pNi, c.pMax, &status);
    EXPECT_EQ(msg, c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  // The table checks a status in each row, so the null status pointer is tried separately: the
  // message still comes back, and nothing may be written through the pointer.
  EXPECT_EQ(DeskewCropOnlyDetectAngle(page.data(), &none, &ni, &max, nullptr), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(pipe.calls, 0);
}

// Where two faults meet: the capacity first, then the buffers, the record,
// its mode, its page, and the bands last.
TEST_F(DetectFlatbed, RefusalsInTheirOrderWhereFaultsMeet) {
  void *none = nullptr;
  // The five flags tell whether an argument is usable: false gives a null pointer, or for records
  // a pointer to null. In the band rows src is false because that form takes no image, and its
  // bands are absent in each case, which shows that they are checked last.
  const struct {
    const char *name;
    bool mb, capacity, src, records, record;
    uint8_t mode;
    uint32_t bytesPerLine;
    long msg, status;
  } cases[] = {
      {"no capacity, no buffers, no record", false, false, false, false, false, NI_MODE_RGB, 120,
       ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no records, no record", false, true, true, false, false, NI_MODE_RGB, 120, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no image on a bilevel page", false, true, false, true, true, NI_MODE_BW, 120, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bands: no record, no bands", true, true, false, true, false, NI_MODE_RGB, 120, ERR_BADVALUE, SS_BADVALUE},
      {"bilevel page of short rows", false, true, true, true, true, NI_MODE_BW, 60, ERR_BADVALUE, SS_BADMODE},
      {"bands: short rows, no bands", true, true, false, true, true, NI_MODE_RGB, 60, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"short rows", false, true, true, true, true, NI_MODE_RGB, 60, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The faults go into a copy, so the fixture's record stays valid from one row to the next. 40
    // colour pixels need 120 bytes, which makes a row length of 60 the short one.
    NIDATA n = ni;
    n.InImage.ScanMode = c.mode, n.InImage.BytesPerLine = c.bytesPerLine;
    long capacity = 4;
    status = 99;
    void **pDes = c.records ? &des : &none;
    NIDATA *pNi = c.record ? &n : nullptr;
    long *pMax = c.capacity ? &capacity : nullptr;
    const long msg = c.mb ? DeskewCropOnlyDetectAngle_MB(0, nullptr, pDes, pNi, pMax, &status)
                          : DeskewCropOnlyDetectAngle(c.src ? page.data() : nullptr, pDes, pNi, pMax, &status);
    EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(status, c.status);
    ExpectRecord(records[0], Rec(7, 7, 7, 7, 7, 7), c.name);
  }
  EXPECT_EQ(pipe.calls, 0);
}

// What the engine double was asked and what it answers.
struct Engine {
  // calls keeps the order in which the engine's entries were used, the main thing the sheet-fed
  // tests compare. msg, status, angle and the box ox, oy, w, h are the answer; the remaining
  // fields note the request and start at -1 or null.
  std::vector<std::string> calls;
  long msg = 0, status = 0;
  float angle = 5.0f;
  long ox = 40, oy = 60, w = 300, h = 200;
  long carrier = -1, enableBG = -1, level = -1, enableLumDiff = -1, lumDiff = -1, fillBad = -1, channels = -1;
  long seq = -1, width = -1, height = -1, bpl = -1, bgStep0 = -1;
  const uint8_t *image = nullptr;
  std::vector<const uint8_t *> rows;
};
Engine *gEng;

// Appends to one shared list, so calls made through different entries can be compared as a single
// sequence.
void NoteDetect(const std::string &s) { gEng->calls.push_back(s); }

// Common part of both info doubles: notes the request, then fills in the answer. The box and angle
// are written even when msg is a failure, so the failure test proves that a failed answer does not
// reach the caller's record.
long Answer(const CDCInfoRequest *r, CDCInfoResult *out, long *status) {
  Engine &e = *gEng;
  NoteDetect("info");
  e.carrier = r->lCarrierSheet, e.enableBG = r->lEnableBGColor, e.level = r->lBGColor;
  e.enableLumDiff = r->lEnableBGLumDiff, e.lumDiff = r->lBGLumDiff, e.fillBad = r->lDoFillBadPixels;
  e.channels = r->nChannels, e.seq = r->lChannelSeq, e.width = r->lSrcWidth, e.height = r->lSrcHeight;
  e.bpl = r->lSrcBytesPerLine;
  out->fSkewedAngle = e.angle, out->lOriginX = e.ox, out->lOriginY = e.oy, out->lDstWidth = e.w;
  out->lDstHeight = e.h, *status = e.status;
  return e.msg;
}

long FakeInfo(const CDCInfoRequest *r, const uint8_t *image, long *, CDCInfoResult *out, long *status) {
  gEng->image = image;
  return Answer(r, out, status);
}

// The row pointers are copied during the call, since the array belongs to the caller and need not
// outlive it. The count comes from lSrcHeight, so the request's height must match the rows
// supplied.
long FakeInfo2D(const CDCInfoRequest *r, uint8_t *const *rows, long *, CDCInfoResult *out, long *status) {
  gEng->rows.assign(rows, rows + r->lSrcHeight);
  return Answer(r, out, status);
}

// Runs the sheet-fed road on a 64 x 48 gray page at 300 dpi with the engine's entries replaced by
// doubles that log their names. A test changes ni or eng, calls Run or RunBands, and checks the
// records together with the order of the engine calls.
class DetectSheetFed : public pmtest::LibraryTest {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    gEng = &eng;
    // The exports keep their settings after the first read, so they are forgotten before each test
    // and again at its end; otherwise one test's ini file would decide the results of the next.
    PMDetectAngleForgetSettings();
    doubles.set(cdcRunDouble(), [] { NoteDetect("run"); });
    doubles.set(cdcStopDouble(), [] { NoteDetect("stop"); });
    doubles.set(cdcResetCDCDouble(), [] { NoteDetect("reset"); });
    doubles.set(m2sResetM2SDouble(), [] { NoteDetect("m2sreset"); });
    // Called once for each side. Both calls are logged, but bgStep0 keeps just the first step of
    // the later one.
    doubles.set(cdcAdjustBgSettingsDouble(), [](int side, int s0, int, int, int, int) {
      NoteDetect("steps" + std::to_string(side));
      gEng->bgStep0 = s0;
    });
    doubles.set(cdcCropDeskewInfoDouble(), &FakeInfo);
    doubles.set(cdcCropDeskewInfo_2DDouble(), &FakeInfo2D);
    ni = pmtest::Page(64, 48, NI_MODE_GRAY, 8, 300);
    // Selects the sheet-fed road; with 0 the same exports take the flatbed road.
    ni.InImage.ScanType = 1;
    ni.InImage.BackgroundColor = 128;
    // Larger than the 64 x 48 page on purpose: rows of 80 bytes and 60 lines leave space for a
    // window that starts inside the buffer.
    page.assign(size_t(80) * 60, 200);
    records.assign(2, Rec(7, 7, 7, 7, 7, 7));
    des = records.data();
    max = 2;
  }
  void TearDown() override {
    doubles.restore();
    PMDetectAngleForgetSettings();
    pmtest::LibraryTest::TearDown();
  }
  long Run() { return DeskewCropOnlyDetectAngle(page.data(), &des, &ni, &max, &status); }
  long RunBands(long n, MULTIBANDIMAGE *bands) {
    return DeskewCropOnlyDetectAngle_MB(n, bands, &des, &ni, &max, &status);
  }
  Engine eng;
  NIDATA ni{};
  std::vector<uint8_t> page;
  std::vector<DETECTANGLEINFO> records;
  void *des = nullptr;
  long max = 0, status = 99;
};

// One record, the engine's angle negated and scaled, the window offset added.
TEST_F(DetectSheetFed, OneRecordFromTheEngine) {
  ni.InImage.x = 3, ni.InImage.y = 2, ni.InImage.BytesPerLine = 80;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(status, 1);
  ExpectRecord(records[0], Rec(0, 300, 200, 43, 62, -640), "record");
  ExpectRecord(records[1], Rec(7, 7, 7, 7, 7, 7), "second");
  // The settled order of a successful call: take the engine, set the steps of both sides, ask, let
  // go. The two resets belong to the failure path and must not appear.
  EXPECT_EQ(eng.calls, (std::vector<std::string>{"run", "steps0", "steps1", "info", "stop"}));
  // The window is applied to the pointer, 2 rows of 80 bytes plus 3 pixels. The engine thus sees
  // an origin of 0, and the export has to add 3 and 2 to the answer: 40 + 3 = 43 and 60 + 2 = 62.
  EXPECT_EQ(eng.image, page.data() + 2 * 80 + 3);
  EXPECT_EQ(eng.carrier, 1);
  EXPECT_EQ(eng.channels, 1);
  EXPECT_EQ(eng.seq, 0);
  EXPECT_EQ(eng.bpl, 80);
  EXPECT_EQ(eng.enableBG, 0);
  EXPECT_EQ(eng.level, 0);
  // Without the carrier-sheet bit, with a dark background and rows given as 0.
  ni.OutImage.AutoCrop = 0x10;
  ni.OutImage.BadPixelRemoval = 1;
  ni.InImage.BackgroundColor = 20;
  ni.InImage.BytesPerLine = 0;
  ni.InImage.x = ni.InImage.y = 0;
  eng.angle = -1.37f;
  EXPECT_EQ(Run(), 0);
  // 1.37 * 128 = 175.36, cut to 175. The sign is turned round on this road, whereas the flatbed
  // road reports the same -1.37 degrees as -175.
  EXPECT_EQ(records[0].lSkewedAngle, 175);
  EXPECT_EQ(eng.carrier, 0);
  EXPECT_EQ(eng.fillBad, 1);
  // A background of 20 counts as dark and is sent with its level; the 128 of the first run left
  // both the flag and the level at 0.
  EXPECT_EQ(eng.enableBG, 1);
  EXPECT_EQ(eng.level, 20);
  EXPECT_EQ(eng.bpl, 64);
}

// Records whose depth, samples, size or row length misstate the one buffer or
// the bands are refused before the engine is taken, on both roads; row length
// 0 stands for the packed row.
TEST_F(DetectSheetFed, PagesThatMisstateThemselvesAreRefused) {
  // The colour cases are 16 pixels wide, so their 48 bytes fit the row length of 80 and the depth
  // or sample count alone is wrong. Each fault is meant to stand by itself; the two cases with
  // message 0 show the accepted row length of 0.
  struct Case {
    const char *name;
    bool bands;
    uint8_t scanType, mode, bits, samples;
    uint32_t width, lines, bytesPerLine;
    long msg, status;
  } cases[] = {
      {"colour mode on gray pixels", false, 1, NI_MODE_RGB, 8, 1, 64, 48, 80, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels", false, 1, NI_MODE_GRAY, 24, 3, 16, 48, 80, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray of three samples", false, 1, NI_MODE_GRAY, 8, 3, 64, 48, 80, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"no lines", false, 1, NI_MODE_GRAY, 8, 1, 64, 0, 80, ERR_BADVALUE, SS_ILLEGALDATA},
      {"rows shorter than their pixels", false, 1, NI_MODE_GRAY, 8, 1, 64, 48, 32, ERR_BADVALUE, SS_ILLEGALDATA},
      {"rows 2 GB apart", false, 1, NI_MODE_GRAY, 8, 1, 64, 48, 0x7FFFFFFF, ERR_BADVALUE, SS_ILLEGALDATA},
      {"flatbed, no pixels", false, 0, NI_MODE_GRAY, 8, 1, 0, 48, 80, ERR_BADVALUE, SS_ILLEGALDATA},
      {"flatbed, rows 2 GB apart", false, 0, NI_MODE_GRAY, 8, 1, 64, 48, 0x7FFFFFFF, ERR_BADVALUE, SS_ILLEGALDATA},
      {"row length 0", false, 1, NI_MODE_GRAY, 8, 1, 64, 48, 0, 0, 1},
      {"bands, colour mode on gray pixels", true, 1, NI_MODE_RGB, 8, 1, 64, 48, 80, ERR_BADVALUE,
       SS_BITSUNSUPPORTED},
      {"bands, colour of one sample", true, 1, NI_MODE_RGB, 24, 1, 16, 48, 80, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"bands, rows shorter than their pixels", true, 1, NI_MODE_GRAY, 8, 1, 64, 48, 32, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"bands, row length 0", true, 1, NI_MODE_GRAY, 8, 1, 64, 48, 0, 0, 1},
  };
  MULTIBANDIMAGE bands[2] = {};
  // 20 and 40 lines at 80 bytes fill the buffer exactly and give more than the 48 lines the record
  // asks for, so missing lines are not what gets a band case refused.
  bands[0].pData = page.data(), bands[0].unLines = 20;
  bands[1].pData = page.data() + 20 * 80, bands[1].unLines = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA n = pmtest::Page(c.width, c.lines, c.mode, c.bits, 300);
    n.InImage.SamplePerPixel = c.samples;
    n.InImage.ScanType = c.scanType;
    n.InImage.BackgroundColor = 128;
    n.InImage.BytesPerLine = c.bytesPerLine;
    ni = n;
    eng.calls.clear();
    records.assign(2, Rec(7, 7, 7, 7, 7, 7));
    des = records.data();
    EXPECT_EQ(c.bands ? RunBands(2, bands) : Run(), c.msg);
    EXPECT_EQ(status, c.status);
    if (c.msg != 0) {
      // Not even "run" may be logged: these pages are turned away before the engine is taken,
      // unlike the failures that end in a reset.
      EXPECT_TRUE(eng.calls.empty());
      ExpectRecord(records[0], Rec(7, 7, 7, 7, 7, 7), "untouched");
    }
  }
}

// A sheet-fed page whose engine work passes the library's working memory
// (planes at 100 dpi: four times the pixels of a 50-dpi page; a row pointer
// a row) is refused before the engine takes any, whole or in bands.
TEST_F(DetectSheetFed, PagesPastTheWorkingMemoryAreRefused) {
  // At 50 dpi the 2^30 pixels become 2^32 at 100 dpi; at 300 dpi they shrink to about 119 million
  // and pass. The one-pixel-wide page has few pixels, but 2^32 - 1 row pointers of eight bytes
  // come to about 34 GB.
  const pmtest::GrayWorkCase cases[] = {
      {"gray 32768 x 32768 at 50 dpi", 32768, 32768, 50, true},
      {"gray 1 x (2^32 - 1) at 300 dpi", 1, 0xFFFFFFFFu, 300, true},
      {"gray 32768 x 32768 at 300 dpi", 32768, 32768, 300, false},
  };
  for (const auto &c : cases) {
    pmtest::ReservedPage page(uint64_t(c.width) * c.lines);
    // A 32-bit process has no room for the largest pages: no caller can hand them over there.
    if (!page.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(page.data(), nullptr) << c.name;
    MULTIBANDIMAGE band{};
    band.pData = page.data(), band.unLines = c.lines;
    for (const bool bands : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bands ? ", bands" : ", whole"));
      ni = pmtest::Page(c.width, c.lines, NI_MODE_GRAY, 8, c.dpi);
      ni.InImage.ScanType = 1;
      ni.InImage.BackgroundColor = 128;
      eng.calls.clear();
      records.assign(2, Rec(7, 7, 7, 7, 7, 7));
      des = records.data();
      status = 99;
      // The whole form is called directly because Run would hand over the fixture's small page;
      // the local page of the same name hides it here.
      const long msg =
          bands ? RunBands(1, &band) : DeskewCropOnlyDetectAngle(page.data(), &des, &ni, &max, &status);
      EXPECT_EQ(msg, c.refused ? ERR_LOWMEMORY : 0);
      EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : 1);
      EXPECT_EQ(eng.calls.empty(), c.refused);
    }
  }
}

// The crop adjustment grows the box by margin / cos(angle), rounded.
TEST_F(DetectSheetFed, AdjustmentsFollowTheAngle) {
  struct Case {
    // Margins top, bottom, left, right, the resolution and the engine's angle, then the expected
    // box. A top margin moves the origin up and adds the same amount to the height: at 20 degrees
    // 60 - 32 = 28 and 200 + 32 = 232. A bottom margin adds to the height alone.
    int top, bottom, left, right, res;
    float angle;
    long x, y, w, h;
  } cases[] = {
      {0, 0, 0, 0, 300, 5.0f, 40, 60, 300, 200},
      {30, 0, 0, 0, 300, 5.0f, 40, 30, 300, 230},       // 30 / cos 5 = 30.11
      {30, 0, 0, 0, 300, 20.0f, 40, 28, 300, 232},      // 31.93 -> 32
      {30, 0, 0, 0, 150, 20.0f, 40, -4, 300, 264},      // 60 units, 63.85 -> 64
      {0, 10, 6, -6, 300, -20.0f, 40, 60, 300, 211},    // left 6.39 -> 6, right -6.39 + 0.5 -> -5
  };
  for (const Case &c : cases) {
    ni.OutImage.AdjCrop.Top = int16_t(c.top), ni.OutImage.AdjCrop.Bottom = int16_t(c.bottom);
    ni.OutImage.AdjCrop.Left = int16_t(c.left), ni.OutImage.AdjCrop.Right = int16_t(c.right);
    ni.InImage.XRes = ni.InImage.YRes = uint16_t(c.res);
    eng.angle = c.angle;
    ASSERT_EQ(Run(), 0);
    const DETECTANGLEINFO r = records[0];
    // Rounding adds 0.5 and cuts toward zero, so a negative margin ends up closer to zero: -6.39 +
    // 0.5 = -5.89 gives -5, not -6. In the last case the box starts at 40 - 6 = 34 and is 300 + 6
    // - 5 = 301 wide.
    const long left = c.left ? 6 : 0, right = c.right ? -5 : 0;
    EXPECT_EQ(r.lOriginY, c.y) << c.top << " " << c.angle;
    EXPECT_EQ(r.lDstHeight, c.h) << c.top << " " << c.angle;
    EXPECT_EQ(r.lOriginX, c.x - left) << c.left;
    EXPECT_EQ(r.lDstWidth, c.w + left + right) << c.left;
  }
}

// The band form reads a window of the bands and takes no adjustment.
TEST_F(DetectSheetFed, BandsAndTheirWindow) {
  MULTIBANDIMAGE bands[2] = {};
  bands[0].pData = page.data(), bands[0].unLines = 20;
  bands[1].pData = page.data() + 20 * 80, bands[1].unLines = 40;
  ni.InImage.BytesPerLine = 80;
  ni.InImage.x = 5, ni.InImage.y = 12;
  ni.OutImage.AdjCrop.Top = 30;
  EXPECT_EQ(RunBands(2, bands), 0);
  EXPECT_EQ(status, 1);
  // The window is added as for the whole form, 40 + 5 and 60 + 12. The top margin of 30 set above
  // leaves no trace; it would have given 42 instead of 72.
  ExpectRecord(records[0], Rec(0, 300, 200, 45, 72, -640), "record");
  ASSERT_EQ(eng.rows.size(), 48u);
  EXPECT_EQ(eng.rows[0], page.data() + 12 * 80 + 5);
  EXPECT_EQ(eng.rows[7], page.data() + 19 * 80 + 5);
  EXPECT_EQ(eng.rows[8], bands[1].pData + 5);

  struct Case {
    // Offsets equal to the width of 64 or the height of 48 are already outside; the window must
    // start within the page's own size.
    int x, y;
  } outside[] = {{64, 0}, {0, 48}, {100, 100}};
  for (const Case &c : outside) {
    eng.calls.clear();
    ni.InImage.x = uint16_t(c.x), ni.InImage.y = uint16_t(c.y);
    EXPECT_EQ(RunBands(2, bands), ERR_BADVALUE) << c.x << "," << c.y;
    EXPECT_EQ(status, SS_ILLEGALDATA);
    // These refusals come after the engine was taken, so it has to be reset and stopped again,
    // though the analysis was not asked.
    EXPECT_EQ(eng.calls, (std::vector<std::string>{"run", "reset", "m2sreset", "stop"}));
  }
  // Bands shorter than the window.
  ni.InImage.x = 0, ni.InImage.y = 30;
  // Offset 30 is within the height and passes the window check, but 30 + 48 = 78 lines are needed
  // and the bands hold 60. This is reported as a bad buffer, not as bad data.
  EXPECT_EQ(RunBands(2, bands), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
}

// Whatever fails once the engine has been taken, both resets run before the stop, and the record
// stays untouched. An engine failure passes its own message and status through unchanged; an
// unknown mode fails before the background steps are set.
TEST_F(DetectSheetFed, FailuresResetTheEngine) {
  struct Case {
    const char *name;
    int mode, bits;
    long engineMsg, engineStatus, msg, status;
    bool engineCalled;
  } cases[] = {
      {"engine failure", NI_MODE_GRAY, 8, ERR_PROCESSFAIL, SS_BUFFEROVERWRITE, ERR_PROCESSFAIL, SS_BUFFEROVERWRITE,
       true},
      {"unknown mode", 0x20, 24, 0, 0, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, false},
  };
  for (const Case &c : cases) {
    eng.calls.clear();
    ni.InImage.ScanMode = uint8_t(c.mode), ni.InImage.BitsPerPixel = uint8_t(c.bits);
    // Row length and buffer follow the depth, 192 bytes a row at 24 bits, so the page is
    // consistent and the unknown mode is the only thing left to refuse.
    ni.InImage.BytesPerLine = uint32_t(64 * c.bits / 8);
    page.assign(size_t(ni.InImage.BytesPerLine) * 48, 0);
    eng.msg = c.engineMsg, eng.status = c.engineStatus;
    EXPECT_EQ(Run(), c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    std::vector<std::string> want = {"run"};
    if (c.engineCalled) want.insert(want.end(), {"steps0", "steps1", "info"});
    want.insert(want.end(), {"reset", "m2sreset", "stop"});
    EXPECT_EQ(eng.calls, want) << c.name;
    ExpectRecord(records[0], Rec(7, 7, 7, 7, 7, 7), c.name);
  }
}

// Each export reads its settings once; an enabled luminance difference turns
// the background steps off, and a dark background presets the difference.
TEST_F(DetectSheetFed, SettingsReadOncePerExport) {
  // The step arrives at the engine as 4. The extra top crop of 9 at 5 degrees is 9 / cos 5 = 9.03,
  // which rounds to 9 and moves the origin from 60 to 51.
  writeIni("[Pixmend]\nBackgroundLumDiffStep=4\nExtraAdjCrop_Top=9\n");
  ni.InImage.BackgroundColor = 20;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(eng.bgStep0, 4);
  EXPECT_EQ(eng.enableLumDiff, 0);
  // The preset is sent although the luminance difference itself is switched off, as the flag above
  // shows.
  EXPECT_EQ(eng.lumDiff, 32);
  EXPECT_EQ(records[0].lOriginY, 60 - 9);
  // Replaces the whole file, so the step and the extra crop are gone from it. The whole form must
  // not notice, because it has read its settings already.
  writeIni("[Pixmend]\nCDCEnableBGLumDiff=1\nCDCBGLumDiff=40\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(eng.bgStep0, 4) << "read once";
  MULTIBANDIMAGE band{};
  band.pData = page.data(), band.unLines = 60;
  ni.InImage.BackgroundColor = 40;
  // First call of the band form in this test, so it reads the file as it is now, while the whole
  // form still holds the values of the first one.
  ASSERT_EQ(RunBands(1, &band), 0);
  EXPECT_EQ(eng.bgStep0, 0) << "the band form's own copy";
  EXPECT_EQ(eng.enableLumDiff, 1);
  EXPECT_EQ(eng.lumDiff, 40);
  EXPECT_EQ(records[0].lOriginY, 60) << "no extra crop for bands";
}

// The real engine on a generated skewed page: the angle within 0.1 degree
// and the box of the document's size.
TEST(DetectReal, SkewedSheetFedPage) {
  pagegen::Page p;
  std::string err;
  ASSERT_TRUE(pagegen::Generate("cdc_doc",
                                pagegen::Args({{"paper", "A5"}, {"dpi", "150"}, {"channels", "1"},
                                               {"plate", "black"}, {"angle", "2.34"}}),
                                &p, &err))
      << err;
  const int w = p.image.width, h = p.image.height;
  NIDATA ni = pmtest::Page(uint32_t(w), uint32_t(h), NI_MODE_GRAY, 8, 150);
  ni.InImage.ScanType = 1;
  // The generated image has its own row stride, which the record must carry so that the rows are
  // not taken for packed ones.
  ni.InImage.BytesPerLine = uint32_t(p.image.stride());
  ni.OutImage.AutoCrop = 0x11;
  DETECTANGLEINFO rec{};
  void *des = &rec;
  long max = 1, status = 0;
  ASSERT_EQ(DeskewCropOnlyDetectAngle(p.image.data.data(), &des, &ni, &max, &status), 0);
  EXPECT_EQ(status, 1);
  // The page is turned by 2.34 degrees and the record reports -2.34: the sheet-fed road gives the
  // opposite of the generator's sign, and the flatbed road below keeps it.
  EXPECT_NEAR(rec.lSkewedAngle / 128.0, -2.34, 0.1);
  // A5 at 150 dpi: 874 x 1240 pixels.
  EXPECT_NEAR(rec.lDstWidth, 874, 9);
  // A5 is 148 x 210 mm, and 210 / 25.4 * 150 = 1240. The 9 pixels allowed are about 1.5 mm at this
  // resolution.
  EXPECT_NEAR(rec.lDstHeight, 1240, 9);
}

// The real pipeline on a generated flatbed page with several documents: sizes
// within 2.5 mm and angles within 0.15 degree (and the 1/128 step) of the
// truth, with the pipeline's sign.
TEST(DetectReal, DocumentsOnTheBed) {
  pagegen::Page p;
  std::string err;
  ASSERT_TRUE(pagegen::Generate("multicrop_page",
                                pagegen::Args({{"dpi", "150"}, {"page_w", "215"}, {"page_h", "200"}, {"docs", "3"},
                                               {"seed", "11"}, {"angle_max", "8"}, {"color", "1"}}),
                                &p, &err))
      << err;
  ASSERT_EQ(p.image.channels, 3);
  std::vector<std::vector<double>> truth;
  // The generator names its documents doc0, doc1 and so on without a gap, so the first missing key
  // ends the list.
  for (int d = 0; p.truth.count("doc" + std::to_string(d)); ++d) {
    std::vector<double> t;
    std::string text = p.truth.at("doc" + std::to_string(d));
    // Splits the comma-separated numbers. With no comma left, the length passed to substr is npos,
    // which takes the rest of the text, and at becomes npos and ends the loop.
    for (size_t at = 0; at != std::string::npos;) {
      const size_t comma = text.find(',', at);
      t.push_back(std::stod(text.substr(at, comma == std::string::npos ? comma : comma - at)));
      at = comma == std::string::npos ? comma : comma + 1;
    }
    truth.push_back(t);
  }
  // The generator was asked for three documents; two are enough here, since the test is about
  // several documents and takes their number from the truth.
  ASSERT_GE(truth.size(), 2u);
  NIDATA ni = pmtest::Page(uint32_t(p.image.width), uint32_t(p.image.height), NI_MODE_RGB, 24, 150);
  ni.InImage.BytesPerLine = uint32_t(p.image.stride());
  ni.OutImage.OutMode = NI_MODE_RGB;
  ni.OutImage.AutoCrop = 0x80;  // several documents
  std::vector<DETECTANGLEINFO> recs(4);
  void *des = recs.data();
  long max = 4, status = 0;
  ASSERT_EQ(DeskewCropOnlyDetectAngle(p.image.data.data(), &des, &ni, &max, &status), 0);
  // Must be an assertion: the loop below runs up to status, and this ties it to the number of
  // known documents.
  ASSERT_EQ(status, long(truth.size()));
  // Pixels per millimetre, about 5.9 at 150 dpi, so the 2.5 mm allowed for a side are nearly 15
  // pixels.
  const double mm = 150 / 25.4;
  for (int i = 0; i < status; ++i) {
    const DETECTANGLEINFO &r = recs[size_t(i)];
    EXPECT_EQ(r.lIndex, i);
    size_t k = 0;
    // The records need not come in the generator's order, so each is paired with the known
    // document whose width and height differ least in sum.
    auto off = [&](size_t d) { return std::fabs(truth[d][2] - r.lDstWidth) + std::fabs(truth[d][3] - r.lDstHeight); };
    for (size_t d = 1; d < truth.size(); ++d)
      if (off(d) < off(k)) k = d;
    EXPECT_NEAR(r.lDstWidth, truth[k][2], 2.5 * mm) << i;
    EXPECT_NEAR(r.lDstHeight, truth[k][3], 2.5 * mm) << i;
    // The truth is in radians. The record's angle is cut to steps of 1/128 degree, so one step is
    // added to the tolerance.
    EXPECT_NEAR(r.lSkewedAngle / 128.0, truth[k][4] * 180 / 3.14159265358979, 0.15 + 1 / 128.0) << i;
  }
}

// The same export on a white lid (bed colour 255): each turned document comes
// back with its angle (within 0.2 degree and the 1/128 step), its top-left
// corner within 1.5 mm and its sides within 1.5 mm at either end.
TEST(DetectReal, TurnedDocumentsOnAWhiteLid) {
  const int dpi = 200;
  pagegen::Page p;
  std::string err;
  ASSERT_TRUE(pagegen::Generate("multicrop_page",
                                pagegen::Args({{"dpi", "200"}, {"page_w", "250"}, {"page_h", "200"}, {"bed", "white"},
                                               {"bed_level", "243"}, {"seed", "5"},
                                               {"doc0", "60,50,80,60,-11,darkphoto"},
                                               {"doc1", "180,60,85.6,54,5,card"},
                                               {"doc2", "70,150,90,60,9,darkphoto"}}),
                                &p, &err))
      << err;
  NIDATA ni = pmtest::Page(uint32_t(p.image.width), uint32_t(p.image.height), NI_MODE_GRAY, 8, dpi);
  ni.InImage.BytesPerLine = uint32_t(p.image.stride());
  ni.InImage.BackgroundColor = 255;
  ni.OutImage.AutoCrop = 0x80;
  std::vector<DETECTANGLEINFO> recs(4);
  void *des = recs.data();
  long max = 4, status = 0;
  ASSERT_EQ(DeskewCropOnlyDetectAngle(p.image.data.data(), &des, &ni, &max, &status), 0);
  // All three documents are placed by hand, so the count has to be exact, unlike the random page
  // above.
  ASSERT_EQ(status, 3);
  const double mm = dpi / 25.4;
  for (int d = 0; d < 3; ++d) {
    // Truth: centre, size, angle (radians); the top-left corner from them.
    std::vector<double> t;
    const std::string text = p.truth.at("doc" + std::to_string(d));
    for (size_t at = 0; at != std::string::npos;) {
      const size_t comma = text.find(',', at);
      t.push_back(std::stod(text.substr(at, comma == std::string::npos ? comma : comma - at)));
      at = comma == std::string::npos ? comma : comma + 1;
    }
    const double c = std::cos(t[4]), s = std::sin(t[4]);
    // From the centre, half the width back along (c, s) and half the height back along (-s, c). By
    // its arguments doc0 has its centre at (60, 50), measures 80 x 60 and is turned by -11
    // degrees, which puts the corner near (15.0, 28.2) in millimetres.
    const double x0 = t[0] - t[2] / 2 * c + t[3] / 2 * s, y0 = t[1] - t[2] / 2 * s - t[3] / 2 * c;
    // Paired by the nearest corner and not by size, because the three documents are of similar
    // size but lie far apart.
    size_t k = 0;
    for (size_t i = 1; i < 3; ++i)
      if (std::hypot(recs[i].lOriginX - x0, recs[i].lOriginY - y0) <
          std::hypot(recs[k].lOriginX - x0, recs[k].lOriginY - y0))
        k = i;
    const DETECTANGLEINFO &r = recs[k];
    EXPECT_NEAR(r.lSkewedAngle / 128.0, t[4] * 180 / M_PI, 0.2 + 1 / 128.0) << d;
    EXPECT_LE(std::hypot(r.lOriginX - x0, r.lOriginY - y0), 1.5 * mm) << d;
    // An error of 1.5 mm at each end of a side adds up to 3 mm, about 24 pixels at 200 dpi.
    EXPECT_NEAR(r.lDstWidth, t[2], 3 * mm) << d;
    EXPECT_NEAR(r.lDstHeight, t[3], 3 * mm) << d;
  }
}

}  // namespace
