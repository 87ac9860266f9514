// Mark-sheet correction: template file, marks, grid and the whole correction
// of sheets distorted by ImageMagick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "PageGen.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/OMR.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

// Checks mark-sheet correction from its parts up to the whole call: template files, the mark
// image, finding and sorting marks, the grid and the warp of one cell. Helpers turn library
// results into values a test can compare, copying them before the library's blocks are freed. The
// later tests generate a sheet, write its known mark places as a template, and pass pixels and
// template path to this wrapper, which takes the scan by reference so that a braced temporary can
// serve where the library wants a pointer.
long sheet(const OmrScan &scan, uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight, long *pStatus) {
  return OMRCorrect(&scan, pDes, pWidth, pHeight, pStatus);
}

using magick_check::TempDir;

std::string WriteText(TempDir &dir, const std::string &name, const std::string &text) {
  const std::string path = dir.File(name);
  FILE *f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

struct Template {
  long result = 0;
  // The reader's outputs start at -7, a value no row's text holds, so a field that still shows -7
  // was left unwritten, while 0 means a value was stored.
  int32_t width = -7, height = -7, smallest = -7;
  std::vector<OmrPoint> sort;
};

// Passes null for the four mark and pick-point list outputs, so just the sizes, the sort points
// and the smallest number come back. The sort points are copied into the vector before FreeMemory
// releases the reader's array; a null array leaves the vector empty.
Template Read(const std::string &path) {
  Template t;
  OmrPoint *sort = nullptr;
  int32_t count = 0;
  t.result = omrReadTemplate(path.c_str(), &t.width, &t.height, nullptr, nullptr, nullptr, nullptr, &sort, &count,
                             &t.smallest);
  if (sort) t.sort.assign(sort, sort + count);
  FreeMemory(sort);
  return t;
}

// One mark with one position. The same sort list without marks gives 0 points, and with this one
// position the reader is expected to keep five of the six points offered.
const char *kMarks = "\"mark\":[{\"range\":{\"x0\":\"0\",\"y0\":\"0\",\"x1\":\"9\",\"y1\":\"9\"},"
                     "\"pos\":{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"2\",\"y1\":\"2\",\"centre x\":\"1\",\"centre y\":\"1\"}}]";

TEST(OMRTemplate, ReadsKeysByTextSearch) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string sort4 = "\"sort\":[{\"x\":\"1\",\"y\":\"2\"},{\"x\":\"3\",\"y\":\"4\"},{\"x\":\"5\",\"y\":\"6\"},"
                            "{\"x\":\"7\",\"y\":\"8\"}]";
  // A value reads as its leading number after blanks and a sign: "  12" gives 12, "+34" gives 34
  // and "abc" gives 0. Of the pick-point numbers 0, 900 and 950 the 0 is passed over, so the
  // smallest is 900. An over-long width leaves the height unset too, although the result is still
  // 0; a list that breaks off inside a point gives -1.
  const struct {
    const char *name;
    std::string text;
    long result;
    int32_t width, height, smallest;
    // Sort points expected back. The row beyond its room cuts the closing bracket off sort4 and
    // appends two more points, so 6 are offered and 5 kept.
    size_t sorts;
  } rows[] = {
      {"one line, any order", std::string("[") + kMarks + ",{\"full size\":[{\"width\":\"640\",\"height\":\"480\"}]}," + sort4 + "]",
       0, 640, 480, 0, 4},
      {"indented", "[\n    {\n      \"full size\" : [ { \"width\":\"  12\",\n   \"height\":\"+34\" } ]\n    }\n]", 0, 12, 34, 0, 0},
      {"minus five and no digits", "\"full size\":{\"width\":\"-5\",\"height\":\"abc\"}", 0, -5, 0, 0, 0},
      {"no full size", std::string(kMarks) + sort4, 0, -7, -7, 0, 4},
      {"first number 0 replaced",
       "\"pick point\":[{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"1\",\"y1\":\"1\",\"x\":\"1\",\"y\":\"1\",\"number\":\"0\"},"
       "{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"1\",\"y1\":\"1\",\"x\":\"1\",\"y\":\"1\",\"number\":\"900\"},"
       "{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"1\",\"y1\":\"1\",\"x\":\"1\",\"y\":\"1\",\"number\":\"950\"}]",
       0, -7, -7, 900, 0},
      {"sort without marks", sort4, 0, -7, -7, 0, 0},
      {"sort beyond its room", std::string(kMarks) + sort4.substr(0, sort4.size() - 1) + ",{\"x\":\"9\",\"y\":\"9\"},{\"x\":\"9\",\"y\":\"9\"}]", 0, -7, -7, 0, 5},
      {"value of 39 characters", "\"full size\":{\"width\":\"" + std::string(39, '1') + "\",\"height\":\"2\"}", 0, -7, -7, 0, 0},
      {"pick point cut short", "\"pick point\":[{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"1\"", -1, -7, -7, -7, 0},
      {"sort point cut short", std::string(kMarks) + "\"sort\":[{\"x\":\"1\"", -1, -7, -7, -7, 0},
  };
  int i = 0;
  for (const auto &r : rows) {
    const Template t = Read(WriteText(dir, "t" + std::to_string(i++), r.text));
    EXPECT_EQ(t.result, r.result) << r.name;
    EXPECT_EQ(t.width, r.width) << r.name;
    EXPECT_EQ(t.height, r.height) << r.name;
    EXPECT_EQ(t.smallest, r.smallest) << r.name;
    EXPECT_EQ(t.sort.size(), r.sorts) << r.name;
  }
  // A 39-character value makes its pick point incomplete; 38 still fit.
  const std::string pick = "\"pick point\":[{\"x0\":\"1\",\"y0\":\"1\",\"x1\":\"1\",\"y1\":\"1\",\"x\":\"1\",\"y\":\"1\",\"number\":\"";
  const Template longPick = Read(WriteText(dir, "long", pick + std::string(39, '2') + "\"}]"));
  EXPECT_EQ(Read(WriteText(dir, "fits", pick + std::string(37, ' ') + "7\"}]")).smallest, 7);
  EXPECT_EQ(longPick.result, -1);
  EXPECT_EQ(Read(dir.path() + "/missing").result, ERR_FILEACCESS);
  EXPECT_EQ(Read(dir.path()).result, ERR_FILEACCESS);  // a folder is not a template
}

TEST(OMRTemplate, WriteThenReadGivesItBack) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The records are declared tail first because each stores the address of the next. p2 holds its
  // corners in reverse, 40 to 30 and 42 to 32, and m2 runs from x 100 back to 0, so the writer has
  // boxes to reorder.
  OmrMarkPos p2{40, 42, 30, 32, 35, 37, nullptr}, p1{1, 2, 11, 12, 6, 7, &p2}, p3{5, 5, 9, 9, 7, 7, nullptr};
  OmrMark m2{100, 0, 0, 100, nullptr, &p3}, m1{0, 0, 50, 50, &m2, &p1};
  OmrPickPoint k2{0, 0, 9, 9, 4, 4, 30, nullptr}, k1{0, 0, 9, 9, 4, 4, 55, &k2};
  const OmrPoint sort[5] = {{6, 7}, {35, 7}, {6, 37}, {35, 37}, {7, 7}};
  const std::string path = dir.File("written");
  ASSERT_EQ(omrWriteTemplate(path.c_str(), 300, 400, &m1, &k1, sort, 5), 0);
  EXPECT_EQ(omrWriteTemplate(path.c_str(), 300, 400, &m1, &k1, sort, 5), ERR_FILEACCESS);  // never over a file
  EXPECT_EQ(omrWriteTemplate("", 1, 1, nullptr, nullptr, nullptr, 0), ERR_FILEACCESS);
  // The writer puts boxes in order in the records themselves.
  EXPECT_EQ(p2.x0, 30);
  EXPECT_EQ(m2.x0, 0);
  OmrMark *marks = nullptr, *markTail = nullptr;
  OmrPickPoint *picks = nullptr, *pickTail = nullptr;
  OmrPoint *got = nullptr;
  int32_t w = 0, h = 0, count = 0, smallest = 0;
  ASSERT_EQ(omrReadTemplate(path.c_str(), &w, &h, &marks, &markTail, &picks, &pickTail, &got, &count, &smallest), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(smallest, 30);
  ASSERT_EQ(count, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].x, sort[i].x);
    EXPECT_EQ(got[i].y, sort[i].y);
  }
  ASSERT_NE(marks, nullptr);
  ASSERT_NE(marks->first, nullptr);
  ASSERT_NE(marks->first->next, nullptr);
  EXPECT_EQ(marks->first->next->centreX, 35);
  EXPECT_EQ(marks->first->next->x1, 40);
  EXPECT_EQ(markTail->first->x0, 5);
  EXPECT_EQ(picks->number, 55);
  EXPECT_EQ(pickTail->number, 30);
  omrFreeTemplateLists(marks, picks);
  FreeMemory(got);
}

// The template is read only by an absolute path, and only from a plain file:
// a pipe with no writer must not hold the reader.
TEST(OMRTemplate, ReadsOnlyAPlainFileByAnAbsolutePath) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string text = std::string("\"full size\":{\"width\":\"6\",\"height\":\"7\"}") + kMarks +
                           "\"sort\":[{\"x\":\"1\",\"y\":\"2\"}]";
  WriteText(dir, "rel.tpl", text);
  EXPECT_EQ(Read(dir.File("rel.tpl")).result, 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Makes the bare name rel.tpl resolve to the file that was just read, so a refusal comes from
  // the relative path and not from a missing file. The working directory belongs to the whole
  // process, so the result is kept and the old directory restored before the check.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const long relative = Read("rel.tpl").result;
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, ERR_FILEACCESS);
  EXPECT_EQ(Read(dir.path()).result, ERR_FILEACCESS);  // a folder
  const std::string fifo = dir.File("pipe.tpl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading can block until a writer appears, so the read runs in a child
  // process. If it hangs, alarm ends the child by signal after 10 seconds, and the test fails
  // instead of stalling the run.
  EXPECT_EXIT(
      {
        alarm(10);
        std::exit(Read(fifo).result == ERR_FILEACCESS ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OMRMarks, MarkImageIsHalvedAbove200Dpi) {
  const int w = 41, h = 30;
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 200);
  // Just the first two pixels differ from 200. At full size the first mark pixel is (3 * 10 + 6 *
  // 20 + 30) / 10 = 18. Halved, the two pixels add up to 60, 80 and 100, giving 760 / 20 = 38; if
  // the row below were averaged in as well, its 200s would raise this to 119.
  rgb[0] = 10, rgb[1] = 20, rgb[2] = 30, rgb[3] = 50, rgb[4] = 60, rgb[5] = 70;
  const struct {
    long dpi;
    int mw, mh, first;
  } rows[] = {{200, 41, 30, (3 * 10 + 6 * 20 + 30) / 10}, {201, 20, 15, (3 * 60 + 6 * 80 + 100) / 20}};
  for (const auto &r : rows) {
    OmrMarkImage m{nullptr, 0, 0, 0};
    ASSERT_EQ(omrPrepareMarkImage({rgb.data(), w, h, w * 3, 3, 0}, r.dpi > 200, &m), 0);
    EXPECT_EQ(m.width, r.mw);
    EXPECT_EQ(m.height, r.mh);
    EXPECT_EQ(m.pixels[0], r.first);
    EXPECT_GE(m.threshold, 128);
    FreeMemory(m.pixels);
  }
}

TEST(OMRMarks, ThresholdIteratesBetweenTheMeans) {
  uint32_t hist[256] = {};
  // The sum and the count handed over below include the 5000 pixels at 255, so the function has to
  // take them out itself. Left in, they would pull the upper mean to about 252, and the threshold
  // would settle near 136 instead of 130.
  hist[20] = 100, hist[240] = 900, hist[255] = 5000;  // 255 never counts
  // Start at the mean, then (20 + 240) / 2 = 130: one more round stays there.
  const uint64_t sum = 20 * 100 + 240 * 900 + 255 * 5000;
  EXPECT_EQ(omrThreshold(hist, sum, 6000), 129);
  uint32_t dark[256] = {};
  dark[10] = 10;
  EXPECT_EQ(omrThreshold(dark, 100, 10), 128);  // never below 128
}

// Marks of side s (mark pixels) at the given places on a 120 x 100 white mark image.
std::vector<uint8_t> MarkImage(const std::vector<std::vector<int>> &boxes) {
  // Paper is 250 and marks are 10, well to either side of the threshold 160 that Find passes. Each
  // box is left, top and side, and may hang over an edge, as {-2, 30, 12} does, because the bounds
  // test clips it.
  std::vector<uint8_t> img(120 * 100, 250);
  for (const auto &b : boxes)
    for (int y = b[1]; y < b[1] + b[2]; ++y)
      for (int x = b[0]; x < b[0] + b[2]; ++x)
        if (x >= 0 && y >= 0 && x < 120 && y < 100) img[size_t(y) * 120 + x] = 10;
  return img;
}

// scale is the left shift that turns mark-image coordinates into source pixels, and smallest is
// the pick-point number, 0 for none. The nodes are copied and then freed, so the next pointers
// inside the returned copies must not be followed.
std::vector<OmrFound> Find(const std::vector<std::vector<int>> &boxes, int scale = 0, int32_t smallest = 0) {
  std::vector<uint8_t> img = MarkImage(boxes);
  OmrFound *list = nullptr;
  EXPECT_GE(omrFindMarks(img.data(), 120, 100, 160, scale, &list, smallest), 0);
  std::vector<OmrFound> out;
  for (OmrFound *m = list; m; m = m->next) out.push_back(*m);
  omrFreeMarks(list);
  return out;
}

// The 9 x 9 test keeps a pixel when the whole window around it is dark, so a mark loses 4 pixels
// on each side: 12 leaves 4 x 4, 9 leaves a single centre and 8 leaves nothing.
TEST(OMRMarks, SolidMarksAwayFromTheBorders) {
  const struct {
    const char *name;
    std::vector<std::vector<int>> boxes;
    // Marks left in the list. The border rows use a box cut by the edge, such as columns 110 to
    // 121 of a 120-wide image: the part inside is still 10 wide, enough for the 9 x 9 test, yet it
    // is rejected.
    size_t found;
  } rows[] = {
      {"one 12 x 12 mark", {{30, 30, 12}}, 1},
      {"8 x 8 is below the 9 x 9 test", {{30, 30, 8}}, 0},
      {"9 x 9 keeps its centre", {{30, 30, 9}}, 1},
      {"left border", {{-2, 30, 12}}, 0},
      {"top border", {{30, -2, 12}}, 0},
      {"right border", {{110, 30, 12}}, 0},
      {"bottom border", {{30, 90, 12}}, 0},
      {"two marks, no pick point: none dropped", {{20, 20, 12}, {60, 60, 20}}, 2},
  };
  for (const auto &r : rows) EXPECT_EQ(Find(r.boxes).size(), r.found) << r.name;
  const std::vector<OmrFound> one = Find({{30, 30, 12}}, 1);
  ASSERT_EQ(one.size(), 1u);
  // The 9 x 9 test leaves 4..7 of the 12 x 12 box: centre (35, 35) in source pixels x 2.
  EXPECT_EQ(one[0].cx, ((34 << 1) + (37 << 1)) >> 1);
  // The remaining columns start at 34, which doubles to 68; the box is then widened by 7 to 61,
  // close to the mark's own left edge at 2 * 30 = 60.
  EXPECT_EQ(one[0].x0, (34 << 1) - 7);
  // A pick-point number drops smaller marks.
  EXPECT_EQ(Find({{20, 20, 12}, {60, 60, 20}}, 0, 50).size(), 1u);
  // Without one the middle third sets the size: a small mark among large ones goes.
  EXPECT_EQ(Find({{5, 5, 20}, {30, 5, 20}, {55, 5, 20}, {80, 5, 20}, {5, 40, 20}, {30, 40, 10}}).size(), 5u);
}

TEST(OMRMarks, SortKeepsOneOfCloseCentresAndPicksTheCorners) {
  OmrFound f[6] = {{0, 0, 0, 0, 200, 20, &f[1]},   {0, 0, 0, 0, 20, 20, &f[2]},   {0, 0, 0, 0, 30, 30, &f[3]},
                   {0, 0, 0, 0, 20, 300, &f[4]},  {0, 0, 0, 0, 210, 310, &f[5]}, {0, 0, 0, 0, 110, 150, nullptr}};
  // Filled with -1, which matches no mark, so an entry left unwritten fails the checks. Nine of
  // the ten places are used: the 4 corners first, then the 5 distinct marks.
  std::vector<OmrPoint> pts(10, OmrPoint{-1, -1});
  ASSERT_EQ(omrSortMarks(f, pts.data(), 10, 3), 4 + 5);  // (30, 30) is (20, 20) again
  // Reading order: rows, then columns.
  EXPECT_EQ(pts[4].x, 20);
  EXPECT_EQ(pts[5].x, 200);
  EXPECT_EQ(pts[6].x, 110);
  EXPECT_EQ(pts[7].x, 20);
  EXPECT_EQ(pts[8].x, 210);
  // Corners LT, RT, LB, RB.
  EXPECT_EQ(pts[0].x, 20);
  EXPECT_EQ(pts[0].y, 20);
  EXPECT_EQ(pts[1].x, 200);
  EXPECT_EQ(pts[1].y, 20);
  EXPECT_EQ(pts[2].x, 20);
  EXPECT_EQ(pts[2].y, 300);
  EXPECT_EQ(pts[3].x, 210);
  EXPECT_EQ(pts[3].y, 310);
}

// A sort point yields grid lines when a mapped mark lies near it, and the lines run through the
// template's place, not the mark's: a mark at (110, 190) confirms (100, 200) and gives x = 100 and
// y = 200. Lines a few pixels apart merge into their mean, 100 and 110 into 105, 300 and 312 into
// 306. The sheet borders are in every expected grid, so with nothing confirmed a single cell
// remains.
TEST(OMRGrid, LinesFromConfirmedSortPoints) {
  const struct {
    const char *name;
    std::vector<OmrPoint> sort;
    std::vector<double> mx, my;  // mapped marks
    std::vector<int32_t> xs, ys;
  } rows[] = {
      {"nothing confirmed", {{100, 100}}, {10}, {10}, {0, 500}, {0, 400}},
      {"one point", {{100, 200}}, {110}, {190}, {0, 100, 500}, {0, 200, 400}},
      {"10 apart in x: one line", {{100, 100}, {110, 200}}, {100, 110}, {100, 200}, {0, 105, 500}, {0, 100, 200, 400}},
      {"within 14 above the last: their mean", {{100, 100}, {300, 300}, {312, 150}},
       {100, 300, 312}, {100, 300, 150}, {0, 100, 306, 500}, {0, 100, 150, 300, 400}},
      // A template point off the sheet would make cells the warp walks for ever.
      {"off the sheet: no line", {{2000000000, 100}, {100, -2000000000}, {501, 200}},
       {2000000000, 100, 501}, {100, -2000000000, 200}, {0, 500}, {0, 400}},
  };
  for (const auto &r : rows) {
    OmrPoint *grid = nullptr;
    const int32_t n = omrBuildGrid(500, 400, r.mx.data(), r.my.data(), int32_t(r.mx.size()), r.sort.data(),
                                   int32_t(r.sort.size()), &grid);
    ASSERT_EQ(n, int32_t(r.xs.size() * r.ys.size())) << r.name;
    for (size_t k = 0; k < r.xs.size(); ++k) EXPECT_EQ(grid[k].x, r.xs[k]) << r.name;
    for (size_t k = 0; k < r.ys.size(); ++k) EXPECT_EQ(grid[k * r.xs.size()].y, r.ys[k]) << r.name;
    FreeMemory(grid);
  }
  OmrPoint *grid = nullptr;
  // With no sort points at all there is no grid, not even the border cell that unconfirmed points
  // still get.
  EXPECT_EQ(omrBuildGrid(500, 400, nullptr, nullptr, 0, nullptr, 0, &grid), 0);
}

TEST(OMRGrid, CellWarpSamplesInsideTheScanOnly) {
  // A 4 x 3 gray ramp; the cell maps the destination 0..5 onto source -1..4.
  const uint8_t src[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::vector<uint8_t> out(6 * 6, 0);
  // Corners go LT, RT, LB, RB in both arrays. Five destination steps cover five source steps, so
  // destination (x, y) samples source (x - 1, y - 1) exactly and no weights blur the expected
  // values.
  const OmrPoint quad[4] = {{-1, -1}, {4, -1}, {-1, 4}, {4, 4}}, rect[4] = {{0, 0}, {5, 0}, {0, 5}, {5, 5}};
  ASSERT_EQ(omrWarpCell(src, 4, 3, 4, 2, quad, rect, out.data(), 6, 6), 0);
  EXPECT_EQ(out[0], 0);           // source (-1, -1)
  EXPECT_EQ(out[1 * 6 + 1], 10);  // source (0, 0)
  EXPECT_EQ(out[2 * 6 + 4], 80);  // source (3, 1): the last column
  EXPECT_EQ(out[3 * 6 + 1], 0);   // source (0, 2): the last row is not sampled
  EXPECT_EQ(out[1 * 6 + 5], 0);   // source (4, 0): beyond the last column
  EXPECT_EQ(omrWarpCell(src, 4, 3, 4, 8, quad, rect, out.data(), 6, 6), ERR_NOTSUPPORT);
  // Half-way between pixels: 1/4096 weights.
  const OmrPoint half[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, one[4] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  std::vector<uint8_t> o2(9, 0);
  // Source 0..1 is stretched over destination 0..2, so the middle pixel samples (0.5, 0.5) and
  // takes a quarter of each of 10, 20, 50 and 60: 140 / 4 = 35.
  ASSERT_EQ(omrWarpCell(src, 4, 3, 4, 2, half, one, o2.data(), 3, 3), 0);
  EXPECT_EQ(o2[4], (10 + 20 + 50 + 60) / 4);
}

// A sheet, its template and the OMR call on an ImageMagick perspective distortion of it.
struct Sheet {
  pagegen::Page page;
  std::vector<OmrPoint> marks;
};

// The generator reports where it drew the marks, and those places become the expected result.
// markInch sets the mark size through the dpi: 0.12 at 200 dpi is 24 pixels, 0.06 is 12.
Sheet MakeSheet(int dpi, int channels, const char *markInch = "0.12") {
  Sheet s;
  EXPECT_TRUE(pagegen::Generate("omr_sheet",
                                pagegen::Args(std::map<std::string, std::string>{
                                    {"dpi", std::to_string(dpi)}, {"channels", std::to_string(channels)},
                                    {"mark", markInch},
                                    {"inch_width", "2.4"}, {"inch_height", "2.8"}, {"rows", "4"}, {"cols", "3"}}),
                                &s.page));
  const int n = std::stoi(s.page.truth.at("marks"));
  for (int i = 0; i < n; ++i) {
    OmrPoint p{};
    std::sscanf(s.page.truth.at("mark." + std::to_string(i)).c_str(), "%d,%d", &p.x, &p.y);
    s.marks.push_back(p);
  }
  return s;
}

// Describes the undistorted page: one mark range over the whole image, a box reaching 5 pixels
// each way from each centre, no pick points, and the centres as sort points. omrWriteTemplate
// refuses an existing file, so call this once for each TempDir.
std::string WriteSheetTemplate(TempDir &dir, const Sheet &s) {
  std::vector<OmrMarkPos> pos(s.marks.size());
  // The positions are chained by addresses inside pos, so the vector gets its full size first and
  // must not grow before the write.
  for (size_t i = 0; i < pos.size(); ++i)
    pos[i] = {s.marks[i].x - 5, s.marks[i].y - 5, s.marks[i].x + 5, s.marks[i].y + 5, s.marks[i].x, s.marks[i].y,
              i + 1 < pos.size() ? &pos[i + 1] : nullptr};
  OmrMark mark{0, 0, s.page.image.width, s.page.image.height, nullptr, pos.data()};
  const std::string path = dir.File("sheet.tpl");
  EXPECT_EQ(omrWriteTemplate(path.c_str(), s.page.image.width, s.page.image.height, &mark, nullptr, s.marks.data(),
                             int32_t(s.marks.size())),
            0);
  return path;
}

struct OmrCase {
  int dpi, channels;
  const char *corners;  // sheet corners TL TR BL BR moved to, in sheet fractions x1000
};

class OMRSheets : public ::testing::TestWithParam<OmrCase> {};

TEST_P(OMRSheets, MarksLandOnTheirTemplatePlaces) {
  REQUIRE_CONVERT(convert);
  const OmrCase c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Sheet s = MakeSheet(c.dpi, c.channels);
  const int w = s.page.image.width, h = s.page.image.height;
  const std::string tpl = WriteSheetTemplate(dir, s);
  const std::string in = dir.File("sheet.pnm"), scan = dir.File("scan.pnm");
  ASSERT_TRUE(qvpnm::Write(in, s.page.image));
  int q[8];
  ASSERT_EQ(std::sscanf(c.corners, "%d %d %d %d %d %d %d %d", q, q + 1, q + 2, q + 3, q + 4, q + 5, q + 6, q + 7), 8);
  char spec[256];
  // Perspective takes pairs of a source point and where it goes. The corner fractions divide as
  // integers: 20 on a 480-pixel width gives 9.
  std::snprintf(spec, sizeof spec, "0,0 %d,%d  %d,0 %d,%d  0,%d %d,%d  %d,%d %d,%d", q[0] * w / 1000,
                q[1] * h / 1000, w - 1, q[2] * w / 1000, q[3] * h / 1000, h - 1, q[4] * w / 1000, q[5] * h / 1000,
                w - 1, h - 1, q[6] * w / 1000, q[7] * h / 1000);
  // White fills what the distortion uncovers. The blur and the noise imitate a scan, and the fixed
  // seed asks for the same noise in each run.
  const std::vector<std::string> argv{convert, in, "-virtual-pixel", "white", "-distort", "Perspective", spec,
                                      "-blur", "0x1", "-seed", "7", "-attenuate", "0.3", "+noise", "Gaussian",
                                      "-depth", "8", (c.channels == 1 ? "pgm:" : "ppm:") + scan};
  ASSERT_EQ(qvtest::runTool(argv).status, 0);
  qvpnm::Image scanned;
  std::string err;
  ASSERT_TRUE(qvpnm::Read(scan, &scanned, &err)) << err;

  uint8_t *out = nullptr;
  uint32_t ow = 0, oh = 0;
  long status = 1;
  ASSERT_EQ(sheet({scanned.data.data(), c.dpi, 0, scanned.width, scanned.height, long(scanned.stride()), tpl.c_str()},
                  &out, &ow, &oh, &status),
            0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(ow, uint32_t(w));
  ASSERT_EQ(oh, uint32_t(h));
  // Each mark's dark pixels centre on its template place.
  const int half = std::stoi(s.page.truth.at("mark_size"));
  for (const OmrPoint &m : s.marks) {
    double sx = 0, sy = 0, n = 0;
    for (int y = m.y - half; y <= m.y + half; ++y)
      for (int x = m.x - half; x <= m.x + half; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        // Output rows have no padding, so the offset is pixels times channels; for colour the
        // first channel alone decides darkness.
        if (out[(size_t(y) * w + x) * c.channels] < 100) sx += x, sy += y, ++n;
      }
    ASSERT_GT(n, 0) << m.x << "," << m.y;
    EXPECT_NEAR(sx / n, m.x, 2.0) << "mark at " << m.x << "," << m.y;
    EXPECT_NEAR(sy / n, m.y, 2.0) << "mark at " << m.x << "," << m.y;
  }
  FreeMemory(out);
}

// googletest wants unique names of letters, digits and underscores; the index keeps them apart, as
// in Gray200_0 and Rgb300_1.
std::string SheetName(const ::testing::TestParamInfo<OmrCase> &i) {
  return (i.param.channels == 3 ? "Rgb" : "Gray") + std::to_string(i.param.dpi) + "_" + std::to_string(i.index);
}

INSTANTIATE_TEST_SUITE_P(OMR, OMRSheets,
                         ::testing::Values(OmrCase{200, 1, "20 10 980 30 10 985 990 990"},
                                           OmrCase{300, 3, "20 20 970 10 15 975 980 990"},
                                           OmrCase{300, 1, "5 30 990 5 25 990 1000 970"},
                                           OmrCase{200, 3, "40 0 1000 40 0 960 960 1000"}),
                         SheetName);

TEST(OMRCorrect, FailureTable) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Sheet s = MakeSheet(200, 1);
  const std::string good = WriteSheetTemplate(dir, s);
  const std::string malformed = WriteText(dir, "bad.tpl", std::string(kMarks) + "\"sort\":[{\"x\":\"1\"");
  const std::string three = WriteText(dir, "three.tpl", std::string("\"full size\":{\"width\":\"600\",\"height\":\"700\"}") +
                                                            kMarks + "\"sort\":[{\"x\":\"1\",\"y\":\"2\"},{\"x\":\"300\",\"y\":\"2\"},{\"x\":\"1\",\"y\":\"600\"}]");
  // The third corner repeats the first, (1, 2), so left top, right top and left bottom fall on one
  // line and span no area.
  const std::string flatCorners = WriteText(
      dir, "flat.tpl", std::string("\"full size\":{\"width\":\"600\",\"height\":\"700\"}") + kMarks +
                           "\"sort\":[{\"x\":\"1\",\"y\":\"2\"},{\"x\":\"300\",\"y\":\"2\"},{\"x\":\"1\",\"y\":\"2\"},"
                           "{\"x\":\"300\",\"y\":\"600\"}]");
  const qvpnm::Image &img = s.page.image;
  std::vector<uint8_t> blank(img.data.size(), 240);
  // Gray and colour scans are passed without a channel count, so the depth has to come from
  // bytesPerLine against the width: four bytes a pixel here. The buffer holds no marks either, yet
  // the status expected is the one for the depth, which must thus be tested first.
  std::vector<uint8_t> wide(size_t(img.width) * img.height * 4, 240);
  const struct {
    const char *name;
    const uint8_t *src;
    long bytesPerLine;
    std::string path;
    long result, status;
  } rows[] = {
      {"rows shorter than the width", img.data.data(), img.width - 1, good, ERR_NOTSUPPORT, ERR_BADVALUE},
      {"no template file", img.data.data(), img.width, dir.path() + "/none.tpl", ERR_FILEACCESS, SS_NOTEMPLATEFILE},
      {"malformed template", img.data.data(), img.width, malformed, -1, 0},
      {"three sort points", img.data.data(), img.width, three, ERR_NOTSUPPORT, SS_NOTFOUND},
      {"corners on one line", img.data.data(), img.width, flatCorners, ERR_NOTSUPPORT, SS_NOTFOUND},
      {"32-bit pixels", wide.data(), img.width * 4, good, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED},
      {"no marks on the sheet", blank.data(), img.width, good, ERR_NOTAVAILABLE, SS_ILLEGALPARAM},
  };
  for (const auto &r : rows) {
    uint8_t *out = nullptr;
    uint32_t w = 0, h = 0;
    long status = 1;
    EXPECT_EQ(sheet({r.src, 200, 0, img.width, img.height, r.bytesPerLine, r.path.c_str()}, &out, &w, &h, &status),
              r.result)
        << r.name;
    EXPECT_EQ(status, r.status) << r.name;
    EXPECT_EQ(out, nullptr) << r.name;
  }
}

// Marks of 12 x 12 pixels pass the 9 x 9 test at 200 dpi; at 201 dpi the mark
// image is halved and they shrink to 6 x 6, so none is found.
TEST(OMRCorrect, MarkImageIsHalvedAbove200Dpi) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Sheet s = MakeSheet(200, 1, "0.06");
  ASSERT_EQ(s.page.truth.at("mark_size"), "12");
  const std::string tpl = WriteSheetTemplate(dir, s);
  const qvpnm::Image &img = s.page.image;
  for (long dpi : {200L, 201L}) {
    uint8_t *out = nullptr;
    uint32_t w = 0, h = 0;
    long status = 1;
    EXPECT_EQ(sheet({img.data.data(), dpi, 0, img.width, img.height, img.width, tpl.c_str()}, &out, &w, &h, &status),
              dpi == 200 ? 0 : ERR_NOTAVAILABLE)
        << dpi;
    FreeMemory(out);
  }
}

// Rows longer than the pixels (padding) are stepped by bytesPerLine.
TEST(OMRCorrect, PaddedRowsAndTheExport) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Sheet s = MakeSheet(200, 1);
  const std::string tpl = WriteSheetTemplate(dir, s);
  const qvpnm::Image &img = s.page.image;
  // Two extra bytes leave bytesPerLine / width at 1, so the rows still read as one byte a pixel.
  const int stride = img.width + 2;
  // The padding is 0, as dark as a mark, so stepping by the width instead of bytesPerLine would
  // bring black into the picture and shift each row.
  std::vector<uint8_t> padded(size_t(stride) * img.height, 0);
  for (int y = 0; y < img.height; ++y) std::memcpy(&padded[size_t(y) * stride], img.row(y), size_t(img.width));
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t w = 0, h = 0;
  long status = 0;
  ASSERT_EQ(sheet({img.data.data(), 200, 0, img.width, img.height, img.width, tpl.c_str()}, &a, &w, &h, &status), 0);
  ASSERT_EQ(sheet({padded.data(), 200, 0, img.width, img.height, stride, tpl.c_str()}, &b, &w, &h, &status), 0);
  EXPECT_EQ(std::memcmp(a, b, size_t(w) * h), 0);
  FreeMemory(a);
  FreeMemory(b);
  // Through the export: the output mode follows the depth.
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.width);
  ni.InImage.XRes = ni.InImage.YRes = 200;
  void *des = nullptr;
  ASSERT_EQ(OMRCorrection(const_cast<uint8_t *>(img.data.data()), &des, &ni, tpl.c_str(), &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(img.width));
  EXPECT_EQ(ni.OutImage.OutMode, NI_MODE_GRAY);
  FreeMemory(des);
}

}  // namespace

namespace {

// Every allocation failing in turn: a message code with its status, no output and no block left behind.
TEST(OMRCorrect, EachFailedAllocationLeavesNothingBehind) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Sheet s = MakeSheet(200, 1);
  const std::string tpl = WriteSheetTemplate(dir, s);
  const qvpnm::Image &img = s.page.image;
  bool finished = false;
  // Round n lets n allocations pass and fails the next one. The loop ends with the first run that
  // asks for no more than failAt blocks, as nothing failed in it; 64 is a ceiling, and the check
  // after the loop makes running out of rounds a failure.
  for (int failAt = 0; failAt < 64 && !finished; ++failAt) {
    qvtest::FailingHeap heap(failAt);
    ASSERT_TRUE(heap.installed());
    uint8_t *out = nullptr;
    uint32_t w = 0, h = 0;
    long status = 0;
    const long r =
        sheet({img.data.data(), 200, 0, img.width, img.height, img.width, tpl.c_str()}, &out, &w, &h, &status);
    finished = heap.allocs() <= failAt;
    // A successful run hands its output to the caller, so it is freed here before the live blocks
    // are counted.
    if (r == 0) {
      FreeMemory(out);
    } else {
      // The grid's own allocation failing reads as too few grid points.
      EXPECT_TRUE(r == ERR_LOWMEMORY || r == ERR_NOTAVAILABLE) << failAt << " " << r;
      EXPECT_EQ(status, r == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_ILLEGALPARAM) << failAt;
      EXPECT_EQ(out, nullptr) << failAt;
    }
    EXPECT_EQ(heap.live(), 0) << failAt;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
