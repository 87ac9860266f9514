// The frame steps around the tone tables: a frame made by the chain is byte for byte
// the plain steps in their order (document curve, flip rotation, output format, gamma,
// mirror, invert), whether the document curve waits for the gamma pass or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NorvexConvert.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexScanJob.h"
#include "NorvexTone.h"

namespace {

using norvexscan::g_PageInfo;

struct FrameCase {
  unsigned bits;       // of the page: 24 or 8
  unsigned pad;        // bytes after each row's pixels
  int colorMatch;      // 0 none, 1 document curve
  unsigned char want;  // the output the page owes
  bool rearFanfold;    // a duplex rear side turned round
  bool mirror, invert, gamma;
};

std::string describe(const FrameCase &c) {
  return "bits " + std::to_string(c.bits) + " pad " + std::to_string(c.pad) + " match " + std::to_string(c.colorMatch) +
         " want " + std::to_string(c.want) + " rear " + std::to_string(c.rearFanfold) + " mirror " +
         std::to_string(c.mirror) + " invert " + std::to_string(c.invert) + " gamma " + std::to_string(c.gamma);
}

class FrameTone : public ::testing::Test {
 protected:
  static constexpr unsigned kWidth = 7, kHeight = 5;  // pixels, rows: odd, so no step lines up by chance

  void SetUp() override {
    savedGamma = g_bSetGamma10;
    savedPage = g_PageInfo;
    std::mt19937 gen(11);
    tables.resize(4 * 256);
    for (auto &v : tables) v = static_cast<unsigned char>(gen());
    page.resize(kHeight * (3 * kWidth + 2));
    for (auto &b : page) b = static_cast<unsigned char>(gen());
  }
  void TearDown() override {
    g_bSetGamma10 = savedGamma;
    g_PageInfo = savedPage;
  }

  struct Scanner {
    std::unique_ptr<Norvex_Scanner> s{new Norvex_Scanner};
    Scanner() { std::memset(s.get(), 0, sizeof *s); }
    ~Scanner() {
      std::free(s->ip_buffer.pBuffer);
      std::free(s->driver_buffer.pBuffer);
    }
  };

  static BUFFER bufferOf(const std::vector<unsigned char> &bytes) {
    auto *p = static_cast<unsigned char *>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return BUFFER{p, unsigned(bytes.size()), p, unsigned(bytes.size()), false};
  }

  void configure(Norvex_Scanner *s, const FrameCase &c) const {
    std::memcpy(s->GammaTable_bak, tables.data(), sizeof s->GammaTable_bak);
    s->page_settings.Color.ColorMatch = uint8_t(c.colorMatch);
    s->source_mode = QV_ADF_DUPLEX;
    s->bFrontScan = c.rearFanfold ? 0 : 1;
    s->page_settings.FlipSide = QV_FLIP_SIDE_ROTATION_FANFOLD;
    s->val[OPT_MIRROR].w = c.mirror;
    s->val[OPT_INVERT].w = c.invert;
    s->nRealRes = 300;
  }

  Image_Info infoOf(const FrameCase &c) const {
    const DWORD stride = DWORD(kWidth * c.bits / 8 + c.pad);
    return Image_Info{kWidth, kHeight, stride, WORD(c.bits), 300};
  }

  // The chain's frame, made from the processed page as a page's further output is.
  std::vector<unsigned char> chainFrame(const FrameCase &c) {
    Scanner sc;
    Norvex_Scanner *s = sc.s.get();
    configure(s, c);
    const Image_Info info = infoOf(c);
    g_PageInfo = info;
    g_bSetGamma10 = c.gamma;
    s->driver_buffer =
        bufferOf(std::vector<unsigned char>(page.begin(), page.begin() + info.Height * info.BytesPerLine));
    s->bRemainOutputMode = c.want;
    EXPECT_EQ(norvexscan::nextFrame(s), SANE_STATUS_GOOD);
    const SANE_Parameters &p = s->params_after_ip;
    return std::vector<unsigned char>(s->ip_buffer.pBuffer, s->ip_buffer.pBuffer + size_t(p.lines) * p.bytes_per_line);
  }

  // The same steps one after the other with plain byte loops.
  std::vector<unsigned char> plainFrame(const FrameCase &c) {
    Scanner sc;
    Norvex_Scanner *s = sc.s.get();
    configure(s, c);
    Image_Info info = infoOf(c);
    std::vector<unsigned char> bytes(page.begin(), page.begin() + info.Height * info.BytesPerLine);
    if (c.colorMatch == 1 && c.bits == 24)
      for (auto &b : bytes) b = g_DocumentCurve[b];
    s->ip_buffer = bufferOf(bytes);
    if (c.rearFanfold) Rotate180Image(s->ip_buffer.pBuffer, &info);
    EXPECT_EQ(ConvertImageFormat(s, &info, c.want), SANE_STATUS_GOOD);
    unsigned char *d = s->ip_buffer.pBuffer;
    const size_t n = size_t(info.Height) * info.BytesPerLine;
    if (c.gamma && info.BitsPerPixel == 24)
      for (size_t i = 0; i + 2 < n; i += 3)
        for (int ch = 0; ch < 3; ++ch) d[i + ch] = tables[(1 + ch) * 256 + d[i + ch]];
    if (c.gamma && info.BitsPerPixel == 8)
      for (size_t i = 0; i < n; ++i) d[i] = tables[d[i]];
    if (c.mirror) MirrorImage(d, &info);
    if (c.invert) InvertImage(d, n);
    return std::vector<unsigned char>(d, d + n);
  }

  int savedGamma = 0;
  Image_Info savedPage{};
  std::vector<unsigned char> tables, page;
};

TEST_F(FrameTone, EveryOptionMatchesThePlainSteps) {
  for (const unsigned bits : {24u, 8u})
    for (const unsigned pad : {0u, 1u, 2u})
      for (const int match : {0, 1})
        for (const unsigned char want : {OUTPUT_COLOR, OUTPUT_GRAY})
          for (int flags = 0; flags < 16; ++flags) {
            const FrameCase c{
                bits, pad, match, want, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
            SCOPED_TRACE(describe(c));
            ASSERT_EQ(chainFrame(c), plainFrame(c));
          }
}

}  // namespace
