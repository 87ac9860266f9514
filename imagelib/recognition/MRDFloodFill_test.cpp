/*
 * Checks the labelling on small drawn shapes with known boxes, on repeated runs over one context,
 * on refused sizes, and against a Python reference script. Most cases paint an in-memory page,
 * label it through a wrapper that owns the context, and compare either the context's fields or a
 * sorted text of boxes and pixel counts. The reference case writes its pages to a temporary
 * directory and expects the script's output to equal that text, page after page. Pseudo-random
 * pages come from fixed seeds, so each run sees the same pixels.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/RunTool.h"
#include "core/Pixmend.h"
#include "recognition/MRDFloodFill.h"

namespace {

// One byte per pixel with rows back to back, the layout MRDFloodFillLabel reads. Pixels start at
// 0, and Set writes 255, which is foreground under any nonzero mask; its coordinates must lie
// inside the page.
struct Image {
  int32_t w, h;
  std::vector<uint8_t> px;
  Image(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, 0) {}
  void Set(int x, int y) { px[static_cast<size_t>(y) * w + x] = 255; }
};

// Creates and labels in the constructor and releases in the destructor, so the label map and
// records can be read only while the object lives.
struct Labelled {
  MRDFloodFillContext ctx{};
  explicit Labelled(const Image &im, uint8_t mask = 255) {
    EXPECT_EQ(0, MRDFloodFillCreate(&ctx, im.w, im.h));
    MRDFloodFillLabel(&ctx, im.px.data(), im.w, im.h, mask);
  }
  ~Labelled() { MRDFloodFillRelease(&ctx); }
  // left top right bottom pixels, sorted
  std::string Boxes() const {
    std::vector<std::tuple<int, int, int, int, int>> rows;
    int k = 1;
    for (const MRDObject *o = ctx.usedHead; o; o = o->next, ++k) {
      // The k-th entry of the used list must be record k, which ties list order to object numbers.
      EXPECT_EQ(&ctx.objects[k], o);
      EXPECT_EQ(o->right - o->left + 1, o->width);
      rows.emplace_back(o->left, o->top, o->right, o->bottom, o->pixelCount);
    }
    EXPECT_EQ(ctx.objectCount, k - 1);
    // Sorting by left, then top and so on makes the text independent of the order in which objects
    // were numbered.
    std::sort(rows.begin(), rows.end());
    std::ostringstream s;
    s << ctx.objectCount << "\n";
    for (auto &r : rows)
      s << std::get<0>(r) << " " << std::get<1>(r) << " " << std::get<2>(r) << " " << std::get<3>(r) << " "
        << std::get<4>(r) << "\n";
    return s.str();
  }
};

TEST(MRDFloodFill, EmptyImage) {
  Image im(7, 5);
  Labelled l(im);
  EXPECT_EQ(0, l.ctx.objectCount);
  EXPECT_EQ(nullptr, l.ctx.usedHead);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(0, l.ctx.labelMap[i]);
}

TEST(MRDFloodFill, DiagonalAndCornerTouchingAreOneObject) {
  Image diag(9, 9);
  // Each pixel lies one column left of the one above, so the link runs through the upper right
  // neighbour alone: 9 pixels, box 0 to 8 both ways.
  for (int i = 0; i < 9; ++i) diag.Set(8 - i, i);
  EXPECT_EQ("1\n0 0 8 8 9\n", Labelled(diag).Boxes());
  Image corner(8, 6);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // The two 3 x 3 blocks meet only at (2,2) and (3,3), which tests the upper left neighbour: 9
      // + 9 = 18 pixels in box 0 to 5.
      corner.Set(x, y);
      corner.Set(x + 3, y + 3);
    }
  EXPECT_EQ("1\n0 0 5 5 18\n", Labelled(corner).Boxes());
}

TEST(MRDFloodFill, UShapeTakesTheLeftArmsLabel) {
  Image u(7, 5);
  for (int y = 0; y < 5; ++y) {
    u.Set(1, y);
    u.Set(5, y);
  }
  for (int x = 1; x <= 5; ++x) u.Set(x, 4);
  Image dot = u;
  dot.Set(3, 1);  // a second object whose label comes after both arms
  Labelled l(dot);
  ASSERT_EQ(2, l.ctx.objectCount);
  // Row 0 gives the arms labels 1 and 2, and the dot in row 1 gets 3. The arms join in row 4 at x
  // = 4, where 2 from above meets 1 from the left, so label 2 disappears and object 2 carries
  // label 3.
  EXPECT_EQ(1, l.ctx.objects[1].label);
  EXPECT_EQ(3, l.ctx.objects[2].label);
  EXPECT_EQ(1, l.ctx.labelMap[5]);  // right arm relabelled to the left arm's label
  EXPECT_EQ(3, l.ctx.labelMap[1 * 7 + 3]);
  // Two arms of 5 pixels plus the 3 between them in the bottom row.
  EXPECT_EQ(13, l.ctx.objects[1].pixelCount);
}

TEST(MRDFloodFill, SameResultTwiceAndMask) {
  Image im(33, 17);
  uint32_t s = 7;
  for (auto &p : im.px) {
    s = s * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(s >> 24);
  }
  MRDFloodFillContext ctx{};
  ASSERT_EQ(0, MRDFloodFillCreate(&ctx, im.w, im.h));
  MRDFloodFillLabel(&ctx, im.px.data(), im.w, im.h, 0x80);
  const int32_t count = ctx.objectCount;
  std::vector<int32_t> map(ctx.labelMap, ctx.labelMap + im.w * im.h);
  std::vector<MRDObject> objs(ctx.objects, ctx.objects + count + 1);
  // The second run reuses the same buffers, so it agrees only if records, lists and map are reset
  // first.
  MRDFloodFillLabel(&ctx, im.px.data(), im.w, im.h, 0x80);
  EXPECT_EQ(count, ctx.objectCount);
  EXPECT_EQ(map, std::vector<int32_t>(ctx.labelMap, ctx.labelMap + im.w * im.h));
  for (int k = 1; k <= count; ++k) {
    // Compares the label, count and box fields, stopping short of the list links.
    EXPECT_EQ(0, std::memcmp(&objs[k], &ctx.objects[k], offsetof(MRDObject, prev)));
  }
  MRDFloodFillRelease(&ctx);
  EXPECT_EQ(nullptr, ctx.objects);
  MRDFloodFillRelease(&ctx);  // twice is harmless
}

TEST(MRDFloodFill, CreateRefusesBadSizes) {
  MRDFloodFillContext ctx{};
  EXPECT_EQ(ERR_LOWMEMORY, MRDFloodFillCreate(&ctx, 0, 10));
  // Needs 100000 * 50000 + 1 = 5000000001 entries, above 0x7fffffff, so it is refused before an
  // allocation is tried.
  EXPECT_EQ(ERR_LOWMEMORY, MRDFloodFillCreate(&ctx, 100000, 100000));
  EXPECT_EQ(nullptr, ctx.labelMap);
}

// Against scipy.ndimage.label with a 3 x 3 structure.
TEST(MRDFloodFill, MatchesScipy) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/imagelib/recognition/label_reference.py";
  char tmpl[] = "/tmp/pmlabelXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::vector<Image> pages;
  uint32_t s = 99;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    // Drops the low bits, which repeat with short periods in a generator modulo a power of two.
    return s >> 8;
  };
  // Random noise of several densities; every pixel recording an equivalence.
  for (int density : {10, 35, 50, 65}) {
    Image im(97, 61);
    for (auto &p : im.px) p = (rnd() % 100) < static_cast<uint32_t>(density) ? 255 : 0;
    pages.push_back(im);
  }
  // Row 0 opens 32 labels and row 1 joins them all, leaving one object of 1536 pixels.
  Image checker(64, 48);  // every foreground pixel touches others only at corners
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x + y) % 2 == 0) checker.Set(x, y);
  pages.push_back(checker);
  Image shapes(120, 80);  // rings, combs, spirals of strokes
  for (int k = 0; k < 40; ++k) {
    // Strokes are 3 to 22 pixels long and run right, down, down-right or down-left for dir 0 to 3;
    // they can leave the page, hence the bounds test before Set.
    const int x0 = rnd() % 110, y0 = rnd() % 70, len = 3 + rnd() % 20, dir = rnd() % 4;
    for (int i = 0; i < len; ++i) {
      const int x = x0 + (dir == 0 || dir == 2 ? i : 0) - (dir == 3 ? i : 0);
      const int y = y0 + (dir == 1 || dir == 2 ? i : 0) + (dir == 3 ? i : 0);
      if (x >= 0 && x < 120 && y >= 0 && y < 80) shapes.Set(x, y);
    }
  }
  pages.push_back(shapes);
  std::vector<std::string> argv = {"/usr/bin/python3", script};
  std::string ours;
  for (size_t i = 0; i < pages.size(); ++i) {
    const Image &im = pages[i];
    argv.push_back(std::string(tmpl) + "/page" + std::to_string(i) + ".pgm");
    FILE *f = fopen(argv.back().c_str(), "wb");
    ASSERT_NE(nullptr, f);
    // Binary PGM: this header, then one raw byte per pixel, which is how px is already stored.
    fprintf(f, "P5\n%d %d\n255\n", im.w, im.h);
    fwrite(im.px.data(), 1, im.px.size(), f);
    fclose(f);
    ours += Labelled(im).Boxes();
  }
  const qvtest::ToolResult r = qvtest::runTool(argv);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(r.out, ours);
  // Entries 0 and 1 are the interpreter and the script, so the pages start at 2. They go first
  // because rmdir removes only an empty directory.
  for (size_t i = 2; i < argv.size(); ++i) unlink(argv[i].c_str());
  rmdir(tmpl);
}

}  // namespace
