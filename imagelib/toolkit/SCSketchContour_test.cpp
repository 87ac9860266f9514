/*
 * Checks contour tracing three ways: small drawn images with known point lists, structural rules
 * on random images, and component boxes listed by ImageMagick. The usual path builds a packed
 * image of one byte per pixel, traces it into a Workspace and reads the records, whose points lie
 * in the workspace's shared array. Records are therefore read while the workspace lives, and
 * nesting is built only after tracing, because it links finished records. Cases that need a tiny
 * or non-growing workspace set up and free a SketchContour by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/SCSketchContour.h"
#include "toolkit/testing/ToolkitSupport.h"

namespace {

// Ties the workspace to a scope, so its arrays are freed even when an ASSERT leaves the test
// early. One records argument sizes both the outer and the inner list. A failed init is reported
// with EXPECT because ASSERT cannot be used in a constructor.
struct Workspace {
  SketchContour ws;
  explicit Workspace(intptr_t points = 4096, intptr_t records = 1024) {
    EXPECT_EQ(scInitSketchContour(&ws, points, records, records), 0);
  }
  ~Workspace() { scFreeSketchContour(&ws); }
};

// Rows are joined without padding, so they must be equally long and that length must be the width
// given to the tracer. Any character but '#' becomes background.
std::vector<uint8_t> drawRows(const std::vector<std::string> &rows) {
  std::vector<uint8_t> img;
  for (const std::string &r : rows)
    for (char c : r) img.push_back(c == '#' ? 255 : 0);
  return img;
}

// Keeps the trace order, so comparing the result checks the starting point and the direction of
// travel as well as the set of pixels.
std::vector<std::pair<int, int>> pointsOf(const SketchContourItem &it) {
  std::vector<std::pair<int, int>> v;
  for (intptr_t i = 0; i < it.pointCount; ++i) v.push_back({it.points[i].x, it.points[i].y});
  return v;
}

using P = std::vector<std::pair<int, int>>;

}  // namespace

TEST(SketchContour, BlocksHolesAndSinglePixels) {
  {
    std::vector<uint8_t> img(7 * 7, 0);
    for (int y = 2; y <= 4; ++y)
      for (int x = 2; x <= 4; ++x) img[y * 7 + x] = 255;
    Workspace w;
    ASSERT_EQ(scSketchContour(img.data(), 7, 7, 1, &w.ws), 0);
    ASSERT_EQ(w.ws.outerCount, 1);
    EXPECT_EQ(w.ws.innerCount, 0);
    const SketchContourItem &o = w.ws.outer[0];
    EXPECT_EQ(o.kind, SC_KIND_OUTER);
    // The outline starts at the first pixel in raster order and runs clockwise on screen. The
    // middle pixel (3, 3) is not on it, which leaves 8 of the 9 pixels.
    EXPECT_EQ(pointsOf(o), (P{{2, 2}, {3, 2}, {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}, {2, 3}}));
    EXPECT_EQ(std::make_tuple(o.left, o.right, o.top, o.bottom), std::make_tuple(2, 4, 2, 4));
    // The box is inclusive: the width is 4 - 2 + 1 = 3 and the centre is (2 + 4) / 2 = 3.
    EXPECT_EQ(std::make_tuple(o.centerX, o.centerY, o.width, o.height), std::make_tuple(3, 3, 3, 3));
    EXPECT_EQ(w.ws.pointCount, 8);
  }
  {
    std::vector<uint8_t> img(5 * 5, 0);
    // The value 1 shows that any non-zero byte is foreground, not just 255. With no neighbour to
    // step to, the contour is a single point.
    img[2 * 5 + 2] = 1;
    Workspace w;
    ASSERT_EQ(scSketchContour(img.data(), 5, 5, 1, &w.ws), 0);
    ASSERT_EQ(w.ws.outerCount, 1);
    EXPECT_EQ(w.ws.outer[0].pointCount, 1);
  }
  {
    std::vector<uint8_t> img(9 * 9, 0);
    for (int y = 2; y <= 6; ++y)
      for (int x = 2; x <= 6; ++x) img[y * 9 + x] = 255;
    img[4 * 9 + 4] = 0;
    Workspace w;
    ASSERT_EQ(scSketchContour(img.data(), 9, 9, 1, &w.ws), 0);
    ASSERT_EQ(w.ws.outerCount, 1);
    ASSERT_EQ(w.ws.innerCount, 1);
    EXPECT_EQ(w.ws.outer[0].pointCount, 16);
    EXPECT_EQ(w.ws.inner[0].kind, SC_KIND_INNER);
    // A hole contour consists of foreground pixels around the gap, not of the gap itself. It
    // starts above the hole and goes down its left side, opposite to the outer direction, and cuts
    // the corners diagonally.
    EXPECT_EQ(pointsOf(w.ws.inner[0]), (P{{4, 3}, {3, 4}, {4, 5}, {5, 4}}));
  }
  {
    // A 3 x 3 ring: the outer trace marks every pixel around the hole.
    std::vector<uint8_t> img = drawRows({".....", ".###.", ".#.#.", ".###.", "....."});
    Workspace w;
    ASSERT_EQ(scSketchContour(img.data(), 5, 5, 1, &w.ws), 0);
    EXPECT_EQ(w.ws.outerCount, 1);
    EXPECT_EQ(w.ws.innerCount, 0);
    EXPECT_EQ(w.ws.outer[0].pointCount, 8);
  }
  {
    // The gap is open at the top and so is no hole. The raster meets the two arms separately on
    // row 1, but they join at the bottom and must yield one contour.
    std::vector<uint8_t> img = drawRows({".......", ".#...#.", ".#...#.", ".#####.", "......."});
    Workspace w;
    ASSERT_EQ(scSketchContour(img.data(), 7, 5, 1, &w.ws), 0);
    ASSERT_EQ(w.ws.outerCount, 1);
    EXPECT_EQ(w.ws.innerCount, 0);
    EXPECT_EQ(w.ws.outer[0].points[0].x, 1);
    EXPECT_EQ(w.ws.outer[0].points[0].y, 1);
  }
}

TEST(SketchContour, BorderIgnoredAndRestored) {
  std::vector<uint8_t> img = drawRows({"#######", "#.....#", "#.##..#", "#.##..#", "#######"});
  // A value other than 255 shows that the border gets its original bytes back, not merely some
  // foreground value.
  img[0] = 7;
  const std::vector<uint8_t> before = img;
  Workspace w;
  ASSERT_EQ(scSketchContour(img.data(), 7, 5, 1, &w.ws), 0);
  EXPECT_EQ(w.ws.outerCount, 1);  // only the inner 2 x 2 block
  EXPECT_EQ(w.ws.outer[0].pointCount, 4);
  EXPECT_EQ(img, before);

  // Growth off and a point array too small: the trace fails, the border is still restored.
  SketchContour small;
  // The 2 x 2 block needs four points and there is room for three.
  ASSERT_EQ(scInitSketchContour(&small, 3, 4, 4), 0);
  EXPECT_EQ(scSketchContour(img.data(), 7, 5, 0, &small), -1);
  EXPECT_EQ(img, before);
  // The failed trace must not leave a record behind.
  EXPECT_EQ(small.outerCount, 0);
  scFreeSketchContour(&small);

  // Growth on: the same array grows and every record keeps pointing at its own points.
  SketchContour grows;
  ASSERT_EQ(scInitSketchContour(&grows, 3, 1, 1), 0);
  std::vector<uint8_t> many(40 * 40, 0);
  // Twelve positions per axis (2, 5, ... 35) give 144 separate pairs and 288 points, far beyond
  // the initial room for one record and three points.
  for (int y = 2; y < 38; y += 3)
    for (int x = 2; x < 38; x += 3) many[y * 40 + x] = many[y * 40 + x + 1] = 1;
  ASSERT_EQ(scSketchContour(many.data(), 40, 40, 1, &grows), 0);
  EXPECT_EQ(grows.outerCount, 144);
  for (intptr_t i = 0; i < grows.outerCount; ++i) {
    ASSERT_EQ(grows.outer[i].pointCount, 2);
    // Reading the image through the record's own pointer would show a pointer still aimed at the
    // array from before the growth.
    EXPECT_EQ(many[grows.outer[i].points[0].y * 40 + grows.outer[i].points[0].x], 1);
  }
  EXPECT_GE(grows.pointCapacity, SC_POINT_GROWTH);
  scFreeSketchContour(&grows);

  // A full record list with growth off stops the plain driver.
  SketchContour fewRecords;
  // 1000 points are ample for these pairs, so the record list is what runs out.
  ASSERT_EQ(scInitSketchContour(&fewRecords, 1000, 2, 2), 0);
  EXPECT_EQ(scSketchContour(many.data(), 40, 40, 0, &fewRecords), -1);
  // Contours recorded before the failure stay in the workspace.
  EXPECT_EQ(fewRecords.outerCount, 2);
  scFreeSketchContour(&fewRecords);

  uint8_t tiny[4] = {};
  EXPECT_EQ(scSketchContour(tiny, 2, 2, 1, &w.ws), ERR_BADVALUE);
}

TEST(SketchContour, RemoveResetAndPrint) {
  // Four lone pixels at x = 1, 3, 5 and 7 become records 0 to 3 in raster order.
  std::vector<uint8_t> img = drawRows({".........", ".#.#.#.#.", "........."});
  Workspace w;
  ASSERT_EQ(scSketchContour(img.data(), 9, 3, 1, &w.ws), 0);
  ASSERT_EQ(w.ws.outerCount, 4);
  // A given record pointer wins over the index: index 0 is passed too, yet record 0 still starts
  // at x = 1 afterwards.
  EXPECT_EQ(scRemoveContour(1, 0, &w.ws.outer[3], &w.ws), 0);  // the last record: only the count drops
  EXPECT_EQ(w.ws.outerCount, 3);
  EXPECT_EQ(w.ws.outer[0].points[0].x, 1);
  // Without a pointer the index decides. The records start at x = 1, 3, 5 before the call and at
  // 5, 3 after it, so removal does not keep raster order, and a held record pointer may then name
  // another contour.
  EXPECT_EQ(scRemoveContour(1, 0, nullptr, &w.ws), 0);  // the last record moves into place 0
  EXPECT_EQ(w.ws.outerCount, 2);
  EXPECT_EQ(w.ws.outer[0].points[0].x, 5);
  EXPECT_EQ(scRemoveContour(1, 5, nullptr, &w.ws), ERR_BADVALUE);

  char text[300];
  // Removal leaves the points in place, hence 4 used points for 2 remaining contours. A record
  // takes 120 bytes and a point 8, so the capacities come to 120 + 120 + 32 = 272 KB.
  intptr_t n = scPrintSketchContour(&w.ws, text, sizeof text);
  EXPECT_EQ(std::string(text),
            "Outer contour size/capacity: 2 / 1024 (120 KB)\n"
            "Inner contour size/capacity: 0 / 1024 (120 KB)\n"
            "Point buffer size/capacity: 4 / 4096 (32 KB)\n"
            "Total structure capacity: 272 KB");
  EXPECT_EQ(n, intptr_t(strlen(text)));
  char shortText[10];
  // The result counts the characters stored, here nine plus the terminator, not the length the
  // full text would have had.
  EXPECT_EQ(scPrintSketchContour(&w.ws, shortText, sizeof shortText), 9);
  EXPECT_EQ(std::string(shortText), "Outer con");

  EXPECT_EQ(scResetSketchContour(&w.ws), 0);
  EXPECT_EQ(w.ws.outerCount, 0);
  EXPECT_EQ(w.ws.pointCount, 0);
}

TEST(SketchContour, FilteredDriver) {
  // Three blocks: 3 x 3 at the top left, 5 x 5 in the middle, 3 x 3 crossing the excluded rectangle's edge.
  const int W = 30, H = 20;
  std::vector<uint8_t> img(W * H, 0);
  auto block = [&](int x0, int y0, int s) {
    for (int y = y0; y < y0 + s; ++y)
      for (int x = x0; x < x0 + s; ++x) img[y * W + x] = 1;
  };
  block(2, 2, 3);
  block(12, 8, 5);
  block(23, 7, 3);
  // One width range serves for height and for the hole limits too. The result lists the widths of
  // the kept outer contours in record order, which is enough to tell the 5 x 5 block from the
  // others.
  auto run = [&](intptr_t minP, intptr_t maxP, intptr_t minW, intptr_t maxW, intptr_t exT, intptr_t exB, intptr_t exL,
                 intptr_t exR) {
    Workspace w;
    // {0, 0} switches a range off because its max is below 1, and {0, -1, 0, -1} switches a box
    // off because its rows and columns are empty.
    const SketchContourFilter limits = {{minP, maxP}, {minW, maxW}, {minW, maxW}, {0, 0},      {0, 0},
                                        {0, -1, 0, -1}, {exT, exB, exL, exR}};
    EXPECT_EQ(scSketchContourFiltered(img.data(), W, H, 1, &w.ws, limits), 0);
    std::vector<int> widths;
    for (intptr_t i = 0; i < w.ws.outerCount; ++i) widths.push_back(int(w.ws.outer[i].width));
    return widths;
  };
  // The right-hand block starts on row 7, one row above the 5 x 5 block, so it is recorded first.
  EXPECT_EQ(run(0, 0, 0, 0, 0, -1, 0, -1), (std::vector<int>{3, 3, 5}));   // every limit off (raster order)
  EXPECT_EQ(run(10, 100, 0, 0, 0, -1, 0, -1), (std::vector<int>{5}));     // 8 points are too few
  EXPECT_EQ(run(0, 0, 4, 10, 0, -1, 0, -1), (std::vector<int>{5}));       // width and height limits
  // The box covers rows 5 to 15 and columns 10 to 24. The 5 x 5 block spans columns 12 to 16 and
  // goes; the right-hand one reaches column 25 and stays.
  EXPECT_EQ(run(0, 0, 0, 0, 5, 15, 10, 24), (std::vector<int>{3, 3}));    // inside the excluded box: dropped
  // Width within limits but height outside: dropped.
  std::vector<uint8_t> bar(W * H, 0);
  // The bar is 6 wide and 12 high, against limits of 4 to 8 for both.
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 8; ++x) bar[y * W + x] = 1;
  Workspace w;
  const SketchContourFilter widthFits = {{0, 0}, {4, 8}, {4, 8}, {0, 0}, {0, 0}, {0, -1, 0, -1}, {0, -1, 0, -1}};
  ASSERT_EQ(scSketchContourFiltered(bar.data(), W, H, 1, &w.ws, widthFits), 0);
  EXPECT_EQ(w.ws.outerCount, 0);
}

TEST(SketchContour, BoundedTrace) {
  // The block touches three image edges on purpose: this trace checks bounds itself and needs no
  // cleared border.
  std::vector<uint8_t> img = drawRows({"###.", "###.", "###."});
  ContourPoint *pts = nullptr;
  intptr_t count = 0, cap = 0;
  // A null array with capacity 0 makes the trace allocate its own, which is why the capacity
  // becomes one growth step.
  EXPECT_EQ(scTraceContourBounded(0, 0, img.data(), 4, 3, 1, &pts, &count, &cap, 1), 8);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(cap, SC_POINT_GROWTH);
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[2].x, 2);
  EXPECT_EQ(pts[4].y, 2);
  EXPECT_EQ(scTraceContourBounded(3, 0, img.data(), 4, 3, 1, &pts, &count, &cap, 1), 0);  // background start
  // (1, 1) is the middle of the block. Direction 1 is refused because the pixel above is set,
  // direction 5 because the pixel below is.
  EXPECT_EQ(scTraceContourBounded(1, 1, img.data(), 4, 3, 1, &pts, &count, &cap, 1), ERR_NOTAVAILABLE);
  EXPECT_EQ(scTraceContourBounded(1, 1, img.data(), 4, 3, 5, &pts, &count, &cap, 1), ERR_NOTAVAILABLE);
  EXPECT_EQ(scTraceContourBounded(9, 1, img.data(), 4, 3, 1, &pts, &count, &cap, 1), ERR_BADVALUE);
  EXPECT_EQ(scTraceContourBounded(0, 0, img.data(), 4, 3, 1, nullptr, &count, &cap, 1), ERR_BADVALUE);
  FreeMemory(pts);
  // An array on the stack must be used with growth off, since growing would pass it to FreeMemory.
  // Three points are stored before the fourth is refused.
  ContourPoint few[3];
  ContourPoint *fp = few;
  intptr_t fc = 0, fcap = 3;
  EXPECT_EQ(scTraceContourBounded(0, 0, img.data(), 4, 3, 1, &fp, &fc, &fcap, 0), ERR_LOWMEMORY);
  EXPECT_EQ(fc, 3);
}

TEST(SketchContour, PointInContourAndNesting) {
  std::vector<ContourPoint> sq;
  // The closed 8-connected square outline, 16 points.
  for (int x = 0; x < 4; ++x) sq.push_back({x, 0});
  // Each side stops one short of the corner that opens the next side, so no point is repeated:
  // four sides of four points.
  for (int y = 0; y < 4; ++y) sq.push_back({4, y});
  for (int x = 4; x > 0; --x) sq.push_back({x, 4});
  for (int y = 4; y > 0; --y) sq.push_back({0, y});
  EXPECT_EQ(scPointInContour(2, 2, sq.data(), intptr_t(sq.size())), -1);
  EXPECT_EQ(scPointInContour(1, 3, sq.data(), intptr_t(sq.size())), -1);
  EXPECT_EQ(scPointInContour(4, 2, sq.data(), intptr_t(sq.size())), 0);
  EXPECT_EQ(scPointInContour(6, 2, sq.data(), intptr_t(sq.size())), 1);
  EXPECT_EQ(scPointInContour(2, -3, sq.data(), intptr_t(sq.size())), 1);

  // A ring two pixels thick holding a dot: the dot and the hole both lie inside the ring.
  // (A ring one pixel thick gets no hole contour: its outer trace marks every pixel.)
  const int W = 12;
  // The hole spans columns 3 to 7 and rows 3 to 5 with the dot at (5, 4); a further pixel at (10,
  // 9) lies outside the ring.
  std::vector<uint8_t> img = drawRows({"............", ".#########..", ".#########..", ".##.....##..", ".##..#..##..",
                                       ".##.....##..", ".#########..", ".#########..", "............", "..........#.",
                                       "............"});
  Workspace w;
  ASSERT_EQ(scSketchContour(img.data(), W, 11, 1, &w.ws), 0);
  ASSERT_EQ(w.ws.outerCount, 3);
  ASSERT_EQ(w.ws.innerCount, 1);
  ASSERT_EQ(scBuildContourNesting(&w.ws), 0);
  // Raster order makes the ring record 0, the enclosed dot record 1 and the outside pixel record
  // 2.
  const SketchContourItem &ring = w.ws.outer[0];
  // The child lists are not limited to the nearest level: the dot is listed under the ring and
  // again under the hole.
  EXPECT_EQ(ring.outerChildCount, 1);
  EXPECT_EQ(ring.innerChildCount, 1);
  EXPECT_EQ(ring.outerChildren[0], &w.ws.outer[1]);
  EXPECT_EQ(ring.innerChildren[0], &w.ws.inner[0]);
  EXPECT_EQ(w.ws.inner[0].outerChildCount, 1);  // the dot lies inside the hole too
  EXPECT_EQ(w.ws.inner[0].outerChildren[0], &w.ws.outer[1]);
  EXPECT_EQ(w.ws.outer[2].outerChildCount + w.ws.outer[2].innerChildCount, 0);

  std::vector<uint8_t> rgb(W * 11 * 3, 0);
  scDrawContours(rgb.data(), W, 11, &w.ws, 10, 20, 30, 0, 0, 0);
  auto px = [&](int x, int y) { return &rgb[(y * W + x) * 3]; };
  EXPECT_EQ(px(2, 1)[0], 10);  // outer colour along the ring
  EXPECT_EQ(px(2, 1)[2], 30);
  EXPECT_EQ(px(1, 1)[0], 1);   // the ring's start carries its child counts
  EXPECT_EQ(px(1, 1)[1], 1);
  EXPECT_EQ(px(1, 1)[2], 255);
  EXPECT_EQ(px(5, 4)[2], 255);  // the dot's start
  EXPECT_EQ(px(3, 2)[0], 0);    // no inner colour given: the hole contour stays unpainted
}

namespace {

// The outermost pixels stay 0, as the tracer ignores them anyway. The raw mt19937 output is fixed
// by the C++ standard, so a seed gives the same image with any standard library.
std::vector<uint8_t> randomImage(int w, int h, uint32_t seed, int percent) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> img(size_t(w) * h, 0);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) img[y * w + x] = int(rng() % 100) < percent ? 200 : 0;
  return img;
}

// Closed 8-adjacent chains over foreground pixels; every hole inside its outer contour.
void checkInvariants(const std::vector<uint8_t> &img, int w, SketchContour &ws) {
  for (int kind = 0; kind < 2; ++kind) {
    const SketchContourItem *list = kind ? ws.inner : ws.outer;
    const intptr_t n = kind ? ws.innerCount : ws.outerCount;
    for (intptr_t i = 0; i < n; ++i) {
      const SketchContourItem &c = list[i];
      ASSERT_GE(c.pointCount, 1);
      intptr_t l = c.points[0].x, r = l, t = c.points[0].y, b = t;
      for (intptr_t k = 0; k < c.pointCount; ++k) {
        // The modulo pairs the last point with the first, so closure is checked like any other
        // step. A single point would be paired with itself, hence the count test below.
        const ContourPoint &p = c.points[k], &q = c.points[(k + 1) % c.pointCount];
        ASSERT_NE(img[p.y * w + p.x], 0);
        if (c.pointCount > 1) {
          const int dx = std::abs(p.x - q.x), dy = std::abs(p.y - q.y);
          ASSERT_TRUE(dx <= 1 && dy <= 1 && dx + dy > 0) << "step " << k << " of contour " << i;
        }
        l = std::min<intptr_t>(l, p.x);
        r = std::max<intptr_t>(r, p.x);
        t = std::min<intptr_t>(t, p.y);
        b = std::max<intptr_t>(b, p.y);
      }
      EXPECT_EQ(std::make_tuple(c.left, c.right, c.top, c.bottom), std::make_tuple(l, r, t, b));
    }
  }
  ASSERT_EQ(scBuildContourNesting(&ws), 0);
  for (intptr_t i = 0; i < ws.innerCount; ++i) {
    bool held = false;
    // Child lists hold pointers to the workspace's own records, so a hole is recognised by its
    // address.
    for (intptr_t o = 0; o < ws.outerCount && !held; ++o)
      for (intptr_t k = 0; k < ws.outer[o].innerChildCount; ++k) held = held || ws.outer[o].innerChildren[k] == &ws.inner[i];
    EXPECT_TRUE(held) << "hole " << i << " lies in no outer contour";
  }
}

// The two sources list their boxes in different orders, so both lists are sorted by this order
// before they are compared.
struct ContourBox {
  intptr_t x, y, w, h;
  bool operator<(const ContourBox &o) const { return std::tie(x, y, w, h) < std::tie(o.x, o.y, o.w, o.h); }
  bool operator==(const ContourBox &o) const { return !(*this < o) && !(o < *this); }
};

}  // namespace

TEST(SketchContour, RandomImagesKeepInvariants) {
  for (uint32_t seed = 0; seed < 30; ++seed) {
    // Sizes range from 5 to 64 by 5 to 49, and the foreground share from 25 to 75 percent.
    const int w = 5 + int(seed * 7 % 60), h = 5 + int(seed * 11 % 45);
    std::vector<uint8_t> img = randomImage(w, h, seed, 25 + int(seed % 6) * 10);
    Workspace ws(64, 8);  // small: growth is exercised
    ASSERT_EQ(scSketchContour(img.data(), w, h, 1, &ws.ws), 0);
    // An ASSERT inside checkInvariants leaves only that function and the loop goes on, so the
    // messages need the seed to tell the images apart.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    checkInvariants(img, w, ws.ws);
  }
}

TEST(SketchContour, OuterContoursMatchImageMagickComponents) {
  if (!tktest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  tktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (uint32_t seed = 0; seed < 4; ++seed) {
    const int w = 64, h = 48;
    std::vector<uint8_t> img = randomImage(w, h, seed + 50, 20 + int(seed) * 12);
    std::vector<uint8_t> pgm(img.size());
    // Components are runs of equal colour, so the foreground value 200 is mapped to full white,
    // the colour picked out of the listing below.
    for (size_t i = 0; i < img.size(); ++i) pgm[i] = img[i] ? 255 : 0;
    std::string path = dir.File("c" + std::to_string(seed) + ".pgm");
    ASSERT_TRUE(tktest::writePnm(path, w, h, 1, pgm.data()));
    std::string listing;
    ASSERT_EQ(tktest::runTool({"convert", path, "-define", "connected-components:verbose=true", "-connected-components",
                               "8", "null:"}, &listing), 0);
    std::vector<ContourBox> want;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      int id, bw, bh, bx, by, area;
      double cx, cy;
      char colour[64];
      // Lines without all nine fields, such as a heading, are skipped. Black components are
      // dropped too, being background and holes. The width 63 leaves room for the terminator in
      // colour.
      if (sscanf(line.c_str(), " %d: %dx%d+%d+%d %lf,%lf %d %63s", &id, &bw, &bh, &bx, &by, &cx, &cy, &area, colour) == 9 &&
          (std::string(colour) == "gray(255)" || std::string(colour) == "white"))
        want.push_back({bx, by, bw, bh});
    }
    std::sort(want.begin(), want.end());
    ASSERT_FALSE(want.empty());

    Workspace ws;
    ASSERT_EQ(scSketchContour(img.data(), w, h, 1, &ws.ws), 0);
    std::vector<ContourBox> got;
    // The outer contour of a component has the same box as the component, so holes need no
    // comparison.
    for (intptr_t i = 0; i < ws.ws.outerCount; ++i)
      got.push_back({ws.ws.outer[i].left, ws.ws.outer[i].top, ws.ws.outer[i].width, ws.ws.outer[i].height});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "seed " << seed;
  }
}
