// Routes of the whole-image crop and of the stored page's hand-out, with the
// crop engine and the edge clean-up stood in for.
#include <gtest/gtest.h>

#include <cstring>

#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/testing/JpegCropSupport.h"
#include "jpeg/JPGJpeg.h"

using namespace croptest;

namespace {

// Records what the crop engine and the edge clean-up were asked.
struct Engine {
  int crops = 0, feeds = 0, reads = 0, edges = 0;
  long lastLines = 0;
  // Where the engine was told to start reading. Compared with the page's own pointer it shows how
  // many lines the route skipped.
  const uint8_t *lastSource = nullptr;
  long request = 0;      // lines of the next page the document needs
  long failWith = 0;     // result of the next whole-page crop, when set
  long decoderFail = 0;  // result of the whole-image decode, when set
  int wholeDecodes = 0;  // whole-image decodes asked for
  uint64_t workBytes = 0;                        // the engine's working memory the host answers, bytes
  uint32_t workWidth = 0, workHeight = 0;        // the page the host was asked about, px
  uint16_t workDpi = 0;                          // ... and its resolution, dpi
} g_engine;

// The engine's stand-in hands the page back unchanged (a 4-byte output keeps
// its layout): its work is not under test here.
long copyOut(void *src, void **pDes, NIDATA *ni) {
  const NIINIMAGE &in = ni->InImage;
  const uint64_t bytes = (uint64_t)in.Line * in.BytesPerLine;
  // Allocates only when the caller brought no buffer, and from the library's allocator, so that
  // the tests can give the block back with FreeMemory.
  if (!*pDes) *pDes = AllocateMemory64(nullptr, bytes, 0);
  std::memcpy(*pDes, src, bytes);
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;
  return 0;
}
// Counts the call before it looks at failWith, so a crop that fails still shows up in crops. The
// angle 1.5 is set only on success, which lets a test tell an engine crop from a strip crop that
// reports 0.
long fakeCrop(void *src, void **pDes, NIDATA *ni, DOCUMENTINFO *doc, long *st) {
  ++g_engine.crops;
  g_engine.lastLines = ni->InImage.Line;
  g_engine.lastSource = static_cast<uint8_t *>(src);
  *st = 0;
  if (g_engine.failWith) return g_engine.failWith;
  if (doc) doc->fSkewedAngle = 1.5f;
  return copyOut(src, pDes, ni);
}
// Takes a page in without handing anything out; the pixels follow through fakeRead. The request
// value tells the route how many lines of the next page this document uses up.
long fakeFeed(void *src, void **, NIDATA *ni, DOCUMENTINFO *, long *st, long *req, bool) {
  ++g_engine.feeds;
  g_engine.lastLines = ni->InImage.Line;
  g_engine.lastSource = static_cast<uint8_t *>(src);
  *req = g_engine.request;
  *st = 0;
  return 0;
}
long fakeRead(void *src, void **pDes, NIDATA *ni, void *, long *st, long, bool) {
  ++g_engine.reads;
  *st = 0;
  return copyOut(src, pDes, ni);
}
// Leaves the pixels alone and reports the input size as output size, so a route that goes through
// the clean-up keeps its page dimensions.
long fakeEdge(void *, void **, NIDATA *ni, void *, long *st) {
  ++g_engine.edges;
  ni->OutImage.ImageWidth = ni->InImage.Pixel;
  ni->OutImage.ImageHeight = ni->InImage.Line;
  *st = 0;
  return 0;
}
uint64_t fakeWork(uint32_t width, uint32_t height, uint16_t dpi) {
  g_engine.workWidth = width, g_engine.workHeight = height, g_engine.workDpi = dpi;
  return g_engine.workBytes;
}
// A whole decode is recognised by having a source, an output and no JPEGDecodeLines. Only such a
// call is counted or made to fail; the others reach the real JpegDecoder, so the strip crop can
// still read the stream after a forced failure.
long fakeDecoder(void *src, void **des, pLNIDATA ni, unsigned long *size, long *st) {
  if (src && des && !ni->OutImage.Jpeg.JPEGDecodeLines) ++g_engine.wholeDecodes;
  if (g_engine.decoderFail && src && des && !ni->OutImage.Jpeg.JPEGDecodeLines) {
    *st = SS_LOWMEMORY;
    return g_engine.decoderFail;
  }
  return JpegDecoder(src, des, ni, size, st);
}

// A copy of the library's edition with another limit on lines per stored record. A small limit
// splits a short page: with 256, a page of 768 lines is kept as three records.
const JpgCropEdition kRecords(int32_t lines) {
  JpgCropEdition e = kJpgCropLibrary;
  e.nRecordLinesMax = lines;
  return e;
}

// Replaces the engine, the edge clean-up, the decoder and the memory question in the shared call
// table, so the tests see which route a page takes. The encoder and the strip crop remain the
// library's own.
struct CropRoutes : ::testing::Test {
  void SetUp() override {
    jpgPMReset(nullptr, 1);
    g_engine = Engine{};
    JpgCropCalls &c = jpgCropCalls();
    c.deskewCrop = fakeCrop;
    c.deskewCropCont = fakeFeed;
    c.getDeskewCropContImage = fakeRead;
    c.edgeCleanup = fakeEdge;
    c.decoder = fakeDecoder;
    c.cropWorkBytes = fakeWork;
  }
  void TearDown() override {
    // The call table, the edition and the slots outlive a test, so they are put back here for
    // whichever test runs next.
    jpgCropRestoreCalls();
    jpgCropSetEdition(nullptr);
    jpgPMReset(nullptr, 1);
  }
  NIDATA record(int w, int h, int bits, int res, bool jfif = false) {
    return croptest::pageRecord(w, h, bits, res, jfif);
  }
  // Encodes tightly packed lines, w * bits / 8 bytes each: 192 for 64 pixels of 24 bits. The
  // library block is copied and freed here, so callers own nothing but the returned Bytes.
  static Bytes encode(const Bytes &px, int w, int h, int bits, int res) {
    uint8_t *out = nullptr;
    unsigned long size = 0;
    long st = 0;
    const JpgEncodeRequest request{0, 0x0C, bits, bits == 8 ? 0 : 1, w, h, w * bits / 8, res, res};
    EXPECT_EQ(jpgEncoder(px.data(), &request, &out, &size, &st), 0);
    Bytes j(out, out + size);
    FreeMemory(out);
    return j;
  }
};

TEST_F(CropRoutes, WholeImageRoutes) {
  const int w = 64, h = 48;
  Bytes rgb = jpgtest::makeImage(w, h, 3, 2);
  Bytes j = encode(rgb, w, h, 24, 200);

  // Pass-through: a byte copy in a library block, JPEGACCESS set.
  NIDATA ni = record(w, h, 24, 200, true);
  ni.OutImage.Color.Compression = 2;
  void *des = nullptr;
  unsigned long size = 0;
  long st = 1;
  // The third value asks for direct output. With it the stream must come back byte for byte, and
  // in a new block, because the test frees des while j is still in use.
  ASSERT_EQ(croptest::CropImage({0, 0, 1, j.data(), j.size(), nullptr, 0, 0, &ni, nullptr}, &des, &size, &st), 0);
  EXPECT_EQ(st, 0);
  ASSERT_EQ(size, j.size());
  EXPECT_EQ(std::memcmp(des, j.data(), size), 0);
  EXPECT_TRUE(PMIsLibraryBlock(des));
  EXPECT_TRUE(+ni.OutImage.OutMode & 0x80);
  FreeMemory(des);

  // Without direct output the page is decoded and encoded again.
  ni = record(w, h, 24, 200, true);
  ni.OutImage.Color.Compression = 2;
  ni.OutImage.Color.JPEGQuality = 0x0F;
  des = nullptr;
  ASSERT_EQ(croptest::CropImage({0, 0, 0, j.data(), j.size(), nullptr, 0, 0, &ni, nullptr}, &des, &size, &st), 0);
  Bytes again(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + size);
  FreeMemory(des);
  // Different bytes prove that the stream was encoded anew and not copied, and the crop count
  // shows that this happened without the engine.
  EXPECT_NE(again, j);
  EXPECT_EQ(g_engine.crops, 0);
  if (jpgtest::haveTool("djpeg")) {
    jpgtest::Pnm d;
    ASSERT_TRUE(djpeg(again, &d));
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    // The picture has been through two lossy encodings by now, so it is compared by its
    // signal-to-noise ratio and not by equal pixels.
    EXPECT_GT(psnr(d.px, rgb), 28.0);
  }

  // Raw 24-bit to OutMode 8: R, G, B at 0, 1, 2, the fourth byte untouched.
  ni = record(w, h, 24, 200);
  ni.OutImage.OutMode = 8;
  // The 0xAB filling makes an untouched fourth byte visible. Since des points at this buffer on
  // entry, the route has to write into it and leave the pointer as it is.
  Bytes out((size_t)w * h * 4, 0xAB);
  des = out.data();
  ASSERT_EQ(croptest::CropImage({0, 0, 0, rgb.data(), 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &st), 0);
  EXPECT_EQ(des, out.data());
  // The first and the last pixel, 0 and 3071, are enough to reveal a wrong start or a wrong step
  // between pixels.
  for (size_t p : {size_t(0), size_t(w * h - 1)}) {
    EXPECT_EQ(out[p * 4 + 0], rgb[p * 3 + 0]);
    EXPECT_EQ(out[p * 4 + 1], rgb[p * 3 + 1]);
    EXPECT_EQ(out[p * 4 + 2], rgb[p * 3 + 2]);
    EXPECT_EQ(out[p * 4 + 3], 0xAB);
  }
}

TEST_F(CropRoutes, LongPagesAndShortMemoryTakeTheStripCrop) {
  // 13,000 lines at 300 dpi reach 42 inches: cropped strip-wise, angle 0.
  const int w = 320, h = 13000;
  Bytes page = makePage(w, h, 1, {40, 1000, 280, 12000});
  NIDATA ni = record(w, h, 8, 300);
  ni.OutImage.AutoCrop = 0x11;
  DOCUMENTINFO doc{};
  doc.fSkewedAngle = 5.0f;
  void *des = nullptr;
  long st = 1;
  ASSERT_EQ(croptest::CropImage({0, 0, 0, page.data(), 0, nullptr, 0, 0, &ni, &doc}, &des, nullptr, &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(g_engine.crops, 0);
  EXPECT_EQ(+doc.fSkewedAngle, 0.0f);
  EXPECT_LT(+ni.OutImage.ImageHeight, 12000u);
  EXPECT_GT(+ni.OutImage.ImageHeight, 10000u);
  FreeMemory(des);

  // Memory for the decoded page short: the strip crop, status -1035.
  Bytes small = makePage(200, 160, 3, {20, 20, 180, 140});
  Bytes j = encode(small, 200, 160, 24, 100);
  // Makes the whole decode fail before the engine is reached, which is why crops stays 0 here. In
  // the engine's own failure below it is 1: asked once, then replaced by the strip crop.
  g_engine.decoderFail = ERR_LOWMEMORY;
  ni = record(200, 160, 24, 100, true);
  ni.OutImage.AutoCrop = 0x01;
  des = nullptr;
  ASSERT_EQ(croptest::CropImage({0, 0, 0, j.data(), j.size(), nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &st), 0);
  EXPECT_EQ(st, SS_LOWMEMORYMODE);
  EXPECT_EQ(g_engine.crops, 0);
  EXPECT_NE(des, nullptr);
  FreeMemory(des);
  // The engine short of memory: the same.
  g_engine.decoderFail = 0;
  g_engine.failWith = ERR_LOWMEMORY;
  // des has to be null again, because a pointer left from the block just freed would be taken for
  // a buffer of the caller's.
  des = nullptr;
  ni = record(200, 160, 24, 100);
  ni.OutImage.AutoCrop = 0x01;
  ASSERT_EQ(croptest::CropImage({0, 0, 0, small.data(), 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &st), 0);
  EXPECT_EQ(st, SS_LOWMEMORYMODE);
  EXPECT_EQ(g_engine.crops, 1);
  FreeMemory(des);
}

// The engine's bound is asked on the header's size and resolution before the
// page is decoded whole: past it the page goes strip-wise undecoded.
TEST_F(CropRoutes, EngineBoundIsCheckedBeforeTheWholeDecode) {
  struct Case {
    uint64_t workBytes;  // the engine's working memory the host answers, bytes
    int wholeDecodes;    // whole-image decodes expected
    int crops;           // whole-page crops expected
    long status;         // the status expected
  };
  // The two cases sit on either side of the bound: working memory of exactly kPMWorkMaxBytes still
  // allows the whole decode, one byte more sends the page strip-wise.
  const Case cases[] = {
      {.workBytes = kPMWorkMaxBytes, .wholeDecodes = 1, .crops = 1, .status = 0},
      {.workBytes = kPMWorkMaxBytes + 1, .wholeDecodes = 0, .crops = 0, .status = SS_LOWMEMORYMODE},
  };
  // The header says 120 x 90 at 150 dpi; the record says otherwise.
  Bytes j = encode(makePage(120, 90, 1, {10, 10, 110, 80}), 120, 90, 8, 150);
  for (const Case &k : cases) {
    g_engine = Engine{.workBytes = k.workBytes};
    // Size and resolution differ from the header's on purpose. The 120, 90 and 150 recorded by
    // fakeWork can then only come from the stream.
    NIDATA ni = record(64, 48, 8, 300, true);
    ni.OutImage.AutoCrop = 0x01;
    void *des = nullptr;
    long st = 1;
    ASSERT_EQ(croptest::CropImage({0, 0, 0, j.data(), j.size(), nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &st), 0);
    EXPECT_EQ(st, k.status);
    EXPECT_EQ(g_engine.wholeDecodes, k.wholeDecodes);
    EXPECT_EQ(g_engine.crops, k.crops);
    EXPECT_EQ(g_engine.workWidth, 120u);
    EXPECT_EQ(g_engine.workHeight, 90u);
    EXPECT_EQ(g_engine.workDpi, 150);
    EXPECT_NE(des, nullptr);
    FreeMemory(des);
  }
}

// A JFIF that gives only an aspect ratio (cjpeg's default) keeps the
// caller's resolution: the page is 2 inches long, not 400.
TEST_F(CropRoutes, AspectRatioOnlyStreamKeepsTheCallersResolution) {
  if (!jpgtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed; it makes the aspect-ratio-only JFIF stream";
  const int w = 64, h = 400;
  Bytes j = cjpeg(w, h, 1, jpgtest::makeImage(w, h, 1, 6));
  NIDATA ni = record(w, h, 8, 200, true);
  // 400 lines at 200 dpi are 2 inches, short enough for the engine. Read as 1 dpi the page would
  // be 400 inches and go to the strip crop, leaving crops at 0.
  ni.OutImage.AutoCrop = 0x11;
  void *des = nullptr;
  long st = 0;
  ASSERT_EQ(croptest::CropImage({0, 0, 0, j.data(), j.size(), nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &st), 0);
  EXPECT_EQ(g_engine.crops, 1) << "cropped and deskewed whole";
  EXPECT_EQ(+ni.InImage.YRes, 200);
  FreeMemory(des);
  uint8_t id = 0;
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  // The same stream through the stored-page input: the last two values are the caller's
  // resolution, and the record must show 300 although the stream has no density.
  ASSERT_EQ(croptest::SetInput(&id, 0, {1, 0, 0, 0, 0, j.data(), j.size(), 0, 0, 0, 0, 0, 300, 300}, &st), 0);
  EXPECT_EQ(jpgPMRecord(id)->nResolutionY, 300);
}

// The engine may use lines of the following page for the current document. The slot remembers how
// many, and the next call has to start after them. InternalUse carries the slot's id from call to
// call.
TEST_F(CropRoutes, ContinuousPagesSkipTheLinesAlreadyUsed) {
  const int w = 64, h = 400;
  Bytes page = jpgtest::makeImage(w, h, 1, 1), next = jpgtest::makeImage(w, 200, 1, 2);
  uint8_t id = 0;
  long st = 0;
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  // One page of the job, with 200 lines of the next page on offer. CurPages 1 starts a job, 3 goes
  // on with it.
  auto run = [&](int curPages) {
    NIDATA ni = record(w, h, 8, 200);
    ni.OutImage.AutoCrop = 0x11;
    ni.InImage.CurPages = static_cast<uint16_t>(curPages);
    ni.OutImage.InternalUse = id;
    void *des = nullptr;
    EXPECT_EQ(croptest::CropImage({0, 1, 0, page.data(), 0, next.data(), 0, 200, &ni, nullptr}, &des, nullptr, &st), 0);
    EXPECT_EQ(+ni.OutImage.InternalUse, id);
    FreeMemory(des);
  };
  g_engine.request = 120;
  run(1);
  EXPECT_EQ(g_engine.lastSource, page.data());
  EXPECT_EQ(jpgPMRequestLines(id, 0), 120);
  g_engine.request = 0;
  run(3);
  // The 120 lines requested in the first run are left out: the engine starts 120 * 64 = 7,680
  // bytes into the page and gets the remaining 280 lines.
  EXPECT_EQ(g_engine.lastSource, page.data() + 120 * w);
  EXPECT_EQ(g_engine.lastLines, h - 120);
  EXPECT_EQ(jpgPMRequestLines(id, 0), 0);
  g_engine.request = 50;
  run(3);
  run(1);  // a new job starts at line 0
  EXPECT_EQ(g_engine.lastSource, page.data());
  EXPECT_EQ(g_engine.reads, 4);
}

// Stored pages through the hand-out.
struct HandOut : CropRoutes {
  uint8_t id = 0;
  long st = 0;
  // Puts each stream in as one piece of the same page and then closes the input. The limit on
  // lines per record decides how many records come of it, not the number of pieces.
  void store(const std::vector<Bytes> &jfif, long direct) {
    ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
    for (auto &j : jfif)
      ASSERT_EQ(croptest::SetInput(&id, 0, {1, direct, 0, 0, 0, j.data(), j.size(), 0, 0, 0, 0, 0, 0, 0}, &st), 0);
    ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &st), 0);
  }
  // All pieces: lines per piece and the statuses.
  std::vector<long> pieces(NIDATA &ni, std::vector<long> *statuses, std::vector<Bytes> *data = nullptr) {
    std::vector<long> lines;
    ni.OutImage.InternalUse = id;  // the hand-out may move the page to another id
    // Asks for pieces until a status other than SS_MORESTRIPS ends the page, so statuses.back() is
    // the final one. The bound of 20 keeps a hand-out that never ends from hanging the test.
    for (int k = 0; k < 20; ++k) {
      void *des = nullptr;
      unsigned long size = 0;
      long n = 0, s = 0;
      long r = croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, &des, &size, &n, &s);
      EXPECT_EQ(r, 0);
      lines.push_back(n);
      statuses->push_back(s);
      if (data && des) {
        // Raw output leaves size at 0, and its length then follows from the lines handed out and
        // the line length in the record.
        const size_t bytes = size ? size : (size_t)n * ni.InImage.BytesPerLine;
        data->emplace_back(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + bytes);
      }
      if (des) FreeMemory(des);
      if (r != 0 || s != SS_MORESTRIPS) break;
    }
    return lines;
  }
};

TEST_F(HandOut, StoredRecordsComeOutUnchanged) {
  JpgCropEdition e = kRecords(256);
  jpgCropSetEdition(&e);
  const int w = 96;
  Bytes page = jpgtest::makeImage(w, 768, 1, 4);
  std::vector<Bytes> js;
  // Three streams of 256 lines each fill one record to the limit, so nothing has to be joined or
  // split and the stored bytes can go out as they are.
  for (int y = 0; y < 768; y += 256) js.push_back(encode(rows(page, w, 1, y, 256), w, 256, 8, 200));
  store(js, 1);
  ASSERT_EQ(jpgPMRecord(id)->nImageStripNum, 3);
  NIDATA ni = record(w, 0, 8, 200);
  ni.OutImage.Gray.Compression = 2;
  std::vector<long> statuses;
  std::vector<Bytes> data;
  auto lines = pieces(ni, &statuses, &data);
  EXPECT_EQ(lines, (std::vector<long>{256, 256, 256}));
  EXPECT_EQ(statuses, (std::vector<long>{SS_MORESTRIPS, SS_MORESTRIPS, 0}));
  EXPECT_EQ(+ni.OutImage.ImageHeight, 768u);
  ASSERT_EQ(data.size(), 3u);
  // Equal bytes show that the piece is the stored stream itself; a decode and a new encoding could
  // give the same line count.
  EXPECT_EQ(data[1], stored(image(id, 1)));
}

TEST_F(HandOut, ShortJfifPagesAreDecodedWholeLongOnesGoStripWise) {
  // With 20,000 lines a record, three streams of 10,000 make two records and four streams fill
  // two. The record count is therefore the same for both pages, and only their length differs.
  JpgCropEdition e = kRecords(20000);
  jpgCropSetEdition(&e);
  const int w = 64;
  Bytes page = makePage(w, 40000, 1, {8, 100, 56, 39000});
  std::vector<Bytes> js;
  for (int y = 0; y < 40000; y += 10000) js.push_back(encode(rows(page, w, 1, y, 10000), w, 10000, 8, 1200));
  // 30,000 lines in two records: one engine call on the whole page.
  store({js[0], js[1], js[2]}, 0);
  ASSERT_EQ(jpgPMRecord(id)->nImageStripNum, 2);
  NIDATA ni = record(w, 0, 8, 1200);
  ni.OutImage.AutoCrop = 0x11;
  std::vector<long> statuses;
  auto lines = pieces(ni, &statuses);
  EXPECT_EQ(g_engine.crops, 1);
  EXPECT_EQ(g_engine.lastLines, 30000);
  EXPECT_EQ(lines, (std::vector<long>{30000}));
  // 40,000 lines: the strip crop, without the engine.
  jpgPMReset(&id, 0);
  store(js, 0);
  statuses.clear();
  ni = record(w, 0, 8, 1200);
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Gray.Compression = 2;
  lines = pieces(ni, &statuses);
  // Still the one call made for the first page, since g_engine is not reset between the two pages.
  EXPECT_EQ(g_engine.crops, 1);
  long total = 0;
  for (long n : lines) {
    EXPECT_LE(n, 65408);
    total += n;
  }
  EXPECT_EQ(total, (long)ni.OutImage.ImageHeight);
  EXPECT_GT(total, 38000);
  EXPECT_EQ(statuses.back(), 0);
}

TEST_F(HandOut, LongFixedPageInTwoPasses) {
  JpgCropEdition e = kRecords(8000);
  jpgCropSetEdition(&e);
  const int w = 1000, h = 14000;
  Bytes page = makePage(w, h, 1, {100, 200, 900, 13800});
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  // Fourteen raw strips of 1,000 lines against a limit of 8,000 force at least two records. At 300
  // dpi the 14,000 lines are 46.7 inches.
  for (int y = 0; y < h; y += 1000)
    ASSERT_EQ(
        croptest::SetInput(&id, 0, {0, 0, 1, 0, 0, page.data() + (size_t)y * w, 0, 8, 0, w, 1000, w, 300, 300}, &st),
        0);
  ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &st), 0);
  ASSERT_GE(jpgPMRecord(id)->nImageStripNum, 2);
  NIDATA ni = record(w, 0, 8, 300);
  ni.OutImage.AutoCrop = 0x15;
  ni.OutImage.Rotate = 1;
  ni.OutImage.EdgeCleanup = 0x10;
  ni.OutImage.ImageWidth = 900;
  ni.OutImage.ImageHeight = 14000;
  std::vector<long> statuses;
  auto lines = pieces(ni, &statuses);
  // The first pass crops, turns and cleans the whole page, and the options it has dealt with are
  // taken out of the record: of 0x15 only 4 is left. Later pieces must not apply them a second
  // time, hence the single edge call for several pieces.
  EXPECT_EQ(+ni.OutImage.AutoCrop, 4);
  EXPECT_EQ(+ni.OutImage.Rotate, 0);
  EXPECT_EQ(+ni.OutImage.EdgeCleanup, 0);
  EXPECT_EQ(+ni.OutImage.ImageWidth, 900u);
  long total = 0;
  for (long n : lines) total += n;
  EXPECT_EQ(total, 14000);
  EXPECT_EQ(statuses.back(), 0);
  EXPECT_GE(lines.size(), 2u);
  EXPECT_EQ(g_engine.edges, 1) << "the first pass's whole page only";
}

TEST_F(HandOut, EdgeCleanupOnlyOnAWholePagePiece) {
  JpgCropEdition e = kRecords(256);
  jpgCropSetEdition(&e);
  const int w = 96;
  Bytes page = jpgtest::makeImage(w, 768, 1, 4);
  // Several raw records, no crop: three pieces, no clean-up.
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  // Three raw strips of 256 lines fill three records. No piece then holds the whole page, and the
  // clean-up is left out even though the record asks for it.
  for (int y = 0; y < 768; y += 256)
    ASSERT_EQ(
        croptest::SetInput(&id, 0, {0, 0, 0, 0, 0, page.data() + (size_t)y * w, 0, 8, 0, w, 256, w, 200, 200}, &st), 0);
  NIDATA ni = record(w, 0, 8, 200);
  ni.OutImage.EdgeCleanup = 0x10;
  std::vector<long> statuses;
  auto lines = pieces(ni, &statuses);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(g_engine.edges, 0);
  // One record: the whole page in one piece, cleaned.
  jpgPMReset(&id, 0);
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  ASSERT_EQ(croptest::SetInput(&id, 0, {0, 0, 0, 0, 0, page.data(), 0, 8, 0, w, 200, w, 200, 200}, &st), 0);
  ni = record(w, 0, 8, 200);
  ni.OutImage.EdgeCleanup = 0x10;
  statuses.clear();
  lines = pieces(ni, &statuses);
  EXPECT_EQ(lines, (std::vector<long>{200}));
  EXPECT_EQ(g_engine.edges, 1);
  // With no stand-ins the route reaches the registered host's edge clean-up.
  jpgCropRestoreCalls();
  const JpgCropCalls registered = jpgCropCalls();
  JpgCropCalls host = registered;
  host.edgeCleanup = fakeEdge;
  jpgCropSetHostCalls(&host);
  // Set to 0 so that the 1 expected at the end can only come from the host's table.
  g_engine.edges = 0;
  jpgPMReset(&id, 0);
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  ASSERT_EQ(croptest::SetInput(&id, 0, {0, 0, 0, 0, 0, page.data(), 0, 8, 0, w, 200, w, 200, 200}, &st), 0);
  ni = record(w, 0, 8, 200);
  ni.OutImage.EdgeCleanup = 0x10;
  ni.OutImage.InternalUse = id;
  void *des = nullptr;
  long n = 0;
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &n, &st), 0);
  jpgCropSetHostCalls(&registered);
  EXPECT_EQ(n, 200);
  EXPECT_EQ(g_engine.edges, 1);
  FreeMemory(des);
}

TEST_F(HandOut, EmptyStoreAndBadArguments) {
  ASSERT_EQ(jpgPMAssignedImageId(&id, &st), 0);
  NIDATA ni = record(64, 0, 8, 200);
  ni.OutImage.InternalUse = id;
  void *des = nullptr;
  long n = 0;
  // The slot is assigned but nothing was stored in it, which counts as a bad value and not as an
  // unknown id.
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &n, &st),
            ERR_BADVALUE);
  EXPECT_EQ(st, SS_ILLEGALDATA);
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr}, &des, nullptr, &n, &st),
            ERR_BADVALUE);
  // No slot 9 was assigned in this test, and that gives a code of its own. The valid id is put
  // back afterwards, so that the next refusal comes from the options.
  ni.OutImage.InternalUse = 9;
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &n, &st),
            ERR_UNKNOWN);
  ni.OutImage.InternalUse = id;
  ni.InImage.ScanType = 0;
  ni.OutImage.AutoCrop = 0x81;
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, &des, nullptr, &n, &st),
            ERR_NOTSUPPORT);
  EXPECT_EQ(st, SS_ILLEGALDATA);
  ni.OutImage.AutoCrop = 0;
  // The crop option is cleared first; otherwise the refusal before this one could hide the check
  // for the missing output pointer.
  EXPECT_EQ(croptest::CropStoredStrip({0, 0, 0, nullptr, 0, nullptr, 0, 0, &ni, nullptr}, nullptr, nullptr, &n, &st),
            ERR_ILLEGALINPUTBUFFER);
}

}  // namespace
