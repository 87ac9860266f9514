// The page stage on rendered travel-document pages: zone side, skew, lines and
// one box per character; and the matcher's choices between the zone formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "recognition/MRDBlock.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDFloodFill.h"
#include "recognition/MRDZone.h"

namespace {

const char kAlphanumeric[] = "?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
const std::string kPageDataDir = std::string(QV_SOURCE_DIR) + "/imagelib/recognition/data";

struct Point {
  double x, y;
};

// Area average of a gray page by the factor from (> 1 shrinks).
std::vector<uint8_t> AreaScale(const std::vector<uint8_t> &src, int w, int h, double factor, int *ow, int *oh) {
  *ow = static_cast<int>(w / factor);
  *oh = static_cast<int>(h / factor);
  auto weights = [&](int n, int on) {
    std::vector<std::vector<std::pair<int, double>>> taps(static_cast<size_t>(on));
    for (int o = 0; o < on; ++o) {
      const double a = o * factor, b = (o + 1) * factor;
      for (int s = static_cast<int>(a); s < std::min(n, static_cast<int>(std::ceil(b))); ++s) {
        const double cover = std::min(b, s + 1.0) - std::max(a, static_cast<double>(s));
        if (cover > 0) taps[static_cast<size_t>(o)].push_back({s, cover / factor});
      }
    }
    return taps;
  };
  const auto tx = weights(w, *ow), ty = weights(h, *oh);
  std::vector<double> rows(static_cast<size_t>(*ow) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < *ow; ++x) {
      double v = 0;
      for (auto [s, k] : tx[static_cast<size_t>(x)]) v += k * src[static_cast<size_t>(y) * w + s];
      rows[static_cast<size_t>(y) * *ow + x] = v;
    }
  std::vector<uint8_t> out(static_cast<size_t>(*ow) * *oh);
  for (int y = 0; y < *oh; ++y)
    for (int x = 0; x < *ow; ++x) {
      double v = 0;
      for (auto [s, k] : ty[static_cast<size_t>(y)]) v += k * rows[static_cast<size_t>(s) * *ow + x];
      out[static_cast<size_t>(y) * *ow + x] = static_cast<uint8_t>(std::lround(std::min(255.0, v)));
    }
  return out;
}

// Where a point of the 200-dpi page lands in the strip: the quarter turns of the
// zone side, then the inverse of the straightening rotation.
Point ToStrip(Point p, int w, int h, int band, double skew, int *stripTop) {
  Point o = p;
  int ow = w, oh = h;
  switch (band) {
    case 0: o = {w - 1 - p.x, h - 1 - p.y}; break;
    case 1: o = {p.y, w - 1 - p.x}; ow = h; oh = w; break;
    case 3: o = {h - 1 - p.y, p.x}; ow = h; oh = w; break;
    default: break;
  }
  const double phi = (360 - skew) * 0.01745329252, c = std::cos(phi), s = std::sin(phi);
  const double cx[4] = {1.0, double(ow), 1.0, double(ow)}, cy[4] = {1.0, 1.0, double(oh), double(oh)};
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  for (int k = 0; k < 4; ++k) {
    const auto X = static_cast<int64_t>(cx[k] * c - cy[k] * s), Y = static_cast<int64_t>(cx[k] * s + cy[k] * c);
    minX = std::min(minX, X), maxX = std::max(maxX, X), minY = std::min(minY, Y), maxY = std::max(maxY, Y);
  }
  const int64_t nw = maxX - minX + 1, nh = maxY - minY + 1, hx = (nw - 1) / 2, hy = (nh - 1) / 2;
  const double J = std::trunc(-hx * c - hy * s + (ow - 1) / 2), I = std::trunc(hx * s - hy * c + (oh - 1) / 2);
  const double dx = o.x - J, dy = o.y - I;
  *stripTop = static_cast<int>(nh) - MRD_STRIP_ROWS;
  return {c * dx - s * dy, s * dx + c * dy - *stripTop};
}

std::vector<Point> Centres(const std::string &list, double scale) {
  std::vector<Point> out;
  std::istringstream in(list);
  std::string item;
  while (in >> item) {
    const size_t comma = item.find(',');
    const double x = std::atof(item.substr(0, comma).c_str()), y = std::atof(item.substr(comma + 1).c_str());
    out.push_back({(x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5});
  }
  return out;
}

class MRDPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPixmendINIPath(kPageDataDir.c_str());
    ASSERT_EQ(0, MRTDReaderInitialize());
  }
  void TearDown() override {
    MRTDReaderTerminal();
    SetPixmendINIPath(nullptr);
  }
  // A page of the generator at 200 dpi, false when this build draws no pages.
  static bool Page200(const std::string &kind, int dpi, int turn, double skew, int seed, pagegen::Page *page,
                      std::vector<uint8_t> *gray, int *w, int *h) {
    pagegen::Args args({{"kind", kind},
                        {"dpi", std::to_string(dpi)},
                        {"turn", std::to_string(turn)},
                        {"skew", std::to_string(skew)},
                        {"seed", std::to_string(seed)}});
    std::string err;
    if (!pagegen::Generate("mrz_page", args, page, &err)) return false;
    if (dpi == 200) {
      *gray = page->image.data;
      *w = page->image.width;
      *h = page->image.height;
    } else {
      *gray = AreaScale(page->image.data, page->image.width, page->image.height, dpi / 200.0, w, h);
    }
    return true;
  }
};

struct PageCase {
  const char *kind;
  int dpi, turn;
  double skew;
};

TEST_F(MRDPageTest, ZoneSideSkewLinesAndBoxes) {
  // Every kind, every turn and every resolution, skews up to 2 degrees both ways.
  const PageCase cases[] = {
      {"td3", 200, 0, 0.0},    {"mrva", 300, 90, 1.2},   {"mrvb", 200, 180, -2.0}, {"td1", 200, 270, 1.7},
      {"td3", 300, 180, -0.8}, {"mrva", 200, 270, 2.0},  {"mrvb", 200, 0, -1.4},   {"td1", 300, 90, -0.5},
      {"td3", 600, 90, 1.9},   {"mrva", 200, 180, -1.8}, {"mrvb", 300, 270, 0.6},  {"td1", 600, 0, -2.0},
  };
  int seed = 1;
  for (const PageCase &pc : cases) {
    SCOPED_TRACE(std::string(pc.kind) + " " + std::to_string(pc.dpi) + " dpi, turn " + std::to_string(pc.turn) +
                 ", skew " + std::to_string(pc.skew));
    pagegen::Page page;
    std::vector<uint8_t> gray;
    int w = 0, h = 0;
    if (!Page200(pc.kind, pc.dpi, pc.turn, pc.skew, seed++, &page, &gray, &w, &h)) GTEST_SKIP() << "no page drawing";
    const int lines = std::atoi(page.truth["lines"].c_str()), chars = std::atoi(page.truth["chars"].c_str());
    const uint8_t three = lines == 3;

    std::vector<uint8_t> bw(gray.size());
    MRDZoneSide side{};
    ASSERT_EQ(0, MRDFindZoneSide(gray.data(), bw.data(), w, h, three, &side));
    EXPECT_EQ(std::atoi(page.truth["side"].c_str()), side.band);
    // The page turned counter-clockwise leans the other way in image rows.
    EXPECT_NEAR(-pc.skew, side.skew, 0.5);

    MRDWork work{};
    uint8_t *strip = nullptr, *grayStrip = nullptr, *straight = nullptr;
    int32_t sw = 0, sh = 0, pw = 0, ph = 0, boxes[12] = {};
    ASSERT_EQ(0, MRDPreprocessImage({gray.data(), w, h, 200, 2}, three, &work,
                                    {&strip, &grayStrip, &sw, &sh, &straight, &pw, &ph, boxes}));
    ASSERT_NE(nullptr, grayStrip);
    EXPECT_EQ(MRD_STRIP_ROWS, sh);
    int found = 0;
    for (const MRDLine &line : work.lines) found += line.first >= 0;
    EXPECT_EQ(lines, found);

    // Every box read by the alphanumeric networks; "0" and "O" differ only by the
    // field a position belongs to, which decides between them when the zone is read.
    int read = 0, total = 0;
    MRDBank &bank = MRDGetBank();
    for (int l = 0; l < lines; ++l) {
      const MRDLine &line = work.lines[l];
      ASSERT_GE(line.first, 0);
      EXPECT_EQ(chars, line.boxCount);
      ASSERT_EQ(chars, line.last - line.first + 1);
      const std::string text = page.truth["line" + std::to_string(l + 1)];
      std::lock_guard lock(bank.mutex);
      for (int32_t i = 0; i < chars; ++i) {
        const MRDCharBox &b = line.boxes[line.first + i];
        uint32_t cls = 0, cc[MRD_CANDIDATES_MAX];
        double score = 0, cs[MRD_CANDIDATES_MAX];
        int32_t cv[MRD_CANDIDATES_MAX], n = 0;
        MRDClassifyCell({grayStrip, sw, sh, b.left, b.top, b.right, b.bottom}, {&bank.lead[0], bank.entries}, 3, &cls,
                        &score, {cc, cs, cv, &n});
        const char got = cls < 38 ? kAlphanumeric[cls] : '?';
        read += (got == 'O' ? '0' : got) == (text[static_cast<size_t>(i)] == 'O' ? '0' : text[static_cast<size_t>(i)]);
        ++total;
      }
    }
    EXPECT_GE(read, 0.98 * total) << read << " of " << total << " characters read";

    // The glyphs as they stand in the handed-out gray strip (the shear correction
    // of a two-line zone moves them sideways): each one inside exactly one box,
    // of its own line, and one glyph for every character of the line.
    {
      std::vector<uint8_t> ink(static_cast<size_t>(sw) * sh);
      for (size_t i = 0; i < ink.size(); ++i) ink[i] = grayStrip[i] < 128 ? 255 : 0;
      MRDFloodFillContext ctx{};
      ASSERT_EQ(0, MRDFloodFillCreate(&ctx, sw, sh));
      MRDFloodFillLabel(&ctx, ink.data(), sw, sh, 255);
      int glyphs[3] = {}, inside = 0, all = 0;
      for (const MRDObject *o = ctx.usedHead; o; o = o->next) {
        if (o->height < 6 && o->width < 6) continue;  // specks of the noise
        // The black corners the straightening turns in from outside the page.
        if (o->left == 0 || o->right == sw - 1 || o->top == 0 || o->bottom == sh - 1) continue;
        const double x = (o->left + o->right) * 0.5, y = (o->top + o->bottom) * 0.5;
        int own = -1;
        for (int l = 0; l < lines; ++l) {
          const MRDLine &line = work.lines[l];
          if (y >= line.boxes[line.first].top - 4 && y <= line.boxes[line.first].bottom + 4) own = l;
        }
        if (own < 0) continue;  // printing outside the zone
        ++glyphs[own];
        ++all;
        int hits = 0, right = 0;
        for (int m = 0; m < lines; ++m)
          for (int32_t i = work.lines[m].first; i <= work.lines[m].last; ++i) {
            const MRDCharBox &b = work.lines[m].boxes[i];
            if (x >= b.left && x <= b.right + 1 && y >= b.top && y <= b.bottom + 1) {
              ++hits;
              right += m == own;
            }
          }
        inside += hits == 1 && right == 1;
      }
      MRDFloodFillRelease(&ctx);
      for (int l = 0; l < lines; ++l) EXPECT_EQ(chars, glyphs[l]) << "glyphs of line " << l + 1;
      EXPECT_GE(inside, 0.98 * all) << inside << " of " << all << " glyphs";
    }

    // The true centres of a three-line zone, which no shear correction moves
    // sideways: inside exactly one box, of their own line.
    if (three) {
      int inside = 0, centres = 0;
      for (int l = 0; l < lines; ++l)
        for (const Point &c : Centres(page.truth["centres" + std::to_string(l + 1)], pc.dpi / 200.0)) {
          int top = 0;
          const Point s = ToStrip(c, w, h, side.band, side.skew, &top);
          int hits = 0, right = 0;
          for (int m = 0; m < lines; ++m)
            for (int32_t i = work.lines[m].first; i <= work.lines[m].last; ++i) {
              const MRDCharBox &b = work.lines[m].boxes[i];
              if (s.x >= b.left && s.x <= b.right + 1 && s.y >= b.top && s.y <= b.bottom + 1) {
                ++hits;
                right += m == l;
              }
            }
          inside += hits == 1 && right == 1;
          ++centres;
        }
      EXPECT_GE(inside, 0.98 * centres) << inside << " of " << centres << " centres";
    }
    for (uint8_t *p : {strip, grayStrip, straight}) FreeMemory(p);
    MRDReleaseLines(&work);
  }
}

TEST_F(MRDPageTest, OneStrongLineIsNoZone) {
  const int32_t w = 600, h = MRD_STRIP_ROWS;
  std::vector<uint8_t> bw(static_cast<size_t>(w) * h, 0), gray(bw.size(), 230);
  for (int32_t y = 90; y < 110; ++y)
    for (int32_t x = 20; x < 580; ++x)
      if (x % 20 < 12) bw[static_cast<size_t>(y) * w + x] = 255;
  MRDWork work{};
  int32_t boxes[12] = {};
  EXPECT_EQ(MRD_ERR_NOT_FOUND, MRDBlockPreprocess(bw.data(), gray.data(), w, h, 12, 20, &work, boxes, 0));
}

// A marker where both a 44-cell and a 36-cell template of pitch 20 fit without a
// fault (every edge empty, every centre inked): equal ratios choose 36 cells,
// unless the document is known to be a passport. The first cell holds a real "V".
TEST_F(MRDPageTest, TemplateFamilyChoice) {
  pagegen::Page page;
  std::vector<uint8_t> gray;
  int w = 0, h = 0;
  if (!Page200("mrvb", 200, 0, 0.0, 5, &page, &gray, &w, &h)) GTEST_SKIP() << "no page drawing";
  MRDWork work{};
  uint8_t *strip = nullptr, *grayStrip = nullptr, *straight = nullptr;
  int32_t sw = 0, sh = 0, pw = 0, ph = 0, boxes[12] = {};
  ASSERT_EQ(0, MRDPreprocessImage({gray.data(), w, h, 200, 2}, 0, &work,
                                  {&strip, &grayStrip, &sw, &sh, &straight, &pw, &ph, boxes}));
  ASSERT_GE(work.lines[0].first, 0);
  const MRDCharBox v = work.lines[0].boxes[work.lines[0].first];
  const MRDCharBox second = work.lines[1].boxes[work.lines[1].first];

  const int32_t width = 1000, height = MRD_STRIP_ROWS;
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * height, 238), marker(canvas.size(), MRD_MARK);
  for (int32_t y = 0; y < height; ++y) std::copy(grayStrip + y * sw, grayStrip + (y + 1) * sw, &canvas[y * width]);
  const int32_t first = static_cast<int32_t>(v.centreX), shift = first - 20;
  const int32_t c1 = (v.top + v.bottom) / 2, c2 = (second.top + second.bottom) / 2;
  for (int32_t k = 0; k < 44; ++k)
    for (int32_t row : {c1, c2}) marker[static_cast<size_t>(row) * width + shift + 20 + 20 * k] = 0;

  MRDTemplateSet set;
  ASSERT_EQ(0, MRDBuildTemplates(&set));
  for (const auto &[knownKind, cells] : {std::pair<uint8_t, int32_t>{0, 36}, {MRD_KIND_PASSPORT, 44}}) {
    MRDWork boxesWork{};
    std::vector<MRDCharBox> arrays[3];
    for (int l = 0; l < 3; ++l) {
      arrays[l].resize(width);
      boxesWork.lines[l].boxes = arrays[l].data();
    }
    const MRDZoneLines lines = {{c1, c2, 0}, {v.top, second.top, 0}, {v.bottom, second.bottom, 0}};
    EXPECT_EQ(
        0, MRDMatchTemplates({marker.data(), canvas.data(), width, height}, lines, set, &boxesWork, 0, knownKind, -1));
    EXPECT_EQ(cells, boxesWork.lines[0].boxCount) << "known kind " << int(knownKind);
    EXPECT_EQ(shift + 10, boxesWork.lines[0].boxes[0].left);
  }
  MRDFreeTemplates(&set);
  for (uint8_t *p : {strip, grayStrip, straight}) FreeMemory(p);
  MRDReleaseLines(&work);
}


// Pages that hold no zone: every ending hands out nothing and leaves the lines not found.
TEST(MRDPageStage, EndingsWithoutZone) {
  struct Case {
    const char *what;
    int32_t width, height, mode;
    bool blob;
    int result;
  } cases[] = {
      {"blank page", 300, 260, 2, false, 0},
      {"page lower than the strip", 300, 150, 2, true, 0},
      {"unknown mode", 300, 260, 3, true, MRD_ERR_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> page(static_cast<size_t>(c.width) * c.height * (c.mode == 4 ? 3 : 1), 230);
    if (c.blob)
      for (int32_t y = 40; y < 60; ++y)
        for (int32_t x = 40; x < 52; ++x) page[static_cast<size_t>(y) * c.width + x] = 20;
    MRDWork work{};
    uint8_t *strip = reinterpret_cast<uint8_t *>(1), *grayStrip = strip, *straight = strip;
    int32_t sw = 0, sh = 0, pw = 0, ph = 0, boxes[12] = {};
    EXPECT_EQ(c.result, MRDPreprocessImage({page.data(), c.width, c.height, 200, c.mode}, 0, &work,
                                           {&strip, &grayStrip, &sw, &sh, &straight, &pw, &ph, boxes}));
    EXPECT_EQ(nullptr, strip);
    EXPECT_EQ(nullptr, grayStrip);
    EXPECT_EQ(nullptr, straight);
    for (const MRDLine &line : work.lines) {
      EXPECT_EQ(nullptr, line.boxes);
      EXPECT_EQ(-1, line.first);
      EXPECT_EQ(-1, line.last);
    }
  }
}

// Without candidates the top band wins with no angle; touching neighbours
// (gap 3 or less) never score.
TEST(MRDPageStage, SideWithoutCandidatesAndTouchingObjects) {
  const int32_t w = 500, h = 500;
  std::vector<uint8_t> page(static_cast<size_t>(w) * h, 230), bw(page.size());
  for (int32_t y = 300; y < 420; ++y)
    for (int32_t x = 250; x < 380; ++x) page[static_cast<size_t>(y) * w + x] = 20;  // too large a blob
  MRDZoneSide side{};
  ASSERT_EQ(0, MRDFindZoneSide(page.data(), bw.data(), w, h, 1, &side));
  EXPECT_EQ(0, side.band);
  EXPECT_EQ(0.0, side.skew);
  // A row of upright bars 1 column apart along the bottom: all touching, so
  // the bottom band scores nothing and the top band still wins.
  for (int32_t x = 30; x + 10 < w - 30; x += 11)
    for (int32_t y = 440; y < 460; ++y)
      for (int32_t q = x; q < x + 10; ++q) page[static_cast<size_t>(y) * w + q] = 20;
  ASSERT_EQ(0, MRDFindZoneSide(page.data(), bw.data(), w, h, 1, &side));
  EXPECT_EQ(0, side.band);
  // The same bars 8 columns apart read as a zone at the bottom.
  std::fill(page.begin(), page.end(), 230);
  for (int32_t x = 30; x + 10 < w - 30; x += 18)
    for (int32_t y = 440; y < 460; ++y)
      for (int32_t q = x; q < x + 10; ++q) page[static_cast<size_t>(y) * w + q] = 20;
  ASSERT_EQ(0, MRDFindZoneSide(page.data(), bw.data(), w, h, 1, &side));
  EXPECT_EQ(2, side.band);
  EXPECT_NEAR(0.0, side.skew, 0.01);
  // The size is the first k whose bins k - 1 .. k + 1 hold the most: one below 10 x 20.
  EXPECT_EQ(9, side.charWidth);
  EXPECT_EQ(19, side.charHeight);
}

}  // namespace
