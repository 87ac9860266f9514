// JFIF writer: quantisation tables, restart interval, and streams checked with
// libjpeg-turbo's tools and JBIG-KIT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PnmImage.h"
#include "QVJFIFWriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test's files in a private folder.
struct TempDir : qvtest::TempDir {
  TempDir() : qvtest::TempDir("qv_jfif") {}
};

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A record owning its stream.
struct Writer {
  // Value-initialised, so a test sets just the fields it is about; the destructor frees the stream
  // even when an ASSERT leaves the test early.
  JFIF r{};
  ~Writer() { QVJFIFFree(&r); }
  int Put(const Bytes &b, int header = 0) { return QVJFIFWrite(&r, const_cast<unsigned char *>(b.data()), static_cast<int>(b.size()), header); }
  // A null, empty call with header 1 ends the stream. The header is completed here, so a test may
  // still change nDRI after its last Put.
  int Finish() { return QVJFIFWrite(&r, nullptr, 0, 1); }
  Bytes Out() const { return Bytes(r.pJFIF, r.pJFIF + r.nJFIFSize); }
};

// Pieces of 1 byte up to maxPiece bytes, seeded.
std::vector<Bytes> RandomChunks(const Bytes &data, uint32_t seed, size_t first = 0, size_t maxPiece = 4000) {
  std::mt19937 rng(seed);
  std::vector<Bytes> chunks;
  size_t pos = 0;
  // A non-zero first fixes the size of the opening piece, for a caller whose first Put must hold a
  // whole header; it must not exceed data.size().
  if (first) {
    chunks.emplace_back(data.begin(), data.begin() + first);
    pos = first;
  }
  while (pos < data.size()) {
    // The remainder is 0 to maxPiece - 1, so adding 1 rules out empty pieces and keeps the loop
    // moving; min cuts the last piece to what is left.
    size_t n = std::min<size_t>(data.size() - pos, 1 + rng() % maxPiece);
    chunks.emplace_back(data.begin() + pos, data.begin() + pos + n);
    pos += n;
  }
  return chunks;
}

// Slopes with seeded noise on top. x counts samples, not pixels: with three channels, x = 4 and y
// = 2 give 8 + 6 + 50 = 64 before the noise. % binds tighter than ^ and the noise touches the low
// five bits, so the value stays in 0..255.
qvpnm::Image TestPage(int width, int height, int channels, uint32_t seed) {
  qvpnm::Image img = qvpnm::Make(width, height, channels);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * channels; ++x)
      img.row(y)[x] = static_cast<unsigned char>((x * 2 + y * 3 + (x % channels) * 50) % 256 ^ (rng() & 31));
  return img;
}

std::string Djpeg(const std::string &path, bool nosmooth = false) {
  std::vector<std::string> argv = {"djpeg", "-pnm"};
  // Smooth chroma upsampling blends rows across a strip's edge; without it a strip decoded alone
  // gives the same pixels as inside the joined page.
  if (nosmooth) argv.push_back("-nosmooth");
  argv.push_back(path);
  auto r = qvtest::runTool(argv);
  return r.status == 0 ? r.out : std::string("djpeg failed: ") + r.err;
}

bool JpeginfoAccepts(const std::string &path) {
  auto r = qvtest::runTool({"jpeginfo", "-c", path});
  return r.status == 0 && r.out.find("OK") != std::string::npos;
}

bool HaveTools(std::initializer_list<const char *> tools) {
  for (const char *t : tools)
    if (!qvtest::haveTool(t)) return false;
  return true;
}

// The restart markers of a stream, in order.
std::string RestartMarkers(const Bytes &s) {
  std::string m;
  // Testing i + 1 keeps the pair in range and copes with an empty stream. In entropy-coded data a
  // literal 0xFF is followed by a stuffed zero, so FF D0 to FF D7 there are real markers.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) m += static_cast<char>('0' + s[i + 1] - 0xD0);
  return m;
}

// ------------------------------------------------------------------ tables

TEST(JfifTables, RestartInterval) {
  // The interval is the MCUs across, rounded up, times the MCU rows in a strip. Colour with
  // sampling 3 has 16x16 MCUs: 2550 / 16 gives 160 and 64 / 16 gives 4, so 640, while 60 lines are
  // no whole number of rows and are refused. At 65535 by 72, 8192 * 9 = 73728 does not fit 16
  // bits: the result is -8, yet the value is stored.
  struct Case {
    int sampling, bits, width, strip, result, dri;
  } cases[] = {
      {3, 24, 2550, 64, 1, 640},  {3, 24, 2550, 60, -1, 0},  {0, 8, 100, 8, 1, 13},  {1, 8, 100, 8, 1, 13},
      {0, 24, 100, 8, 1, 13},     {1, 24, 100, 8, 1, 7},     {2, 24, 100, 16, 1, 13}, {2, 24, 100, 8, -1, 0},
      {0, 1, 100, 8, -3, 0},      {4, 24, 100, 16, -1, 0},   {0, 16, 100, 8, -1, 0},  {0, 8, 0, 8, -1, 0},
      {0, 8, 100, 0, -1, 0},      {0, 8, 65535, 72, -8, 73728},
  };
  for (const Case &c : cases) {
    // A value that no case expects, so the zeros in the table prove that a refused call writes the
    // output too.
    int dri = 12345;
    EXPECT_EQ(QVJFIFGetDRI(c.sampling, c.bits, c.width, c.strip, &dri), c.result) << c.width << " " << c.strip;
    EXPECT_EQ(dri, c.dri) << c.width << " " << c.strip;
  }
  EXPECT_EQ(QVJFIFGetDRI(0, 8, 100, 8, nullptr), -1);
}

TEST(JfifTables, QuantisationTables) {
  unsigned char y[64], c[64], y2[64], c2[64];
  memset(y, 0xAA, 64);
  for (int q : {101, -1}) {
    EXPECT_EQ(QVJFIFGetQuantTbQuality(q, 0, 3, y, c), -1);
    EXPECT_EQ(y[0], 0xAA);
  }
  EXPECT_EQ(QVJFIFGetQuantTbQuality(50, 0, 3, nullptr, c), -1);
  ASSERT_EQ(QVJFIFGetQuantTbQuality(0, 0, 1, y, c), 1);
  ASSERT_EQ(QVJFIFGetQuantTbQuality(100, 0, 1, y2, c2), 1);
  for (int i = 0; i < 64; ++i) {
    EXPECT_GE(y[i], 4);
    EXPECT_LE(y2[i], y[i]);  // a higher quality gives finer steps
  }
  // Small pages count as 40000 blocks; a size below 1 counts as 1.
  ASSERT_EQ(QVJFIFGetQuantTb(0, 3, 3, 16, 16, y, c), 1);
  // 1600 / 8 is 200 blocks a side and 200 * 200 = 40000, exactly the floor, so the 16x16 page at
  // size 0 must get the same tables.
  ASSERT_EQ(QVJFIFGetQuantTb(1, 3, 3, 1600, 1600, y2, c2), 1);
  EXPECT_EQ(memcmp(y, y2, 64), 0);
  EXPECT_EQ(memcmp(c, c2, 64), 0);
  ASSERT_EQ(QVJFIFGetQuantTb(60, 1, 0, 2480, 3508, y, c), 1);
  static const unsigned char limit0[8] = {48, 50, 54, 60, 68, 76, 84, 96};
  for (int i = 0; i < 8; ++i) EXPECT_LE(y[i], limit0[i]);
  EXPECT_EQ(QVJFIFGetQuantTb(6, 2, 0, 100, 100, y, c), -1);
  EXPECT_EQ(QVJFIFGetQuantTb(6, 3, 4, 100, 100, y, c), -1);
  EXPECT_EQ(QVJFIFGetQuantTb(6, 1, 4, 100, 100, y, c), 1);  // sampling only matters for colour
  EXPECT_EQ(QVJFIFGetQuantTbPM(16, y, c), -1);
  EXPECT_EQ(QVJFIFGetQuantTbPM(-1, y, c), -1);
  ASSERT_EQ(QVJFIFGetQuantTbPM(15, y, c), 1);
  for (int i = 0; i < 64; ++i) EXPECT_GE(y[i], 1);
}

// ------------------------------------------------------------------ joining strips

TEST(JfifWriter, BareStripsJoinWithRestartMarkers) {
  // Ten strips have nine joins and the marker number wraps after 7, hence 012345670. The strip
  // bytes run from 1 to 10 and the table is all ones, so neither can be mistaken for a marker.
  unsigned char luma[64];
  memset(luma, 1, 64);
  for (int dri : {0, 5}) {
    Writer w;
    w.r.nBitPerPixel = 8;
    w.r.nWidth = 40;
    w.r.nHeight = 8;
    w.r.nDRI = dri;
    w.r.pLumaTable = luma;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(w.Put(Bytes(7, static_cast<unsigned char>(i + 1))), 1);
    ASSERT_EQ(w.Finish(), 1);
    Bytes s = w.Out();
    EXPECT_EQ(RestartMarkers(s), dri ? "012345670" : "");
    EXPECT_EQ(s[0], 0xFF);
    EXPECT_EQ(s[1], 0xD8);
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(s[s.size() - 1], 0xD9);
    const std::string text(s.begin(), s.end());
    EXPECT_EQ(text.find("\xFF\xD9"), text.size() - 2);  // one EOI
    EXPECT_NE(text.find("JFIF"), std::string::npos);
    EXPECT_NE(text.find("libQVDrv"), std::string::npos);
    EXPECT_EQ(w.Put(Bytes(3, 1)), -6);  // the stream is finished
  }
}

TEST(JfifWriter, CallingSequenceAndLimits) {
  Writer empty;
  EXPECT_EQ(empty.Finish(), -4);
  EXPECT_EQ(QVJFIFWrite(nullptr, nullptr, 0, 0), -1);
  Writer w;
  // Each bad field is put right before the next is set, so each refusal of w has a single cause. A
  // JPEG header stores these three in 16 bits, so 65535 is the limit.
  w.r.nWidth = 70000;
  EXPECT_EQ(w.Put(Bytes(4, 1)), -1);
  w.r.nWidth = 10;
  w.r.nHeight = 65536;
  EXPECT_EQ(w.Put(Bytes(4, 1)), -1);
  w.r.nHeight = 10;
  w.r.nDRI = 65536;
  EXPECT_EQ(w.Put(Bytes(4, 1)), -8);
  // A stream that would pass INT_MAX bytes is refused before anything is read.
  Writer huge;
  // One real byte stands behind a claimed length of INT_MAX - 100. With the 1024-byte header area
  // the total passes INT_MAX, so the call must fail on the sum alone.
  unsigned char one = 0;
  EXPECT_EQ(QVJFIFWrite(&huge.r, &one, INT_MAX - 100, 0), -5);
  // Growth past the first buffer keeps the data.
  Writer big;
  big.r.nBitPerPixel = 8;
  big.r.nWidth = 8;
  big.r.nHeight = 8;
  // Nine strips of 1 MiB outgrow the 6 MiB first buffer. The last byte belongs at 1024 + 9 MiB -
  // 1, behind the header area, and must be there after the growth.
  Bytes strip(1 << 20, 0x11);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(big.Put(strip), 1);
  EXPECT_GE(big.r.nJFIFMemSize, 9 << 20);
  EXPECT_EQ(big.r.in.pJFIFMem[1024 + (9 << 20) - 1], 0x11);
  // A colour stream needs both tables; 16 bits is no depth of this writer.
  Writer bad;
  unsigned char t[64] = {1};
  bad.r.nBitPerPixel = 24;
  bad.r.pLumaTable = t;
  ASSERT_EQ(bad.Put(Bytes(4, 1)), 1);
  EXPECT_EQ(bad.Finish(), -1);
  // The destructor frees this record a second time, so QVJFIFFree has to leave it cleared.
  QVJFIFFree(&bad.r);
  EXPECT_EQ(bad.r.pJFIF, nullptr);
  EXPECT_EQ(bad.r.nJFIFSize, 0);
}

// Complete strips whose headers are bad must be refused without reading past them.
// The first strip lands behind the 1024-byte header area: the room check
// counts that area, for a buffer made by an empty first call and for one the
// caller supplied.
TEST(JfifWriter, FirstStripRoomCountsTheHeaderArea) {
  Writer w;
  w.r.nBitPerPixel = 8;
  w.r.nWidth = 8;
  w.r.nHeight = 8;
  ASSERT_EQ(w.Put(Bytes()), 1);  // allocates the 6 MiB buffer, no data yet
  const int first = w.r.nJFIFMemSize;
  ASSERT_GT(first, 2000);
  // The strip alone would fit with 100 bytes to spare, but behind the header area it ends at first
  // - 100 + 1024 = first + 924, so the buffer must grow.
  ASSERT_EQ(w.Put(Bytes(static_cast<size_t>(first) - 100, 0x22)), 1);
  EXPECT_LE(w.r.nJFIFSize, w.r.nJFIFMemSize);
  EXPECT_EQ(w.r.in.pJFIFMem[w.r.nJFIFSize - 3], 0x22);

  Bytes own(4096, 0xA5);
  // A plain JFIF, not a Writer, because the vector owns the buffer and no destructor may pass it
  // to QVJFIFFree. Half of the 4096 bytes are declared; 1024 + 1500 = 2524 passes 2048, and the
  // undeclared half must keep its fill.
  JFIF c{};
  c.pJFIF = own.data();
  c.nJFIFMemSize = 2048;
  EXPECT_EQ(QVJFIFWrite(&c, Bytes(1500, 0x33).data(), 1500, 0), -4);
  for (size_t i = 2048; i < own.size(); ++i) ASSERT_EQ(own[i], 0xA5) << i;
}

TEST(JfifWriter, RefusesBadStripHeaders) {
  // A minimal gray stream: SOI, SOF0 8x8, SOS, two data bytes, EOI (no tables).
  const Bytes good = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0,
                      0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9};
  {
    Writer w;
    ASSERT_EQ(w.Put(good), 1);  // shorter than 258 bytes
    EXPECT_EQ(w.r.nWidth, 8);
    EXPECT_EQ(w.r.nBitPerPixel, 8);
    EXPECT_EQ(w.r.in.nHasHeader, 1);
  }
  std::vector<Bytes> bad;
  bad.push_back({0xFF, 0xD8, 0xFF});
  Bytes longSeg = good;
  longSeg[5] = 200;  // frame segment past the strip
  bad.push_back(longSeg);
  Bytes shortFrame = good;
  // A frame segment takes 8 bytes plus 3 for each component: one component needs 11, so 6 is too
  // short, and three would need 17.
  shortFrame[5] = 6;
  bad.push_back(shortFrame);
  Bytes manyComponents = good;
  manyComponents[11] = 3;  // three components in a segment with room for one
  bad.push_back(manyComponents);
  Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 1, 2, 0xFF, 0xD9};
  bad.push_back(noFrame);
  Bytes badSampling = good;
  badSampling[13] = 0x44;
  bad.push_back(badSampling);
  Bytes zeroLength = good;
  // A segment length counts its own two bytes, so 2 is the least; a scan that advanced by 0 would
  // stay on the spot.
  zeroLength[4] = 0;
  zeroLength[5] = 0;
  bad.push_back(zeroLength);
  Bytes cut(good.begin(), good.begin() + 20);  // ends inside SOS
  bad.push_back(cut);
  Bytes longHeader = {0xFF, 0xD8};  // header past 1020 bytes
  for (int i = 0; i < 5; ++i) {
    // 0xFA is 250: two length bytes and 248 of payload. With its marker a segment takes 252 bytes,
    // so five make 1260.
    Bytes app = {0xFF, 0xE1, 0x00, 0xFA};
    app.resize(app.size() + 248, 0x20);
    longHeader.insert(longHeader.end(), app.begin(), app.end());
  }
  longHeader.insert(longHeader.end(), good.begin() + 2, good.end());
  bad.push_back(longHeader);
  for (size_t i = 0; i < bad.size(); ++i) {
    Writer w;
    EXPECT_EQ(w.Put(bad[i]), -1) << i;
  }
}

// ------------------------------------------------------------------ against libjpeg-turbo

struct Split {
  std::map<std::string, std::string> info;
  Bytes table0, table1, ecs;
  // at() throws when the splitter printed no such key, which fails the test instead of yielding a
  // silent 0; atoi skips the blank that getline left before the value.
  int Int(const std::string &k) const { return atoi(info.at(k).c_str()); }
};

// *out must be new, as the tables are appended to, not replaced. The script prints a key and its
// values on a line and puts the entropy-coded data in a file that the next call reuses.
bool SplitJpeg(const TempDir &dir, const std::string &jpeg, Split *out) {
  const std::string ecs = dir.file("split.ecs");
  auto r = qvtest::runTool({"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/common/jpeg_split.py", jpeg, ecs});
  if (r.status != 0) return false;
  std::istringstream lines(r.out);
  std::string key;
  while (lines >> key) {
    std::string rest;
    std::getline(lines, rest);
    out->info[key] = rest;
    if (key == "table0" || key == "table1") {
      std::istringstream vals(rest);
      Bytes &t = key == "table0" ? out->table0 : out->table1;
      int v;
      while (vals >> v) t.push_back(static_cast<unsigned char>(v));
    }
  }
  out->ecs = ReadFile(ecs);
  return true;
}

TEST(JfifWriter, EntropyDataFromCjpegDecodesLikeTheOriginal) {
  if (!HaveTools({"cjpeg", "djpeg", "jpeginfo"})) GTEST_SKIP() << "libjpeg-turbo-progs or jpeginfo missing";
  // -restart 1 asks cjpeg for a marker after each MCU row and 4B after every fourth MCU, so the
  // source data already holds markers that must survive the writer.
  struct Case {
    const char *name;
    int channels;
    std::vector<std::string> options;
  } cases[] = {
      {"gray", 1, {"-grayscale"}},
      {"2x2", 3, {"-sample", "2x2"}},
      {"2x1", 3, {"-sample", "2x1"}},
      {"1x1", 3, {"-sample", "1x1"}},
      {"restart 1", 3, {"-sample", "2x2", "-restart", "1"}},
      {"restart 4B", 1, {"-grayscale", "-restart", "4B"}},
  };
  TempDir dir;
  uint32_t seed = 1;
  for (const Case &c : cases) {
    // 123 and 77 are no multiples of 8, so the right and bottom edges end in partly filled blocks.
    const qvpnm::Image page = TestPage(123, 77, 3, seed);
    ASSERT_TRUE(qvpnm::Write(dir.file("page.ppm"), page));
    std::vector<std::string> argv = {"cjpeg", "-quality", "85"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-outfile", dir.file("orig.jpg"), dir.file("page.ppm")});
    ASSERT_EQ(qvtest::runTool(argv).status, 0) << c.name;
    const std::string reference = Djpeg(dir.file("orig.jpg"));
    Split sp;
    ASSERT_TRUE(SplitJpeg(dir, dir.file("orig.jpg"), &sp)) << c.name;

    // Bare entropy-coded data in random chunks, the tables and interval at the end.
    Writer w;
    w.r.nBitPerPixel = sp.Int("bits");
    w.r.nWidth = sp.Int("width");
    w.r.nHeight = sp.Int("height");
    w.r.nSampling = sp.Int("sampling");
    w.r.nResolutionX = w.r.nResolutionY = 300;
    w.r.nIsZigzagSorted = 1;
    w.r.pLumaTable = sp.table0.data();
    w.r.pChromaTable = sp.table1.empty() ? nullptr : sp.table1.data();
    for (const Bytes &chunk : RandomChunks(sp.ecs, seed++)) ASSERT_EQ(w.Put(chunk), 1) << c.name;
    // Must come after the data: with nDRI set earlier, Put would add restart markers between
    // chunks, and these chunks are random cuts through one scan, not strips.
    w.r.nDRI = sp.Int("dri");
    ASSERT_EQ(w.Finish(), 1) << c.name;
    WriteFile(dir.file("out.jpg"), w.Out());
    EXPECT_TRUE(JpeginfoAccepts(dir.file("out.jpg"))) << c.name;
    EXPECT_TRUE(Djpeg(dir.file("out.jpg")) == reference) << c.name;

    // The whole file in chunks keeps its own header.
    const Bytes file = ReadFile(dir.file("orig.jpg"));
    // Taking off the entropy-coded data and the two EOI bytes leaves the header's length. The
    // first chunk holds the header and one data byte, since a header cut short is refused.
    const size_t headerEnd = file.size() - sp.ecs.size() - 2;
    Writer kept;
    for (const Bytes &chunk : RandomChunks(file, seed++, headerEnd + 1)) ASSERT_EQ(kept.Put(chunk), 1) << c.name;
    ASSERT_EQ(kept.Finish(), 1) << c.name;
    EXPECT_EQ(kept.r.nWidth, 123);
    WriteFile(dir.file("kept.jpg"), kept.Out());
    EXPECT_TRUE(JpeginfoAccepts(dir.file("kept.jpg"))) << c.name;
    EXPECT_TRUE(Djpeg(dir.file("kept.jpg")) == reference) << c.name;
  }
}

TEST(JfifWriter, CjpegStripsJoinIntoThePage) {
  if (!HaveTools({"cjpeg", "djpeg", "jpeginfo"})) GTEST_SKIP() << "libjpeg-turbo-progs or jpeginfo missing";
  TempDir dir;
  // 16 lines are a whole number of MCU rows for both samplings, one at 2x2 and two at 1x1, so
  // strips can be joined without re-encoding.
  const int width = 72, strip = 16, strips = 10;
  for (const char *sampling : {"2x2", "1x1"}) {
    const qvpnm::Image page = TestPage(width, strip * strips, 3, 7);
    Writer w;
    w.r.nDRI = 1;  // restart markers between strips; the header gets the real interval
    std::string expected;
    for (int s = 0; s < strips; ++s) {
      qvpnm::Image part = qvpnm::Make(width, strip, 3);
      memcpy(part.data.data(), page.row(s * strip), part.data.size());
      ASSERT_TRUE(qvpnm::Write(dir.file("strip.ppm"), part));
      ASSERT_EQ(qvtest::runTool({"cjpeg", "-sample", sampling, "-outfile", dir.file("strip.jpg"), dir.file("strip.ppm")})
                    .status,
                0);
      std::string decoded = Djpeg(dir.file("strip.jpg"), true);
      // Later strips drop their PNM header: the last 72 * 16 * 3 = 3456 bytes are the pixels.
      expected += s == 0 ? decoded : decoded.substr(decoded.size() - size_t(width) * strip * 3);
      ASSERT_EQ(w.Put(ReadFile(dir.file("strip.jpg"))), 1);
    }
    ASSERT_EQ(w.Finish(), 1);
    const Bytes out = w.Out();
    EXPECT_EQ(RestartMarkers(out), "012345670") << sampling;
    EXPECT_EQ(w.r.nHeight, strip * strips);
    // At 2x2, 72 pixels take 5 MCUs of 16, rounded up, in one row; at 1x1, 9 MCUs of 8 in two rows
    // make 18.
    EXPECT_EQ(w.r.nDRI, std::string(sampling) == "2x2" ? 5 : 18);
    WriteFile(dir.file("joined.jpg"), out);
    EXPECT_TRUE(JpeginfoAccepts(dir.file("joined.jpg"))) << sampling;
    // The header of the first strip now says the page height.
    const std::string whole = Djpeg(dir.file("joined.jpg"), true);
    const std::string header = "P6\n72 160\n255\n";
    ASSERT_EQ(whole.substr(0, header.size()), header);
    EXPECT_TRUE(whole.substr(header.size()) == expected.substr(expected.size() - size_t(width) * strip * strips * 3))
        << sampling;
  }
}

TEST(JfifWriter, BilevelStreamMatchesJbigKit) {
  if (!HaveTools({"pbmtojbg", "jbgtopbm"})) GTEST_SKIP() << "jbigkit-bin missing";
  TempDir dir;
  qvpnm::Image pbm = qvpnm::Make(200, 150, 1, 1);
  std::mt19937 rng(3);
  // A diagonal pattern of 9 by 7 cells with about one pixel in 23 flipped. Bits run from the left:
  // x = 10 is byte 1, mask 0x20.
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x)
      if (((x / 9 + y / 7) % 3 == 0) ^ (rng() % 23 == 0)) pbm.row(y)[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  ASSERT_TRUE(qvpnm::Write(dir.file("in.pbm"), pbm));
  ASSERT_EQ(qvtest::runTool({"pbmtojbg", "-q", "-o", "0", "-s", "128", "-m", "16", "-p", "64", dir.file("in.pbm"),
                             dir.file("ref.jbg")})
                .status,
            0);
  const Bytes ref = ReadFile(dir.file("ref.jbg"));
  ASSERT_GT(ref.size(), 20u);
  Writer w;
  w.r.nBitPerPixel = 1;
  w.r.nWidth = 200;
  w.r.nHeight = 150;
  // A JBIG file opens with a 20-byte header. It is cut off here, and the writer must build the
  // same bytes from the depth, width and height.
  for (const Bytes &chunk : RandomChunks(Bytes(ref.begin() + 20, ref.end()), 5, 0, 97)) ASSERT_EQ(w.Put(chunk), 1);
  ASSERT_EQ(w.Finish(), 1);
  const Bytes out = w.Out();
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + 20) == Bytes(ref.begin(), ref.begin() + 20));
  WriteFile(dir.file("out.jbg"), out);
  ASSERT_EQ(qvtest::runTool({"jbgtopbm", dir.file("out.jbg"), dir.file("out.pbm")}).status, 0);
  qvpnm::Image back;
  ASSERT_TRUE(qvpnm::Read(dir.file("out.pbm"), &back));
  EXPECT_EQ(back.width, 200);
  EXPECT_EQ(back.height, 150);
  EXPECT_TRUE(back.data == pbm.data);
}

}  // namespace
