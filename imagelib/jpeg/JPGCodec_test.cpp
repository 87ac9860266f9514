// Codec building blocks: tables, segment chain, restart rule, strip joiner,
// extent statistics, parser edge cases, MCU coding and colour conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/JpegSupport.h"

namespace {

// Encodes a synthetic test image with the codec's own encoder and returns the finished stream. The
// encoder keeps the result under id and reports its size first, so the buffer can be sized before
// the read. The checks are EXPECT because ASSERT needs a function returning void.
std::vector<uint8_t> ownJpeg(long w, long h, long bits, long sampling = 0, long quality = 75) {
  auto px = jpgtest::makeImage((int)w, (int)h, (int)(bits / 8));
  int id = 0;
  unsigned long size = 0;
  const JpgEncodeSetup setup{0, sampling, quality, bits, bits == 8 ? 0 : 1, w, h, 300, 300};
  EXPECT_EQ(PMJPGJpegEncoderImage(&id, px.data(), w * bits / 8, &setup, &size), JPGMsg_Ok);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(PMJPGReadJFIF(&id, out.data(), size), JPGMsg_Ok);
  return out;
}

// Inserts a segment right behind SOI.
std::vector<uint8_t> withSegment(std::vector<uint8_t> j, int marker, const std::vector<uint8_t> &payload) {
  // The length field is big-endian and counts its own two bytes but not the marker, so a 130-byte
  // payload gives 132, stored as 0x00 0x84. The payload must stay below 65534 bytes to fit. j is a
  // copy, so the caller's stream is unchanged.
  std::vector<uint8_t> seg = {0xFF, (uint8_t)marker, (uint8_t)((payload.size() + 2) >> 8),
                              (uint8_t)(payload.size() + 2)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  j.insert(j.begin() + 2, seg.begin(), seg.end());
  return j;
}

// A parsed record, released with the object.
struct Parsed {
  int result = 0;
  JPGINFO info;
  Parsed() {
    // The record must be zeroed before the reset, or the reset would work on indeterminate
    // pointers.
    std::memset(&info, 0, sizeof(info));
    jpgResetJpeg(&info);
  }
  ~Parsed() { jpgResetJpeg(&info); }
};

// Parses completely by default, or for the header information alone when infoOnly is 1. The record
// is handed out by pointer so that it is never copied and exactly one destructor releases its
// tables and segments. Assigning a new result to the same variable releases the previous record.
std::unique_ptr<Parsed> parse(const std::vector<uint8_t> &j, int infoOnly = 0) {
  auto p = std::make_unique<Parsed>();
  p->result = jpgReadJFIFInfo(&p->info, j.data(), (uint32_t)j.size(), infoOnly);
  return p;
}

// Codes are stored right-aligned, so the bits are read from position size - 1 down to 0. Code 2
// with size 3 becomes "010", with the leading zero that a plain number would lose.
std::string codeBits(const JPGHUFFTB &t, int i) {
  std::string s;
  for (int b = t.byHuffSize[i] - 1; b >= 0; --b) s += (t.wHuffCode[i] >> b & 1) ? '1' : '0';
  return s;
}

TEST(CodecTables, CanonicalHuffmanCodesAndLookups) {
  JPGHUFFTB dc{};
  JPGHUFFTB *dcs[4] = {&dc, nullptr, nullptr, nullptr};
  JPGHUFFTB *acs[4] = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(jpgInitBaselineDCTHuffmanTb(dcs, acs), JPGMsg_Ok);
  jpgBuildHuffTb(&dc);
  // Canonical assignment adds one to the previous code and appends a zero for each extra bit of
  // length: 00 + 1 = 01 becomes 010, and 110 + 1 = 111 becomes 1110.
  const char *expect[] = {"00", "010", "011", "100", "101", "110", "1110", "11110", "111110", "1111110",
                          "11111110", "111111110"};
  ASSERT_EQ(dc.nCount, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(codeBits(dc, i), expect[i]) << i;
  // The lookup is indexed by the next eight stream bits. The values 0 to 63 all start with 00, so
  // they resolve to the first code whatever follows it.
  for (int v = 0; v < 64; ++v) EXPECT_EQ(dc.byLookup[v], 0);
  // Eight ones are the start of the 9-bit code 111111110, which does not fit the 8-bit lookup. 255
  // marks that a longer code follows, and for the same reason 11 of the 12 codes count as short.
  EXPECT_EQ(dc.byLookup[0xFF], 255);
  EXPECT_EQ(dc.nShortCodes, 11);
  EXPECT_EQ(dc.byFirstIndex[0], 0);
  EXPECT_EQ(dc.byFirstIndex[1], 3);  // "100" is the first code with one leading one

  // A table that skips a length: one 1-bit code, no 2-bit code, two 3-bit codes. After "0" the
  // next value 1 must be shifted by two places, giving 100 and then 101.
  JPGHUFFTB t{};
  t.byBits[0] = 1;
  t.byBits[2] = 2;
  t.nCount = 3;
  jpgBuildHuffTb(&t);
  EXPECT_EQ(codeBits(t, 0), "0");
  EXPECT_EQ(codeBits(t, 1), "100");
  EXPECT_EQ(codeBits(t, 2), "101");

  uint8_t zeros[256];
  ASSERT_EQ(jpgBuildZeroPositionTable(0, zeros), JPGMsg_Ok);
  // Each byte maps to the number of ones before its first zero from the top: 191 is 10111111 and
  // gives 1, 192 is 11000000 and gives 2. 255 holds no zero, so it gets the value 255 instead of a
  // count.
  const int edges[][2] = {{0, 0}, {127, 0}, {128, 1}, {191, 1}, {192, 2}, {224, 3}, {240, 4},
                          {248, 5}, {252, 6}, {253, 6}, {254, 7}, {255, 255}};
  for (auto &e : edges) EXPECT_EQ(zeros[e[0]], e[1]) << e[0];
}

TEST(CodecTables, FixedTables) {
  const double pi = std::acos(-1.0);
  // Scale factor of one dimension in the AAN fast DCT. The table holds the product for row and
  // column in fixed point with 14 fraction bits: u = 0, v = 1 gives 16384 * 1.38704, rounded to
  // 22725.
  auto a = [pi](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) EXPECT_EQ(jpgAANScale[u * 8 + v], (int)std::lround(16384 * a(u) * a(v)));
  // The table clamps without branches: it is read at value + 64, so -64 to -1 give 0, 0 to 255
  // give themselves and 256 to 319 give 255. A value outside -64 to 319 would index past the
  // table.
  for (int i = 0; i < 384; ++i) EXPECT_EQ(pRangeBYTE[i], i < 64 ? 0 : (i < 320 ? i - 64 : 255));
  // Each row is an order code followed by the four positions it must yield. Codes 0 and 1 yield
  // the same positions, and codes 0 to 5 are the valid range, as the refusal of 6 below shows.
  const int codes[][5] = {{0, 0, 1, 2, 0}, {1, 0, 1, 2, 0}, {2, 0, 1, 2, 3},
                          {3, 2, 1, 0, 0}, {4, 2, 1, 0, 3}, {5, 1, 2, 3, 0}};
  for (auto &c : codes) {
    int32_t pos[4];
    ASSERT_EQ(jpgGetRGBChannelSequence(4, c[0], pos), JPGMsg_Ok);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pos[k], c[k + 1]);
  }
  int32_t pos[4];
  EXPECT_EQ(jpgGetRGBChannelSequence(2, 0, pos), JPGMsg_BadParam);
  EXPECT_EQ(jpgGetRGBChannelSequence(3, 6, pos), JPGMsg_BadParam);
}

TEST(CodecTables, SegmentChain) {
  int32_t count = 0;
  JPGECS *first = jpgAllocateFirstECS(&count, 64, 32);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(count, 1);
  uint32_t bytes = 0, bits = 0;
  EXPECT_EQ(jpgAllocateECS(&count, first, &bytes, &bits, 64, 32), first) << "empty: nothing added";
  EXPECT_EQ(count, 1);
  // Ten full bytes and three bits were written, so the closed segment needs 11 bytes. Closing
  // replaces nSize, which is the capacity while a segment is being filled, by the used length, and
  // sets the byte position back for the next segment.
  bytes = 10;
  bits = 3;
  JPGECS *second = jpgAllocateECS(&count, first, &bytes, &bits, 64, 32);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->nSize, 11u);
  EXPECT_EQ(first->pNext, second);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(count, 2);
  // Growth keeps the data and the capacity grows by the step.
  second->pData[5] = 0xAB;
  second->nBytePos = 60;
  // The position is 60, so the request needs a capacity of at least 160. The buffer may move while
  // it grows, so the data is read through second->pData again afterwards.
  ASSERT_EQ(jpgReserveECS(second, 100), JPGMsg_Ok);
  EXPECT_GE(second->nSize - second->nBytePos, 100u);
  EXPECT_EQ(second->pData[5], 0xAB);
  jpgFreeECS(first);
}

TEST(CodecTables, RestartIntervalRule) {
  // The negative start value would reveal a call that returns without setting the interval.
  int dri = -5;
  // The interval is the number of MCUs in one strip. Without subsampling an MCU is 8 x 8: 1000 / 8
  // = 125 per row, times 64 / 8 = 8 rows, gives 1000.
  EXPECT_EQ(jpgJFIFGetDRI(0, 24, 1000, 64, &dri), JPGMsg_Ok);
  EXPECT_EQ(dri, 1000);
  // With 16 x 16 MCUs the width rounds up: 1000 / 16 becomes 63, times 64 / 16 = 4 rows, gives
  // 252. Sampling 16 below has 16 x 8 MCUs, so the same 63 are multiplied by 8 rows.
  EXPECT_EQ(jpgJFIFGetDRI(48, 24, 1000, 64, &dri), JPGMsg_Ok);
  EXPECT_EQ(dri, 252);
  EXPECT_EQ(jpgJFIFGetDRI(16, 24, 1000, 64, &dri), JPGMsg_Ok);
  EXPECT_EQ(dri, 8 * 63);
  EXPECT_EQ(jpgJFIFGetDRI(32, 8, 1000, 64, &dri), JPGMsg_Ok) << "gray ignores the sampling";
  EXPECT_EQ(dri, 1000);
  EXPECT_EQ(jpgJFIFGetDRI(0, 24, 1000, 40, &dri), JPGMsg_BadParam);
  EXPECT_EQ(dri, 0);
  EXPECT_EQ(jpgJFIFGetDRI(0, 1, 1000, 64, &dri), JPGMsg_NotSupported);
  EXPECT_EQ(jpgJFIFGetDRI(8, 24, 1000, 64, &dri), JPGMsg_BadParam);
  // 65535 pixels make 8192 MCUs per row, and 512 lines make 64 rows. The product 524288 does not
  // fit the 16-bit interval field of a DRI segment.
  EXPECT_EQ(jpgJFIFGetDRI(0, 24, 65535, 512, &dri), JPGMsg_BadParam);
  EXPECT_EQ(dri, 64 * 8192) << "too large: refused, value kept";
}

// Collects the code byte behind each 0xFF, leaving out stuffed zeros and fill bytes. It does not
// skip by segment length, so a 0xFF inside a payload would be listed too if a code-like byte
// followed it.
std::vector<uint8_t> markersOf(const uint8_t *s, int n) {
  std::vector<uint8_t> m;
  for (int i = 0; i + 1 < n; ++i)
    if (s[i] == 0xFF && s[i + 1] != 0 && s[i + 1] != 0xFF) m.push_back(s[i + 1]);
  return m;
}

TEST(StripJoiner, HeaderlessStripsWithAndWithoutRestartMarkers) {
  // The strips are bare entropy-coded bytes without any header, so the joiner has to build the
  // header from the fields of the record: size, sampling, resolution and the two quantization
  // tables.
  const uint8_t strip[4] = {0x12, 0x34, 0x56, 0x78};
  for (int dri : {10, 0}) {
    JFIF j{};
    j.nWidth = 64;
    j.nHeight = 48;
    j.nBitPerPixel = 24;
    j.nSampling = 48;
    j.nDRI = dri;
    j.nResolutionX = j.nResolutionY = 200;
    j.pLumaTable = jpgStdLumaQuant;
    j.pChromaTable = jpgStdChromaQuant;
    // The last argument marks the final strip. The calls must come in page order on the same
    // record, because each one appends to the stream built so far.
    ASSERT_EQ(jpgJFIFWrite(&j, strip, 4, 0), JPGMsg_Ok);
    ASSERT_EQ(jpgJFIFWrite(&j, strip, 4, 0), JPGMsg_Ok);
    ASSERT_EQ(jpgJFIFWrite(&j, strip, 4, 1), JPGMsg_Ok);
    auto m = markersOf(j.pJFIF, j.nJFIFSize);
    std::vector<uint8_t> head = {0xD8, 0xE0, 0xFE, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4};
    if (dri) head.push_back(0xDD);
    head.push_back(0xDA);
    // Three strips have two borders, so two restart markers are expected, counted from 0xD0. With
    // an interval of 0 there is neither a DRI segment nor a restart marker, and the strips follow
    // each other directly.
    if (dri) head.insert(head.end(), {0xD0, 0xD1});
    head.push_back(0xD9);
    EXPECT_EQ(m, head);
    const uint8_t *end = j.pJFIF + j.nJFIFSize;
    // The stream ends with the four bytes of the last strip and the two bytes of the end marker,
    // hence the offset of 6.
    EXPECT_EQ(std::memcmp(end - 6, strip, 4), 0);
    EXPECT_EQ(jpgJFIFWrite(&j, strip, 4, 1), JPGMsg_WrongState) << "finished";
    jpgJFIFFree(&j);
    EXPECT_EQ(j.pJFIF, nullptr);
  }
  JFIF bad{};
  bad.nWidth = 0;
  EXPECT_EQ(jpgJFIFWrite(&bad, strip, 4, 0), JPGMsg_BadParam);
  JFIF empty{};
  empty.nWidth = 8;
  empty.pLumaTable = jpgStdLumaQuant;
  empty.nBitPerPixel = 8;
  // A final call without data is accepted even though no strip was ever written.
  EXPECT_EQ(jpgJFIFWrite(&empty, nullptr, 0, 1), JPGMsg_Ok);
  jpgJFIFFree(&empty);
}

TEST(StripJoiner, LibjpegStripsJoinIntoOneRestartMarkedStream) {
  if (!jpgtest::haveTool("cjpeg") || !jpgtest::haveTool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg missing";
  // With 2x2 sampling a strip of 16 lines is exactly one MCU row, and 64 pixels are 4 MCUs across.
  // That gives the restart interval of 4 checked at the end.
  const int w = 64, strip = 16, n = 3;
  auto px = jpgtest::makeImage(w, strip * n, 3);
  // Sampling and tables stay unset here because each strip is a complete JPEG file with its own
  // header. Every file starts its DC prediction at zero, which is what a decoder also does behind
  // a restart marker, so the strips can share one scan.
  JFIF j{};
  j.nWidth = w;
  j.nHeight = strip * n;
  j.nDRI = -1;
  j.nResolutionX = j.nResolutionY = 150;
  for (int k = 0; k < n; ++k) {
    std::vector<uint8_t> part(px.begin() + (long)k * w * strip * 3, px.begin() + (long)(k + 1) * w * strip * 3);
    auto r = jpgtest::runTool({"cjpeg", "-sample", "2x2"}, jpgtest::makePnm(w, strip, 3, part));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(jpgJFIFWrite(&j, r.out.data(), (int)r.out.size(), k == n - 1), JPGMsg_Ok);
  }
  std::vector<uint8_t> joined(j.pJFIF, j.pJFIF + j.nJFIFSize);
  jpgJFIFFree(&j);
  auto m = markersOf(joined.data(), (int)joined.size());
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0], 0xD8);
  EXPECT_EQ(m[1], 0xE0);
  EXPECT_EQ(m[2], 0xFE);
  int app0 = 0, sos = 0, rst = 0;
  // The mask keeps the upper five bits, so 0xD0 to 0xD7 all count as restart markers.
  for (auto c : m) app0 += c == 0xE0, sos += c == 0xDA, rst += (c & 0xF8) == 0xD0;
  EXPECT_EQ(app0, 1);
  EXPECT_EQ(sos, 1);
  EXPECT_EQ(rst, n - 1);
  auto ref = jpgtest::runTool({"djpeg", "-dct", "fast", "-nosmooth", "-pnm"}, joined);
  EXPECT_EQ(ref.status, 0);
  // libjpeg reports damaged data as warnings on stderr, so the text must be empty for the joined
  // stream to count as well-formed.
  EXPECT_EQ(ref.err, "");
  jpgtest::Pnm img;
  ASSERT_TRUE(jpgtest::parsePnm(ref.out, &img));
  EXPECT_EQ(img.height, strip * n);
  // The own decoder reads the joined stream in parallel intervals.
  int id = 0;
  JpgHeaderFacts facts = {};
  ASSERT_EQ(PMJPGWriteJFIF(&id, joined.data(), joined.size(), 0, &facts), JPGMsg_Ok);
  EXPECT_EQ(facts.stripMCUCount, 4);
  std::vector<uint8_t> ours((size_t)(w * strip * n * 3));
  ASSERT_EQ(PMJPGJpegDecoder(&id, ours.data(), 24, 1, w * 3), JPGMsg_Ok);
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference does not wrap.
  // One step of difference per channel is tolerated between the two decoders.
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - img.px[i]));
  EXPECT_LE(worst, 1);
}

TEST(ExtentStatistics, PositionAndHistogram) {
  // The histogram proper has 100 entries and starts at offset 16, so indices from -16 to 115 still
  // lie inside the vector.
  std::vector<int32_t> hist(16 + 100 + 16, 0);
  int a = -1, b = -1;
  // A histogram without hits yields the whole range 0 to 100 rather than an empty extent.
  EXPECT_EQ(jpgGetPosition(hist.data() + 16, 100, 2, 5, 10, &a, &b), JPGMsg_Ok);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 100);
  for (int i = 30; i < 35; ++i) hist[16 + i] = 10;
  EXPECT_EQ(jpgGetPosition(hist.data() + 16, 100, 2, 5, 20, &a, &b), JPGMsg_Ok);
  EXPECT_EQ(a, 0) << "shorter than the minimum extent";
  EXPECT_EQ(b, 100);
  // The run of 40 entries now exceeds the minimum extent of 20. The result lies two entries
  // outside it on either side: 30 - 2 = 28 and 69 + 2 = 71.
  for (int i = 30; i < 70; ++i) hist[16 + i] = 10;
  EXPECT_EQ(jpgGetPosition(hist.data() + 16, 100, 2, 5, 20, &a, &b), JPGMsg_Ok);
  EXPECT_EQ(a, 28);
  EXPECT_EQ(b, 71);
  EXPECT_EQ(jpgGetPosition(hist.data() + 16, 0, 2, 5, 20, &a, &b), JPGMsg_BadParam);

  // A page no wider than 4.4 inch: profile without bands, no column left out.
  const int w = 400, h = 64;
  std::vector<uint8_t> page((size_t)w * h, 200);
  for (int y = 20; y < 40; ++y)
    for (int x = 100; x < 300; ++x) page[(size_t)y * w + x] = 20;
  std::vector<int32_t> cols(w, 0), lines(h, 0), bg(w, 0);
  const JpgPositionHits hits{cols.data(), lines.data(), bg.data()};
  ASSERT_EQ(jpgPositionHistogram({page.data(), 8, 1, 0, w, h, w, 100, 100, 0, 32, 4}, hits), JPGMsg_Ok);
  // The background stays 200 even under the rectangle, where 12 of the first 32 lines are dark. A
  // plain mean would give 132.5 there.
  for (int x = 0; x < w; ++x) EXPECT_EQ(bg[x], 200);
  EXPECT_EQ(cols[50], 0);
  EXPECT_GT(cols[150], 0);
  EXPECT_EQ(lines[5], 0);
  EXPECT_EQ(lines[25], 200);
  ASSERT_EQ(jpgPositionHistogram({page.data() + 32 * w, 8, 1, 0, w, h, w, 100, 100, 32, 32, 4}, hits), JPGMsg_Ok);
  EXPECT_EQ(lines[45], 0);
  EXPECT_EQ(jpgPositionHistogram({page.data(), 8, 2, 0, w, h, w, 100, 100, 0, 32, 4}, hits), JPGMsg_BadParam);
}

TEST(Parser, MarkersAroundTheFrame) {
  auto base = ownJpeg(100, 37, 8);
  // Leading garbage and fill bytes before markers are skipped.
  std::vector<uint8_t> g = {0x00, 0x12, 0xFF};
  g.insert(g.end(), base.begin(), base.end());
  // Offset 5 is directly behind SOI: three garbage bytes and the two marker bytes precede it. The
  // garbage ends in 0xFF, so SOI itself also has a fill byte in front.
  g.insert(g.begin() + 5, {0xFF, 0xFF});
  EXPECT_EQ(parse(g)->result, JPGMsg_Ok);
  // Without EOI the last bytes stay data.
  auto noEoi = std::vector<uint8_t>(base.begin(), base.end() - 2);
  auto p = parse(noEoi);
  EXPECT_EQ(p->result, JPGMsg_Ok);
  // An XMP APP1: a complete parse passes, an information-only one reports it.
  std::string xmp = "http://ns.adobe.com/xap/1.0/";
  auto x = withSegment(base, 0xE1, std::vector<uint8_t>(xmp.c_str(), xmp.c_str() + xmp.size() + 1));
  p = parse(x);
  EXPECT_EQ(p->result, JPGMsg_Ok);
  p = parse(x, 1);
  EXPECT_EQ(p->result, JPGMsg_Ok);
  EXPECT_EQ(p->info.nWidth, 100);
  EXPECT_EQ(p->info.nHeight, 37);
  // APP0 in dots per centimetre.
  std::vector<uint8_t> app0 = {'J', 'F', 'I', 'F', 0, 1, 2, 2, 0, 118, 0, 118, 0, 0};
  auto withUnits = base;
  for (size_t i = 0; i + 1 < withUnits.size(); ++i)
    if (withUnits[i] == 0xFF && withUnits[i + 1] == 0xE0) {
      // Skips the marker and length, four bytes, and overwrites the 14 payload bytes in place, so
      // the segment length of 16 stays right. Unit 2 means per centimetre: 118 * 2.54 = 299.72,
      // rounded to 300.
      std::copy(app0.begin(), app0.end(), withUnits.begin() + (long)i + 4);
      break;
    }
  p = parse(withUnits, 1);
  EXPECT_EQ(p->info.nResolutionX, 300);
  // DQT: 130 bytes are two tables, 131 are damaged.
  for (int extra : {0, 1}) {
    // One 8-bit table takes 65 bytes, an identifier byte and 64 values, so the identifiers stand
    // at 0 and 65. The odd byte 131 would begin a third table that has no values.
    std::vector<uint8_t> dqt(130 + extra, 1);
    dqt[0] = 2;
    dqt[65] = 3;
    p = parse(withSegment(base, 0xDB, dqt));
    EXPECT_EQ(p->result, extra ? JPGMsg_DamagedHeader : JPGMsg_Ok);
    if (!extra) {
      EXPECT_NE(p->info.pQuantTb[3], nullptr);
    }
  }
}

// Builds an Exif payload with one directory of two rationals, the X resolution xn / xd and a Y
// resolution of 150 / 1, in either byte order.
std::vector<uint8_t> exifResolution(bool motorola, uint32_t xn, uint32_t xd) {
  jpgtest::TiffBytes tiff(motorola);
  auto &t = tiff.bytes;
  tiff.w16(2);
  for (uint32_t tag : {282u, 283u}) {
    tiff.w16(tag);
    tiff.w16(5);
    tiff.w32(1);
    // Offsets count from the TIFF header, not from the Exif prefix: 8 header bytes, 2 for the
    // entry count, 2 * 12 for the entries and 4 for the next directory make 38. The second
    // rational follows 8 bytes later, at 46.
    tiff.w32(tag == 282 ? 38 : 46);
  }
  tiff.w32(0);
  tiff.w32(xn);
  tiff.w32(xd);
  tiff.w32(150);
  tiff.w32(1);
  std::vector<uint8_t> pl = {'E', 'x', 'i', 'f', 0, 0};
  pl.insert(pl.end(), t.begin(), t.end());
  return pl;
}

TEST(Parser, ExifResolutionOverridesEarlierValues) {
  auto base = ownJpeg(32, 16, 24);
  // Both byte orders must give the same value, and 600 / 2 checks that the division is done. A
  // denominator of 0 must neither fail the parse nor be divided by; 300 is expected there.
  struct Case {
    bool motorola;
    uint32_t num, den;
    int expect;
  } cases[] = {{true, 72, 1, 72}, {false, 72, 1, 72}, {true, 300, 0, 300}, {false, 600, 2, 300}};
  for (auto &c : cases) {
    // The APP1 lies behind the APP0 (300 dpi), so its values win.
    auto j = base;
    // The segment is built on a bare SOI, whose two bytes are dropped again on insertion. app0End
    // is SOI, the APP0 marker and the 16 bytes its length covers, so the insertion point is 20.
    auto seg = withSegment({0xFF, 0xD8}, 0xE1, exifResolution(c.motorola, c.num, c.den));
    size_t app0End = 2 + 2 + 16;
    j.insert(j.begin() + (long)app0End, seg.begin() + 2, seg.end());
    auto p = parse(j, 1);
    EXPECT_EQ(p->result, JPGMsg_Ok);
    EXPECT_EQ(p->info.nResolutionX, c.expect);
    EXPECT_EQ(p->info.nResolutionY, 150);
  }
}

TEST(Parser, RestartSegmentsAndFrames) {
  // Two restart markers without data between them make no empty segment.
  auto base = ownJpeg(16, 8, 8);
  size_t sos = 0;
  // The search runs on to the last match. Entropy-coded data cannot hold 0xFF 0xDA, since a data
  // 0xFF is followed by a stuffed zero, so the last match is the real scan marker.
  for (size_t i = 0; i + 1 < base.size(); ++i)
    if (base[i] == 0xFF && base[i + 1] == 0xDA) sos = i;
  // The marker takes 2 bytes and a scan header for one component 8, so the coded data starts 10
  // bytes behind sos.
  size_t data = sos + 2 + 8;
  auto j = base;
  j.insert(j.end() - 2, {0xFF, 0xD0, 0xFF, 0xD1, 0x55});
  auto p = parse(j);
  EXPECT_EQ(p->result, JPGMsg_Ok);
  EXPECT_EQ(p->info.nECSCount, 2);
  EXPECT_LE(p->info.pFirstECS->nSize, base.size() - 2 - data);
  EXPECT_EQ(p->info.pFirstECS->pNext->nSize, 1u);
  p = parse(base);
  EXPECT_EQ(p->info.nECSCount, 1);
  EXPECT_EQ(p->info.nDRI, 0);
  // A 4:2:0 frame has 16 x 16 MCUs with chroma replicated 2 x 2.
  p = parse(ownJpeg(40, 24, 24, 48));
  EXPECT_EQ(p->info.nMCUWidth, 16);
  EXPECT_EQ(p->info.nMCUHeight, 16);
  EXPECT_EQ(p->info.byHRatio[0], 1);
  EXPECT_EQ(p->info.byHRatio[1], 2);
  EXPECT_EQ(p->info.byVRatio[2], 2);
  // Stuffed 0xFF 0x00 keeps the 0xFF in the segment.
  auto stuffed = base;
  stuffed.insert(stuffed.end() - 2, {0xFF, 0x00});
  p = parse(stuffed);
  EXPECT_EQ(p->info.pFirstECS->pData[p->info.pFirstECS->nSize - 1], 0xFF);
  // Progressive frames are refused; only the information is given while
  // libjpeg may decode them.
  auto prog = base;
  // Changing the frame marker from baseline to progressive is enough, as the parser decides by the
  // marker before it touches the scan data.
  for (size_t i = 0; i + 1 < prog.size(); ++i)
    if (prog[i] == 0xFF && prog[i + 1] == 0xC0) prog[i + 1] = 0xC2;
  EXPECT_EQ(parse(prog)->result, JPGMsg_NotSupported);
  jpgLibJPEGRestoreUseMark();
  EXPECT_EQ(parse(prog, 1)->result, JPGMsg_Ok);
  // Switches libjpeg off for the whole process, not for one record. The setting has to be restored
  // afterwards, or later tests would see it.
  jpgDoRunLibJPEG(1);
  EXPECT_EQ(parse(prog, 1)->result, JPGMsg_NotSupported);
  jpgLibJPEGRestoreUseMark();
  EXPECT_EQ(parse({0xFF, 0xD8, 0xFF, 0xD9})->result, JPGMsg_DamagedHeader);
}

// SOI and a progressive frame of one 16 x 16 component, then `rest`.
std::vector<uint8_t> progressiveStart(const std::vector<uint8_t> &rest) {
  // The frame length 0x000B is 8 fixed bytes plus 3 for the single component. The whole start is
  // 15 bytes long, which the size check in the test below relies on.
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
  j.insert(j.end(), rest.begin(), rest.end());
  return j;
}

// The header read leaves a non-baseline scan to libjpeg and looks for the end
// marker near the end of the stream. Every case must end (a loop that steps back
// is stopped by the test run's hang limit) and refuse what no decode can use.
TEST(Parser, HeaderReadOfHostileProgressiveStreamsEnds) {
  const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x09, 'h', 'o', 's', 't', 'i', 'l', 'e'};
  const std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
  auto plus = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
    int result;  // header only, libjpeg at hand
  } cases[] = {
      // 34 bytes: the scan marker and a short scan header in the last 8 bytes.
      {"scan header in the last 8 bytes",
       progressiveStart(plus(comment, {0xFF, 0xDA, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00})), JPGMsg_NotSupported},
      {"scan header of its length field only", progressiveStart({0xFF, 0xDA, 0x00, 0x02}), JPGMsg_NotSupported},
      {"scan of no components", progressiveStart({0xFF, 0xDA, 0x00, 0x06, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9}),
       JPGMsg_NotSupported},
      {"scan of more components than the frame",
       progressiveStart({0xFF, 0xDA, 0x00, 0x0A, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9}),
       JPGMsg_NotSupported},
      // Behind its header the scan's own bytes hold another scan marker.
      {"scan marker inside the scan header",
       progressiveStart({0xFF, 0xDA, 0x00, 0x08, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9}), JPGMsg_Ok},
      {"scan data shorter than 8 bytes", progressiveStart(plus(scan, {0x12, 0x34, 0xFF, 0xD9})), JPGMsg_Ok},
      {"scan data and end marker", progressiveStart(plus(scan, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0xD9})), JPGMsg_Ok},
      {"scan data without an end marker", progressiveStart(plus(scan, {1, 2, 3, 4, 5, 6, 7, 8, 9})),
       JPGMsg_DamagedHeader},
  };
  // 15 start bytes, 11 comment bytes and 8 scan bytes. The check guards the point of the first
  // case: at another length the scan marker could leave the last 8 bytes.
  ASSERT_EQ(cases[0].data.size(), 34u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round ended with libjpeg switched off, so each case has to switch it back on
    // first.
    jpgLibJPEGRestoreUseMark();
    auto p = parse(c.data, 1);
    EXPECT_EQ(p->result, c.result);
    if (c.result == JPGMsg_Ok) {
      EXPECT_EQ(p->info.nWidth, 16);
      EXPECT_EQ(p->info.nHeight, 16);
    }
    // Without libjpeg the own codec refuses every non-baseline stream.
    jpgDoRunLibJPEG(1);
    EXPECT_EQ(parse(c.data, 1)->result, JPGMsg_NotSupported);
    EXPECT_EQ(parse(c.data)->result, JPGMsg_NotSupported);
  }
  jpgLibJPEGRestoreUseMark();
}

TEST(MCUCoding, DamagedAcDataIsRefused) {
  auto p = parse(ownJpeg(8, 8, 8));
  ASSERT_EQ(p->result, JPGMsg_Ok);
  const JPGHUFFTB &ac = *p->info.pACHuffTb[0];
  // Finds the code of a run/size symbol in the table the parser read from the stream. The high
  // nibble is the zero run, the low nibble the size of the value that follows.
  auto code = [&](int sym) {
    for (int i = 0; i < ac.nCount; ++i)
      if (ac.byHuffVal[i] == sym) return codeBits(ac, i);
    return std::string();
  };
  // Packs a bit string from the top bit down and fills the last byte with zeros: "001010" becomes
  // 0x28.
  auto bytes = [](std::string bits) {
    while (bits.size() % 8) bits += '0';
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits.size(); i += 8) out.push_back((uint8_t)std::stoi(bits.substr(i, 8), nullptr, 2));
    return out;
  };
  // The data strings start with "00", the DC code for no difference. Three 0xF0 codes skip 48
  // positions, from 1 to 49, and 0xF1 skips 15 more, so its value would land on 64, one past the
  // block.
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
    int result;
  } cases[] = {
      {"DC 0 and EOB", bytes("00" + code(0x00)), JPGMsg_Ok},
      {"16 leading ones", bytes("00" + std::string(18, '1')), JPGMsg_DamagedData},
      {"no data for the DC", {}, JPGMsg_DamagedData},
      {"run past the block", bytes("00" + code(0xF0) + code(0xF0) + code(0xF0) + code(0xF1) + "1"),
       JPGMsg_DamagedData},
      {"data ends inside the block", bytes("00" + code(0x01) + "1"), JPGMsg_Ok},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    JPGECS e{};
    std::vector<uint8_t> buf(c.data);
    // The padding lets the decoder read ahead of the data, while nSize still gives the real
    // length, so it can tell padding from data. The vector owns the bytes, and the segment only
    // borrows them for the call.
    buf.resize(buf.size() + JPG_DATA_PAD, 0);
    e.pData = buf.data();
    e.nSize = (uint32_t)c.data.size();
    uint8_t tile[64];
    int32_t pred[4] = {};
    EXPECT_EQ(jpgDecodeMCU(&e, &e.nBytePos, &e.nBitPos, &p->info, tile, 8, 8, pred), c.result);
  }
}

TEST(MCUCoding, BitWriterAndAcRuns) {
  uint8_t d[16] = {};
  uint32_t bytes = 0, bits = 0;
  // The three pieces 101, 11111 and 01 join to 10111111 01, that is 0xBF and the top two bits of
  // 0x40. The position then stands at byte 1, bit 2.
  jpgPutStreamWord(0x5, 3, d, &bytes, &bits);
  jpgPutStreamWord(0x1F, 5, d, &bytes, &bits);
  jpgPutStreamWord(0x1, 2, d, &bytes, &bits);
  EXPECT_EQ(d[0], 0xBF);
  EXPECT_EQ(d[1], 0x40);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(bits, 2u);

  JPGHUFFTB ac{};
  JPGHUFFTB *dcs[4] = {nullptr, nullptr, nullptr, nullptr}, *acs[4] = {&ac, nullptr, nullptr, nullptr};
  jpgInitBaselineDCTHuffmanTb(dcs, acs);
  jpgBuildHuffTb(&ac);
  auto code = [&](int sym) { return codeBits(ac, ac.byCodeIndex[sym]); };
  // Encodes the AC part of one block and turns the output back into a bit string. The length comes
  // from the final position, so unused bits of the last byte are left out.
  auto coded = [&](const int32_t *block) {
    uint8_t out[64] = {};
    uint32_t by = 0, bi = 0;
    jpgEncodingHuff(out, &by, &bi, block, ac.wHuffCode, ac.byHuffSize, ac.byCodeIndex);
    std::string s;
    for (uint32_t i = 0; i < by * 8 + bi; ++i) s += (out[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
    return s;
  };
  int32_t block[64] = {};
  // Seventeen zeros, then 3: one ZRL, then run 1 size 2, then EOB.
  block[pZz2Org[18]] = 3;
  EXPECT_EQ(coded(block), code(0xF0) + code(0x12) + "11" + code(0x00));
  // -2 (a quotient of -1 after the reduction) has size 2 and bits "01".
  std::memset(block, 0, sizeof(block));
  block[pZz2Org[1]] = -2;
  EXPECT_EQ(coded(block), code(0x02) + "01" + code(0x00));
  // A value at position 63 ends the block without EOB.
  std::memset(block, 0, sizeof(block));
  // Positions 1 to 62 are zero, and 62 = 3 * 16 + 14, so three 0xF0 codes are followed by run 14,
  // size 1.
  block[pZz2Org[63]] = 1;
  EXPECT_EQ(coded(block), code(0xF0) + code(0xF0) + code(0xF0) + code(0xE1) + "1");
}

TEST(StreamAssembly, RestartMarkersStuffingAndExifSegment) {
  int id = 0;
  // The encoder call supplies a record with valid header values and a first segment. The coded
  // data is then replaced by hand, so the assembly can be checked byte for byte.
  ASSERT_EQ(PMJPGJpegEncoder(&id, 0, 0, 75, 8, 0, 8, 8, 0, 0), JPGMsg_Ok);
  JPGINFO *info = jpgImageRecord(id);
  // Ten one-byte segments, the first holding 0xFF.
  info->pFirstECS->nSize = 1;
  info->pFirstECS->pData[0] = 0xFF;
  JPGECS *cur = info->pFirstECS;
  for (int k = 1; k < 10; ++k) {
    uint32_t bytes = 1, bits = 0;
    // Closes the current segment at one byte and links a new one behind it. The position is set up
    // afresh in each round because the call clears it. The last segment is never closed this way,
    // so its size is set after the loop.
    cur = jpgAllocateECS(&info->nECSCount, cur, &bytes, &bits, 16, 16);
    ASSERT_NE(cur, nullptr);
    cur->pData[0] = (uint8_t)k;
  }
  cur->nSize = 1;
  info->nDRI = 1;
  ASSERT_EQ(jpgWriteJFIFInfo(info), JPGMsg_Ok);
  std::vector<uint8_t> s(info->pJFIF, info->pJFIF + info->nJFIFSize);
  size_t sos = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xDA) sos = i;
  std::vector<uint8_t> tail(s.begin() + (long)sos + 10, s.end());
  std::vector<uint8_t> expect = {0xFF, 0x00};
  // Restart markers count modulo 8: the eighth is 0xD7 and the ninth is 0xD0 again. Ten segments
  // are the fewest that show the wrap. The 0xFF of the first segment must come out stuffed with a
  // zero.
  for (int k = 1; k < 10; ++k) expect.insert(expect.end(), {0xFF, (uint8_t)(0xD0 + (k - 1) % 8), (uint8_t)k});
  expect.insert(expect.end(), {0xFF, 0xD9});
  EXPECT_EQ(tail, expect);
  auto m = markersOf(s.data(), (int)sos);
  EXPECT_NE(std::find(m.begin(), m.end(), 0xDD), m.end());
  PMJPGResetJpeg(&id);

  char texts[JPG_EXIF_RECORD] = {};
  uint8_t buf[600];
  uint32_t pos = 0;
  ASSERT_EQ(jpgWriteEXIFAPP1(texts, buf, &pos), JPGMsg_Ok);
  // Without texts the segment is an empty directory: marker 2, length 2, Exif prefix 6, TIFF
  // header 8, entry count 2 and next directory 4 make 24. The length field leaves out the marker
  // and holds 22.
  EXPECT_EQ(pos, 24u);
  EXPECT_EQ(buf[2] << 8 | buf[3], 22);
  std::memset(texts, 'a', 300);  // runs into the second field
  pos = 0;
  // The count of the first entry lies behind marker and length (4), prefix (6), TIFF header (8),
  // entry count (2) and the entry's tag and type (4). It includes the terminating zero, so 256
  // characters give 257.
  ASSERT_EQ(jpgWriteEXIFAPP1(texts, buf, &pos), JPGMsg_Ok);
  // Count 257 for both texts (the first cut at 256), values behind the IFD.
  EXPECT_EQ(buf[4 + 6 + 8 + 2 + 4] << 24 | buf[4 + 6 + 8 + 2 + 5] << 16 | buf[4 + 6 + 8 + 2 + 6] << 8 |
                buf[4 + 6 + 8 + 2 + 7],
            257);
  EXPECT_LE(pos, JPG_EXIF_APP1_MAX + 8);
}

TEST(Sampling, PaddingRepeatsTheWholeLastPixel) {
  const uint8_t src[2][3 * 4] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
  uint8_t dst[3][8 * 4];
  std::memset(dst, 0xEE, sizeof(dst));
  // Extends 3 x 2 pixels of four bytes to 8 x 3. The padding must repeat 9, 10, 11, 12 as a unit;
  // repeating the last byte alone would mix up the channels. The missing third line is a copy of
  // the extended second one.
  jpgSetBuffer(&src[0][0], &dst[0][0], 8, 4, 3, 2, 12, 8, 3, 32);
  for (int x = 3; x < 8; ++x) EXPECT_EQ(std::memcmp(&dst[0][x * 4], &src[0][8], 4), 0) << x;
  EXPECT_EQ(std::memcmp(dst[2], dst[1], 32), 0);
}

TEST(ColourConversion, WideningInPlaceEqualsSeparateBuffers) {
  const int w = 37, h = 5;
  std::vector<uint8_t> ycc((size_t)w * h * 3);
  for (size_t i = 0; i < ycc.size(); ++i) ycc[i] = (uint8_t)(i * 7 + 3);
  std::vector<uint8_t> inPlace((size_t)w * 4 * h, 0x5A), separate((size_t)w * 4 * h, 0x5A);
  // Puts the packed three-byte pixels at the start of each four-byte line. Converted from left to
  // right, pixel 1 would be written to bytes 4 to 6 and destroy byte 6, the first of pixel 2,
  // before it is read.
  for (int y = 0; y < h; ++y) std::memcpy(&inPlace[(size_t)y * w * 4], &ycc[(size_t)y * w * 3], (size_t)w * 3);
  // Snapshot taken before the conversion, since the fourth bytes hold source data in the front
  // part of a line and the 0x5A fill behind it.
  auto fourth = inPlace;
  ASSERT_EQ(jpgConvertYCbCrToRGB(inPlace.data(), inPlace.data(), {0, 8, 3, 4, 4, w, h, w * 4, w, h, w * 4, 12}),
            JPGMsg_Ok);
  ASSERT_EQ(jpgConvertYCbCrToRGB(ycc.data(), separate.data(), {0, 8, 3, 4, 4, w, h, w * 3, w, h, w * 4, 12}), JPGMsg_Ok);
  for (size_t i = 0; i < inPlace.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(inPlace[i], fourth[i]) << "pad byte untouched";
    } else {
      EXPECT_EQ(inPlace[i], separate[i]) << i;
    }
  }
  // Y 100, Cb 128, Cr 255: R = 100 + (127 * 5743 >> 12) = 278 -> 255.
  const uint8_t px[3] = {100, 128, 255};
  uint8_t out[3];
  ASSERT_EQ(jpgConvertYCbCrToRGB(px, out, {0, 8, 3, 3, 1, 1, 1, 3, 1, 1, 3, 12}), JPGMsg_Ok);
  EXPECT_EQ(out[0], 255);
  // The shift rounds towards minus infinity: 127 * -2924 = -371348, which shifted by 12 is -91, so
  // green is 9. Blue stays at 100 because Cb 128 is neutral.
  EXPECT_EQ(out[1], 100 + ((127 * -2924) >> 12));
  EXPECT_EQ(out[2], 100);
  EXPECT_EQ(jpgConvertYCbCrToRGB(px, out, {0, 8, 3, 1, 1, 1, 1, 3, 1, 1, 3, 12}), JPGMsg_NotSupported);
  EXPECT_EQ(jpgConvertYCbCrToRGB(nullptr, out, {0, 8, 3, 3, 1, 1, 1, 3, 1, 1, 3, 12}), JPGMsg_BadParam);
}

}  // namespace
