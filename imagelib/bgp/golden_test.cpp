// Pinned outputs of background processing: generated pages in every sample
// layout through the smoothing, removal and remove-all roads, hashed (some
// also processed in place). A change
// of any output byte (a faster loop that rounds differently, a channel mixed
// up) shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "bgp/BGP.h"
#include "testing/BgpSupport.h"

namespace bgpgolden {

// The layout fields go to the library unchanged, so data has to hold bpl * h bytes with rows bpl
// bytes apart.
struct GoldenPage {
  std::string name;
  std::vector<uint8_t> data;
  long bits, seq, w, h, bpl, xres, yres;
};

// Each step xors a byte in and then multiplies modulo 2^64, so a byte's position counts as well as
// its value and two swapped channels change the result. The numbers in kGolden depend on both
// constants here.
uint64_t Fnv(const uint8_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The size asked for is inches * dpi by inches * ydpi pixels: Document(300, 150) asks for 900 x
// 450 with seed 300 + 7 * 150 = 1350. EXPECT_TRUE stands here because gtest's ASSERT macros need a
// function that returns void; after a failure the caller still gets a page.
pagegen::Page Document(int dpi, int ydpi, int inches = 3) {
  pagegen::Page p;
  EXPECT_TRUE(pagegen::Generate("bgp_document",
                                pagegen::Args({{"dpi", std::to_string(dpi)},
                                               {"ydpi", std::to_string(ydpi)},
                                               {"width", std::to_string(inches * dpi)},
                                               {"height", std::to_string(inches * ydpi)},
                                               {"seed", std::to_string(dpi + 7 * ydpi)}}),
                                &p));
  return p;
}

// The pages: RGB at two resolution pairs, BGR, RGBA and ARGB with a changing
// fourth byte, gray from the colour page, and a padded gray page of patches.
std::vector<GoldenPage> Pages() {
  // A page's index in this vector selects its six hashes in kGolden, so inserting or reordering
  // pages shifts the expected values of those behind.
  std::vector<GoldenPage> pages;
  const pagegen::Page a = Document(200, 200), b = Document(300, 150);
  const int w = a.image.width, h = a.image.height;
  pages.push_back({"rgb200", a.image.data, 24, 1, w, h, long(w) * 3, 200, 200});
  pages.push_back({"rgb300x150", b.image.data, 24, 0, b.image.width, b.image.height, long(b.image.width) * 3, 300,
                   150});
  // These four buffers hold the picture of page a again, so bgr200, rgba200, argb200 and gray200
  // differ from rgb200 in layout rather than in content.
  std::vector<uint8_t> bgr(a.image.data.size()), rgba(size_t(w) * h * 4), argb(rgba.size()), gray(size_t(w) * h);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t *p = &a.image.data[i * 3];
    bgr[i * 3] = p[2], bgr[i * 3 + 1] = p[1], bgr[i * 3 + 2] = p[0];
    std::memcpy(&rgba[i * 4], p, 3);
    // Because 29 is odd, this byte takes all 256 values before it repeats (0, 29, 58, ...). A road
    // that mixes it into a colour channel cannot go unnoticed as it could with a constant 255.
    rgba[i * 4 + 3] = uint8_t(i * 29);
    argb[i * 4] = uint8_t(i * 31);
    std::memcpy(&argb[i * 4 + 1], p, 3);
    // The weights add up to 256, so the shift by 8 keeps the full range: white gives 255 * 256 >>
    // 8 = 255.
    gray[i] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
  }
  // The fourth value is the channel order code. Data in RGB order is passed with 1 and, for
  // rgb300x150, with 0; BGR takes 3, RGBA 2 and ARGB 5.
  pages.push_back({"bgr200", bgr, 24, 3, w, h, long(w) * 3, 200, 200});
  pages.push_back({"rgba200", rgba, 32, 2, w, h, long(w) * 4, 200, 200});
  pages.push_back({"argb200", argb, 32, 5, w, h, long(w) * 4, 200, 200});
  pages.push_back({"gray200", gray, 8, 0, w, h, w, 200, 200});
  pagegen::Page patches;
  EXPECT_TRUE(pagegen::Generate("background",
                                pagegen::Args({{"width", "700"},
                                               {"height", "640"},
                                               {"channels", "1"},
                                               {"patches", "3"},
                                               {"seed", "5"}}),
                                &patches));
  // Five slack bytes end each row, so 700 pixels take 705 bytes. A loop that steps by width
  // instead of bytesPerLine drifts by five pixels a row on this page.
  const long pw = patches.image.width, ph = patches.image.height, pbpl = pw + 5;
  std::vector<uint8_t> padded(size_t(pbpl) * ph, 0);
  // Rows are copied one at a time since the two images need not share a stride; the slack keeps
  // its zeros.
  for (long y = 0; y < ph; ++y) std::memcpy(&padded[size_t(y * pbpl)], patches.image.row(int(y)), size_t(pw));
  pages.push_back({"graypatches", padded, 8, 0, pw, ph, pbpl, 200, 200});
  // 600 dpi: four page columns and rows to a work pixel.
  const pagegen::Page fine = Document(600, 600, 2);
  const int fw = fine.image.width, fh = fine.image.height;
  std::vector<uint8_t> fineGray(size_t(fw) * fh);
  for (size_t i = 0; i < fineGray.size(); ++i) {
    const uint8_t *p = &fine.image.data[i * 3];
    fineGray[i] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
  }
  pages.push_back({"rgb600", fine.image.data, 24, 1, fw, fh, long(fw) * 3, 600, 600});
  pages.push_back({"gray600", fineGray, 8, 0, fw, fh, fw, 600, 600});
  return pages;
}

// One set of library settings. The name only labels messages, and hasCC goes into the page
// description while the other numbers go into the removal settings.
struct Road {
  const char *name;
  long hasCC, mode, removeAll, pad, noHatch, perf, threshold, fg, bg;
};
const Road kRoads[] = {
    {"smoothing", 0, 0, 0, 0, 1, 2, 80, 16, 8},
    {"smoothing-hatch", 0, 0, 0, 0, 0, 0, 80, 12, 4},
    {"removal-pad", 0, 1, 1, 1, 0, 0, 80, 10, 0},
    {"remove-all", 0, 1, 2, 0, 0, 2, 80, 16, 11},
    {"removal-threshold", 1, 1, 0, 0, 0, 1, 92, 14, 3},
    {"removal-nohatch", 0, 1, 1, 0, 1, 2, 80, 14, 15},
};

// Hashes in page-major order (page, then road), made before the speed work
// on these loops; regenerate with QV_BGP_GOLDEN_PRINT=1 only for an intended
// change of output.
const uint64_t kGolden[] = {
    0xc889372b54fc44e4ull, 0x2eeb22c65966f542ull, 0x25373b224d7b3b68ull,
    0xea04ac914de73afaull, 0xe756ab76e3d7061eull, 0x4e1468d809f5e956ull,  // rgb200
    0x6e9c15fdf86ac8cbull, 0xb373d72258c132c7ull, 0x4c7f64f3d3b0f424ull,
    0x158f47b088ceaf31ull, 0xcf631b9bc110f164ull, 0x6cb0fcb9c5a1fbebull,  // rgb300x150
    0x6249ed11cf4dabecull, 0x791fd1b66f320492ull, 0x733e49ddf3ed4f3cull,
    0xb79a5f0e2c11058eull, 0xc0c7d7ac37b00e92ull, 0xf17edede1c4f752eull,  // bgr200
    0x95e0d49397b869bcull, 0x6989df9507a254fcull, 0xe9830d1c4d63f4c4ull,
    0xa49a38c892db9bc6ull, 0x57244842b34bf072ull, 0x45bb62566d585f8cull,  // rgba200
    0xa378d6d55902d7f6ull, 0x1e6a951901d9b7f2ull, 0x9691f9c5597b73a6ull,
    0x4865095f8c1b4ea0ull, 0x879014dd141572b0ull, 0x0c7ef3953a91bedeull,  // argb200
    0xe298d3e8b929a4d5ull, 0xdfa874213b3e30bfull, 0xdc91aadb23fa2c9aull,
    0x58aa2ae62a415499ull, 0x94846a6110b935a8ull, 0xdf72851cdffc7746ull,  // gray200
    0x29150e8b54b9716eull, 0x8310bfb747171c9dull, 0xd62d34e84c1fb7ddull,
    0xef5377f72f58dce9ull, 0x47c56b07be180593ull, 0x28f70842c2a03f2cull,  // graypatches
    0x36dc5aaff64773b4ull, 0xadb41b6ad2095921ull, 0x8200ffb4ed21bf74ull,
    0x1c669e73b352cd90ull, 0x1328c0a813b4ecbeull, 0x5323d2775d7dccaaull,  // rgb600
    0x76cfbb0bad509a78ull, 0xa80d5b7272de90b0ull, 0xf22a284d3e607917ull,
    0x8665cfb54243a83bull, 0x00967867d746baa5ull, 0xc0665b701e117cb6ull,  // gray600
};

TEST(BgpGolden, OutputsOfEveryLayoutAndRoad) {
  const std::vector<GoldenPage> pages = Pages();
  constexpr size_t kRoadCount = sizeof kRoads / sizeof kRoads[0];
  // Nine pages times six roads need 54 hashes. Stopping here keeps the index into kGolden within
  // the table when a page or road is added without its hashes.
  ASSERT_EQ(pages.size() * kRoadCount, sizeof kGolden / sizeof kGolden[0]);
  const bool print = std::getenv("QV_BGP_GOLDEN_PRINT") != nullptr;
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    const GoldenPage &pg = pages[pi];
    std::string line = "    ";
    for (size_t ri = 0; ri < kRoadCount; ++ri) {
      const Road &r = kRoads[ri];
      // The output starts as 0x5A throughout, so bytes the library leaves alone, row slack
      // included, still hash to the same value on each run.
      std::vector<uint8_t> src = pg.data, out(src.size(), 0x5A);
      // The road on src into *to, on three threads.
      const auto run = [&](uint8_t *to) {
        long status = 1, msg = 0;
        bgptest::WithThreads(3, [&] {
          BGPEntryPage in;
          in.src = src.data(), in.bitsPerPixel = pg.bits, in.channelSeq = pg.seq, in.width = pg.w, in.height = pg.h;
          in.bytesPerLine = pg.bpl, in.xResolution = pg.xres, in.yResolution = pg.yres, in.hasColorCorrection = r.hasCC;
          BGPRemovalSettings removal;
          removal.mode = r.mode, removal.doRemoveAll = r.removeAll, removal.padWithBG = r.pad;
          removal.disableHatchRemoval = r.noHatch, removal.performanceMode = r.perf;
          removal.threshold = uint8_t(r.threshold), removal.regionSize100In2 = 100;
          removal.foregroundSensitivity = uint8_t(r.fg), removal.backgroundSensitivity = uint8_t(r.bg);
          removal.fillR = removal.fillG = removal.fillB = 255;
          msg = bgpBackgroundProcess(&in, &to, &removal, &status);
        });
        return msg;
      };
      ASSERT_EQ(run(out.data()), 0) << pg.name << " " << r.name;
      // With a separate output the source must stay as it was. The in-place run below also relies
      // on this, as it starts from the same src.
      EXPECT_TRUE(src == pg.data) << pg.name << " " << r.name;
      const uint64_t got = Fnv(out.data(), out.size());
      // In place (the library copies the source first) gives the same page.
      if (pg.name == "rgb200" || pg.name == "gray200" || pg.name == "rgba200") {
        // This overwrites src, which is harmless to the next road because src is copied afresh
        // from pg.data. The three pages cover 24, 8 and 32 bits.
        ASSERT_EQ(run(src.data()), 0) << pg.name << " " << r.name << " in place";
        EXPECT_EQ(Fnv(src.data(), src.size()), got) << pg.name << " " << r.name << " in place";
      }
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%016llxull, ", static_cast<unsigned long long>(got));
      line += hex;
      // Page 2 (bgr200) on road 3 (remove-all) reads entry 2 * 6 + 3 = 15. EXPECT rather than
      // ASSERT lets the remaining roads run, so a regenerated listing is complete even when the
      // old hashes no longer match.
      EXPECT_EQ(got, kGolden[pi * kRoadCount + ri]) << pg.name << " " << r.name;
    }
    if (print) std::fprintf(stderr, "%s // %s\n", line.c_str(), pg.name.c_str());
  }
}

}  // namespace bgpgolden
