// Whole jobs through the filter program: the pages that come out decode with
// the JBIG tools to what the page path meant to print.
#include <fcntl.h>
#include <unistd.h>

#include <cups/ppd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "halftone.h"
#include "job_state.h"
#include "page_color.h"
#include "page_geometry.h"
#include "page_read.h"
#include "testing/PageSupport.h"
#include "paper.h"
#include "qvgdi_stream.h"
#include "testing/RasterSupport.h"

namespace {

using pagetest::RasterPage;

const char kJobKey[] = "Job-Test-Key-016";
const char kJobIv[] = "Job-Test-IV-0016";

// A page of the PPD's size sheet at 600 dpi, covering the whole paper.
RasterPage PaperPage(unsigned wPt, unsigned hPt, BYTE fill, unsigned bpp = 8) {
  const unsigned w = wPt * 600 / 72, h = hPt * 600 / 72;
  RasterPage p{pagetest::GrayHeader(w, h, 600, bpp), {}};
  p.header.PageSize[0] = wPt;
  p.header.PageSize[1] = hPt;
  p.header.ImagingBoundingBox[0] = p.header.ImagingBoundingBox[1] = 0;
  p.pixels.assign(static_cast<size_t>(p.header.cupsBytesPerLine) * h, fill);
  return p;
}

// Dark text-like bars and a gray ramp, so that the screens and the
// geometry have something to show.
RasterPage Content(unsigned wPt, unsigned hPt, unsigned seed, bool blackAndWhite = false) {
  RasterPage p = PaperPage(wPt, hPt, 255);
  const size_t w = p.header.cupsWidth, h = p.header.cupsHeight;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      BYTE v = 255;
      if (y > h / 2) {
        v = static_cast<BYTE>(x * 255 / w);
      } else if ((y / 40 + seed) % 3 == 0 && (x / 25) % 4 != 3 && x > 300 + seed * 7) {
        v = 0;
      } else if (x < 400 && y < 600) {
        v = static_cast<BYTE>(90 + seed);
      }
      if (blackAndWhite) v = v < 128 ? 0 : 255;
      p.pixels[y * w + x] = v;
    }
  return p;
}

class PagePathJob : public ::testing::Test {
 protected:
  void SetUp() override { Configure("00", "00", 0); }

  void Configure(const std::string& cap0, const std::string& cap1, DWORD driverFeature) {
    pagetest::WriteFile(dir_.File("scenario"), "", 0);
    const std::string scenario = "printer q usb://Norvex/QZ58\ncapability " + cap0 + " " + cap1 + "\n";
    pagetest::WriteFile(dir_.File("scenario"), scenario.data(), scenario.size());
    std::istringstream in(pagetest::ReadFile(QV_FILTER_PPD));
    std::string ppd, line;
    while (std::getline(in, line)) {
      if (line.rfind("*Toolfd:", 0) == 0) line = std::string("*Toolfd: \"") + QV_VELMON_DIR + "\"";
      if (line.rfind("*DriverFeature:", 0) == 0) line = "*DriverFeature: \"" + std::to_string(driverFeature) + "\"";
      ppd += line + "\n";
    }
    ppd += std::string("*qvPageKey: \"") + kJobKey + "\"\n*qvPageIV: \"" + kJobIv + "\"\n";
    pagetest::WriteFile(dir_.File("q.ppd"), ppd.data(), ppd.size());
    feature_ = driverFeature;
    cap_[0] = static_cast<BYTE>(std::stoul(cap0, nullptr, 16));
    cap_[1] = static_cast<BYTE>(std::stoul(cap1, nullptr, 16));
  }

  QvgdiJob RunJob(const std::vector<RasterPage>& pages, const std::string& name = "job.ras") {
    const std::string ras = dir_.File(name);
    EXPECT_TRUE(pagetest::WriteRaster(ras, pages));
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    spec.argv = {"q", "42", "alice", "report", "1", "", ras};
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock"), "VELMON_SCENARIO=" + dir_.File("scenario")};
    RunResult r = RunProgram(spec);
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
    return job;
  }

  // The page data as one whole JBIG entity (the header rebuilt when it was left out).
  static std::string Entity(const QvgdiPage& page, bool withChecksum) {
    std::string data(page.data.begin(), page.data.end());
    if (withChecksum) data.resize(data.size() - 4);
    if (page.header.compMethod == 2 || page.header.compMethod == 4) return data;
    std::string bih(20, '\0');
    bih[2] = 1;
    const uint32_t w = page.header.width * page.header.bits, h = page.header.height;
    for (int i = 0; i < 4; ++i) {
      bih[4 + i] = static_cast<char>(w >> (24 - 8 * i));
      bih[8 + i] = static_cast<char>(h >> (24 - 8 * i));
      bih[12 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    bih[19] = 8;
    return bih + data;
  }

  std::vector<BYTE> Decode(const std::string& entity, size_t* w, size_t* h) {
    const std::string in = dir_.File("d" + std::to_string(n_) + ".jbg");
    const std::string out = dir_.File("d" + std::to_string(n_) + ".pbm");
    ++n_;
    pagetest::WriteFile(in, entity.data(), entity.size());
    std::vector<BYTE> bits;
    EXPECT_EQ(pagetest::RunTool({"jbgtopbm", in, out}), 0);
    EXPECT_TRUE(pagetest::ReadPbm(out, &bits, w, h));
    return bits;
  }

  // The 1-bit page the page path makes of a raster page, in this process.
  std::vector<BYTE> Expected(const RasterPage& page) {
    const std::string ras = dir_.File("one.ras");
    EXPECT_TRUE(pagetest::WriteRaster(ras, {page}));
    ppd_file_t* ppd = ppdOpenFile(QV_FILTER_PPD);
    BuildPaperList(ppd);
    pagetest::Slot s;
    const int fd = open(ras.c_str(), O_RDONLY);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    EXPECT_TRUE(cupsRasterReadHeader2(r, &s.job.inheader));
    ginheader_bak = s.job.inheader;
    s.job.inras = r;
    s.job.MaxMediaWidth = 842;
    s.job.MaxMediaHeight = 1224;
    s.job.DriverFeature = feature_;
    s.job.Feature[0] = cap_[0];
    s.job.Feature[1] = cap_[1];
    s.job.SCALE1200 = (cap_[1] & CAP1_1200) ? 0 : 1;
    DWORD dark = 0;
    EXPECT_TRUE(GetCUPSPageDataEx(&s.job, FALSE, &dark));
    EXPECT_TRUE(ApplyHalftone(&s.job));
    DoNegative(&s.job, 0);
    cupsRasterClose(r);
    close(fd);
    ppdClose(ppd);
    ResetPaperList();
    return s.Page();
  }

  static DWORD Popcount(const std::vector<BYTE>& v) {
    DWORD n = 0;
    for (BYTE b : v) n += static_cast<DWORD>(__builtin_popcount(b));
    return n;
  }

  TempDir dir_;
  DWORD feature_ = 0;
  BYTE cap_[2] = {0, 0};
  int n_ = 0;
};

// A small custom paper: at 600 dpi its printable area is 1024 x 1024 pixels.
constexpr unsigned kPaperW = 144, kPaperH = 144;
constexpr DWORD kArea = 1024;

TEST_F(PagePathJob, JbigPagesDecodeToWhatWasMeant) {
  REQUIRE_TOOL("jbgtopbm");
  REQUIRE_TOOL("pbmtojbg");
  const RasterPage content = Content(kPaperW, kPaperH, 1);
  const QvgdiJob job = RunJob({PaperPage(kPaperW, kPaperH, 255), PaperPage(kPaperW, kPaperH, 0), content});
  ASSERT_EQ(job.pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const QvgdiPage& p = job.pages[i];
    EXPECT_EQ(p.header.compMethod, 1);
    EXPECT_EQ(p.header.width, kArea);
    EXPECT_EQ(p.header.height, kArea);
    EXPECT_EQ(p.header.compsize, p.data.size());
    size_t w = 0, h = 0;
    const std::string entity = Entity(p, false);
    const auto bits = Decode(entity, &w, &h);
    ASSERT_EQ(w, kArea);
    ASSERT_EQ(h, kArea);
    EXPECT_EQ(p.header.blackDots, Popcount(bits)) << i;
    const DWORD dots[] = {0, kArea * kArea, Popcount(bits)};
    EXPECT_EQ(p.header.blackDots, dots[i]) << i;  // white: none; black: every dot
    if (i == 2) {
      EXPECT_EQ(bits, Expected(content));
    }
    // Byte for byte what the reference encoder makes of the decoded page.
    const std::string pbm = dir_.File("r" + std::to_string(i) + ".pbm"), ref = dir_.File("r" + std::to_string(i) + ".jbg");
    pagetest::WritePbm(pbm, bits.data(), w, h, w / 8);
    ASSERT_EQ(pagetest::RunTool({"pbmtojbg", "-q", "-o", "0", "-p", "8", "-s", std::to_string(h), "-m", "0", pbm, ref}), 0);
    EXPECT_EQ(pagetest::ReadFile(ref), entity) << i;
  }
}

TEST_F(PagePathJob, ChipVariantWithChecksumAndEncryption) {
  REQUIRE_TOOL("jbgtopbm");
  REQUIRE_TOOL("openssl");
  Configure("10", "01", DF_CHIP_VARIANT);  // checksum, SSL
  const RasterPage content = Content(kPaperW, kPaperH, 2);
  const QvgdiJob job = RunJob({content});
  ASSERT_EQ(job.pages.size(), 1u);
  const QvgdiPage& p = job.pages[0];
  EXPECT_EQ(p.header.compMethod, 4);
  // The frame: a length word and cipher text that decrypts to JBIG data and checksum.
  ASSERT_GE(p.data.size(), 4u);
  const uint32_t len = ReadLE32(p.data.data());
  ASSERT_EQ(p.data.size(), 4u + len);
  EXPECT_EQ(len, (p.header.compsize / 16 + 1) * 16);
  const std::string in = dir_.File("frame"), out = dir_.File("plain");
  pagetest::WriteFile(in, p.data.data() + 4, len);
  auto hex = [](const char* t) {
    std::string s;
    char b[3];
    for (int i = 0; i < 16; ++i) {
      snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(t[i]));
      s += b;
    }
    return s;
  };
  ASSERT_EQ(pagetest::RunTool({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(kJobKey), "-iv", hex(kJobIv), "-in", in,
                               "-out", out}),
            0);
  const std::string plain = pagetest::ReadFile(out);
  ASSERT_EQ(plain.size(), p.header.compsize);
  QvgdiPage clear = p;
  clear.data.assign(plain.begin(), plain.end());
  size_t w = 0, h = 0;
  const auto bits = Decode(Entity(clear, true), &w, &h);
  ASSERT_EQ(w, kArea);
  auto expect = Expected(content);
  // The checksum is the four corner bytes; the page carries 0xAA there.
  const size_t b = w / 8;
  const uint32_t sum = ReadLE32(reinterpret_cast<const uint8_t*>(plain.data()) + plain.size() - 4);
  EXPECT_EQ(sum, static_cast<uint32_t>(expect[0]) << 24 | static_cast<uint32_t>(expect[b - 1]) << 16 |
                     static_cast<uint32_t>(expect[(h - 1) * b]) << 8 | expect[h * b - 1]);
  expect[0] = expect[b - 1] = expect[(h - 1) * b] = expect[h * b - 1] = 0xAA;
  EXPECT_EQ(bits, expect);
}

TEST_F(PagePathJob, RawTwoBitAndBlackAndRedPages) {
  // Raw data: the page bytes as they are.
  Configure("40", "00", 0);
  const RasterPage content = Content(kPaperW, kPaperH, 3);
  QvgdiJob job = RunJob({content});
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].header.compMethod, 0);
  EXPECT_EQ(job.pages[0].data, Expected(content));

  // Two bits per pixel: the header keeps the pixel width, the data is twice as wide.
  Configure("40", "00", 0);
  RasterPage twoBit = PaperPage(kPaperW, kPaperH, 0);
  job = RunJob({twoBit});
  const DWORD plainWidth = job.pages[0].header.width;
  Configure("C0", "00", 0);
  twoBit.header.cupsInteger[8] = 2;
  job = RunJob({twoBit});
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].header.bits, 2);
  EXPECT_EQ(job.pages[0].header.width, plainWidth);
  ASSERT_EQ(job.pages[0].data.size(), static_cast<size_t>(plainWidth) / 4 * job.pages[0].header.height);
  for (BYTE v : job.pages[0].data) ASSERT_EQ(v, 0xAA);

  // Black and red: two planes; red prints solid in the second.
  Configure("40", "00", 0);
  RasterPage rb = PaperPage(kPaperW, kPaperH, 255, 24);
  rb.header.cupsInteger[4] = 1;
  const size_t w = rb.header.cupsWidth;
  for (size_t x = 400; x < 800; ++x) {
    rb.pixels[(500 * w + x) * 3 + 1] = 0;  // red line
    rb.pixels[(500 * w + x) * 3 + 2] = 0;
    for (int c = 0; c < 3; ++c) rb.pixels[(900 * w + x) * 3 + c] = 0;  // black line
  }
  job = RunJob({rb});
  ASSERT_EQ(job.pages.size(), 1u);
  const QvgdiPage& p = job.pages[0];
  EXPECT_EQ(p.header.colors, 2);
  const size_t stride = p.header.width / 8, plane = p.header.height / 2;
  ASSERT_EQ(p.data.size(), stride * p.header.height);
  auto dots = [&](size_t from, size_t rows) {
    DWORD n = 0;
    for (size_t i = from * stride; i < (from + rows) * stride; ++i) n += __builtin_popcount(p.data[i]);
    return n;
  };
  // The crop moves the page up and left by 96 pixels.
  EXPECT_EQ(dots(404, 1), 0u);            // red row: nothing in the black plane
  EXPECT_EQ(dots(plane + 404, 1), 400u);  // but solid in the red plane
  EXPECT_EQ(dots(804, 1), 400u);          // black row in the black plane
  EXPECT_EQ(dots(plane + 804, 1), 0u);
  EXPECT_EQ(p.header.blackDots, dots(0, p.header.height));
}

TEST_F(PagePathJob, TurnsAndMirrorsMatchImageMagick) {
  REQUIRE_TOOL("jbgtopbm");
  REQUIRE_TOOL("convert");
  // Postcard: on an A3 printer it is fed long edge first and turned a quarter.
  // Black and white only: the A3 printer's screens differ in their gamma.
  constexpr unsigned kW = 284, kH = 419;
  RasterPage page = Content(kW, kH, 4, true);
  page.header.PageSize[0] = kW;
  page.header.PageSize[1] = kH;
  RasterPage mirrored = page;
  mirrored.header.cupsInteger[2] = 1;
  QvgdiJob plain = RunJob({page, mirrored});
  ASSERT_EQ(plain.pages.size(), 2u);
  Configure("00", "00", DF_A3);
  QvgdiJob turned = RunJob({page});
  ASSERT_EQ(turned.pages.size(), 1u);
  EXPECT_EQ(turned.pages[0].header.paperType, 156);

  size_t w = 0, h = 0, w2 = 0, h2 = 0;
  const auto base = Decode(Entity(plain.pages[0], false), &w, &h);
  const std::string basePbm = dir_.File("base.pbm");
  pagetest::WritePbm(basePbm, base.data(), w, h, w / 8);
  // The mirrored page: each row read from the right (ImageMagick's -flop is
  // checked against the mirror itself in the unit tests).
  const auto mirror = Decode(Entity(plain.pages[1], false), &w2, &h2);
  ASSERT_EQ(w2, w);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; x += 7)
      ASSERT_EQ(bool(mirror[y * w / 8 + x / 8] & (0x80 >> (x % 8))),
                bool(base[y * w / 8 + (w - 1 - x) / 8] & (0x80 >> ((w - 1 - x) % 8))))
          << x << " " << y;
  struct Check {
    const QvgdiPage* page;
    std::vector<std::string> op;
  } checks[] = {{&turned.pages[0], {"-rotate", "90"}}};
  for (const Check& c : checks) {
    const auto ours = Decode(Entity(*c.page, false), &w2, &h2);
    const std::string out = dir_.File("im" + std::to_string(n_++) + ".pbm");
    std::vector<std::string> args = {"convert", basePbm};
    args.insert(args.end(), c.op.begin(), c.op.end());
    args.push_back(out);
    ASSERT_EQ(pagetest::RunTool(args), 0);
    std::vector<BYTE> theirs;
    size_t tw = 0, th = 0;
    ASSERT_TRUE(pagetest::ReadPbm(out, &theirs, &tw, &th));
    EXPECT_EQ(tw, w2);
    EXPECT_EQ(th, h2);
    EXPECT_EQ(theirs, ours) << c.op[0];
  }
}

TEST_F(PagePathJob, DuplexBackSidesTurnOnTheChipVariant) {
  REQUIRE_TOOL("jbgtopbm");
  Configure("00", "00", DF_CHIP_VARIANT);
  RasterPage page = Content(kPaperW, kPaperH, 5);
  page.header.Duplex = CUPS_TRUE;
  RasterPage tumble = page;
  tumble.header.Tumble = CUPS_TRUE;
  const QvgdiJob job = RunJob({page, page, tumble, tumble});
  ASSERT_EQ(job.pages.size(), 4u);
  std::vector<std::vector<BYTE>> bits;
  for (const QvgdiPage& p : job.pages) {
    size_t w = 0, h = 0;
    bits.push_back(Decode(Entity(p, false), &w, &h));
  }
  auto turned = bits[0];
  std::reverse(turned.begin(), turned.end());
  for (BYTE& b : turned) b = kBitReverse[b];
  EXPECT_EQ(bits[1], turned);    // back side, long-edge binding: half turn
  EXPECT_EQ(bits[3], bits[2]);   // tumble: as it is
}

TEST_F(PagePathJob, TenPagesInOrder) {
  std::vector<RasterPage> pages;
  for (unsigned i = 0; i < 10; ++i) {
    // Page i has i black bands: more dots the later the page.
    RasterPage p = PaperPage(kPaperW, kPaperH, 255);
    const size_t w = p.header.cupsWidth;
    for (unsigned band = 0; band < i; ++band)
      for (size_t y = 200 + band * 80; y < 240 + band * 80; ++y)
        for (size_t x = 200; x < 1000; ++x) p.pixels[y * w + x] = 0;
    if (i % 4 == 0) p = Content(kPaperW, kPaperH, i);
    pages.push_back(p);
  }
  const QvgdiJob job = RunJob(pages);
  ASSERT_EQ(job.pages.size(), 10u);
  for (unsigned i = 1; i < 10; ++i) {
    if (i % 4 == 0 || (i - 1) % 4 == 0) continue;
    EXPECT_EQ(job.pages[i].header.blackDots - job.pages[i - 1].header.blackDots, 40u * 800) << i;
  }
}

}  // namespace
