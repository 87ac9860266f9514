// Line-stage chain and its stages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "HalftoneTables.h"
#include "PnmImage.h"
#include "job/CImageProcess.h"

namespace {

using Bytes = std::vector<BYTE>;

// When a later block fails, out still holds what the earlier blocks gave, and error holds the
// chain's code. On success error stays 0.
struct Result {
  bool ok = false;
  int32_t error = 0;
  Bytes out;
};

// One chain of the given stages; Process on each block in turn, outputs joined.
template <typename... P>
class Chain {
public:
  // Only the list of records is kept here. The parameter structs they point to belong to the
  // caller and should outlive the chain.
  explicit Chain(std::vector<CImageProcess_InitializeParameter> list) : list_(std::move(list)) {
    initOk_ = chain_.Initialize(list_.size(), list_.data());
  }
  bool initOk() const { return initOk_; }
  int32_t error() const { return chain_.GetLastError(); }
  CImageProcess &chain() { return chain_; }
  // Process takes a writable pointer and may hand back the input itself, as the empty chain does,
  // so each block is copied and its output is appended before the copy goes away. Calling Run
  // again continues with the stage state left by the last call; the line-cut test relies on that.
  Result Run(const std::vector<Bytes> &blocks) {
    Result r;
    r.ok = true;
    for (const Bytes &b : blocks) {
      Bytes copy = b;
      unsigned char *out = nullptr;
      unsigned long n = 0;
      if (!chain_.Process(copy.data(), copy.size(), &out, &n)) {
        r.ok = false;
        r.error = chain_.GetLastError();
        return r;
      }
      r.out.insert(r.out.end(), out, out + n);
    }
    return r;
  }

private:
  std::vector<CImageProcess_InitializeParameter> list_;
  CImageProcess chain_;
  bool initOk_ = false;
};

// Runs a chain of one stage. param is a by-value copy that lives until the return, so the pointer
// in the record stays valid for the whole run. A refused Initialize and a failed Process both come
// back as ok false with a code, and tests can check error alone.
template <typename P>
Result RunStage(DWORD type, P param, const std::vector<Bytes> &blocks) {
  Chain<> c({{type, &param}});
  if (!c.initOk()) return Result{false, c.error(), {}};
  return c.Run(blocks);
}
// Hands the whole page to the stage as one block, the reference against which cut pages are
// compared.
template <typename P>
Result RunStage(DWORD type, P param, const Bytes &block) {
  return RunStage(type, param, std::vector<Bytes>{block});
}

// Splits a page of whole lines into blocks of random line counts.
std::vector<Bytes> RandomBlocks(const Bytes &page, size_t lineBytes, uint32_t seed) {
  // Blocks have 1 to 9 lines, the last one only what is left, and joined together they give the
  // page again. A trailing part of a line would be dropped, and lineBytes must not be 0. The same
  // seed gives the same cuts.
  std::mt19937 rng(seed);
  std::vector<Bytes> blocks;
  const size_t lines = page.size() / lineBytes;
  for (size_t y = 0; y < lines;) {
    size_t n = std::min<size_t>(lines - y, 1 + rng() % 9);
    blocks.emplace_back(page.begin() + y * lineBytes, page.begin() + (y + n) * lineBytes);
    y += n;
  }
  return blocks;
}

// A smooth colour page with some texture: what a scanner delivers.
Bytes StageTestPage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
  // The remainder is taken before the exclusive or, so the top four bits follow the slope while
  // the low four are random. At x 10, y 2, channel 1 the slope is 30 + 10 + 60 = 100, or 0x64, and
  // the byte lies between 0x60 and 0x6F.
  std::mt19937 rng(seed);
  Bytes b(size_t(width) * height * channels);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        b[(size_t(y) * width + x) * channels + c] = static_cast<BYTE>((x * 3 + y * 5 + c * 60) % 256 ^ (rng() & 15));
  return b;
}

// Each test's files in a private folder.
struct StageTempDir : qvtest::TempDir {
  StageTempDir() : qvtest::TempDir("qv_stages") {}
};

// Returns false both when the tool fails and when its standard output is not a readable image.
bool ReadPnmFromTool(const std::vector<std::string> &argv, qvpnm::Image *img) {
  qvtest::ToolResult r = qvtest::runTool(argv);
  if (r.status != 0) return false;
  return qvpnm::Parse(Bytes(r.out.begin(), r.out.end()), img);
}

// ------------------------------------------------------------------ chain

TEST(CImageProcess, EmptyChainPassesInput) {
  CImageProcess chain;
  ASSERT_TRUE(chain.Initialize(0, nullptr));
  Bytes in = {1, 2, 3};
  unsigned char *out = nullptr;
  unsigned long n = 0;
  ASSERT_TRUE(chain.Process(in.data(), in.size(), &out, &n));
  // No copy is made: the output pointer is the input pointer, valid only as long as the caller's
  // buffer.
  EXPECT_EQ(out, in.data());
  EXPECT_EQ(n, 3u);
}

TEST(CImageProcess, RejectsUnknownTypesAndBadRecords) {
  CImageProcess_PixelParameter pixel{8};
  // A width of 10 less 6 on the left and 4 on the right is 0 pixels.
  CImageProcess_CutImageParameter cut{0, 0, 10, 6, 4, 0};  // cuts leave nothing
  CImageProcess_LineDifferenceParameter delay{0xFFFFFFFFu, {0, 0, 0xFFFFFFFFu}};  // rings past memory
  CImageProcess_CutImageParameter ring{1, 1, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu};
  struct Case {
    DWORD type;
    void *param;
    int32_t error;
  } cases[] = {
      {1, &pixel, -2005}, {24, &pixel, -2005}, {0xFFFF, &pixel, -2005}, {IP_CutImage, &cut, -2005},
      {IP_G8ToG16, nullptr, -2005}, {IP_LineDifference, &delay, -2006}, {IP_CutImage, &ring, -2006},
  };
  for (const Case &c : cases) {
    CImageProcess chain;
    // The bad record stands behind a good one, so a fault in a later stage has to fail the whole
    // chain. Unknown types and unusable parameters give -2005, sizes that cannot be held give
    // -2006.
    CImageProcess_InitializeParameter list[2] = {{IP_NoProcessing, &pixel}, {c.type, c.param}};
    EXPECT_FALSE(chain.Initialize(2, list)) << c.type;
    EXPECT_EQ(chain.GetLastError(), c.error) << c.type;
    // The chain stays unusable: no stage runs, none is reset.
    EXPECT_FALSE(chain.Reset()) << c.type;
    unsigned char byte = 0, *out = nullptr;
    unsigned long n = 0;
    EXPECT_FALSE(chain.Process(&byte, 1, &out, &n)) << c.type;
  }
}

TEST(CImageProcess, StageResultsAndBufferReuse) {
  CImageProcess_ColorToGrayParameter gray{4, 0.299, 0.587, 0.114, 0};
  CImageProcess_LineartParameter line{4, 128};
  CImageProcess chain;
  CImageProcess_InitializeParameter list[2] = {{IP_C24ToG8, &gray}, {IP_G8ToLineart, &line}};
  ASSERT_TRUE(chain.Initialize(2, list));
  // Two lines of four gray pixels, dark and light in turn. Dark becomes a 1 bit, so both lines
  // read 1010 and share the single byte 0xAA.
  Bytes page = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 9, 9, 9, 200, 200, 200, 9, 9, 9, 200, 200, 200};
  unsigned char *out = nullptr;
  unsigned long n = 0;
  ASSERT_TRUE(chain.Process(page.data(), page.size(), &out, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(out[0], 0xAA);
  unsigned char *stage0 = nullptr;
  unsigned long n0 = 0;
  // The gray plane between the two stages can still be read after Process: 8 pixels, one byte
  // each.
  ASSERT_TRUE(chain.GetStageResult(0, &n0, &stage0));
  EXPECT_EQ(n0, 8u);
  EXPECT_EQ(stage0[1], 255);  // weights 2990 + 5870 + 1140
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stage0) % 16, 0u);
  unsigned char *again = nullptr;
  ASSERT_TRUE(chain.Process(page.data(), page.size(), &out, &n));
  ASSERT_TRUE(chain.GetStageResult(0, &n0, &again));
  EXPECT_EQ(again, stage0);  // same block size: same buffer
  // There are two stages, 0 and 1. An index past them fails and also clears both outputs, so no
  // old pointer is left in the caller's hands.
  EXPECT_FALSE(chain.GetStageResult(2, &n0, &again));
  EXPECT_EQ(n0, 0u);
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(chain.Reset());
}

TEST(CImageProcess, OutputPastFourGiBFails) {
  CImageProcess_StageInformation stage{};
  // One byte over 2^32 is refused, with the code in the stage's status and no buffer attached.
  EXPECT_FALSE(StageResizeBuffer(&stage, (uint64_t(1) << 32) + 1));
  EXPECT_EQ(stage.lStatus, -2006);
  EXPECT_EQ(stage.pOutAlloc, nullptr);
  // A padding stage asked for lines of 4 GiB fails the block, not the process.
  CImageProcess_LeftRightPaddingParameter pad{1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  Result r = RunStage(IP_LeftRightPadding, pad, Bytes{1});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, -2006);
}

// Line count times line size that passes 2^64 must not wrap to a small block:
// 4 one-byte lines scaled 2^31 times each way ask for 2^33 lines of 2^31 bytes.
CImageProcess_ScaleParameter Scale(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, uint32_t bits);

TEST(CImageProcess, OutputSizeThatWrapsFails) {
  // 2^33 * 2^31 is exactly 2^64, which is 0 in 64 bits and would pass any test for too large a
  // size.
  Result r = RunStage(IP_HighQualityScaleUp, Scale(1, 1, 0x80000000u, 0x80000000u, 8), Bytes(4, 7));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, -2006);
}

// ------------------------------------------------------------------ tone

TEST(ToneStages, EdgeCases) {
  CImageProcess_PixelParameter px2{2};
  // Each byte is doubled rather than shifted, so 1 becomes 0x0101 and 255 becomes 0xFFFF, the full
  // 16-bit range.
  EXPECT_EQ(RunStage(IP_G8ToG16, px2, Bytes{1, 2}).out, (Bytes{1, 1, 2, 2}));
  CImageProcess_PixelParameter px1{1};
  EXPECT_EQ(RunStage(IP_C24ToC48, px1, Bytes{1, 2, 3, 4}).out, (Bytes{1, 1, 2, 2, 3, 3}));  // partial line ignored

  // A value equal to the threshold is still black: 128 sets the top bit, 129 leaves the next one
  // clear.
  CImageProcess_LineartParameter thr{2, 128};
  EXPECT_EQ(RunStage(IP_G8ToLineart, thr, Bytes{128, 129}).out, (Bytes{0x80}));

  // The last field picks a channel instead of the weighted sum. With 2 the green bytes 20 and 50
  // come out untouched by the weights.
  CImageProcess_ColorToGrayParameter green{2, 0.3, 0.6, 0.1, 2};
  EXPECT_EQ(RunStage(IP_C24ToG8, green, Bytes{10, 20, 30, 40, 50, 60}).out, (Bytes{20, 50}));
  CImageProcess_ColorToGrayParameter odd{1, 0.5, 0.5, 0.0, 7};  // above 3: weighted
  EXPECT_EQ(RunStage(IP_C24ToG8, odd, Bytes{10, 20, 30}).out, (Bytes{15}));
  CImageProcess_ColorToGrayParameter wrap{1, 1.0, 1.0, 0.0, 0};
  EXPECT_EQ(RunStage(IP_C24ToG8, wrap, Bytes{200, 100, 0}).out, (Bytes{44}));  // 300 keeps its low 8 bits
  green.Pixel = 1;
  EXPECT_EQ(RunStage(IP_C24ToG16, green, Bytes{10, 20, 30}).out, (Bytes{20, 20}));

  // Each channel has its own table: 0 becomes 255 in the first, 100 becomes 50 in the second, and
  // the third gives 7 for any input.
  CImageProcess_SWGammaParameter gamma{};
  gamma.dwBytePerPixel = 3;
  gamma.dwPixelPerLine = 1;
  for (int i = 0; i < 256; ++i) {
    gamma.abyGamma[0][i] = static_cast<BYTE>(255 - i);
    gamma.abyGamma[1][i] = static_cast<BYTE>(i / 2);
    gamma.abyGamma[2][i] = 7;
  }
  EXPECT_EQ(RunStage(IP_SWGamma, gamma, Bytes{0, 100, 9}).out, (Bytes{255, 50, 7}));
}

TEST(ToneStages, TenPixelLinesPackWithoutPadding) {
  // Line 0 all black, line 1 white except its first pixel.
  Bytes page(20, 0);
  for (int x = 1; x < 10; ++x) page[10 + x] = 255;
  CImageProcess_LineartParameter lineart{10, 128};
  CImageProcess_HalftoneParameter halftone{};
  halftone.Pixel = 10;
  CImageProcess_PixelParameter diffusion{10};
  for (const Result &r : {RunStage(IP_G8ToLineart, lineart, page), RunStage(IP_G8ToHalftone, halftone, page),
                          RunStage(IP_G8ToErrorDiffusion, diffusion, page)}) {
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.size(), 3u);  // 20 bits
    EXPECT_EQ(r.out[0], 0xFF);
    EXPECT_EQ(r.out[1] & 0xE0, 0xE0);  // bits 8, 9 black; line 1 pixel 0 is bit 2 of byte 1
    EXPECT_EQ(r.out[1] & 0x1F, 0);
    EXPECT_EQ(r.out[2], 0);
  }
}

TEST(ToneStages, Halftone) {
  // Built-in pattern 0, rows top to bottom; index 16 and above takes it too.
  static const BYTE row0[8] = {127, 201, 174, 147, 120, 46, 73, 100};
  EXPECT_EQ(memcmp(CImageProcess_HalftoneTable[0], row0, 8), 0);
  EXPECT_EQ(CImageProcess_HalftoneTable[15][63], 82);
  EXPECT_EQ(memcmp(CImageProcess_HalftoneTable[12], CImageProcess_HalftoneTable[0], 64), 0);
  EXPECT_EQ(memcmp(CImageProcess_HalftoneTable[8], CImageProcess_HalftoneTable[3], 64), 0);
  Bytes page = StageTestPage(16, 16, 1, 5);
  CImageProcess_HalftoneParameter p0{};
  p0.Pixel = 16;
  // An index beyond the 16 built-in patterns falls back to pattern 0 instead of reading past the
  // table.
  CImageProcess_HalftoneParameter p16 = p0;
  p16.bTableIndex = 16;
  EXPECT_EQ(RunStage(IP_G8ToHalftone, p16, page).out, RunStage(IP_G8ToHalftone, p0, page).out);
  // A custom matrix: row = line mod 8 across blocks, column = running bit position.
  CImageProcess_HalftoneParameter custom{};
  custom.Pixel = 4;
  custom.blCustomHalftoneTable = 1;
  // Only row 1, columns 0 to 3, holds 200. A pixel of 100 is black against 200 and white against
  // 0, so the output bits show which cells were used.
  for (int i = 0; i < 64; ++i) custom.abyCustomTable[i] = (i / 8 == 1 && i % 8 < 4) ? 200 : 0;
  // Row 1 black at columns 0-3: in one block of two lines, line 1 lies at columns 4-7.
  EXPECT_EQ(RunStage(IP_G8ToHalftone, custom, Bytes(8, 100)).out, (Bytes{0x00}));
  // Each block starts at column 0; the row follows the page's lines.
  EXPECT_EQ(RunStage(IP_G8ToHalftone, custom, std::vector<Bytes>{Bytes(4, 100), Bytes(4, 100)}).out,
            (Bytes{0x00, 0xF0}));
}

TEST(ToneStages, ErrorDiffusion) {
  CImageProcess_PixelParameter p{4};
  // First line of value 128: pixel 0 white (error 126), pixel 1 black (54 diffused).
  Result r = RunStage(IP_G8ToErrorDiffusion, p, Bytes(4, 128));
  ASSERT_EQ(r.out.size(), 1u);
  // The mask looks at the first two pixels only, white then black.
  EXPECT_EQ(r.out[0] & 0xC0, 0x40);
  // A hard step is thresholded at 128 without diffused error.
  Result step = RunStage(IP_G8ToErrorDiffusion, p, Bytes{0, 0, 255, 255, 0, 0, 255, 255});
  EXPECT_EQ(step.out, (Bytes{0xCC}));
  // Blocks of one page continue the error rows: same as one block.
  CImageProcess_PixelParameter wide{37};
  // Eight lines of 37 bits are 296 bits, exactly 37 bytes, so the cut falls on a byte boundary.
  // The other 12 lines need 444 bits or 56 bytes, and both ways come to 93 bytes, the length
  // compared here.
  Bytes page = StageTestPage(37, 20, 1, 9);
  EXPECT_EQ(RunStage(IP_G8ToErrorDiffusion, wide, std::vector<Bytes>{Bytes(page.begin(), page.begin() + 37 * 8),
                                                                     Bytes(page.begin() + 37 * 8, page.end())})
                .out.size(),
            RunStage(IP_G8ToErrorDiffusion, wide, page).out.size());
}

TEST(ToneStages, ColorToGrayMatchesNumpyReference) {
  StageTempDir dir;
  // The script repeats 61 and 17 as literals, so the sizes must be changed in both places.
  const uint32_t w = 61, h = 17;
  qvpnm::Image img = qvpnm::Make(w, h, 3);
  img.data = StageTestPage(w, h, 3, 3);
  ASSERT_TRUE(qvpnm::Write(dir.file("in.ppm"), img));
  // The pixels are taken from the end of the file, which skips the header whatever its length.
  // Weights become whole ten-thousandths and the sum is divided with the fraction dropped, because
  // rounding would differ from the stage by one on some pixels.
  const std::string script =
      "import sys, numpy as np\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "w, h = 61, 17\n"
      "px = np.frombuffer(d[-w*h*3:], dtype=np.uint8).reshape(-1, 3).astype(np.int64)\n"
      "wr, wg, wb = int(0.299 * 10000), int(0.587 * 10000), int(0.114 * 10000)\n"
      "g = (px[:, 0] * wr + px[:, 1] * wg + px[:, 2] * wb) // 10000\n"
      "sys.stdout.buffer.write((g & 255).astype(np.uint8).tobytes())\n";
  auto r = qvtest::runTool({"/usr/bin/python3", "-c", script, dir.file("in.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  CImageProcess_ColorToGrayParameter p{w, 0.299, 0.587, 0.114, 0};
  Result got = RunStage(IP_C24ToG8, p, img.data);
  EXPECT_EQ(got.out, Bytes(r.out.begin(), r.out.end()));
}

// ------------------------------------------------------------------ sensor and colour formats

CImageProcess_YCCToColorParameter YccParam(uint32_t pixel) {
  CImageProcess_YCCToColorParameter p{};
  p.Pixel = pixel;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  return p;
}

TEST(SensorStages, YccEdgeCases) {
  // Two lines of two pixels: four luma bytes, then one chroma pair for the whole square. Chroma
  // 128 is neutral, so the four pixels become gray 100, 12 bytes in all.
  Result gray = RunStage(IP_R2YCCToC24, YccParam(2), Bytes{100, 100, 100, 100, 128, 128});
  EXPECT_EQ(gray.out, Bytes(12, 100));
  Result red = RunStage(IP_R2YCCToC24, YccParam(2), Bytes{255, 255, 255, 255, 255, 128});
  ASSERT_EQ(red.out.size(), 12u);
  EXPECT_EQ(red.out[0], 255);
  CImageProcess_ColorToYCCParameter toYcc{2, 0.299, 0.587, 0.114};
  EXPECT_EQ(RunStage(IP_C24ToR2YCC, toYcc, Bytes(12, 0)).out, (Bytes{0, 0, 0, 0, 128, 128}));
  // Six bytes are one line of two pixels. Chroma is shared by two lines, so a single line gives no
  // output, yet the call succeeds.
  EXPECT_TRUE(RunStage(IP_C24ToR2YCC, toYcc, Bytes(6, 0)).out.empty());  // an odd last line is dropped
  // Working green out of luma divides by its weight, so a weight of 0 is refused.
  CImageProcess_YCCToColorParameter zeroGreen = YccParam(2);
  zeroGreen.fYCCGPart = 0;
  EXPECT_EQ(RunStage(IP_R2YCCToC24, zeroGreen, Bytes(6)).error, -2005);

  // Quern line pairs: neutral chroma gives gray, the gray stage keeps the lumas.
  Bytes pair = {10, 20, 30, 40, 50, 60, 128, 128, 128, 128, 128, 128};  // Pixel 3
  EXPECT_EQ(RunStage(IP_QuernYCC422ToC24, YccParam(3), pair).out,
            (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40, 50, 50, 50, 60, 60, 60}));
  CImageProcess_YCCToGrayParameter tg{};
  tg.Pixel = 3;
  EXPECT_EQ(RunStage(IP_QuernYCC422ToTrueGray, tg, pair).out, (Bytes{10, 20, 30, 40, 50, 60}));
  // The table is applied to luma only after it is picked out, so 10 becomes 11.
  tg.blApplyGamma = 1;
  for (int i = 0; i < 256; ++i) tg.abyGamma[i] = static_cast<BYTE>(i + 1);
  EXPECT_EQ(RunStage(IP_QuernYCC422ToTrueGray, tg, pair).out, (Bytes{11, 21, 31, 41, 51, 61}));
}

TEST(SensorStages, LineDifference) {
  const uint32_t w = 3;
  Bytes page(20 * 3 * w);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c) page[(y * w + x) * 3 + c] = static_cast<BYTE>(y * 10 + c);
  // Output line k takes the first channel from input line k, the second from k + 4 and the third
  // from k + 8. For k = 2 that is 20, 61 and 102. The last 8 of the 20 lines have no partners,
  // which leaves 12. Random cuts must give the same, so lines are held over between blocks.
  CImageProcess_LineDifferenceParameter p{w, {0, 4, 8}};
  for (auto blocks : {std::vector<Bytes>{page}, RandomBlocks(page, 3 * w, 4)}) {
    Result r = RunStage(IP_LineDifference, p, blocks);
    ASSERT_EQ(r.out.size(), 12u * 3 * w);
    for (uint32_t k = 0; k < 12; ++k) {
      EXPECT_EQ(r.out[k * 3 * w + 0], k * 10) << k;
      EXPECT_EQ(r.out[k * 3 * w + 1], (k + 4) * 10 + 1) << k;
      EXPECT_EQ(r.out[k * 3 * w + 5], (k + 8) * 10 + 2) << k;
    }
  }
  CImageProcess_LineDifferenceParameter none{w, {0, 0, 0}};
  // Without delays nothing is held back and the page comes out unchanged.
  EXPECT_EQ(RunStage(IP_LineDifference, none, page).out, page);
}

TEST(SensorStages, ContactSensors) {
  // The line interleaves three sections of 860 pixels. Input 1 is the first pixel of section 1 and
  // lands at 860; input 3 is the second pixel of section 0 and lands at 1.
  CImageProcess_QuernCisPackParameter q{300, 1, 0, 2580, 0};
  Bytes line(2580);
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<BYTE>(i % 251);
  Result r = RunStage(IP_QuernCisPack, q, line);
  ASSERT_EQ(r.out.size(), 2580u);
  EXPECT_EQ(r.out[860], line[1]);  // section 1, pixel 0
  EXPECT_EQ(r.out[1], line[3]);
  q.blReverse = 1;
  // Reversed, the first input pixel becomes the last output pixel, 2579.
  EXPECT_EQ(RunStage(IP_QuernCisPack, q, line).out[2579], line[0]);
  q.dwLeft = 1;  // one pixel past the table
  EXPECT_EQ(RunStage(IP_QuernCisPack, q, line).error, -2005);
  CImageProcess_QuernCisPackParameter big{600, 13, 0, 1, 0};  // offsets past 16 bits
  EXPECT_EQ(RunStage(IP_QuernCisPack, big, line).error, -2005);

  CImageProcess_MoselRgbCisPackParameter m{};
  m.dwPixelsPerSection = 4;
  m.dwBytesPerPixel = 1;
  m.dwLeft = 2;
  m.dwPixels = 16;
  m.blNotCutUnUsedPixels = 0;
  m.bCutSection0Left = 1;
  m.bSectionOrder[0] = 0;
  m.bSectionOrder[1] = 1;
  m.bSectionOrder[2] = 2;
  m.bSectionOrder[3] = 3;
  Bytes mline(16);
  // Each byte holds its own offset, so the output can be read as a list of input positions.
  for (int i = 0; i < 16; ++i) mline[i] = static_cast<BYTE>(i);
  // Pixel p of section s lies at 4 * p + s. Cutting one pixel from section 0 leaves 4, 8, 12, then
  // 1, 5, 9, 13 and so on; skipping two entries starts the output at 12. That gives 13 bytes, and
  // 255 fills the line up to the 16 asked for.
  Result mr = RunStage(IP_MoselRgbCisPack, m, mline);
  // Kept: section 0 pixels 1-3, sections 1-3 pixels 0-3: 15 entries; from entry 2 on.
  EXPECT_EQ(mr.out, (Bytes{12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 255, 255, 255}));
  // There are four sections, 0 to 3, so a 4 in the order would point past them and is refused.
  m.bSectionOrder[3] = 4;
  EXPECT_EQ(RunStage(IP_MoselRgbCisPack, m, mline).error, -2005);
}

TEST(SensorStages, PlanarPackingRoundTripsAConvertPage) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvpnm::Image img;
  ASSERT_TRUE(ReadPnmFromTool({"convert", "-size", "53x21", "gradient:red-blue", "-depth", "8", "ppm:-"}, &img));
  ASSERT_EQ(img.channels, 3);
  CImageProcess_PixelParameter p{53};
  // Splits a line into three planes of 53 bytes. The pack stage after it must undo this exactly,
  // so each of the two checks the other.
  Result planar = RunStage(IP_BackgroundColorUnpack, p, img.data);
  ASSERT_EQ(planar.out.size(), img.data.size());
  EXPECT_EQ(planar.out[53], img.data[1]);  // green plane after the red one
  EXPECT_EQ(RunStage(IP_TyneColorPack, p, planar.out).out, img.data);
}

// ------------------------------------------------------------------ scaling

CImageProcess_ScaleParameter Scale(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, uint32_t bits) {
  CImageProcess_ScaleParameter p{};
  p.dwSrcWidth = sw;
  p.dwSrcLength = sl;
  p.dwDestWidth = dw;
  p.dwDestLength = dl;
  p.dwBitsPerPixel = bits;
  // The flag that turns the fraction on stays 0, so lengths decide the line count unless a test
  // sets it. The 1/1 is only a valid default.
  p.dwYRateFraction[0] = p.dwYRateFraction[1] = 1;
  return p;
}

TEST(ScaleStages, BilinearWeights) {
  Bytes line(200);
  for (int i = 0; i < 200; ++i) line[i] = static_cast<BYTE>(i * 3 % 256);
  Result r = RunStage(IP_BiLinearScale, Scale(200, 1, 300, 1, 8), line);
  ASSERT_EQ(r.out.size(), 300u);
  const double f = 200.0 / 300.0;
  // Weights are fixed point with 23 fraction bits, and they are cut, not rounded. Pixel 1 maps to
  // source position 2/3, between values 0 and 3: 3 * 5592405 is 2^24 - 1, and shifted by 23 that
  // is 1, not 2. Rounding the weights here would break the match.
  const int64_t w0 = static_cast<int64_t>((1 - f) * 0x800000), w1 = static_cast<int64_t>(f * 0x800000);
  const int64_t h = (line[0] * w0 + line[1] * w1) >> 23;
  // With a single source line the vertical step has full weight, so it leaves the horizontal
  // result as it is.
  EXPECT_EQ(r.out[1], (h * 0x800000) >> 23);
  Bytes page = StageTestPage(40, 9, 3, 1);
  EXPECT_EQ(RunStage(IP_BiLinearScale, Scale(40, 9, 40, 9, 24), page).out, page);  // equal sizes
}

TEST(ScaleStages, BlockCutsDoNotChangeThePage) {
  struct Case {
    uint32_t sw, sl, dw, dl, bits;
  } cases[] = {{60, 90, 40, 60, 8}, {60, 90, 40, 60, 24}, {30, 40, 90, 120, 24}, {33, 47, 71, 100, 8},
               {64, 50, 32, 17, 1}, {41, 37, 41, 37, 8}};
  for (const Case &c : cases) {
    const uint32_t channels = c.bits == 24 ? 3 : 1;
    // One-bit lines are rounded up to whole bytes, so 64 pixels take 8; colour takes three bytes a
    // pixel.
    const size_t srcLine = c.bits == 1 ? (c.sw + 7) / 8 : size_t(c.sw) * channels;
    Bytes page = StageTestPage(uint32_t(srcLine), c.sl, 1, c.sw);
    for (DWORD type : {IP_NearestScale, IP_BiLinearScale}) {
      if (type == IP_BiLinearScale && c.bits == 1) continue;
      const auto p = Scale(c.sw, c.sl, c.dw, c.dl, c.bits);
      Result whole = RunStage(type, p, page);
      // Stages must carry their position and the lines they still need from block to block, or a
      // seam would show against the page sent whole.
      Result cut = RunStage(type, p, RandomBlocks(page, srcLine, c.dl));
      const size_t dstLine = c.bits == 1 ? (c.dw + 7) / 8 : size_t(c.dw) * channels;
      EXPECT_EQ(whole.out.size(), size_t(c.dl) * dstLine) << type << " " << c.sw;
      EXPECT_TRUE(whole.out == cut.out) << type << " " << c.sw << " " << c.bits;
    }
  }
}

TEST(ScaleStages, LineCounts) {
  // A first block whose count would be 0 still gives one line.
  Result first = RunStage(IP_NearestScale, Scale(4, 100, 4, 10, 8), Bytes(4 * 3, 1));
  EXPECT_EQ(first.out.size(), 4u);
  // The line fraction: lines per block follow it, and blocks join without a seam.
  auto p = Scale(16, 0xFFFFFFFFu, 16, 0xFFFFFFFFu, 8);
  p.blUseYRateFraction = 1;
  // Two lines out for three in: 36 lines give 24, and each third of 12 gives 8. The huge lengths
  // above play no part in the count once the flag is set.
  p.dwYRateFraction[0] = 2;
  p.dwYRateFraction[1] = 3;
  Bytes page = StageTestPage(16, 36, 1, 8);
  Result whole = RunStage(IP_BiLinearScale, p, page);
  EXPECT_EQ(whole.out.size(), 24u * 16);
  std::vector<Bytes> thirds = {Bytes(page.begin(), page.begin() + 12 * 16), Bytes(page.begin() + 12 * 16, page.begin() + 24 * 16),
                               Bytes(page.begin() + 24 * 16, page.end())};
  EXPECT_EQ(RunStage(IP_BiLinearScale, p, thirds).out, whole.out);
  EXPECT_EQ(RunStage(IP_NearestScale, p, thirds).out, RunStage(IP_NearestScale, p, page).out);
  // A numerator of 0 would ask for no lines at all and is refused as a bad parameter.
  p.dwYRateFraction[0] = 0;
  EXPECT_EQ(RunStage(IP_BiLinearScale, p, page).error, -2005);
}

TEST(ScaleStages, HighQualityScaleUpMatchesConvertSample) {
  Result line = RunStage(IP_HighQualityScaleUp, Scale(100, 1, 300, 3, 8), Bytes(StageTestPage(100, 1, 1, 2)));
  ASSERT_EQ(line.out.size(), 900u);
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  StageTempDir dir;
  qvpnm::Image img = qvpnm::Make(100, 40, 3);
  img.data = StageTestPage(100, 40, 3, 6);
  ASSERT_TRUE(qvpnm::Write(dir.file("in.ppm"), img));
  qvpnm::Image ref;
  // -sample repeats pixels without blending, so at a whole factor of 3 the stage must match it
  // byte for byte, even with the page cut into blocks.
  ASSERT_TRUE(ReadPnmFromTool({"convert", dir.file("in.ppm"), "-sample", "300%", "ppm:-"}, &ref));
  Result r = RunStage(IP_HighQualityScaleUp, Scale(100, 40, 300, 120, 24), RandomBlocks(img.data, 300, 3));
  EXPECT_TRUE(r.out == ref.data);
}

// ------------------------------------------------------------------ geometry

TEST(GeometryStages, EdgeCases) {
  Bytes lines10(10 * 2);
  for (int i = 0; i < 20; ++i) lines10[i] = static_cast<BYTE>(i / 2);
  CImageProcess_CutImageParameter cut{0, 0, 2, 0, 0, 10};
  Bytes twelve(12 * 2);
  for (int i = 0; i < 24; ++i) twelve[i] = static_cast<BYTE>(i / 2);
  {
    Chain<> c({{IP_CutImage, &cut}});
    std::vector<size_t> sizes;
    for (int b = 0; b < 3; ++b) sizes.push_back(c.Run({Bytes(twelve.begin() + b * 8, twelve.begin() + b * 8 + 8)}).out.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 4}));
  }
  // With the second field set, the lines come off the end instead. The stage keeps 3 lines back
  // until more arrive, so 10 lines give the first 7, or 14 bytes, however they are cut.
  CImageProcess_CutImageParameter delayed{0, 1, 2, 0, 0, 3};
  EXPECT_EQ(RunStage(IP_CutImage, delayed, RandomBlocks(lines10, 2, 7)).out, Bytes(lines10.begin(), lines10.begin() + 14));
  // A colour line of three pixels with two cut on the left keeps the last one, bytes 7, 8 and 9.
  CImageProcess_CutImageParameter colour{1, 0, 3, 2, 0, 0};
  EXPECT_EQ(RunStage(IP_CutImage, colour, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).out, (Bytes{7, 8, 9}));

  CImageProcess_ModifyWidthParameter widen{5, 8, 255};
  EXPECT_EQ(RunStage(IP_ModifyWidth, widen, Bytes{1, 2, 3, 4, 5}).out, (Bytes{1, 2, 3, 4, 5, 255, 255, 255}));
  CImageProcess_ModifyWidthParameter narrow{8, 5, 0};
  EXPECT_EQ(RunStage(IP_ModifyWidth, narrow, Bytes{1, 2, 3, 4, 5, 6, 7, 8}).out, (Bytes{1, 2, 3, 4, 5}));
  // Pixels change places but the three bytes inside a pixel keep their order.
  CImageProcess_HorizontalMirrorParameter mirror{3, 3};
  EXPECT_EQ(RunStage(IP_HorizontalMirror, mirror, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).out,
            (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  // Each line grows to 1 + 2 + 2 = 5 bytes. The fifth input byte is not a whole line and is
  // dropped.
  CImageProcess_LeftRightPaddingParameter pad{2, 1, 2, 9};
  EXPECT_EQ(RunStage(IP_LeftRightPadding, pad, Bytes{1, 2, 3, 4, 5}).out,
            (Bytes{9, 1, 2, 9, 9, 9, 3, 4, 9, 9}));
  // Unlike the padding stage, this one passes the odd fourth byte on, although a line has 3
  // pixels.
  CImageProcess_PixelParameter none{3};
  EXPECT_EQ(RunStage(IP_NoProcessing, none, Bytes{1, 2, 3, 4}).out, (Bytes{1, 2, 3, 4}));
}

TEST(GeometryStages, MirrorMatchesConvertFlop) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  StageTempDir dir;
  qvpnm::Image img = qvpnm::Make(77, 23, 3);
  img.data = StageTestPage(77, 23, 3, 11);
  ASSERT_TRUE(qvpnm::Write(dir.file("in.ppm"), img));
  qvpnm::Image ref;
  // -flop mirrors each line left to right and keeps the order of the lines, the same as the stage.
  ASSERT_TRUE(ReadPnmFromTool({"convert", dir.file("in.ppm"), "-flop", "ppm:-"}, &ref));
  CImageProcess_HorizontalMirrorParameter p{77, 3};
  EXPECT_TRUE(RunStage(IP_HorizontalMirror, p, img.data).out == ref.data);
}

}  // namespace
