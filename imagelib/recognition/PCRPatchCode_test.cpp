// Patch-code reading and sheet drawing: round trips over depths, resolutions,
// turned pages and JPEG, sheets drawn by outside tools, the sheet geometry,
// and the run decoder.
#include <gtest/gtest.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "recognition/PCRPatchCode.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

#if defined(__has_feature)
// Compilers without __has_feature would fail on its argument list inside #if, even behind ||, so
// the test goes through a macro that gives 0 there.
#define QV_HAS_FEATURE(x) __has_feature(x)
#else
#define QV_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || QV_HAS_FEATURE(address_sanitizer) || \
    QV_HAS_FEATURE(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#undef QV_HAS_FEATURE

// Entry i belongs to patch code i + 1, so the order must match the patterns table in
// SheetDrawnByImageMagick and the loops that index it with code - 1.
constexpr long kStatus[10] = {-1025, -1026, -1027, -1028, -1029, -1030, -1031, -1032, -1033, -1034};

// bits counts a whole pixel (24 or 32 for colour), while the PMPCR calls take bits per sample.
// Rows lie bpl bytes apart in data.
struct Page {
  std::vector<uint8_t> data;
  long bits = 8, seq = 0, width = 0, height = 0, bpl = 0, dpi = 200;
};

// Draws into the library's own allocation (copied out) or, with into, into
// that page's buffer (reused, so that large pages are not faulted in anew).
Page Draw(long type, long bits, long seq, long w, long h, long dpi, long *status = nullptr, Page *into = nullptr) {
  Page p;
  // Takes the buffer out of into, which is left empty until the caller assigns the result back, as
  // in page = Draw(..., &page).
  if (into) p.data.swap(into->data);
  p.bits = bits, p.seq = seq, p.width = w, p.height = h, p.dpi = dpi;
  // Counts packed rows, so 700 one-bit pixels take 88 bytes; this relies on the creator packing
  // its rows the same way.
  const size_t size = static_cast<size_t>((bits * w + 7) / 8) * static_cast<size_t>(h);
  if (into) p.data.resize(size);
  uint8_t *buf = into ? p.data.data() : nullptr;
  long st = 1;
  // The call returns 0 even for a page too small for the sheet; that outcome arrives in st, which
  // starts at 1 so that an unwritten status is noticed.
  EXPECT_EQ(pcrPatchCodeCreator(type, &buf, &p.bpl, bits, seq, w, h, dpi, dpi, &st), 0);
  if (status) *status = st;
  if (!into) {
    if (buf) p.data.assign(buf, buf + static_cast<size_t>(p.bpl) * static_cast<size_t>(h));
    FreeMemory(buf);
  }
  return p;
}

long Read(const Page &p) {
  long status = 1;
  EXPECT_EQ(pcrPatchCodeReader(p.data.data(), p.bits, p.seq, p.width, p.height, p.bpl, p.dpi, p.dpi, &status), 0);
  return status;
}

// In-process half turn of any depth, into t (its buffer reused).
void Turn(const Page &p, Page *t) {
  // Swapping the buffer out and back keeps its capacity for the next call. p and t must be
  // different pages, since rows of p are read while t is being written.
  std::vector<uint8_t> data;
  data.swap(t->data);
  t->bits = p.bits, t->seq = p.seq, t->width = p.width, t->height = p.height, t->bpl = p.bpl, t->dpi = p.dpi;
  t->data.swap(data);
  t->data.resize(p.data.size());
  const long bytes = p.bits / 8;
  for (long y = 0; y < p.height; ++y) {
    const uint8_t *s = p.data.data() + y * p.bpl;
    uint8_t *d = t->data.data() + (p.height - 1 - y) * p.bpl;
    if (p.bits == 1) {
      // The loop below only sets bits, so old contents of a reused buffer must go first; the
      // padding bits end up 0.
      std::memset(d, 0, static_cast<size_t>(p.bpl));
      for (long x = 0; x < p.width; ++x) {
        const long tx = p.width - 1 - x;
        if ((s[x >> 3] >> (7 - (x & 7))) & 1) d[tx >> 3] = static_cast<uint8_t>(d[tx >> 3] | (0x80 >> (tx & 7)));
      }
    } else if (bytes == 1) {
      std::reverse_copy(s, s + p.width, d);
    } else if (bytes == 4) {
      // Pixels move as whole groups of bytes, since reversing the bytes would also reverse the
      // channel order.
      for (long x = 0; x < p.width; ++x) std::memcpy(d + (p.width - 1 - x) * 4, s + x * 4, 4);
    } else {
      for (long x = 0; x < p.width; ++x) std::memcpy(d + (p.width - 1 - x) * 3, s + x * 3, 3);
    }
  }
}

Page Turned(const Page &p) {
  Page t;
  Turn(p, &t);
  return t;
}

// Handles 1, 8 and 24 bits; 24-bit pages must already be in red, green, blue order because bytes
// are copied as they are. A page row must hold at least img.stride() bytes.
qvpnm::Image ToPnm(const Page &p) {
  qvpnm::Image img = qvpnm::Make(static_cast<int>(p.width), static_cast<int>(p.height), p.bits == 24 ? 3 : 1,
                                 p.bits == 1 ? 1 : 8);
  for (long y = 0; y < p.height; ++y) {
    const uint8_t *s = p.data.data() + y * p.bpl;
    // PBM stores black as 1, the page as 0, so 1-bit bytes are inverted, padding included.
    for (size_t i = 0; i < img.stride(); ++i) img.row(static_cast<int>(y))[i] = p.bits == 1 ? uint8_t(~s[i]) : s[i];
  }
  return img;
}

Page FromPnm(const qvpnm::Image &img, long dpi) {
  Page p;
  p.bits = img.bits == 1 ? 1 : 8 * img.channels;
  p.seq = img.channels == 3 ? 1 : 0;
  p.width = img.width, p.height = img.height, p.bpl = static_cast<long>(img.stride()), p.dpi = dpi;
  p.data = img.data;
  if (p.bits == 1)
    for (uint8_t &b : p.data) b = static_cast<uint8_t>(~b);  // PBM 1 = black, ours 1 = white
  return p;
}

// Runs a tool that writes out from in; the page read back.
bool ThroughTool(const std::vector<std::string> &argv, const std::string &out, long dpi, Page *p) {
  const qvtest::ToolResult r = qvtest::runTool(argv);
  // The comma makes the expression false after the failure is recorded, so callers wrap the call
  // in ASSERT_TRUE to stop.
  if (r.status != 0) return ADD_FAILURE() << argv[0] << ": " << r.err, false;
  qvpnm::Image img;
  std::string err;
  if (!qvpnm::Read(out, &img, &err)) return ADD_FAILURE() << err, false;
  *p = FromPnm(img, dpi);
  return true;
}

struct Depth {
  long bits, seq;
};
const Depth kDepths[] = {{1, 0}, {8, 0}, {24, 1}, {32, 2}, {32, 4}, {32, 5}};

}  // namespace

// A turned sheet gives the same type because the creator repeats the bars mirrored at the bottom
// edge.
TEST(PatchCodeRoundTrip, EveryTypeDepthResolutionUprightAndTurned) {
#ifdef _OPENMP
  // 360 small reads: a team per read costs more than it saves on a busy
  // machine, and the result does not depend on it (GeneratedScans reads with the team).
  const int team = omp_get_max_threads();
  omp_set_num_threads(1);
#endif
  Page page, turned;
  // The largest page is 600 dpi times 3.5 inches, 2100 pixels a side at 4 bytes, so the buffers
  // are not reallocated in the loops.
  page.data.reserve(2100 * 2100 * 4);
  turned.data.reserve(2100 * 2100 * 4);
  // The sanitizer trees check the same code on the smaller pages only.
  const std::vector<long> dpis = kSanitized ? std::vector<long>{200, 300} : std::vector<long>{200, 300, 600};
  for (long dpi : dpis) {
    const long side = dpi * 7 / 2;  // 3.5 inches
    for (const Depth &d : kDepths)
      for (long type : kStatus) {
        page = Draw(type, d.bits, d.seq, side, side, dpi, nullptr, &page);
        EXPECT_EQ(Read(page), type) << dpi << " dpi, " << d.bits << " bits, seq " << d.seq;
        Turn(page, &turned);
        EXPECT_EQ(Read(turned), type) << "turned " << dpi << " dpi, " << d.bits << " bits, seq " << d.seq;
      }
  }
#ifdef _OPENMP
  // The team size outlives this test, so it is put back for those that follow; the EXPECT checks
  // above do not leave the test early.
  omp_set_num_threads(team);
#endif
}

// ImageMagick turns sheets of each PNM depth (one run per depth); they read as
// their type and equal the in-process turn that the test above uses for every
// type and depth.
TEST(PatchCodeRoundTrip, TurnedByImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("pcr_rotate");
  const long types[] = {kStatus[0], kStatus[4], kStatus[9]};
  for (long bits : {1L, 8L, 24L}) {
    const std::string ext = bits == 1 ? ".pbm" : bits == 8 ? ".pgm" : ".ppm";
    std::vector<std::string> argv = {"convert", "-limit", "thread", "1"};
    std::vector<Page> pages;
    for (long type : types) {
      pages.push_back(Draw(type, bits, bits == 24 ? 1 : 0, 700, 700, 200));
      argv.push_back(dir.file("in" + std::to_string(pages.size()) + ext));
      ASSERT_TRUE(qvpnm::Write(argv.back(), ToPnm(pages.back())));
    }
    // One call turns the three sheets, and +adjoin gives a file per image. Inputs are named from 1
    // but out%d counts from 0, so in1 becomes out0.
    argv.insert(argv.end(), {"-rotate", "180", "+adjoin", dir.file("out%d" + ext)});
    const qvtest::ToolResult r = qvtest::runTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < pages.size(); ++i) {
      qvpnm::Image img;
      ASSERT_TRUE(qvpnm::Read(dir.file("out" + std::to_string(i) + ext), &img));
      const Page turned = FromPnm(img, 200);
      ASSERT_EQ(turned.bits, bits);
      if (bits != 1) {  // (PBM padding bits differ)
        EXPECT_EQ(turned.data, Turned(pages[i]).data) << bits;
      }
      EXPECT_EQ(Read(turned), types[i]) << bits << " bits";
    }
  }
}

// JPEG ringing and blur move samples away from 0 and 255, so this exercises the threshold and the
// length tolerances. 1-bit sheets are left out, as baseline JPEG works on 8-bit samples.
TEST(PatchCodeRoundTrip, AfterJpegQuality75) {
  if (!qvtest::haveTool("cjpeg") || !qvtest::haveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  qvtest::TempDir dir("pcr_jpeg");
  for (long bits : {8L, 24L})
    for (long type : {kStatus[0], kStatus[3], kStatus[6], kStatus[9]}) {
      const Page p = Draw(type, bits, bits == 24 ? 1 : 0, 700, 700, 200);
      const std::string in = dir.file("in.pnm"), jpg = dir.file("p.jpg"), out = dir.file("out.pnm");
      ASSERT_TRUE(qvpnm::Write(in, ToPnm(p)));
      ASSERT_EQ(qvtest::runTool({"cjpeg", "-quality", "75", "-outfile", jpg, in}).status, 0);
      Page back;
      ASSERT_TRUE(ThroughTool({"djpeg", "-pnm", "-outfile", out, jpg}, out, 200, &back));
      EXPECT_EQ(Read(back), type) << bits << " bits";
    }
}

// A sheet drawn from the bar geometry by ImageMagick's rectangles, so that
// reader and creator are not only checked against each other.
TEST(PatchCodeRoundTrip, SheetDrawnByImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("pcr_draw");
  const int w = 1000, h = 1100;
  const int first = 145, pitch = 38, narrow = 13, wide = 25;  // 0.725, 3/16, 1/16, 1/8 inch at 200 dpi
  // A set bit is a wide bar, highest bit first: 12 is 1100, wide wide narrow narrow, and belongs
  // to kStatus[0].
  const int patterns[10] = {12, 9, 10, 6, 5, 3, 14, 13, 11, 7};
  std::vector<std::string> argv = {"convert", "-limit", "thread", "1"};
  for (int code = 1; code <= 10; ++code) {
    argv.insert(argv.end(), {"(", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:white", "-depth", "8",
                             "-fill", "black"});
    for (int k = 0; k < 4; ++k) {
      // Pattern 9 (1001) puts bars at rows 145, 183, 221 and 259, with heights 25, 13, 13 and 25.
      const int top = first + k * pitch, t = (patterns[code - 1] >> (3 - k)) & 1 ? wide : narrow;
      argv.push_back("-draw");
      // Both corners belong to an ImageMagick rectangle, hence t - 1: a wide bar at 145 ends on
      // row 169.
      argv.push_back("rectangle 145," + std::to_string(top) + " 854," + std::to_string(top + t - 1));
    }
    // Each parenthesised sheet is written on its own, so null: can discard what is left in the
    // list at the end.
    argv.insert(argv.end(), {"-write", dir.file("sheet" + std::to_string(code) + ".pgm"), ")"});
  }
  argv.push_back("null:");
  const qvtest::ToolResult r = qvtest::runTool(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int code = 1; code <= 10; ++code) {
    qvpnm::Image img;
    ASSERT_TRUE(qvpnm::Read(dir.file("sheet" + std::to_string(code) + ".pgm"), &img));
    const Page p = FromPnm(img, 200);
    ASSERT_EQ(p.bits, 8);
    EXPECT_EQ(Read(p), kStatus[code - 1]) << code;
  }
}

// Scanned-looking sheets of the page generator: paper noise, a dark lid band
// above the leading edge, text lines.
TEST(PatchCodeRoundTrip, GeneratedScans) {
  for (int code = 0; code <= 10; ++code)
    for (const char *channels : {"1", "3"}) {
      pagegen::Page g;
      ASSERT_TRUE(pagegen::Generate("patch_sheet",
                                    pagegen::Args({{"dpi", "200"}, {"width", "1000"}, {"height", "1200"},
                                                   {"channels", channels}, {"code", std::to_string(code)},
                                                   {"lid", "40"}, {"seed", std::to_string(code + 1)}}),
                                    &g));
      // The expected status comes from the generator's truth, because code 0 has no entry in
      // kStatus.
      EXPECT_EQ(Read(FromPnm(g.image, 200)), std::stol(g.truth["status"])) << code << " channels " << channels;
    }
}

TEST(PatchCodeSheet, GeometryAt300Dpi) {
  const long w = 1200, h = 1200;
  const Page p = Draw(-1025, 8, 0, w, h, 300);  // pattern 12: wide wide narrow narrow
  auto px = [&](long x, long y) { return p.data[static_cast<size_t>(y * p.bpl + x)]; };
  // Bars along column 600: rows 214.. (wide 38), +56 (wide 38), +112 (narrow 19), +168 (narrow 19).
  std::vector<std::pair<long, long>> bars;
  // Stops at half height so that the mirrored bars are not listed. A bar starts on a black row
  // with no black row above it; its height is counted in the next loop.
  for (long y = 0; y < h / 2; ++y)
    if (px(600, y) == 0 && (y == 0 || px(600, y - 1) != 0)) bars.push_back({y, 0});
  for (auto &b : bars)
    while (px(600, b.first + b.second) == 0) ++b.second;
  // At 300 dpi 1/8 inch is 37.5 and 1/16 inch 18.75, which round to 38 and 19; the 3/16 inch pitch
  // of 56.25 gives 56.
  const std::vector<std::pair<long, long>> expected = {{214, 38}, {270, 38}, {326, 19}, {382, 19}};
  EXPECT_EQ(bars, expected);
  // Mirror twins at the bottom.
  for (const auto &b : expected) {
    // Row y has its twin at h - 1 - y: the bar on rows 214 to 251 reappears on 948 to 985, and 947
    // is white again.
    EXPECT_EQ(px(600, h - b.first - 1), 0);
    EXPECT_EQ(px(600, h - b.first - b.second), 0);
    EXPECT_EQ(px(600, h - b.first - b.second - 1), 255);
  }
  // Kx: the bars start at column 214.
  EXPECT_EQ(px(213, 214), 255);
  EXPECT_EQ(px(214, 214), 0);
  // Label rows 56-115, notice rows 116-175: ink only there above the bars.
  auto inkRows = [&](long y0, long y1) {
    long n = 0;
    for (long y = y0; y <= y1; ++y)
      for (long x = 0; x < w; ++x) n += px(x, y) == 0;
    return n;
  };
  EXPECT_EQ(inkRows(0, 55), 0);
  EXPECT_GT(inkRows(56, 115), 0);
  EXPECT_GT(inkRows(116, 175), 0);
  // These 38 white rows are the light run that the decoder asks for before the first bar.
  EXPECT_EQ(inkRows(176, 213), 0);
  // Text starts at Kx: no ink left of it.
  long leftInk = 0;
  for (long y = 56; y <= 175; ++y)
    for (long x = 0; x < 214; ++x) leftInk += px(x, y) == 0;
  EXPECT_EQ(leftInk, 0);
}

TEST(PatchCodeSheet, SmallestPageAndRefusedPatterns) {
  long status = 1;
  // 690 pixels at 200 dpi is the smallest side that fits; the loop below takes one pixel off each
  // side in turn.
  Page p = Draw(-1026, 8, 0, 690, 690, 200, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(p), -1026);
  for (auto wh : {std::pair<long, long>{689, 690}, {690, 689}}) {
    p = Draw(-1026, 32, 5, wh.first, wh.second, 200, &status);
    EXPECT_EQ(status, SS_NOTFOUND);
    // Our own page comes back white (ARGB: the fourth byte, first, 0).
    bool white = true;
    for (size_t i = 0; i < p.data.size(); ++i) white = white && p.data[i] == (i % 4 == 0 ? 0 : 255);
    EXPECT_TRUE(white);
  }
  std::vector<uint8_t> buf(700 * 700, 7);
  // One wide bar (4, 8), four (15) or none (0) fall outside the accepted set. The filler 7 shows
  // whether a refused call wrote to the start of the buffer.
  for (int pattern : {4, 8, 15, 0}) {
    EXPECT_EQ(PMPCRPatchCodeCreator(pattern, buf.data(), 8, 1, 0, 700, 700, 700, 200, 200), PCR_NOTSUPPORT);
    EXPECT_EQ(buf[0], 7);
  }
  EXPECT_EQ(PMPCRPatchCodeCreator(12, buf.data(), 8, 1, 0, 700, 700, 700, 200, 200), PCR_OK);
}

TEST(PatchCodeReader, BlankAndTooSmallPages) {
  Page blank;
  blank.width = blank.height = blank.bpl = 800;
  blank.data.assign(800 * 800, 255);
  // No strip finds an edge on a uniform page, so there are no votes and the type is 0.
  EXPECT_EQ(Read(blank), 0);
  Page small = blank;
  // One inch is 200 pixels here, so 199 is just too small. data still holds the full 800 by 800
  // page.
  small.width = small.bpl = 199;
  EXPECT_EQ(Read(small), SS_NOTFOUND);
  small.width = small.bpl = 800;
  small.height = 199;
  EXPECT_EQ(Read(small), SS_NOTFOUND);
}

TEST(PatchCodeReader, EntryChecks) {
  std::vector<uint8_t> page(800 * 800 * 4, 255);
  struct Row {
    const char *name;
    const uint8_t *src;
    // msg is the return value and status the value written through the pointer. In the short rows,
    // 800 RGB pixels need 2400 bytes and 801 one-bit pixels 101.
    long bits, seq, w, h, bpl, msg, status;
  } rows[] = {
      {"no image", nullptr, 8, 0, 800, 800, 800, ERR_BADVALUE, SS_BADVALUE},
      {"16 bits", page.data(), 16, 0, 800, 800, 1600, ERR_NOTSUPPORT, SS_BADMODE},
      {"sequence 6", page.data(), 24, 6, 800, 800, 2400, ERR_NOTSUPPORT, SS_BADMODE},
      {"RGB with 4 samples", page.data(), 32, 0, 800, 800, 3200, ERR_NOTSUPPORT, SS_BADMODE},
      {"RGBA with 3 samples", page.data(), 24, 2, 800, 800, 2400, ERR_NOTSUPPORT, SS_BADMODE},
      {"width 0", page.data(), 8, 0, 0, 800, 800, ERR_BADVALUE, SS_ILLEGALDATA},
      {"short rows", page.data(), 24, 1, 800, 800, 2399, ERR_BADVALUE, SS_ILLEGALDATA},
      {"1-bit short rows", page.data(), 1, 0, 801, 800, 100, ERR_BADVALUE, SS_ILLEGALDATA},
      {"resolution 0 is 200", page.data(), 8, 0, 800, 800, 800, 0, 0},
  };
  for (const Row &r : rows) {
    long status = 1;
    // Both resolutions are passed as 0, which this entry takes as 200; PMPCRPatchCodeReader itself
    // refuses values under 50, as checked below with 49.
    EXPECT_EQ(pcrPatchCodeReader(r.src, r.bits, r.seq, r.w, r.h, r.bpl, 0, 0, &status), r.msg) << r.name;
    EXPECT_EQ(status, r.status) << r.name;
  }
  EXPECT_EQ(pcrPatchCodeReader(page.data(), 8, 0, 800, 800, 800, 200, 200, nullptr), ERR_BADVALUE);
  EXPECT_EQ(PMPCRPatchCodeReader(nullptr, page.data(), 8, 1, 0, 800, 800, 800, 200, 200), PCR_NOBUFFER);
  int type = 0;
  EXPECT_EQ(PMPCRPatchCodeReader(&type, page.data(), 8, 1, 0, 800, 800, 800, 49, 200), PCR_NOTSUPPORT);
}

TEST(PatchCodeCreator, EntryChecks) {
  uint8_t *buf = nullptr;
  long bpl = 0, status = 1;
  // The types run from -1025 to -1034, so -1035 and -1024 lie one step outside at either end.
  EXPECT_EQ(pcrPatchCodeCreator(-1035, &buf, &bpl, 8, 0, 700, 700, 200, 200, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
  EXPECT_EQ(pcrPatchCodeCreator(-1024, &buf, &bpl, 8, 0, 700, 700, 200, 200, &status), ERR_BADVALUE);
  EXPECT_EQ(pcrPatchCodeCreator(-1025, &buf, &bpl, 16, 0, 700, 700, 200, 200, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_BADMODE);
  EXPECT_EQ(pcrPatchCodeCreator(-1025, &buf, &bpl, 32, 3, 700, 700, 200, 200, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_BADMODE);
  EXPECT_EQ(pcrPatchCodeCreator(-1025, nullptr, &bpl, 8, 0, 700, 700, 200, 200, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_EQ(pcrPatchCodeCreator(-1025, &buf, &bpl, 8, 0, 700, 700, 200, 200, nullptr), ERR_BADVALUE);
  // After these refusals buf is still null, so nothing has to be freed before the next call.
  EXPECT_EQ(buf, nullptr);
  // The row length is written also on failure; 1-bit rows are packed.
  EXPECT_EQ(pcrPatchCodeCreator(-1025, &buf, &bpl, 1, 0, 701, 700, 200, 200, &status), 0);
  EXPECT_EQ(bpl, 88);
  FreeMemory(buf);
}

// Run vectors: light lead, four bars with three gaps, light tail.
TEST(PatchCodeDecoder, RunVectors) {
  // In the first row the bars are wider than their gaps in pairs one and three, giving 8 + 2 = 10.
  // In the last, the 40 and 50 pair has no valid unit, and the window two runs later gives 8 + 4 =
  // 12.
  struct Row {
    const char *name;
    std::vector<int> runs;
    int type;
  } rows[] = {
      {"12/25 narrow bars, 25/12 wide", {-50, 25, -12, 12, -25, 25, -12, 12, -50}, 10},
      {"all pairs 12/25", {-50, 12, -25, 12, -25, 12, -25, 12, -50}, 0},
      {"wide fourth bar", {-50, 25, -12, 25, -12, 12, -25, 25, -50}, 13},
      {"first pair 9/25: unit too small", {-50, 9, -25, 25, -12, 12, -25, 12, -50}, 0},
      {"short lead", {-9, 25, -12, 12, -25, 25, -12, 12, -50}, 0},
      {"uneven pitch", {-50, 25, -12, 12, -25, 36, -14, 12, -50}, 0},
      {"second candidate", {-50, 40, -50, 25, -12, 25, -12, 12, -25, 12, -50}, 12},
  };
  for (const Row &r : rows) {
    std::vector<int> runs = r.runs;
    // Nine runs alone would give no window, as the decoder asks for i + 10 <= count; the zeros
    // also mark the end like those of pcrGetLineProjectData.
    runs.resize(920, 0);
    int type = -1;
    EXPECT_EQ(pcrCheckPatchCode(&type, runs.data(), 920, 200, 10, 15, 6, 12), PCR_OK) << r.name;
    EXPECT_EQ(type, r.type) << r.name;
  }
  int type = -1;
  EXPECT_EQ(pcrCheckPatchCode(&type, nullptr, 920, 200, 10, 15, 6, 12), PCR_TOOSMALL);
  EXPECT_EQ(type, 0);
  std::vector<int> runs(920, 0);
  EXPECT_EQ(pcrCheckPatchCode(nullptr, runs.data(), 920, 200, 10, 15, 6, 12), PCR_NOBUFFER);
}

TEST(PatchCodeDecoder, LineRunsAndLeadingEdge) {
  // Gray line: 100 white rows, 30 black, 70 white at 200 dpi.
  std::vector<uint8_t> page(8 * 200, 255);
  for (int y = 100; y < 130; ++y)
    for (int x = 0; x < 8; ++x) page[y * 8 + x] = 0;
  // The filler 7 makes runs[3] == 0 prove that the tail was cleared.
  std::vector<int> runs(920, 7);
  ASSERT_EQ(pcrGetLineProjectData({page.data(), 8, 1, 0, 8, 200, 8, 200}, 0, runs.data(), {920, 20, 200, 24, 80}),
            PCR_OK);
  // The edge is sample 99 (its next row is dark); the line starts 20 samples before it.
  EXPECT_EQ(runs[0], -21);
  EXPECT_EQ(runs[1], 30);
  // The page ends after 121 of the 920 samples: 21 + 30 + 70.
  EXPECT_EQ(runs[2], -70);
  EXPECT_EQ(runs[3], 0);
  std::vector<uint8_t> flat(8 * 200, 255);
  EXPECT_EQ(pcrGetLineProjectData({flat.data(), 8, 1, 0, 8, 200, 8, 200}, 0, runs.data(), {920, 20, 200, 24, 80}),
            PCR_NODATA);
  EXPECT_EQ(pcrGetLineProjectData({flat.data(), 8, 1, 0, 8, 200, 8, 200}, 8, runs.data(), {920, 20, 200, 24, 80}),
            PCR_BADPARAM);
  EXPECT_EQ(pcrGetLineProjectData({flat.data(), 16, 1, 0, 8, 200, 8, 200}, 0, runs.data(), {920, 20, 200, 24, 80}),
            PCR_NOTSUPPORT);
}

TEST(PatchCodeSheet, GlyphScriptReproducesTheCommittedTable) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "python3 missing";
  qvtest::TempDir dir("pcr_glyphs");
  const std::string folder = std::string(QV_SOURCE_DIR) + "/imagelib/recognition";
  const auto r = qvtest::runTool({python, folder + "/make_pcr_glyphs.py", dir.file("PCRGlyphs.cpp")}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  // Whole texts are compared, so a change to the table must be made in the script and the file
  // generated anew.
  EXPECT_EQ(qvtest::ReadFile(dir.file("PCRGlyphs.cpp")), qvtest::ReadFile(folder + "/PCRGlyphs.cpp"));
}
