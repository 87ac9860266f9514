#include "page_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "job_state.h"
#include "testing/PageSupport.h"
#include "paper.h"
#include "testing/RasterSupport.h"

namespace {

using pagetest::RasterPage;
using pagetest::Slot;

// Reads the first page of a raster file into a slot.
class ReadPage : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ras_) cupsRasterClose(ras_);
    if (fd_ >= 0) close(fd_);
    ras_ = nullptr;
    fd_ = -1;
    memset(&ginheader_bak, 0, sizeof ginheader_bak);
  }
  // Opens the file and reads the first header into the slot.
  void Open(const std::vector<RasterPage>& pages) {
    path_ = dir_.File("page.ras");
    ASSERT_TRUE(pagetest::WriteRaster(path_, pages));
    fd_ = open(path_.c_str(), O_RDONLY);
    ras_ = cupsRasterOpen(fd_, CUPS_RASTER_READ);
    ASSERT_NE(ras_, nullptr);
    ASSERT_TRUE(cupsRasterReadHeader2(ras_, &slot_.job.inheader));
    slot_.job.inras = ras_;
    slot_.job.MaxMediaWidth = 2000;
    slot_.job.MaxMediaHeight = 2000;
    ginheader_bak = slot_.job.inheader;
  }
  pagetest::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  cups_raster_t* ras_ = nullptr;
  Slot slot_;
};

TEST_F(ReadPage, GrayPageLandsTopLeftOnWhite) {
  RasterPage p{pagetest::GrayHeader(4961, 40, 600), {}};
  p.header.ImagingBoundingBox[0] = 18;  // not at 0, 0: no margin crop
  p.header.PageSize[1] = 200;
  p.pixels.resize(4961u * 40);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<BYTE>(i % 251);
  Open({p});
  DWORD dark = 0;
  ASSERT_TRUE(GetCUPSPageDataEx(&slot_.job, FALSE, &dark));
  EXPECT_EQ(slot_.job.linebyteLeft, 31u);
  EXPECT_TRUE(slot_.job.flag & SLOT_PASS1_DONE);
  size_t nonWhite = 0;
  for (BYTE b : p.pixels) nonWhite += b != 0xFF;
  EXPECT_EQ(dark, nonWhite);
  // Laid onto the printable area of the page size (custom, it fits).
  const DWORD w = slot_.job.page_width;
  EXPECT_EQ(w, (static_cast<DWORD>((p.header.PageSize[0] - 24) * 600 / 72) + 31) / 32 * 32);
  EXPECT_EQ(slot_.job.linebyte, w);
  const BYTE* page = slot_.job.lpbuf;
  const DWORD copied = std::min<DWORD>(w, 4961);
  for (size_t y = 0; y < 40; ++y)
    ASSERT_EQ(memcmp(page + y * w, p.pixels.data() + y * 4961, copied), 0) << y;
  for (size_t x = 0; x < w; ++x) ASSERT_EQ(page[40 * w + x], 0xFF);
}

TEST_F(ReadPage, InkPagesBecomeLuminanceWithWhitePadding) {
  // A K page without ink, 100 pixels wide (padded to 128): all white, no dark byte.
  RasterPage p{pagetest::GrayHeader(100, 10, 600, 8, CUPS_CSPACE_K), std::vector<unsigned char>(1000, 0)};
  p.header.ImagingBoundingBox[0] = 1;
  p.pixels[5] = 255;  // one full-ink pixel
  Open({p});
  DWORD dark = 0;
  ASSERT_TRUE(GetCUPSPageDataEx(&slot_.job, FALSE, &dark));
  EXPECT_EQ(dark, 1u);
  const auto page = slot_.Page();
  size_t black = 0;
  for (BYTE b : page) black += b != 0xFF;
  EXPECT_EQ(black, 1u);
  EXPECT_EQ(page[5], 0);
}

TEST_F(ReadPage, BlankPageReadsNothing) {
  RasterPage p{pagetest::GrayHeader(64, 4, 600), std::vector<unsigned char>(256, 7)};
  Open({p});
  DWORD dark = 12345;
  ASSERT_TRUE(GetCUPSPageDataEx(&slot_.job, TRUE, &dark));
  EXPECT_EQ(dark, 12345u);
  for (BYTE b : slot_.Page()) ASSERT_EQ(b, 0xFF);
  unsigned char line[64];
  ASSERT_EQ(cupsRasterReadPixels(ras_, line, 64), 64u);  // the stream still holds the page
  EXPECT_EQ(line[0], 7);
}

TEST_F(ReadPage, ColourPagesTurnGrayAndSeparateRed) {
  RasterPage p{pagetest::GrayHeader(32, 2, 600, 24), std::vector<unsigned char>(32 * 2 * 3, 255)};
  p.header.ImagingBoundingBox[0] = 1;
  p.pixels[0] = 255, p.pixels[1] = 0, p.pixels[2] = 0;  // red
  p.pixels[3] = 0, p.pixels[4] = 0, p.pixels[5] = 0;    // black
  for (bool twoColours : {false, true}) {
    RasterPage q = p;
    q.header.cupsInteger[4] = twoColours ? 1 : 0;
    Open({q});
    DWORD dark = 0;
    ASSERT_TRUE(GetCUPSPageDataEx(&slot_.job, FALSE, &dark));
    const DWORD w = slot_.job.page_width, h = slot_.job.page_height;
    const BYTE* g = slot_.job.lpbuf;
    if (!twoColours) {
      EXPECT_EQ(g[0], 76);
      EXPECT_EQ(g[1], 0);
    } else {
      EXPECT_EQ(h % 2, 0u);
      EXPECT_EQ(g[0], 255);  // red leaves the black plane
      EXPECT_EQ(g[1], 0);
      EXPECT_EQ(g[(h / 2) * w], 0);  // and prints solid in the red plane
      EXPECT_EQ(g[(h / 2) * w + 1], 255);
    }
    TearDown();
  }
}

TEST_F(ReadPage, RasterEndingInsideThePageFails) {
  RasterPage p{pagetest::GrayHeader(64, 8, 600), std::vector<unsigned char>(64 * 8, 0)};
  Open({p});
  const std::string data = pagetest::ReadFile(path_);
  TearDown();
  pagetest::WriteFile(path_, data.data(), data.size() - 100);  // the last lines cut off
  fd_ = open(path_.c_str(), O_RDONLY);
  ras_ = cupsRasterOpen(fd_, CUPS_RASTER_READ);
  ASSERT_TRUE(cupsRasterReadHeader2(ras_, &slot_.job.inheader));
  slot_.job.inras = ras_;
  DWORD dark = 0;
  EXPECT_FALSE(GetCUPSPageDataEx(&slot_.job, FALSE, &dark));
}

TEST_F(ReadPage, RefusesPagesItCannotHold) {
  struct Case {
    unsigned w, h, res, bpp;
  } cases[] = {{64, 4, 600, 1}, {64, 4, 0, 8}, {64, 4, 20000, 8}, {0, 4, 600, 8}, {200000, 200000, 600, 8}};
  for (const Case& c : cases) {
    Slot s;
    s.job.inheader = pagetest::GrayHeader(c.w, c.h, c.res, c.bpp);
    DWORD dark = 0;
    EXPECT_FALSE(GetCUPSPageDataEx(&s.job, TRUE, &dark)) << c.w << " " << c.res << " " << c.bpp;
    EXPECT_EQ(s.job.lpbuf, nullptr);
  }
}

std::vector<BYTE> Ramp(size_t w, size_t h) {
  std::vector<BYTE> v(w * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<BYTE>((i % w) + 7 * (i / w));
  return v;
}

TEST(ImageCrop, CropsToTheMarginsOrScalesIntoThem) {
  // 600 dpi, margins of 0 count as 12 points: 200 pixels across both sides.
  const DWORD w = 512, h = 320;
  const auto src = Ramp(w, h);
  Slot s;
  s.SetPage(src, w, h, w);
  s.job.inheader.HWResolution[0] = 600;
  ImageCrop(&s.job);
  EXPECT_EQ(s.job.page_width, 320u);  // (512 - 200 + 31) / 32 * 32
  EXPECT_EQ(s.job.page_height, 128u);  // (320 - 200 + 31) / 32 * 32
  const DWORD xm = (512 - 320) / 2, ym = (320 - 128) / 2;
  for (DWORD y = 0; y < 128; ++y)
    for (DWORD x = 0; x < 320; ++x) ASSERT_EQ(s.job.lpbuf[y * 320 + x], src[(y + ym) * w + x + xm]);

  // Zero edge scales the whole page into the area instead: the page's
  // black right column reaches the area's right edge.
  Slot z;
  std::vector<BYTE> edge(w * h, 255);
  for (DWORD y = 0; y < h; ++y) edge[y * w + w - 1] = 0;
  z.SetPage(edge, w, h, w);
  z.job.inheader.HWResolution[0] = 600;
  z.job.inheader.cupsInteger[3] = 1;
  ImageCrop(&z.job);
  EXPECT_EQ(z.job.page_width, 320u);
  EXPECT_EQ(z.job.page_height, 128u);
  EXPECT_LT(z.job.lpbuf[319], 128);
  EXPECT_LT(z.job.lpbuf[127 * 320 + 319], 128);
  EXPECT_EQ(z.job.lpbuf[0], 255);
  EXPECT_EQ(z.job.lpbuf[317], 255);

  // Margins larger than the page leave one aligned block.
  Slot m;
  m.SetPage(src, w, h, w);
  m.job.inheader.HWResolution[0] = 600;
  m.job.inheader.Margins[0] = m.job.inheader.Margins[1] = 300;
  ImageCrop(&m.job);
  EXPECT_EQ(m.job.page_width, 32u);
  EXPECT_EQ(m.job.page_height, 32u);

  // An imaging box away from 0, 0 keeps the page.
  Slot k;
  k.SetPage(src, w, h, w);
  k.job.inheader.HWResolution[0] = 600;
  k.job.inheader.ImagingBoundingBox[1] = 10;
  ImageCrop(&k.job);
  EXPECT_EQ(k.job.page_width, w);
  EXPECT_EQ(k.Page(), src);
}

TEST(ImageCrop, TwoPlanesKeepTheirWindows) {
  const DWORD w = 512, h = 2 * 320;
  std::vector<BYTE> src(w * h, 255);
  std::fill(src.begin() + w * 320, src.end(), 0);  // red plane all ink
  Slot s;
  s.SetPage(src, w, h, w);
  s.job.inheader.HWResolution[0] = 600;
  s.job.inheader.cupsInteger[4] = 1;
  ImageCrop(&s.job);
  EXPECT_EQ(s.job.page_width, 320u);
  EXPECT_EQ(s.job.page_height, 256u);
  const auto page = s.Page();
  for (size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], i < page.size() / 2 ? 255 : 0) << i;
}

}  // namespace
