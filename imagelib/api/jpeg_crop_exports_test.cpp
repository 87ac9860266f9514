// JpegCrop exports: the calling order of the crop pipelines behind them, a
// page given whole or strip by strip, and a long page kept compact.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "api/testing/GuardedBytes.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/testing/JpegCropSupport.h"
#include "jpeg/JPGJpeg.h"
#include "PageGen.h"
#include "support/TestFiles.h"

#ifdef PM_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PM_SANITIZED 1
#endif

namespace {

using croptest::Bytes;
using croptest::pageRecord;

Bytes encode(const Bytes &px, int w, int h, int bits, int res) {
  uint8_t *out = nullptr;
  unsigned long size = 0;
  long st = 0;
  const JpgEncodeRequest request{0, 0x0C, bits, bits == 8 ? 0 : 1, w, h, w * bits / 8, res, res};
  EXPECT_EQ(jpgEncoder(px.data(), &request, &out, &size, &st), 0);
  Bytes j(out, out + size);
  FreeMemory(out);
  return j;
}

struct JpegCropExports : ::testing::Test {
  void SetUp() override { JpegCropEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }
  void TearDown() override { JpegCropContEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr); }
};

TEST_F(JpegCropExports, WholePageInOneCallIsCopiedUnchanged) {
  const int w = 80, h = 64;
  Bytes j = encode(jpgtest::makeImage(w, h, 3, 1), w, h, 24, 200);
  NIDATA ni = pageRecord(w, h, 24, 200, true);
  ni.OutImage.Color.Compression = 2;
  void *des = nullptr;
  unsigned long size = 0;
  long status = 1, lines = 0;
  ASSERT_EQ(JpegCropEx(j.data(), &des, &ni, nullptr, &size, &status, j.size(), &lines), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, h);
  ASSERT_EQ(size, j.size());
  EXPECT_EQ(std::memcmp(des, j.data(), size), 0);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0) << "the slot is released with the page";
  FreeMemory(des);
}

TEST_F(JpegCropExports, StripsFedThenHandedOut) {
  const int w = 96, strip = 64;
  Bytes page = jpgtest::makeImage(w, 3 * strip, 1, 3);
  NIDATA ni = pageRecord(w, strip, 8, 200, true);
  ni.OutImage.Gray.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = 0x0F;
  unsigned long size = 0;
  long status = 0, lines = 0;
  for (int k = 0; k < 3; ++k) {
    Bytes j = encode(croptest::rows(page, w, 1, k * strip, strip), w, strip, 8, 200);
    ASSERT_EQ(JpegCropContEx(j.data(), nullptr, &ni, nullptr, &size, &status, j.size(), nullptr, 0, 0, &lines), 0);
    EXPECT_NE(+ni.OutImage.InternalUse, 0);
  }
  void *des = nullptr;
  ASSERT_EQ(JpegCropContEx(nullptr, &des, &ni, nullptr, &size, &status, 0, nullptr, 0, 0, &lines), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, 3 * strip);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0);
  ASSERT_NE(des, nullptr);
  if (jpgtest::haveTool("djpeg")) {
    jpgtest::Pnm d;
    std::string err;
    ASSERT_TRUE(croptest::djpeg(Bytes(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + size), &d, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(d.height, 3 * strip);
    EXPECT_GT(croptest::psnr(d.px, page), 28.0);
  }
  FreeMemory(des);
}

// At the image-dump level every input of a page is kept as a JPEG, counted per
// side: raw strips are encoded, JFIF input is saved as it came.
TEST_F(JpegCropExports, DebugSaveKeepsEachInput) {
  char tmpl[] = "/tmp/pmcropdumpXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const uint32_t word = nDebugLevel;
  nDebugLevel = PM_DBG_IMAGES | 0x0F;
  snprintf(DebugPath, sizeof DebugPath, "%s/", dir.c_str());
  const int w = 48, strip = 32;
  Bytes raw = jpgtest::makeImage(w, 2 * strip, 3, 5);
  NIDATA ni = pageRecord(w, strip, 24, 200, false);
  unsigned long size = 0;
  long status = 0, lines = 0;
  for (int k = 0; k < 2; ++k) {
    Bytes s = croptest::rows(raw, w, 3, k * strip, strip);
    ASSERT_EQ(JpegCropContEx(s.data(), nullptr, &ni, nullptr, &size, &status, 0, nullptr, 0, 0, &lines), 0);
  }
  void *des = nullptr;
  ASSERT_EQ(JpegCropContEx(nullptr, &des, &ni, nullptr, &size, &status, 0, nullptr, 0, 0, &lines), 0);
  FreeMemory(des);
  Bytes j = encode(croptest::rows(raw, w, 3, 0, strip), w, strip, 24, 200);
  NIDATA rear = pageRecord(w, strip, 24, 200, true);
  rear.InImage.ScanType = 3;
  des = nullptr;
  ASSERT_EQ(JpegCropEx(j.data(), &des, &rear, nullptr, &size, &status, j.size(), &lines), 0);
  FreeMemory(des);
  nDebugLevel = word;
  DebugPath[0] = '\0';
  for (const char *name : {"PMJpegCropCont_0001(0001)_pSrc.jpg", "PMJpegCropCont_0001(0002)_pSrc.jpg"}) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(saved.size(), 2u) << name;
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[1], 0xD8);
    if (jpgtest::haveTool("djpeg")) {
      jpgtest::Pnm d;
      std::string err;
      ASSERT_TRUE(croptest::djpeg(saved, &d, &err)) << name;
      EXPECT_EQ(d.width, w);
      EXPECT_EQ(d.height, strip);
    }
  }
  std::ifstream f(dir + "/PMJpegCrop_0002(0001)_pSrc.jpg", std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), j);
  qvtest::RemoveTree(dir);
}

TEST_F(JpegCropExports, FailuresReleaseTheSlot) {
  NIDATA ni = pageRecord(64, 64, 8, 200, true);
  Bytes junk(300, 0x11);
  unsigned long size = 0;
  long status = 0, lines = 0;
  EXPECT_LT(JpegCropContEx(junk.data(), nullptr, &ni, nullptr, &size, &status, junk.size(), nullptr, 0, 0, &lines), 0);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0);
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(jpgPMIsBusy(id));
}

// The stream at the start of the caller's length, inaccessible pages after
// its EOI, and one readable page where the length ends (the memory self-test
// reads the last byte): any read past the stream's end faults.
uint8_t *streamBeforeAHole(const Bytes &j, size_t *given) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t head = (j.size() + page - 1) / page * page, hole = 64 * page;
  *given = head + hole + page;
  void *base = mmap(nullptr, *given, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t *b = static_cast<uint8_t *>(base);
  if (mprotect(b + head, hole, PROT_NONE) != 0) return nullptr;
  std::memcpy(b, j.data(), j.size());
  return b;
}

// A length past the stream's EOI is not read: the page is stored, or passed on
// unchanged, as the stream through its EOI.
TEST_F(JpegCropExports, BytesPastTheStreamsEndAreNotRead) {
  const int w = 96, h = 64;
  const Bytes j = encode(jpgtest::makeImage(w, h, 1, 2), w, h, 8, 200);
  size_t given = 0;
  uint8_t *src = streamBeforeAHole(j, &given);
  ASSERT_NE(src, nullptr);
  const struct {
    const char *name;
    bool strips;  // the strip export, else the whole-page one
    bool fed;     // fed without output, then handed out; else one call
  } cases[] = {
      {"whole page, fed", false, true},
      {"whole page, passed on", false, false},
      {"strips, fed", true, true},
      {"strips, passed on", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // 0 when the page came out as the stream; a read into the hole kills the child.
    auto cropped = [&]() -> int {
      NIDATA ni = pageRecord(w, h, 8, 200, true);
      ni.OutImage.Gray.Compression = 2;
      ni.OutImage.Gray.JPEGQuality = 0x0F;
      void *des = nullptr;
      unsigned long size = 0;
      long status = 0, lines = 0;
      auto call = [&](void *in, void **out, unsigned long length) {
        return c.strips ? JpegCropContEx(in, out, &ni, nullptr, &size, &status, length, nullptr, 0, 0, &lines)
                        : JpegCropEx(in, out, &ni, nullptr, &size, &status, length, &lines);
      };
      if (c.fed && call(src, nullptr, given) != 0) return 1;
      if (call(c.fed ? nullptr : src, &des, c.fed ? 0 : given) != 0 || status != 0 || lines != h || !des) return 2;
      const bool same = c.fed || (size == j.size() && std::memcmp(des, j.data(), size) == 0);
      FreeMemory(des);
      return same ? 0 : 3;
    };
    // _exit: the child's verdict is its code; the library's kept state is no leak of its own.
    EXPECT_EXIT(_exit(cropped()), ::testing::ExitedWithCode(0), "");
  }
}

// A record that misstates its page is refused before any input is stored or
// cropped: raw pixels by their mode, depth, samples and row length; JPEG data
// by a mode that disagrees with the stream's depth.
TEST_F(JpegCropExports, PagesThatMisstateThemselvesAreRefused) {
  const int w = 64, h = 16;
  Bytes raw(size_t(w) * h * 4, 200);
  Bytes gray = encode(jpgtest::makeImage(w, h, 1, 1), w, h, 8, 200);
  const struct {
    const char *name;
    bool jfif;
    uint8_t mode, bits, samples;
    uint32_t bytesPerLine;
    long msg, status;
  } cases[] = {
      {"colour mode on gray pixels", false, NI_MODE_RGB, 8, 1, 64, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"ARGB on three bytes", false, NI_MODE_ARGB, 24, 3, 192, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"colour mode on four bytes", false, NI_MODE_RGB, 32, 4, 256, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"colour of four samples", false, NI_MODE_RGB, 24, 4, 192, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"gray rows of half their pixels", false, NI_MODE_GRAY, 8, 1, 32, ERR_BADVALUE, SS_ILLEGALDATA},
      {"colour mode on a gray stream", true, NI_MODE_RGB, 0, 3, 0, ERR_NOTSUPPORT, SS_NOTSUPPORT},
  };
  for (const auto &c : cases) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", whole page" : ", strips"));
      NIDATA ni = pageRecord(w, h, 8, 200, c.jfif);
      ni.InImage.ScanMode = static_cast<uint8_t>(c.mode | (c.jfif ? 0x80 : 0));
      ni.InImage.BitsPerPixel = c.bits;
      ni.InImage.SamplePerPixel = c.samples;
      ni.InImage.BytesPerLine = c.bytesPerLine;
      void *src = c.jfif ? static_cast<void *>(gray.data()) : static_cast<void *>(raw.data());
      const unsigned long srcSize = c.jfif ? gray.size() : 0;
      void *des = nullptr;
      unsigned long size = 0;
      long status = 1, lines = 0;
      const long msg = whole ? JpegCropEx(src, &des, &ni, nullptr, &size, &status, srcSize, &lines)
                             : JpegCropContEx(src, nullptr, &ni, nullptr, &size, &status, srcSize, nullptr, 0, 0,
                                              &lines);
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, nullptr);
      EXPECT_EQ(+ni.OutImage.InternalUse, 0);
    }
  }
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(jpgPMIsBusy(id));
}

// The crop counts a raw page's pixels and lines in 32-bit signed numbers: a
// gray side past INT_MAX, which the page check lets through for one row or
// column under 4 GiB, is refused before a byte is read or written (it wrapped
// negative: a copy of about 2^64 bytes, or a page of no lines answered done).
TEST_F(JpegCropExports, SidesPastIntAreRefusedUnread) {
  const struct {
    const char *name;
    uint32_t width, lines;
  } sides[] = {{"width", 0x80000000u, 1}, {"lines", 1, 0x80000000u}};
  const size_t pageBytes = 64;
  uint8_t *page = pmtest::guardedBytes(pageBytes);
  ASSERT_NE(page, nullptr);
  for (const auto &s : sides) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + " past INT_MAX" + (whole ? ", whole page" : ", strips"));
      NIDATA ni = pageRecord(1, 1, 8, 200);
      ni.InImage.Pixel = s.width, ni.InImage.Line = s.lines, ni.InImage.BytesPerLine = s.width;
      Bytes out(pageBytes, 0xEE);
      void *des = out.data();
      unsigned long size = 0;
      long status = 1, lines = 0;
      const long msg = whole ? JpegCrop(page, &des, &ni, &size, &status, 0, &lines)
                             : JpegCropCont(page, &des, &ni, &size, &status, 0, nullptr, 0, 0, &lines);
      EXPECT_EQ(msg, ERR_BADVALUE);
      EXPECT_EQ(status, SS_ILLEGALDATA);
      EXPECT_EQ(des, out.data());
      EXPECT_EQ(out, Bytes(pageBytes, 0xEE));
      EXPECT_EQ(+ni.OutImage.InternalUse, 0);
    }
  }
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(jpgPMIsBusy(id));
}

// Where faults meet, the first refusal in each export's order answers; a
// refusal hands nothing out and frees the page's slot. The plain forms answer
// as their document-record forms do.
TEST_F(JpegCropExports, RefusalsInTheirOrderWhereFaultsMeet) {
  // Faults a crop export's call may carry, one or several at once.
  enum Fault : unsigned {
    kNoRecord = 1u << 0,
    kNoSource = 1u << 1,
    kNoOutput = 1u << 2,
    kOffset = 1u << 3,         // the page starts 4 pixels into the source
    kSeveralOnSimplex = 1u << 4, // several documents asked of a simplex page
    kModeOffStream = 1u << 5,  // a colour mode on a gray stream
    kEmptyStream = 1u << 6,    // the stream size says 0 bytes
    kRaw = 1u << 7,            // raw gray lines in place of the stream
    kShortRows = 1u << 8,      // raw: BytesPerLine short of the row
  };
  const int w = 64, h = 16;
  Bytes stream = encode(jpgtest::makeImage(w, h, 1, 1), w, h, 8, 200);
  Bytes raw(size_t(w) * h, 200);
  enum Export { CropEx, Crop, CropContEx, CropCont };
  const struct {
    const char *name;
    unsigned faults;
    long msg, status;
    bool outputsCleared;  // the size and strip height were written 0 past the entry checks
  } cases[] = {
      {"no record: a reset", kNoRecord, 0, 0, false},
      {"no record, offset", kNoRecord | kOffset, 0, 0, false},
      {"offset", kOffset, ERR_NOTSUPPORT, SS_ILLEGALDATA, false},
      {"several on simplex", kSeveralOnSimplex, ERR_NOTSUPPORT, SS_ILLEGALDATA, false},
      {"offset, mode off the stream", kOffset | kModeOffStream, ERR_NOTSUPPORT, SS_ILLEGALDATA, false},
      {"offset, neither buffer", kOffset | kNoSource | kNoOutput, ERR_NOTSUPPORT, SS_ILLEGALDATA, false},
      {"mode off the stream", kModeOffStream, ERR_NOTSUPPORT, SS_NOTSUPPORT, false},
      {"short rows", kRaw | kShortRows, ERR_BADVALUE, SS_ILLEGALDATA, false},
      // Without a source the page is not checked; the crop finds nothing stored.
      {"mode off the stream, no source", kModeOffStream | kNoSource, ERR_BADVALUE, SS_ILLEGALDATA, true},
      {"short rows, no source", kRaw | kShortRows | kNoSource, ERR_BADVALUE, SS_ILLEGALDATA, true},
      {"no source", kNoSource, ERR_BADVALUE, SS_ILLEGALDATA, true},
      {"neither buffer: the slot is freed", kNoSource | kNoOutput, 0, 0, true},
      {"neither buffer, short rows", kRaw | kShortRows | kNoSource | kNoOutput, 0, 0, true},
      // An empty stream's depth is not read, so the mode is not held against it.
      {"empty stream", kEmptyStream, ERR_BADVALUE, SS_ILLEGALDATA, true},
      {"empty stream, mode off the stream", kEmptyStream | kModeOffStream, ERR_BADVALUE, SS_ILLEGALDATA, true},
  };
  for (Export e : {CropEx, Crop, CropContEx, CropCont}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in export " + std::to_string(e));
      const bool rawIn = c.faults & kRaw;
      NIDATA ni = pageRecord(w, h, 8, 200, !rawIn);
      ni.OutImage.Gray.Compression = 2;
      if (c.faults & kOffset) ni.InImage.x = 4;
      if (c.faults & kSeveralOnSimplex) ni.InImage.ScanType = 0, ni.OutImage.AutoCrop = 0x80;
      if (c.faults & kModeOffStream) ni.InImage.ScanMode = 0x80 | NI_MODE_RGB, ni.InImage.BitsPerPixel = 0;
      if (c.faults & kShortRows) ni.InImage.BytesPerLine = w / 2;
      void *src = (c.faults & kNoSource) ? nullptr : rawIn ? raw.data() : stream.data();
      const unsigned long srcSize = (rawIn || (c.faults & kEmptyStream)) ? 0 : stream.size();
      void *des = nullptr;
      void **pDes = (c.faults & kNoOutput) ? nullptr : &des;
      NIDATA *pNi = (c.faults & kNoRecord) ? nullptr : &ni;
      unsigned long size = 77;
      long status = 1, lines = 5;
      long msg = 0;
      switch (e) {
        case CropEx: msg = JpegCropEx(src, pDes, pNi, nullptr, &size, &status, srcSize, &lines); break;
        case Crop: msg = JpegCrop(src, pDes, pNi, &size, &status, srcSize, &lines); break;
        case CropContEx:
          msg = JpegCropContEx(src, pDes, pNi, nullptr, &size, &status, srcSize, nullptr, 0, 0, &lines);
          break;
        case CropCont: msg = JpegCropCont(src, pDes, pNi, &size, &status, srcSize, nullptr, 0, 0, &lines); break;
      }
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, nullptr);
      EXPECT_EQ(+ni.OutImage.InternalUse, 0);
      EXPECT_EQ(size, c.outputsCleared ? 0u : 77u);
      EXPECT_EQ(lines, c.outputsCleared ? 0 : 5);
      FreeMemory(des);
      JpegCropContEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr);
      JpegCropEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    }
  }
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(jpgPMIsBusy(id));
}

// At the self-test's debug level nothing of raw lines is read by a record
// that misstates them: gray rows said to hold three bytes a pixel reach past
// the caller's block, or past the next page's first lines.
TEST_F(JpegCropExports, DebugLevelReadsNothingOfMisstatedRawLines) {
  const int w = 64, h = 16;
  const size_t given = size_t(w) * h;
  const struct {
    const char *name;
    bool requestGuarded;  // the next page's first lines end at the guard, else the block
  } cases[] = {
      {"the block", false},
      {"the next page's first lines", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/pmjpegcropprobeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    uint8_t *guarded = pmtest::guardedBytes(given);
    ASSERT_NE(guarded, nullptr);
    std::memset(guarded, 200, given);
    Bytes roomy(given * 3, 200);  // as long as the record says
    // The crop as the child runs it: 0 when refused for its depth with nothing read.
    auto refusedUnread = [&]() -> int {
      SetDebugMode(9, dir.c_str());
      NIDATA ni = pageRecord(w, h, 8, 200, false);
      ni.InImage.BitsPerPixel = 24;
      ni.InImage.BytesPerLine = w * 3;
      void *des = nullptr;
      unsigned long size = 0;
      long status = 0;
      long lines = 0;
      const long msg = c.requestGuarded
                           ? JpegCropContEx(roomy.data(), &des, &ni, nullptr, &size, &status, 0, guarded, 0, h, &lines)
                           : JpegCropEx(guarded, &des, &ni, nullptr, &size, &status, 0, &lines);
      return msg == ERR_NOTSUPPORT && status == SS_NOTSUPPORT && des == nullptr ? 0 : 1;
    };
    EXPECT_EXIT(std::exit(refusedUnread()), ::testing::ExitedWithCode(0), "");
    qvtest::RemoveTree(dir);
  }
}

// A skewed colour page as JFIF, cropped and deskewed through the crop engine.
TEST_F(JpegCropExports, SkewedPageComesOutStraight) {
  if (!jpgtest::haveTool("djpeg"))
    GTEST_SKIP() << "djpeg is not installed; it decodes the cropped page to measure its skew";
  const double truth = 2.34;
  pagegen::Page p;
  std::string err;
  ASSERT_TRUE(pagegen::Generate("cdc_doc",
                                pagegen::Args({{"paper", "A5"}, {"dpi", "150"}, {"channels", "3"}, {"plate", "black"},
                                               {"angle", "2.34"}}),
                                &p, &err))
      << err;
  const int w = p.image.width, h = p.image.height;
  ASSERT_EQ(p.image.channels, 3);
  Bytes j = encode(p.image.data, w, h, 24, 150);
  NIDATA ni = pageRecord(w, h, 24, 150, true);
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = 1;  // deskew
  ni.OutImage.Color.Compression = 2;
  ni.OutImage.Color.JPEGQuality = 0x0F;
  DOCUMENTINFO doc{};
  void *des = nullptr;
  unsigned long size = 0;
  long status = 0, lines = 0;
  ASSERT_EQ(JpegCropEx(j.data(), &des, &ni, &doc, &size, &status, j.size(), &lines), 0) << status;
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(+doc.fSkewedAngle, -truth, 0.1) << "the engine's angle, negated";
  Bytes out(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + size);
  FreeMemory(des);
  jpgtest::Pnm d;
  std::string derr;
  ASSERT_TRUE(croptest::djpeg(out, &d, &derr));
  EXPECT_EQ(derr, "");
  EXPECT_EQ(d.height, lines);
  EXPECT_LT(d.width, w);
#ifdef PM_HAVE_LEPTONICA
  PIX *pix = pixCreate(d.width, d.height, 8);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const uint8_t *px = &d.px[((size_t)y * d.width + x) * 3];
      pixSetPixel(pix, x, y, (px[0] * 3 + px[1] * 6 + px[2]) / 10);
    }
  PIX *bin = pixConvertTo1(pix, 160);
  float angle = 0, conf = 0;
  ASSERT_EQ(pixFindSkew(bin, &angle, &conf), 0);
  EXPECT_LE(std::fabs(angle), 0.15) << "confidence " << conf;
  pixDestroy(&bin);
  pixDestroy(&pix);
#endif
}

// 200 inches of A4-wide colour lines, 1,000 at a time, kept compact and
// handed out as JPEG, in a child whose memory growth is measured.
TEST_F(JpegCropExports, LongPageStaysCompact) {
#ifdef PM_SANITIZED
  GTEST_SKIP() << "memory use is not measured under the sanitizers";
#else
  if (!jpgtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed; it checks that every written piece decodes";
  const int res = 200, w = 1654, strip = 1000, h = 200 * res;
  const uint64_t raw = (uint64_t)w * h * 3;
  jpgtest::TempDir dir;
  const std::string base = dir.path + "/piece";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    const long before = ru.ru_maxrss;
    Bytes lines = jpgtest::makeImage(w, strip, 3, 5);
    NIDATA ni = pageRecord(w, strip, 24, res, false);
    ni.OutImage.OutMode = 0x2000 | 4;
    ni.OutImage.Color.Compression = 2;
    unsigned long size = 0;
    long status = 0, n = 0;
    int bad = 0;
    for (int y = 0; y < h; y += strip)
      bad |= JpegCropContEx(lines.data(), nullptr, &ni, nullptr, &size, &status, 0, nullptr, 0, 0, &n) != 0;
    std::string report;
    for (int k = 0; k < 20 && !bad; ++k) {
      void *des = nullptr;
      bad |= JpegCropContEx(nullptr, &des, &ni, nullptr, &size, &status, 0, nullptr, 0, 0, &n) != 0;
      if (des) {
        std::string name = base + std::to_string(k);
        FILE *f = fopen(name.c_str(), "wbx");
        if (!f || fwrite(des, 1, size, f) != size) bad = 1;
        if (f) fclose(f);
        report += std::to_string(n) + " ";
        FreeMemory(des);
      }
      if (status != SS_MORESTRIPS) break;
    }
    getrusage(RUSAGE_SELF, &ru);
    report = std::to_string(bad) + " " + std::to_string((ru.ru_maxrss - before) * 1024) + " " + report;
    ssize_t wr = write(fds[1], report.data(), report.size());
    (void)wr;
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[256];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, (size_t)r);
  close(fds[0]);
  int wst = 0;
  waitpid(pid, &wst, 0);
  ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0);
  std::istringstream in(report);
  long bad = 1, grown = 0, n;
  in >> bad >> grown;
  EXPECT_EQ(bad, 0);
  EXPECT_LT((uint64_t)grown, raw / 4) << "peak growth of the child";
  long total = 0;
  for (int k = 0; in >> n; ++k) {
    std::string name = base + std::to_string(k);
    dir.files.push_back(name);
    auto d = jpgtest::runTool({"djpeg", "-outfile", "/dev/null", name});
    EXPECT_EQ(d.status, 0) << k;
    EXPECT_EQ(d.err, "");
    total += n;
  }
  EXPECT_EQ(total, h);
#endif
}

}  // namespace

#undef PM_SANITIZED
