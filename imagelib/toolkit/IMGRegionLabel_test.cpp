/*
 * Checks both region labellers against a plain flood fill and against ImageMagick's component
 * listing. bfsLabel builds the expected components; expectMatchesReference compares
 * imgLabelRegions number for number, while expectRunLabels compares imgLabelMaskRuns up to a
 * renaming of labels. Each test starts from a zeroed workspace, passes it through images of
 * different sizes and frees it at the end, so growth and reuse are exercised along with the
 * results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/Pixmend.h"
#include "toolkit/IMGRegionLabel.h"
#include "toolkit/testing/ToolkitSupport.h"

namespace {

// Right and bottom are inclusive, so a width is right - left + 1. firstX, firstY is the pixel that
// started the fill, which the row scan makes the first in raster order.
struct Component {
  int left, top, right, bottom, area, firstX, firstY;
};

// 8-connected components of pixels where in(x, y) holds, numbered 1.. in raster order of first pixels.
template <class In>
std::vector<Component> bfsLabel(int w, int h, In in, std::vector<int> &labels) {
  // 0 means both outside and not yet reached, so whatever the caller left in labels is cleared and
  // ids start at 1.
  labels.assign(size_t(w) * h, 0);
  std::vector<Component> comps;
  std::vector<int> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!in(x, y) || labels[y * w + x]) continue;
      const int id = int(comps.size()) + 1;
      Component c{x, y, x, y, 0, x, y};
      // Pixels are labelled when pushed, not when popped, so each enters the stack once and the
      // area counts it once.
      labels[y * w + x] = id;
      stack.push_back(y * w + x);
      while (!stack.empty()) {
        int p = stack.back();
        stack.pop_back();
        int px = p % w, py = p / w;
        ++c.area;
        c.left = std::min(c.left, px);
        c.right = std::max(c.right, px);
        c.top = std::min(c.top, py);
        c.bottom = std::max(c.bottom, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int nx = px + dx, ny = py + dy;
            // The bounds tests come first so that neither in nor labels is read outside the image.
            // The centre, dx = dy = 0, already has its label and drops out here.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !in(nx, ny) || labels[ny * w + nx]) continue;
            labels[ny * w + nx] = id;
            stack.push_back(ny * w + nx);
          }
      }
      // Appended once the fill is complete, so component id sits at comps[id - 1].
      comps.push_back(c);
    }
  return comps;
}

std::vector<uint8_t> randomMask(int w, int h, uint32_t seed, int percent) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(size_t(w) * h);
  // rng() % 100 gives 0 to 99, so with percent 40 the results 0 to 39 set the pixel. A fixed seed
  // repeats the same mask on each run.
  for (auto &b : m) b = int(rng() % 100) < percent ? 1 : 0;
  return m;
}

// Numbers must match exactly, since both sides count regions in raster order of their first
// pixels. A failed ASSERT leaves only this helper; the calling test goes on.
void expectMatchesReference(const std::vector<uint8_t> &img, int w, int h, uint8_t value, imgRegionLabels &ws) {
  std::vector<int> want;
  auto comps = bfsLabel(w, h, [&](int x, int y) { return img[y * w + x] == value; }, want);
  ASSERT_EQ(imgLabelRegions(img.data(), w, h, value, &ws), ERR_SUCCESS);
  ASSERT_EQ(ws.count, int(comps.size()));
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(ws.labelMap[i], want[i]) << "pixel " << i;
  for (size_t k = 0; k < comps.size(); ++k) {
    // Region k of imgLabelRegions is records[k], counted from 1, whereas comps counts from 0.
    const imgRegionRecord &r = ws.records[k + 1];
    const Component &c = comps[k];
    EXPECT_EQ(r.label, int(k + 1));
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(c.left, c.top, c.right, c.bottom));
    EXPECT_EQ(r.regionWidth, c.right - c.left + 1);
    EXPECT_EQ(r.regionHeight, c.bottom - c.top + 1);
    EXPECT_EQ(r.area, c.area);
    EXPECT_EQ(r.firstX, c.firstX);
    EXPECT_EQ(r.firstY, c.firstY);
  }
}

}  // namespace

TEST(RegionLabel, SmallShapes) {
  imgRegionLabels ws{};
  std::vector<uint8_t> none(6 * 4, 0);
  // With no matching pixel the call still succeeds, and it must leave the map zeroed.
  ASSERT_EQ(imgLabelRegions(none.data(), 6, 4, 1, &ws), ERR_SUCCESS);
  EXPECT_EQ(ws.count, 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(ws.labelMap[i], 0);

  // Corner contact joins; a gap of one column separates, numbered left to right.
  std::vector<uint8_t> corner = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  // (0,0) and (1,1) touch only at a corner; 4-connected labelling would count two regions.
  ASSERT_EQ(imgLabelRegions(corner.data(), 3, 3, 1, &ws), ERR_SUCCESS);
  EXPECT_EQ(ws.count, 1);
  std::vector<uint8_t> apart = {1, 0, 1};
  ASSERT_EQ(imgLabelRegions(apart.data(), 3, 1, 1, &ws), ERR_SUCCESS);
  EXPECT_EQ(ws.count, 2);
  EXPECT_EQ(ws.labelMap[0], 1);
  EXPECT_EQ(ws.labelMap[2], 2);
  EXPECT_EQ(ws.records[2].left, 2);
  EXPECT_EQ(ws.records[2].right, 2);  // touches the last column

  // A U whose arms join lower down, after a separate dot that starts later.
  const char *u[] = {"1.1..", "1.1.1", "1.1..", "111.."};
  std::vector<uint8_t> img;
  for (const char *row : u)
    for (const char *c = row; *c; ++c) img.push_back(*c == '1');
  // In the first row the right arm looks like a region of its own, and the dot at (4,1) begins
  // before row 3 joins the arms. The final numbers must close that gap: U 1, dot 2.
  expectMatchesReference(img, 5, 4, 1, ws);
  EXPECT_EQ(ws.count, 2);
  EXPECT_EQ(ws.records[1].firstX, 0);
  // Rows contribute 2 + 2 + 2 + 3 pixels.
  EXPECT_EQ(ws.records[1].area, 9);
  EXPECT_EQ(ws.labelMap[2], 1);  // the right arm carries the U's number
  imgFreeRegionLabels(&ws);
}

TEST(RegionLabel, RandomImagesMatchReference) {
  imgRegionLabels ws{};
  for (uint32_t seed = 0; seed < 40; ++seed) {
    // Widths run from 1 to 53 and heights from 1 to 41; seed 0 gives a single pixel and seed 1
    // gives 8x14. Sizes rise and fall, so the shared workspace meets both larger and smaller
    // images.
    const int w = 1 + int(seed * 7 % 53), h = 1 + int(seed * 13 % 41);
    std::vector<uint8_t> img = randomMask(w, h, seed, 20 + int(seed % 5) * 12);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h);
    expectMatchesReference(img, w, h, 1, ws);
    // Value 0 labels the complement, which is 8-connected too.
    expectMatchesReference(img, w, h, 0, ws);
  }
  imgFreeRegionLabels(&ws);
}

TEST(RegionLabel, WorkspaceReuse) {
  imgRegionLabels ws{};
  ASSERT_EQ(imgInitRegionLabels(&ws, 100, 100), ERR_SUCCESS);
  // 50x80 fits in the room made for 100x100, so unchanged pointers show that nothing was
  // reallocated.
  int32_t *map = ws.labelMap;
  imgRegionRecord *rec = ws.records;
  std::vector<uint8_t> img = randomMask(50, 80, 1, 40);
  expectMatchesReference(img, 50, 80, 1, ws);
  EXPECT_EQ(ws.labelMap, map);
  EXPECT_EQ(ws.records, rec);
  imgFreeRegionLabels(&ws);

  // Made for a wide, low image: a narrow, tall one of fewer pixels needs more
  // records and must not reuse it.
  ASSERT_EQ(imgInitRegionLabels(&ws, 2000, 2), ERR_SUCCESS);
  std::vector<uint8_t> tall(3999);
  // Every second row is set, giving 2000 regions in 3999 pixels. A 2000x2 image holds at most
  // 1000, because 8-connected regions need a gap in both directions.
  for (int y = 0; y < 3999; ++y) tall[y] = (y % 2) == 0;
  expectMatchesReference(tall, 1, 3999, 1, ws);
  EXPECT_EQ(ws.count, 2000);
  EXPECT_GE(ws.capacity, 4000);
  imgFreeRegionLabels(&ws);
}

namespace {

// Labels of the same region share one record; check boxes and areas per component.
void expectRunLabels(const std::vector<uint8_t> &img, int w, int h, uint8_t mask, bool background,
                     imgRegionLabels &ws) {
  const uint32_t flags = IMG_LABEL_MASK_REGIONS | (background ? IMG_LABEL_BACKGROUND : 0);
  ASSERT_EQ(imgLabelMaskRuns(img.data(), w, h, flags, mask, &ws), ERR_SUCCESS);
  for (int kind = 0; kind < (background ? 2 : 1); ++kind) {
    std::vector<int> ref;
    // Comparing with kind == 0 flips the membership: mask pixels for kind 0, the others for kind
    // 1.
    auto comps = bfsLabel(w, h, [&](int x, int y) { return ((img[y * w + x] & mask) != 0) == (kind == 0); }, ref);
    const imgRegionRecord *recs = kind == 0 ? ws.maskRecords : ws.records;
    const int count = kind == 0 ? ws.maskCount : ws.count;
    ASSERT_EQ(count, int(comps.size())) << "kind " << kind;
    // Built from the pixels alone, this ties each label in the map to the reference component it
    // was first seen in.
    std::map<int, int> compOfLabel;
    for (int i = 0; i < w * h; ++i) {
      if (!ref[i]) continue;
      int label = ws.labelMap[i];
      auto it = compOfLabel.find(label);
      if (it == compOfLabel.end()) compOfLabel[label] = ref[i];
      else ASSERT_EQ(it->second, ref[i]) << "two regions share label " << label;
    }
    // Every component has pixels, so equal sizes mean that no component is split over two labels.
    // The loop above has ruled out one label covering two components.
    ASSERT_EQ(compOfLabel.size(), comps.size());
    for (int k = 0; k < count; ++k) {
      // These records start at index 0 and are looked up by label, so their order does not matter.
      auto it = compOfLabel.find(recs[k].label);
      ASSERT_NE(it, compOfLabel.end());
      const Component &c = comps[it->second - 1];
      EXPECT_EQ(std::make_tuple(recs[k].left, recs[k].top, recs[k].regionWidth, recs[k].regionHeight, recs[k].area),
                std::make_tuple(c.left, c.top, c.right - c.left + 1, c.bottom - c.top + 1, c.area));
    }
  }
}

}  // namespace

TEST(RegionLabel, MaskRunsMatchReference) {
  imgRegionLabels ws{};
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const int w = 1 + int(seed * 11 % 61), h = 1 + int(seed * 5 % 37);
    std::vector<uint8_t> img = randomMask(w, h, seed + 100, 30 + int(seed % 4) * 10);
    // Both values are nonzero, so a labeller that ignored the mask would see one solid image.
    for (auto &b : img) b = b ? 0x84 : 0x03;  // only bit 0x80 counts
    SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h);
    expectRunLabels(img, w, h, 0x80, seed % 2 == 0, ws);
  }
  // A comb joined at its bottom row needs many merges; the dots grow past one record block.
  const int W = 300, H = 200;
  std::vector<uint8_t> comb(W * H, 0);
  // The 150 teeth at even columns are separate until row 199 joins them all; the odd columns
  // between them form 150 background regions.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) comb[y * W + x] = (x % 2 == 0 && y < H - 1) || y == H - 1;
  expectRunLabels(comb, W, H, 1, true, ws);
  EXPECT_EQ(ws.maskCount, 1);
  std::vector<uint8_t> dots(W * H, 0);
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) dots[y * W + x] = 1;
  expectRunLabels(dots, W, H, 1, false, ws);
  // 150 x 100 = 15000 single-pixel regions, none touching another even at a corner.
  EXPECT_EQ(ws.maskCount, (W / 2) * (H / 2));
  imgFreeRegionLabels(&ws);
}

namespace {

struct BoxArea {
  int w, h, x, y, area;
  bool operator<(const BoxArea &o) const {
    // The order serves only to sort both lists, so that they compare equal whatever numbering each
    // tool uses.
    return std::tie(x, y, w, h, area) < std::tie(o.x, o.y, o.w, o.h, o.area);
  }
  bool operator==(const BoxArea &o) const { return !(*this < o) && !(o < *this); }
};

// White components from ImageMagick's verbose connected-components listing.
std::vector<BoxArea> imageMagickComponents(const std::string &listing) {
  std::vector<BoxArea> out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    BoxArea b{};
    int id;
    double cx, cy;
    char colour[64];
    // A line such as "3: 12x8+4+5 9.5,8.5 60 gray(255)" gives w 12, h 8, x 4, y 5 and area 60. A
    // heading fails to fill all nine fields and is skipped. The limit of 63 leaves room for the
    // terminator.
    if (sscanf(line.c_str(), " %d: %dx%d+%d+%d %lf,%lf %d %63s", &id, &b.w, &b.h, &b.x, &b.y, &cx, &cy, &b.area, colour) != 9)
      continue;
    std::string c = colour;
    // White can be spelled in several ways; components of other colours are background and are
    // dropped.
    if (c == "gray(255)" || c == "white" || c == "srgb(255,255,255)" || c == "gray(100%)") out.push_back(b);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(RegionLabel, AgreesWithImageMagick) {
  if (!tktest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  tktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  imgRegionLabels ws{};
  std::vector<std::pair<std::vector<uint8_t>, std::pair<int, int>>> images;
  for (uint32_t seed = 0; seed < 4; ++seed) images.push_back({randomMask(61, 47, seed + 7, 35 + 5 * int(seed)), {61, 47}});
  // Drawn: rings, a U, diagonal strokes and nested squares.
  const int W = 80, H = 60;
  std::vector<uint8_t> drawn(W * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Squared distances avoid a root: the ring lies between radius 8 and radius 12.
      int dx = x - 20, dy = y - 20, r2 = dx * dx + dy * dy;
      bool ring = r2 >= 64 && r2 <= 144;
      bool u = (x >= 40 && x <= 42 && y >= 5 && y <= 30) || (x >= 50 && x <= 52 && y >= 5 && y <= 30) ||
               (y >= 28 && y <= 30 && x >= 40 && x <= 52);
      // Pixels of one stroke touch each other only at corners, which exercises the diagonal joins.
      bool diag = (x + y) % 11 == 0 && y > 40;
      bool square = (x >= 58 && x <= 76 && (y == 35 || y == 55)) || ((x == 58 || x == 76) && y >= 35 && y <= 55) ||
                    (x >= 64 && x <= 70 && y >= 41 && y <= 49);
      drawn[y * W + x] = ring || u || diag || square;
    }
  images.push_back({drawn, {W, H}});

  int n = 0;
  for (auto &[img, size] : images) {
    const int w = size.first, h = size.second;
    std::vector<uint8_t> pgm(img.size());
    for (size_t i = 0; i < img.size(); ++i) pgm[i] = img[i] ? 255 : 0;
    std::string path = dir.File("cc" + std::to_string(n++) + ".pgm");
    ASSERT_TRUE(tktest::writePnm(path, w, h, 1, pgm.data()));
    std::string listing;
    // "8" asks for 8-connectivity to match the labellers, and "null:" discards the output picture
    // so that only the listing remains.
    ASSERT_EQ(tktest::runTool({"convert", path, "-define", "connected-components:verbose=true", "-connected-components",
                               "8", "null:"}, &listing), 0);
    std::vector<BoxArea> want = imageMagickComponents(listing);
    // Guards against a listing whose format was not understood.
    ASSERT_FALSE(want.empty());

    ASSERT_EQ(imgLabelRegions(img.data(), w, h, 1, &ws), ERR_SUCCESS);
    std::vector<BoxArea> got;
    for (int k = 1; k <= ws.count; ++k) {
      const imgRegionRecord &r = ws.records[k];
      got.push_back({r.regionWidth, r.regionHeight, r.left, r.top, r.area});
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "image " << n - 1;

    ASSERT_EQ(imgLabelMaskRuns(img.data(), w, h, IMG_LABEL_MASK_REGIONS, 1, &ws), ERR_SUCCESS);
    got.clear();
    // Mask records are read from 0, unlike the records of imgLabelRegions above.
    for (int k = 0; k < ws.maskCount; ++k) {
      const imgRegionRecord &r = ws.maskRecords[k];
      got.push_back({r.regionWidth, r.regionHeight, r.left, r.top, r.area});
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "image " << n - 1;
  }
  imgFreeRegionLabels(&ws);
}
