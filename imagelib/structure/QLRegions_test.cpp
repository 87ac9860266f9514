/*
 * Checks region extraction, grouping and the related release functions. A page of one byte per
 * pixel is packed to bits and extracted, and each region is reduced to its kind, box and sorted
 * distinct points, so that results can be compared whatever order a tracer reports them in. The
 * references are the toolkit's own contour tracer on small and random pages and OpenCV on rendered
 * text. Grouping is also run with allocation hooks that fail at successive points, to show that a
 * failed call leaves no blocks behind. The hooks and the tracer's workspace are shared state,
 * restored or reset around their use.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/RunTool.h"
#include "structure/QLMemory.h"
#include "structure/QLRegions.h"
#include "core/PMMemory.h"
#include "toolkit/testing/MagickCheck.h"
#include "toolkit/SCSketchContour.h"

namespace {

// kind (1 outer, 0 hole), box, sorted distinct points.
using Region = std::tuple<int, int, int, int, int, std::vector<std::pair<int, int>>>;

// Pixels are stored row by row, so px must hold w * h entries.
struct RegionPage {
  int w, h;
  std::vector<uint8_t> px;  // one byte per pixel, non-zero set
  uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  int bpl() const { return (w + 7) / 8; }
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> bits(size_t(bpl()) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y)) bits[size_t(y) * bpl() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return bits;
  }
};

Region regionOf(int kind, const std::vector<std::pair<int, int>> &pts) {
  std::vector<std::pair<int, int>> s(pts);
  std::sort(s.begin(), s.end());
  // A contour can pass the same pixel twice, for instance along a one-pixel stroke, so duplicates
  // are dropped before comparing. The list must not be empty, since s[0] seeds the box.
  s.erase(std::unique(s.begin(), s.end()), s.end());
  int l = s[0].first, r = l, t = s[0].second, b = t;
  for (auto &p : s) l = std::min(l, p.first), r = std::max(r, p.first), t = std::min(t, p.second),
                    b = std::max(b, p.second);
  return Region{kind, l, t, r, b, s};
}

// The regions are sorted for set comparison, while outer and holes keep the order of extraction
// that the two largest indexes refer to. The x and y pointers in those copies are dead once
// extract returns; the boxes and counts remain usable.
struct Extracted {
  std::vector<Region> regions;
  int32_t largestOuter = -1, largestHole = -1;
  std::vector<QLRegion> outer, holes;
};

Extracted extract(const RegionPage &page) {
  const std::vector<uint8_t> bits = page.packed();
  QLRegion *outer = nullptr, *holes = nullptr;
  int32_t no = -1, nh = -1;
  Extracted e;
  EXPECT_EQ(QLExtractRegions(bits.data(), page.bpl(), page.h, &outer, &no, &e.largestOuter, &holes, &nh,
                             &e.largestHole),
            0);
  for (int k = 0; k < 2; ++k) {
    QLRegion *arr = k ? holes : outer;
    const int32_t n = k ? nh : no;
    for (int32_t i = 0; i < n; ++i) {
      const QLRegion &r = arr[i];
      EXPECT_EQ(r.kind, k ? 0 : 1);
      std::vector<std::pair<int, int>> pts;
      for (int32_t j = 0; j < r.pointCount; ++j) pts.push_back({r.x[j], r.y[j]});
      Region g = regionOf(r.kind, pts);
      // The reported box must equal the one recomputed from the points, edges included, which is
      // why width and height add 1 below.
      EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
                std::make_tuple(std::get<1>(g), std::get<2>(g), std::get<3>(g), std::get<4>(g)));
      EXPECT_EQ(r.width, r.right - r.left + 1);
      EXPECT_EQ(r.height, r.bottom - r.top + 1);
      e.regions.push_back(g);
      (k ? e.holes : e.outer).push_back(r);
    }
  }
  std::sort(e.regions.begin(), e.regions.end());
  // Released after the points have been copied into the sorted regions.
  QLFreeRegionArray(outer, no);
  QLFreeRegionArray(holes, nh);
  return e;
}

// The toolkit's boundary tracer, single pixels dropped.
std::vector<Region> sketch(const RegionPage &page) {
  // One workspace for all calls, emptied each time.
  static SketchContour ws;
  // The static initialiser sets the workspace up once; later calls just empty it, which saves
  // allocating it again for tens of thousands of pages.
  static const bool ready = scInitSketchContour(&ws, 4096, 256, 256) == 0;
  EXPECT_TRUE(ready);
  scResetSketchContour(&ws);
  // The tracer gets its own copy through a writable pointer, so the page stays intact for the
  // comparison that follows.
  std::vector<uint8_t> img(page.px);
  EXPECT_EQ(scSketchContour(img.data(), page.w, page.h, 1, &ws), 0);
  std::vector<Region> out;
  for (int k = 0; k < 2; ++k) {
    const SketchContourItem *items = k ? ws.inner : ws.outer;
    const intptr_t n = k ? ws.innerCount : ws.outerCount;
    for (intptr_t i = 0; i < n; ++i) {
      std::vector<std::pair<int, int>> pts;
      for (intptr_t j = 0; j < items[i].pointCount; ++j) pts.push_back({items[i].points[j].x, items[i].points[j].y});
      Region g = regionOf(items[i].kind == SC_KIND_OUTER ? 1 : 0, pts);
      // The extraction reports no region for a lone pixel, so such contours are left out here to
      // make both lists comparable.
      if (std::get<5>(g).size() > 1) out.push_back(g);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The toolkit's tracer starts a hole only at a border pixel with a clear pixel
// below that no contour has passed yet, so it misses a hole whose such pixels
// all lie on other contours. Everything it finds must be ours; what it misses
// must be such a hole.
::testing::AssertionResult sameAsSketch(const RegionPage &page, const std::vector<Region> &ours,
                                        const std::vector<Region> &theirs) {
  std::vector<Region> extra;
  std::vector<Region> missing;
  // Both lists must be sorted for set_difference, which extract and sketch see to before
  // returning.
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(missing));
  if (!missing.empty()) return ::testing::AssertionFailure() << missing.size() << " regions not found";
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(extra));
  if (extra.empty()) return ::testing::AssertionSuccess();
  // The count includes the hole's own contour, so 1 means that no other contour passes the pixel
  // and 2 that at least one does. Higher counts make no difference.
  std::vector<uint8_t> onContours(size_t(page.w) * page.h, 0);  // contours through each pixel, up to 2
  for (const Region &o : ours)
    for (const auto &pt : std::get<5>(o)) {
      uint8_t &c = onContours[size_t(pt.second) * page.w + pt.first];
      if (c < 2) ++c;
    }
  for (const Region &h : extra) {
    if (std::get<0>(h) != 0) return ::testing::AssertionFailure() << "an extra outer region";
    for (const auto &pt : std::get<5>(h)) {
      // In the last row the pixel below lies outside the page and counts as clear, so such a pixel
      // is still a possible start.
      if (pt.second + 1 < page.h && page.at(pt.first, pt.second + 1)) continue;  // not a start
      if (onContours[size_t(pt.second) * page.w + pt.first] < 2)
        return ::testing::AssertionFailure() << "an extra hole with a pixel of its own: " << pt.first << ","
                                             << pt.second;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Regions, EmptySingleAndRelease) {
  RegionPage empty{16, 5, std::vector<uint8_t>(80, 0)};
  Extracted e = extract(empty);
  EXPECT_TRUE(e.regions.empty());
  EXPECT_EQ(e.largestOuter, 0);
  EXPECT_EQ(e.largestHole, 0);
  RegionPage single = empty;
  // One set pixel at column 5, row 2 must yield no region at all.
  single.px[2 * 16 + 5] = 1;
  EXPECT_TRUE(extract(single).regions.empty());
  QLFreeRegionArray(nullptr, 0);
  auto *arr = static_cast<QLRegion *>(AllocateMemory(nullptr, sizeof(QLRegion), PM_ALLOC_ZERO));
  QLFreeRegionArray(arr, 0);  // only the array (ASan checks)
  EXPECT_EQ(QLExtractRegions(nullptr, 2, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QL_PARAERROR);
  // The two top bits form a pair of adjacent pixels, the smallest shape that counts as a region.
  const uint8_t one[2] = {0xC0, 0};
  int32_t count = -1;
  EXPECT_EQ(QLExtractRegions(one, 1, 2, nullptr, &count, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 1);  // counted, the array released inside
}

TEST(Regions, RingHasAnOuterRegionAndAHole) {
  RegionPage ring{5, 5, {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}};
  Extracted e = extract(ring);
  ASSERT_EQ(e.outer.size(), 1u);
  ASSERT_EQ(e.holes.size(), 1u);
  // The outer contour visits all 8 pixels of the ring. The hole touches just the 4 that share an
  // edge with the clear centre, not the corners.
  EXPECT_EQ(e.outer[0].pointCount, 8);
  EXPECT_EQ(e.holes[0].pointCount, 4);
  EXPECT_TRUE(sameAsSketch(ring, e.regions, sketch(ring)));
  // The hole's pixels with a clear pixel below are (2, 1) and (2, 3), and both lie on the outer
  // contour as well.
  EXPECT_EQ(sketch(ring).size(), 1u);  // the toolkit's tracer misses this hole
}

TEST(Regions, AllSmallImagesMatchTheToolkitTracer) {
  // Runs through all 65536 patterns of a 4 x 4 block set inside a clear margin one pixel wide. Bit
  // 6, for example, lands at x = 3, y = 2.
  for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
    RegionPage p{6, 6, std::vector<uint8_t>(36, 0)};
    for (int i = 0; i < 16; ++i)
      if (bits >> i & 1) p.px[size_t((1 + i / 4) * 6 + 1 + i % 4)] = 1;
    const Extracted e = extract(p);
    ASSERT_TRUE(sameAsSketch(p, e.regions, sketch(p))) << std::hex << bits;
  }
}

TEST(Regions, RandomPagesMatchTheToolkitTracer) {
  std::mt19937 rng(116);
  const double densities[] = {0.2, 0.35, 0.5, 0.65, 0.8};
  for (int round = 0; round < 2000; ++round) {
    RegionPage p{64, 64, std::vector<uint8_t>(64 * 64, 0)};
    std::bernoulli_distribution set(densities[round % 5]);
    // The outermost pixels stay clear, so no shape touches the edge of the page.
    for (int y = 1; y < 63; ++y)
      for (int x = 1; x < 63; ++x) p.px[size_t(y) * 64 + x] = set(rng);
    const Extracted e = extract(p);
    ASSERT_TRUE(sameAsSketch(p, e.regions, sketch(p))) << round;
    // The largest region of each kind: by box area, the first on ties.
    for (int k = 0; k < 2; ++k) {
      const std::vector<QLRegion> &list = k ? e.holes : e.outer;
      if (list.empty()) continue;
      size_t best = 0;
      for (size_t i = 1; i < list.size(); ++i)
        if (int64_t(list[i].width) * list[i].height > int64_t(list[best].width) * list[best].height) best = i;
      EXPECT_EQ(size_t(k ? e.largestHole : e.largestOuter), best);
    }
  }
}

// Rendered text pages against OpenCV's border following (outer borders and holes).
TEST(Regions, TextPagesMatchOpenCV) {
  const char *font = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
  if (access(font, R_OK) != 0 || !qvtest::haveTool("convert")) GTEST_SKIP() << "fonts-liberation or convert missing";
  // Prints page number, kind and inclusive box for each contour. With RETR_CCOMP a contour that
  // has a parent is a hole, hence kind 0 for r[3] >= 0. Contours with fewer than two distinct
  // points are dropped, as the extraction does.
  const char *script =
      "import sys, cv2\n"
      "for n, path in enumerate(sys.argv[1:]):\n"
      "    img = (cv2.imread(path, cv2.IMREAD_GRAYSCALE) < 128).astype('uint8')\n"
      "    cs, h = cv2.findContours(img, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)\n"
      "    for c, r in zip(cs, h[0] if h is not None else []):\n"
      "        if len(set(map(tuple, c.reshape(-1, 2).tolist()))) < 2: continue\n"
      "        x, y, w, hh = cv2.boundingRect(c)\n"
      "        print(n, 0 if r[3] >= 0 else 1, x, y, x + w - 1, y + hh - 1)\n";
  const char *texts[] = {"Form 27B/6 Quarterly", "aeg 0869 BPQR @%&", "The quick brown fox jumps",
                         "over the lazy dog. 12:45", "Invoice No. 2048-ABC", "Total due: $1,234.56",
                         "mississippi oboe 8080", "Signature ______ date", "{[()]} #$ <=> !?", "Wqg86 BB@@ %% 0o0"};
  const int w = 520, h = 90;
  magick_check::TempDir dir;
  std::vector<std::string> args = {"/usr/bin/python3", "-c", script};
  std::vector<RegionPage> pages;
  for (int i = 0; i < 10; ++i) {
    const std::string pgm = dir.File("page" + std::to_string(i) + ".pgm");
    qvtest::ToolResult r = qvtest::runTool({"convert", "-size", "520x90", "xc:white", "-font", font, "-pointsize",
                                            std::to_string(22 + 3 * i), "-fill", "black", "-annotate", "+6+60",
                                            texts[i], "-threshold", "50%", "-depth", "8", "pgm:" + pgm});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> gray;
    ASSERT_TRUE(magick_check::ReadPgm(pgm, gray, w, h));
    RegionPage p{w, h, std::vector<uint8_t>(size_t(w) * h)};
    // Uses the same cut at 128 as the script, so both sides see the same set pixels.
    for (size_t k = 0; k < p.px.size(); ++k) p.px[k] = gray[k] < 128;
    pages.push_back(p);
    args.push_back(pgm);
  }
  // All ten pages go through one Python process, and the page number at the start of each output
  // line sorts the results out again.
  qvtest::ToolResult cv = qvtest::runTool(args);
  if (cv.status != 0) GTEST_SKIP() << "python3-opencv missing: " << cv.err;
  // Different regions can share a kind and box, so a multiset is needed to compare how often each
  // occurs.
  std::vector<std::multiset<std::tuple<int, int, int, int, int>>> want(10);
  std::istringstream lines(cv.out);
  int n, kind, l, t, rr, b;
  while (lines >> n >> kind >> l >> t >> rr >> b) want[size_t(n)].insert({kind, l, t, rr, b});
  for (int i = 0; i < 10; ++i) {
    std::multiset<std::tuple<int, int, int, int, int>> got;
    for (const Region &g : extract(pages[size_t(i)]).regions)
      got.insert({std::get<0>(g), std::get<1>(g), std::get<2>(g), std::get<3>(g), std::get<4>(g)});
    // Guards against a match of two nearly empty results.
    EXPECT_GT(want[size_t(i)].size(), 10u);
    EXPECT_EQ(got, want[size_t(i)]) << texts[i];
  }
}

}  // namespace

namespace {

// The committed table is what the generator writes.
TEST(Regions, TableIsTheGeneratorsOutput) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 missing";
  qvtest::ToolResult r =
      qvtest::runTool({"/usr/bin/python3", QV_SOURCE_DIR "/imagelib/structure/make_region_table.py"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Opened in binary mode so that the comparison is byte for byte.
  FILE *f = fopen(QV_SOURCE_DIR "/imagelib/structure/QLRegionTable.inc", "rb");
  ASSERT_NE(f, nullptr);
  std::string committed;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) committed.append(buf, n);
  fclose(f);
  EXPECT_EQ(r.out, committed);
}

}  // namespace

namespace {

// Heap hooks failing the n-th allocation of a call.
long g_groupAllocLeft = -1;
// Tells a pass in which a request was refused from one that ran to the end, which the return code
// alone would not prove.
bool g_groupAllocFailed = false;
void *groupAlloc(uint32_t n) {
  // The counter stays at zero once it gets there, so requests after the first refused one fail
  // too. A negative counter means no limit.
  if (g_groupAllocLeft == 0) {
    g_groupAllocFailed = true;
    return nullptr;
  }
  if (g_groupAllocLeft > 0) --g_groupAllocLeft;
  return malloc(n);
}
void *groupRealloc(void *p, uint32_t n) {
  // Shares the counter with groupAlloc, so growing a block counts as one more allocation. The old
  // block stays valid when the request is refused, as with realloc.
  if (g_groupAllocLeft == 0) {
    g_groupAllocFailed = true;
    return nullptr;
  }
  if (g_groupAllocLeft > 0) --g_groupAllocLeft;
  return realloc(p, n);
}
void groupFree(void *p) { free(p); }
uint32_t groupSize(void *p) { return uint32_t(malloc_usable_size(p)); }

TEST(Regions, GroupingThatFailsLeavesNoBlocks) {
  // Two rings with a dot inside each: groups with points and members.
  RegionPage p{20, 9, std::vector<uint8_t>(180, 0)};
  // The rings are 7 pixels square and start at columns 1 and 11, far enough apart to stay separate
  // regions.
  for (int ox : {0, 10})
    for (int i = 1; i <= 7; ++i)
      p.px[20 + ox + i] = p.px[7 * 20 + ox + i] = p.px[i * 20 + ox + 1] = p.px[i * 20 + ox + 7] = 1;
  p.px[4 * 20 + 4] = p.px[4 * 20 + 14] = 1;
  const std::vector<uint8_t> bits = p.packed();
  QLRegion *outer = nullptr;
  int32_t n = 0;
  ASSERT_EQ(QLExtractRegions(bits.data(), p.bpl(), p.h, &outer, &n, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_GE(n, 2);
  QL_OWNER_KEY(kGroups);
  const int32_t before = QLPoolCount(1).blocks;
  // Each pass lets one more allocation succeed than the last. The loop ends at the first pass that
  // needs no more than it is allowed, so every allocation of the call gets its turn to fail.
  for (long fail = 0;; ++fail) {
    g_groupAllocLeft = fail;
    g_groupAllocFailed = false;
    ASSERT_EQ(SetAllocFunctions(groupAlloc, groupFree, groupRealloc, groupSize), 1);
    // The invalid pointer and the count of -1 show that a failing call really writes null and 0
    // instead of leaving its outputs alone.
    QLRegionGroup *groups = reinterpret_cast<QLRegionGroup *>(1);
    int32_t count = -1;
    const int32_t r = QLGroupRegions(1, {outer, n, 10, 10}, {outer, n, 3, 3}, &groups, &count, kGroups);
    // The hooks come off before anything is checked, so the limit applies to the grouping call
    // alone.
    SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
    if (!g_groupAllocFailed) {
      EXPECT_EQ(r, 0);
      QLFreeOwner(1, kGroups);
      break;
    }
    EXPECT_EQ(r, QL_LOWMEMORY) << "allocation " << fail;
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(count, 0);
    // Compared before QLFreeOwner runs, since that call would hide blocks the grouping had failed
    // to release itself.
    EXPECT_EQ(QLPoolCount(1).blocks, before) << "allocation " << fail << " failed";
    QLFreeOwner(1, kGroups);
  }
  QLFreeRegionArray(outer, n);
}

// A group takes 48 bytes with 64-bit pointers, so the count becomes 89478486 and the array 2^32 +
// 32 bytes. Cut to 32 bits that would be a request for 32 bytes, which could succeed and be
// overrun.
TEST(Regions, GroupArrayPast4GiBIsRefused) {
  if (sizeof(void *) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  // Enough empty regions that the group array needs more than 32 bits of size:
  // a read-only zero mapping the system backs with no memory.
  const int32_t count = int32_t((uint64_t(1) << 32) / sizeof(QLRegionGroup) + 1);
  const size_t bytes = size_t(count) * sizeof(QLRegion);
  void *map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no address space for the region array";
  QL_OWNER_KEY(kGroups);
  QLRegionGroup *groups = nullptr;
  int32_t n = 0;
  EXPECT_EQ(
      QLGroupRegions(1, {static_cast<const QLRegion *>(map), count, 10, 10}, {nullptr, 0, 3, 3}, &groups, &n, kGroups),
      QL_LOWMEMORY);
  EXPECT_EQ(groups, nullptr);
  QLFreeOwner(1, kGroups);
  munmap(map, bytes);
}

TEST(Regions, PointListsGroupsAndHistograms) {
  const ContourPoint pts[3] = {{1, 2}, {3, 4}, {5, 6}};
  PMPointNode *list = QLPointArrayToList(pts, 3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next->next->x, 5);
  QLFreePointList(&list);
  EXPECT_EQ(list, nullptr);

  // A ring with a dot inside: the dot's outer region joins the ring's group.
  RegionPage p{9, 9, std::vector<uint8_t>(81, 0)};
  for (int i = 1; i <= 7; ++i) p.px[9 + i] = p.px[7 * 9 + i] = p.px[i * 9 + 1] = p.px[i * 9 + 7] = 1;
  // The dot is two pixels wide because a single pixel would yield no region and leave the ring's
  // group without a member.
  p.px[4 * 9 + 4] = p.px[4 * 9 + 5] = 1;
  const std::vector<uint8_t> bits = p.packed();
  QLRegion *outer = nullptr;
  int32_t n = 0;
  ASSERT_EQ(QLExtractRegions(bits.data(), p.bpl(), p.h, &outer, &n, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(n, 2);
  QL_OWNER_KEY(kGroups);
  QLRegionGroup *groups = nullptr;
  int32_t count = 0;
  // The limits apply to right - left and bottom - top: the ring spans 6, within 10 but over 3,
  // while the dot spans 1 and 0 and passes both pairs.
  ASSERT_EQ(QLGroupRegions(1, {outer, n, 10, 10}, {outer, n, 3, 3}, &groups, &count, kGroups), 0);
  ASSERT_EQ(count, 2);
  // Picks the ring by its larger number of points, so the test does not depend on the order of the
  // groups.
  const QLRegionGroup &ring = groups[0].pointCount > groups[1].pointCount ? groups[0] : groups[1];
  EXPECT_EQ(ring.memberCount, 1);  // the dot; the ring itself is wider than 3
  EXPECT_EQ(QLGroupRegions(1, {outer, 0, 10, 10}, {outer, n, 3, 3}, &groups, &count, kGroups), QL_PARAERROR);
  QLFreeOwner(1, kGroups);
  QLFreeRegionArray(outer, n);

  const uint8_t rgb[6] = {1, 2, 3, 1, 5, 6};
  QLImage img{const_cast<uint8_t *>(rgb), 2, 1, 100, 100, 24, 6, nullptr, 0};
  uint32_t r[256], b[256];
  EXPECT_EQ(QLHistogramChannels(&img, nullptr, 0, nullptr, 0, nullptr, 0), QL_PARAERROR);
  EXPECT_EQ(QLHistogramChannels(&img, r, 255, nullptr, 0, nullptr, 0), QL_TOOSMALL);
  // A channel without an array is skipped. Both pixels have 1 as their first byte, so r[1] is 2;
  // the third bytes are 3 and 6, so b[6] is 1.
  ASSERT_EQ(QLHistogramChannels(&img, r, 256, nullptr, 0, b, 256), 0);
  EXPECT_EQ(r[1], 2u);
  EXPECT_EQ(b[6], 1u);

  // The array, the points, the part and its buffer all come from AllocateMemory, because
  // QLFreeContourArray releases all four through the same library allocator.
  auto *arr = static_cast<QLContour *>(AllocateMemory(nullptr, sizeof(QLContour), PM_ALLOC_ZERO));
  arr[0].points = static_cast<ContourPoint *>(AllocateMemory(nullptr, 16, 0));
  arr[0].parts = static_cast<QLContourPart *>(AllocateMemory(nullptr, sizeof(QLContourPart), PM_ALLOC_ZERO));
  arr[0].parts->buffer = AllocateMemory(nullptr, 8, 0);
  QLFreeContourArray(&arr, 1);  // ASan: everything released
  EXPECT_EQ(arr, nullptr);
}

}  // namespace
