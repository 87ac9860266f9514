// Barcode engine bridge: the bitmap checked by ImageMagick and decoded by
// zbar, engine blocks converted to result records, the two engine paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "recognition/Barcode.h"

namespace {

// Tests the bridge from both ends. Record and MakePage build a page and its description; the
// bitmap tests pass them to BarcodeBuildBitmap and check the bytes directly or, after BmpFile adds
// a file header, with outside tools that are skipped when missing. The engine tests install
// TestDecode or TestDetect, which record their calls in the shared g_call, while Block assembles
// the bytes TestDecode answers with. The BarcodeEngine fixture clears g_call before a test and
// removes the engines after it, since both are global state.
NIDATA Record(int bits, int width, int height, uint32_t bpl, int mode) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.SamplePerPixel = static_cast<uint8_t>(bits >= 24 ? bits / 8 : 1);
  ni.InImage.Pixel = static_cast<uint32_t>(width);
  ni.InImage.Line = static_cast<uint32_t>(height);
  ni.InImage.BytesPerLine = bpl;
  ni.InImage.ScanMode = static_cast<uint8_t>(mode);
  ni.InImage.XRes = ni.InImage.YRes = 200;
  return ni;
}

// The bitmap as a BMP file: the 14-byte file header in front.
std::string BmpFile(const uint8_t *dib, uint64_t size) {
  uint32_t offset = 0;
  uint32_t headerSize, colours;
  std::memcpy(&headerSize, dib, 4);
  std::memcpy(&colours, dib + 32, 4);
  uint16_t bits;
  std::memcpy(&bits, dib + 14, 2);
  // The pixel offset counts file header, bitmap header and colour table: 14 + 40 + 1024 = 1078 for
  // 8 bits, 62 for 1 bit and 54 for 24 bits.
  offset = 14 + headerSize + 4 * (bits <= 8 ? (1u << bits) : 0);
  std::string f = "BM";
  const uint32_t total = static_cast<uint32_t>(14 + size);
  f.append(reinterpret_cast<const char *>(&total), 4);
  f.append(4, '\0');
  f.append(reinterpret_cast<const char *>(&offset), 4);
  f.append(reinterpret_cast<const char *>(dib), size);
  return f;
}

// Returns void because ASSERT_NE leaves the enclosing function with a plain return.
void WriteFile(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A page of the given depth whose pixels differ (a mixed pattern), and its PNM
// (for 32 bits the colour bytes in R, G, B order by the mode).
struct TestPage {
  std::vector<uint8_t> data;
  qvpnm::Image pnm;
  uint32_t bpl;
};
TestPage MakePage(int bits, int width, int height, int mode) {
  TestPage p;
  p.pnm = qvpnm::Make(width, height, bits >= 24 ? 3 : 1, bits == 1 ? 1 : 8);
  // Rows are packed to whole bytes without further padding, so the four-byte alignment has to come
  // from the code under test.
  p.bpl = static_cast<uint32_t>((static_cast<uint64_t>(bits) * width + 7) / 8);
  p.data.assign(static_cast<size_t>(p.bpl) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // For x 3 and y 2 this is 21 + 26 + 6 = 53. The product term keeps rows from being plain
      // shifted copies of one another.
      const int v = (x * 7 + y * 13 + (x * y) % 11) & 255;
      uint8_t *row = p.data.data() + static_cast<size_t>(y) * p.bpl;
      if (bits == 1) {
        const bool white = (v & 16) != 0;
        // The leftmost pixel is the highest bit, so x 3 sets 0x10 in byte 0.
        if (white) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        if (!white) p.pnm.row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));  // PBM 1 = black
      } else if (bits == 8) {
        row[x] = p.pnm.row(y)[x] = static_cast<uint8_t>(v);
      } else {
        // The three channels follow different formulas, so exchanged channels show up in the
        // comparison: the pixel at x 3, y 2 is 53, 202, 3.
        const uint8_t rgb[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(x)};
        std::memcpy(p.pnm.row(y) + 3 * x, rgb, 3);
        uint8_t *px = row + static_cast<size_t>(x) * (bits / 8);
        if (bits == 24) {
          std::memcpy(px, rgb, 3);
        } else if (mode == NI_MODE_ARGB) {
          // The filler 99 goes into the page but not into the PNM, so a bitmap that picked up the
          // fourth byte would fail the comparison.
          px[0] = 99, std::memcpy(px + 1, rgb, 3);
        } else {
          std::memcpy(px, rgb, 3), px[3] = 99;
        }
      }
    }
  return p;
}

// Test engine: records its call and answers a prepared block.
struct EngineCall {
  int calls = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0, v240 = 0, v20 = 0;
  uint32_t type = 0;
  uint64_t size = 0, sizeWord = 0;
  std::vector<uint8_t> block;  // empty: answer NULL
};
// Global because the engine entries are plain function pointers with no argument for a test's own
// context.
EngineCall g_call;

void *TestDecode(const uint8_t *, uint64_t size, int32_t zero, int32_t left, int32_t top, int32_t right,
                 int32_t bottom, uint32_t type, uint64_t *pSize, int32_t v240, const char *t1, const char *t2,
                 int32_t v20) {
  ++g_call.calls;
  EXPECT_EQ(zero, 0);
  EXPECT_STREQ(t1, "");
  EXPECT_STREQ(t2, "");
  g_call.left = left, g_call.top = top, g_call.right = right, g_call.bottom = bottom;
  // The size word is read through its pointer during the call, since it is a local variable of the
  // bridge.
  g_call.type = type, g_call.size = size, g_call.sizeWord = *pSize, g_call.v240 = v240, g_call.v20 = v20;
  if (g_call.block.empty()) return nullptr;
  // Comes from the library allocator because the bridge releases the block with FreeMemory.
  void *b = AllocateMemory(nullptr, static_cast<uint32_t>(g_call.block.size()), 0);
  std::memcpy(b, g_call.block.data(), g_call.block.size());
  return b;
}

long TestDetect(const uint8_t *dib, uint8_t **pResult, NIDATA *, const BARCODEREGION *, long *pStatus) {
  ++g_call.calls;
  // The first header byte is the header size, 40, which shows that the engine received the bitmap
  // and not the raw page.
  EXPECT_EQ(dib[0], 40);
  *pResult = nullptr;
  *pStatus = -1015;
  return -4004;
}

// Engine block builder.
struct Block {
  std::vector<uint8_t> bytes;
  template <typename T>
  void put(T v) {
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  void entry(uint32_t type, const std::string &text, const std::vector<float> &xy) {
    put(type);
    put(static_cast<int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    // The coordinates are pairs, so eight floats are written as four points.
    put(static_cast<int32_t>(xy.size() / 2));
    for (float f : xy) put(f);
  }
};

class BarcodeEngine : public ::testing::Test {
 protected:
  void SetUp() override { g_call = EngineCall(); }
  // The installed engines would otherwise stay active for later tests.
  void TearDown() override { BarcodeSetEngine(nullptr, nullptr); }
  long Run(uint8_t **results) {
    page = MakePage(8, 64, 32, NI_MODE_GRAY);
    ni = Record(8, 64, 32, page.bpl, NI_MODE_GRAY);
    // The values are X, Y, Pixel, Line, Type and Param. All differ, so arguments passed in the
    // wrong order are noticed.
    BARCODEREGION region{4, 5, 50, 20, 7, 9};
    // A marker value: a test can tell whether the bridge or an engine wrote the status.
    status = 1;
    return BarcodeDetectionMain(page.data.data(), results, &ni, &region, &status);
  }
  TestPage page;
  NIDATA ni;
  long status = 0;
};

// The texts are separate allocations and go first, since their pointers are stored in the array. A
// null array is accepted.
void FreeResults(void *array) {
  if (!array) return;
  int32_t count;
  std::memcpy(&count, array, 4);
  for (int32_t i = 0; i < count; ++i) {
    BarcodeResult r;
    std::memcpy(&r, static_cast<uint8_t *>(array) + 4 + i * sizeof(BarcodeResult), sizeof r);
    FreeMemory(r.text);
  }
  FreeMemory(array);
}

// Copies the record, but its text still belongs to the array and must be read before FreeResults.
BarcodeResult ResultAt(void *array, int i) {
  BarcodeResult r;
  std::memcpy(&r, static_cast<uint8_t *>(array) + 4 + i * sizeof(BarcodeResult), sizeof r);
  return r;
}

}  // namespace

TEST(BarcodeBitmap, ImageMagickReadsThePage) {
  if (!qvtest::haveTool("compare")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("barcode_bmp");
  struct Case {
    int bits, mode;
  } cases[] = {{1, NI_MODE_BW}, {8, NI_MODE_GRAY}, {24, NI_MODE_RGB}, {32, NI_MODE_RGBA}, {32, NI_MODE_ARGB}};
  for (const Case &c : cases)
    for (int width : {1000, 1001}) {
      const TestPage p = MakePage(c.bits, width, 24, c.mode);
      const NIDATA ni = Record(c.bits, width, 24, p.bpl, c.mode);
      uint64_t size = 0;
      uint8_t *dib = BarcodeBuildBitmap(p.data.data(), &ni, &size);
      ASSERT_NE(dib, nullptr);
      const std::string bmp = dir.file("page.bmp"), pnm = dir.file("page.pnm");
      WriteFile(bmp, BmpFile(dib, size));
      FreeMemory(dib);
      ASSERT_TRUE(qvpnm::Write(pnm, p.pnm));
      const qvtest::ToolResult r = qvtest::runTool({"compare", "-metric", "AE", pnm, bmp, "null:"});
      EXPECT_EQ(r.status, 0) << c.bits << " bits, width " << width << ": " << r.err;
      // The AE metric counts differing pixels and compare prints it on its error stream, so an
      // exact match reads 0.
      EXPECT_EQ(r.err, "0") << c.bits << " bits, width " << width;
    }
}

TEST(BarcodeBitmap, HeaderTableAndRows) {
  // 8 bits, 5 pixels a row: rows padded to 8 bytes, bottom-up, gray table.
  const std::vector<uint8_t> page = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  NIDATA ni = Record(8, 5, 2, 5, NI_MODE_GRAY);
  uint64_t size = 0;
  uint8_t *dib = BarcodeBuildBitmap(page.data(), &ni, &size);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(size, 40u + 1024 + 16);
  uint32_t v;
  std::memcpy(&v, dib + 20, 4);
  EXPECT_EQ(v, 16u);  // biSizeImage
  std::memcpy(&v, dib + 24, 4);
  EXPECT_EQ(v, 7874u);  // 200 dpi in pixels per metre
  std::memcpy(&v, dib + 32, 4);
  EXPECT_EQ(v, 256u);
  // Table entries are four bytes, so gray level 77 starts 308 bytes into the table.
  EXPECT_EQ(dib[40 + 4 * 77], 77);
  const uint8_t *rows = dib + 40 + 1024;
  const std::vector<uint8_t> expected = {6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 16), expected);
  FreeMemory(dib);
  // 24 bits: red and blue exchanged; rows padded from BytesPerLine 7 to 8.
  const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 0};
  // Two pixels need 6 bytes but the record says 7, so the source stride and the bitmap stride of 8
  // both differ from the packed row.
  ni = Record(24, 2, 1, 7, NI_MODE_RGB);
  dib = BarcodeBuildBitmap(rgb.data(), &ni, &size);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(size, 40u + 8);
  EXPECT_EQ(std::vector<uint8_t>(dib + 40, dib + 46), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
  FreeMemory(dib);
  // 1 bit: black and white table, both entries important.
  const std::vector<uint8_t> bw = {0xA5};
  ni = Record(1, 8, 1, 1, NI_MODE_BW);
  dib = BarcodeBuildBitmap(bw.data(), &ni, &size);
  ASSERT_NE(dib, nullptr);
  std::memcpy(&v, dib + 36, 4);
  EXPECT_EQ(v, 2u);
  // The fourth byte of both entries is reserved and stays 0. The single row follows the eight
  // table bytes, at byte 48.
  EXPECT_EQ(std::vector<uint8_t>(dib + 40, dib + 48), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(dib[48], 0xA5);
  FreeMemory(dib);
}

TEST(BarcodeBitmap, ZbarDecodesCode128AndQr) {
  for (const char *tool : {"zint", "zbarimg", "convert"})
    if (!qvtest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
  qvtest::TempDir dir("barcode_zbar");
  struct Case {
    const char *symbol, *scale, *text, *prefix;
  } cases[] = {{"20", "1", "QV-58 batch 0042", "CODE-128:"}, {"58", "3", "https://example.invalid/qv?p=7", "QR-Code:"}};
  for (const Case &c : cases)
    for (int bits : {8, 24}) {
      const std::string png = dir.file("code.png"), pgm = dir.file("code.ppm");
      ASSERT_EQ(qvtest::runTool({"zint", "-b", c.symbol, "--scale", c.scale, "-d", c.text, "-o", png}).status, 0);
      // Flattens transparency to white and adds a white border, giving the symbol the quiet zone
      // that barcode readers need.
      ASSERT_EQ(qvtest::runTool({"convert", png, "-background", "white", "-alpha", "remove", "-bordercolor", "white",
                                 "-border", "40", "-depth", "8", pgm})
                    .status,
                0);
      qvpnm::Image code;
      ASSERT_TRUE(qvpnm::Read(pgm, &code));
      ASSERT_LE(code.width + 100, 1001);
      // The symbol on a 1001-pixel wide page (rows not a multiple of 4 bytes).
      const int w = 1001, h = code.height + 60;
      TestPage p;
      p.bpl = static_cast<uint32_t>(w * bits / 8);
      p.data.assign(static_cast<size_t>(p.bpl) * h, 255);
      // Places the symbol with its top left corner at column 100, row 30; the 60 extra rows leave
      // 30 above and below. A gray source repeats its one value in all bytes of a colour pixel.
      for (int y = 0; y < code.height; ++y)
        for (int x = 0; x < code.width && x + 100 < w; ++x)
          for (int ch = 0; ch < bits / 8; ++ch)
            p.data[static_cast<size_t>(y + 30) * p.bpl + static_cast<size_t>(x + 100) * (bits / 8) + ch] =
                code.row(y)[x * code.channels + (code.channels == 3 ? ch : 0)];
      const NIDATA ni = Record(bits, w, h, p.bpl, bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB);
      uint64_t size = 0;
      uint8_t *dib = BarcodeBuildBitmap(p.data.data(), &ni, &size);
      ASSERT_NE(dib, nullptr);
      const std::string bmp = dir.file("page.bmp");
      WriteFile(bmp, BmpFile(dib, size));
      FreeMemory(dib);
      const qvtest::ToolResult r = qvtest::runTool({"zbarimg", "-q", bmp});
      // zbarimg prints the symbology, a colon and the text on one line, so a single match also
      // proves that nothing else was found.
      EXPECT_EQ(r.out, std::string(c.prefix) + c.text + "\n") << c.symbol << ", " << bits << " bits: " << r.err;
    }
}

TEST_F(BarcodeEngine, NoEngineLeavesResultsAlone) {
  // A made-up address that is compared but not dereferenced; any write to the result pointer would
  // show.
  uint8_t *results = reinterpret_cast<uint8_t *>(0x1234);
  EXPECT_EQ(Run(&results), 0);
  EXPECT_EQ(results, reinterpret_cast<uint8_t *>(0x1234));
  EXPECT_EQ(status, 1);  // the export has set it before
}

TEST_F(BarcodeEngine, DecodeBlockBecomesResults) {
  Block b;
  b.put(int32_t{2});
  b.entry(128, "ABC-123", {10.7f, 20.2f, 110.0f, 20.9f, 110.0f, 60.0f, 10.0f, 60.0f});  // rectangle
  // Covers an empty text and a single point, which gives a position but no later point to measure
  // a width or height from.
  b.entry(58, "", {5.0f, 6.0f});
  g_call.block = b.bytes;
  BarcodeSetEngine(TestDecode, TestDetect);  // the decoder goes first
  uint8_t *results = nullptr;
  ASSERT_EQ(Run(&results), 0);
  // One call in total, although both engines are installed and share the counter.
  EXPECT_EQ(g_call.calls, 1);
  EXPECT_EQ(g_call.left, 4);
  EXPECT_EQ(g_call.top, 5);
  EXPECT_EQ(g_call.right, 54);
  EXPECT_EQ(g_call.bottom, 25);
  EXPECT_EQ(g_call.type, 7u);
  EXPECT_EQ(g_call.v240, 240);
  EXPECT_EQ(g_call.v20, 20);
  // Header, 256 table entries of four bytes and 32 rows of 64 bytes: 3112 bytes.
  EXPECT_EQ(g_call.size, 40u + 1024 + 64 * 32);
  EXPECT_EQ(g_call.sizeWord, g_call.size);
  ASSERT_NE(results, nullptr);
  int32_t count;
  std::memcpy(&count, results, 4);
  ASSERT_EQ(count, 2);
  const BarcodeResult r0 = ResultAt(results, 0), r1 = ResultAt(results, 1);
  EXPECT_EQ(r0.type, 128u);
  EXPECT_STREQ(r0.text, "ABC-123");
  EXPECT_EQ(r0.x, 10);
  EXPECT_EQ(r0.y, 20);
  EXPECT_EQ(r0.width, 99);  // the last later point on row 20 (110.0, 20.9)
  EXPECT_EQ(r0.high, 39);   // the last later point on column 10 (10.0, 60.0)
  EXPECT_STREQ(r1.text, "");
  EXPECT_EQ(r1.width, 0);
  EXPECT_EQ(r1.high, 0);
  FreeResults(results);
}

TEST_F(BarcodeEngine, RegionOfMinusOneReachesThePageEdge) {
  BarcodeSetEngine(TestDecode, nullptr);
  page = MakePage(8, 64, 32, NI_MODE_GRAY);
  ni = Record(8, 64, 32, page.bpl, NI_MODE_GRAY);
  BARCODEREGION region{4, 5, -1, -1, 7, 9};
  uint8_t *results = nullptr;
  EXPECT_EQ(BarcodeDetectionMain(page.data.data(), &results, &ni, &region, &status), 0);
  // The edges are the page size itself, not 4 + 64 or 5 + 32: the region's origin does not shift
  // them.
  EXPECT_EQ(g_call.right, 64);
  EXPECT_EQ(g_call.bottom, 32);
}

// The words are the block as 32-bit values. In {1, 3, -5, 0} the count is 1, the type 3 and the
// length -5, so parsing stops there. Malformed blocks still return success and leave the pointer
// null, while a valid count of 0 yields an allocated array holding just the count.
TEST_F(BarcodeEngine, EmptyOrBrokenBlocks) {
  struct Row {
    const char *name;
    std::vector<int32_t> words;
    bool touched;
  } rows[] = {
      {"nothing decoded (NULL)", {}, false},
      {"negative count", {-1}, false},
      {"negative text length", {1, 3, -5, 0}, false},
      {"negative point count", {1, 3, 0, -2}, false},
      {"count 0", {0}, true},
  };
  for (const Row &r : rows) {
    g_call = EngineCall();
    for (int32_t w : r.words) {
      const auto *p = reinterpret_cast<const uint8_t *>(&w);
      g_call.block.insert(g_call.block.end(), p, p + 4);
    }
    BarcodeSetEngine(TestDecode, nullptr);
    uint8_t *results = nullptr;
    EXPECT_EQ(Run(&results), 0) << r.name;
    EXPECT_EQ(results != nullptr, r.touched) << r.name;
    FreeResults(results);
  }
}

TEST_F(BarcodeEngine, ResultArrayOfTheLibraryIsReused) {
  Block b;
  b.put(int32_t{1});
  b.entry(1, "X", {1.0f, 2.0f});
  g_call.block = b.bytes;
  BarcodeSetEngine(TestDecode, nullptr);
  // Eight bytes cannot hold the count and one record, so the array has to be enlarged as well as
  // reused.
  auto *results = static_cast<uint8_t *>(AllocateMemory(nullptr, 8, PM_ALLOC_ZERO));
  ASSERT_EQ(Run(&results), 0);
  EXPECT_STREQ(ResultAt(results, 0).text, "X");
  FreeResults(results);
  // A block that is not the library's is never grown: a new array replaces the pointer.
  std::vector<uint8_t> mine(4, 0);
  // The vector keeps its memory, so the bridge must neither resize nor free it.
  results = mine.data();
  ASSERT_EQ(Run(&results), 0);
  EXPECT_NE(results, mine.data());
  FreeResults(results);
}

TEST_F(BarcodeEngine, DetectEngineFillsResultsItself) {
  BarcodeSetEngine(nullptr, TestDetect);
  // A non-null marker, so the null seen afterwards must have come from the engine.
  uint8_t *results = reinterpret_cast<uint8_t *>(0x1);
  EXPECT_EQ(Run(&results), -4004);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(g_call.calls, 1);
}

TEST_F(BarcodeEngine, MissingArgumentsAreRefused) {
  BarcodeSetEngine(TestDecode, nullptr);
  std::vector<uint8_t> px(64, 255);
  NIDATA record = Record(8, 8, 8, 8, NI_MODE_GRAY);
  BARCODEREGION region{0, 0, 8, 8, 0, 0};
  uint8_t *results = nullptr;
  long st = 0;
  EXPECT_EQ(BarcodeDetectionMain(nullptr, &results, &record, &region, &st), ERR_BADVALUE);
  EXPECT_EQ(st, SS_BADVALUE);
  EXPECT_EQ(BarcodeDetectionMain(px.data(), nullptr, &record, &region, &st), ERR_BADVALUE);
  EXPECT_EQ(BarcodeDetectionMain(px.data(), &results, &record, nullptr, &st), ERR_BADVALUE);
  // The refusals happen before the bitmap is built or an engine is called.
  EXPECT_EQ(g_call.calls, 0);
}
