// Bilevel despeckle: the window cases as one table, random pages against a
// brute-force numpy count over the clipped window, tiny pages with windows
// larger than the page, and the caller's page left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "color/FCleanup.h"
#include "core/PMMemory.h"

namespace {

// A page as rows of '#' (black) and '.' (white), packed with clear bits black.
struct Page {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
  bool Black(int x, int y) const { return !(bits[size_t(y) * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8))); }
};

Page Parse(const std::vector<std::string> &rows) {
  Page p;
  p.h = int(rows.size());
  p.w = int(rows[0].size());
  const int bpl = (p.w + 7) / 8;
  p.bits.assign(size_t(bpl) * p.h, 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (rows[y][x] != '#') p.bits[size_t(y) * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
  return p;
}

std::vector<std::string> Rows(const uint8_t *bits, int w, int h) {
  std::vector<std::string> rows;
  const int bpl = (w + 7) / 8;
  for (int y = 0; y < h; ++y) {
    std::string s;
    for (int x = 0; x < w; ++x) s += (bits[size_t(y) * bpl + x / 8] & (0x80 >> (x % 8))) ? '.' : '#';
    rows.push_back(s);
  }
  return rows;
}

std::vector<std::string> Despeckled(const std::vector<std::string> &in, int r, int limit) {
  Page p = Parse(in);
  uint8_t *out = nullptr;
  EXPECT_EQ(DoDespeckleBW(p.bits.data(), &out, uint32_t(p.w), uint32_t(p.h), uint32_t(r), uint8_t(limit), 'b', 1), 0);
  std::vector<std::string> rows = Rows(out, p.w, p.h);
  FreeMemory(out);
  return rows;
}

TEST(Despeckle, WindowCases) {
  const std::vector<std::string> square = {".......", ".......", "..###..", "..###..", "..###..", ".......",
                                           "......."};
  struct Case {
    std::vector<std::string> in;
    int r, limit;
    std::vector<std::string> want;
  };
  const std::vector<std::string> white(7, ".......");
  const Case cases[] = {
      {{".....", "..#..", "....."}, 1, 1, {".....", ".....", "....."}},  // an isolated dot goes
      {square, 1, 3, square},                                            // corners see 4: kept
      {square, 1, 4, {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
      {square, 1, 5, {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
      {square, 1, 6, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
      {square, 1, 8, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
      {square, 1, 9, white},
      {square, 1, 0, square},                                            // limit 0: nothing changes
      {{"###", "###", "###"}, 2, 25, {"...", "...", "..."}},               // (2r + 1)^2: all white
      {{"#.#", ".##"}, 0, 1, {"...", "..."}},                            // r 0: every black pixel goes
  };
  int n = 0;
  for (const Case &c : cases) {
    ++n;
    EXPECT_EQ(Despeckled(c.in, c.r, c.limit), c.want) << "case " << n;
  }
}

TEST(Despeckle, PartialBytesModeAndConventions) {
  // Width 13: the second byte's 5 pixels keep their bits, its 3 low bits are 0.
  Page p = Parse({"#.#.#.#.#.##.", "#############"});
  uint8_t *out = nullptr;
  ASSERT_EQ(DoDespeckleBW(p.bits.data(), &out, 13, 2, 0, 0, 'b', 1), 0);
  EXPECT_EQ(out[0], p.bits[0]);
  EXPECT_EQ(out[1], uint8_t(p.bits[1] & 0xF8));
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[3], 0x00);
  FreeMemory(out);

  // Zero-black false: a set bit is black in the source, which is not changed;
  // the output has clear bits black.
  std::vector<uint8_t> src = {0x40, 0x00, 0x00, 0xE0, 0xE0, 0xE0};  // a dot above a 3 x 3 block, set bits black
  const std::vector<uint8_t> before = src;
  out = nullptr;
  ASSERT_EQ(DoDespeckleBW(src.data(), &out, 3, 6, 1, 1, 'b', 0), 0);
  EXPECT_EQ(src, before);
  const std::vector<std::string> want = {"...", "...", "...", "###", "###", "###"};
  EXPECT_EQ(Rows(out, 3, 6), want);
  FreeMemory(out);
  // In place the page itself becomes the output.
  uint8_t *same = src.data();
  ASSERT_EQ(DoDespeckleBW(src.data(), &same, 3, 6, 1, 1, 'b', 0), 0);
  EXPECT_EQ(same, src.data());
  EXPECT_EQ(Rows(src.data(), 3, 6), want);

  // Mode 'w' is refused and touches nothing.
  uint8_t *untouched = reinterpret_cast<uint8_t *>(&src);
  EXPECT_EQ(DoDespeckleBW(src.data(), &untouched, 3, 6, 1, 1, 'w', 1), -4);
  EXPECT_EQ(untouched, reinterpret_cast<uint8_t *>(&src));
  // A caller's buffer the library does not own is replaced, not written.
  std::vector<uint8_t> caller(4, 0x5A);
  uint8_t *pc = caller.data();
  ASSERT_EQ(DoDespeckleBW(src.data(), &pc, 3, 6, 1, 1, 'b', 1), 0);
  EXPECT_NE(pc, caller.data());
  EXPECT_EQ(caller, std::vector<uint8_t>(4, 0x5A));
  FreeMemory(pc);
}

// Brute force over the clipped window, for pages no larger than the window.
TEST(Despeckle, TinyPagesWithLargeWindows) {
  for (int w = 1; w <= 3; ++w)
    for (int h = 1; h <= 3; ++h)
      for (int r = 0; r <= 10; ++r)
        for (int pattern = 0; pattern < (1 << (w * h)); pattern += 3) {
          std::vector<std::string> in(size_t(h), std::string(size_t(w), '.'));
          for (int i = 0; i < w * h; ++i)
            if (pattern & (1 << i)) in[i / w][i % w] = '#';
          const int limit = (pattern + r) % 6;
          std::vector<std::string> want = in;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              int count = 0;
              for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) count += in[yy][xx] == '#';
              if (in[y][x] == '#' && count <= limit) want[y][x] = '.';
            }
          ASSERT_EQ(Despeckled(in, r, limit), want) << w << "x" << h << " r " << r << " pattern " << pattern;
        }
}

TEST(Despeckle, RandomPagesMatchNumpy) {
  const std::string py = "/usr/bin/python3";
  if (access(py.c_str(), X_OK) != 0 || qvtest::runTool({py, "-c", "import numpy"}).status != 0)
    GTEST_SKIP() << "python3-numpy is not installed";
  char path[] = "/tmp/pm_despeckle_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    int w, h, r, limit;
    std::vector<std::string> in, got;
  };
  std::vector<Case> cases;
  uint32_t seed = 17;
  const int sizes[][4] = {{37, 23, 1, 2}, {64, 9, 2, 6}, {13, 31, 3, 10}, {50, 40, 5, 30}, {5, 70, 4, 8}};
  for (const auto &s : sizes) {
    Case c{s[0], s[1], s[2], s[3], {}, {}};
    for (int y = 0; y < c.h; ++y) {
      std::string row;
      for (int x = 0; x < c.w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row += (seed >> 24) < 70 ? '#' : '.';
      }
      c.in.push_back(row);
    }
    c.got = Despeckled(c.in, c.r, c.limit);
    cases.push_back(c);
  }
  {
    std::ofstream f(path);
    for (const Case &c : cases) {
      f << c.w << ' ' << c.h << ' ' << c.r << ' ' << c.limit << '\n';
      for (const std::string &row : c.in) f << row << '\n';
    }
  }
  const char *script =
      "import sys, numpy as np\n"
      "lines = open(sys.argv[1]).read().split()\n"
      "i = 0\n"
      "while i < len(lines):\n"
      "    w, h, r, limit = (int(v) for v in lines[i:i + 4]); i += 4\n"
      "    page = np.array([[c == '#' for c in row] for row in lines[i:i + h]]); i += h\n"
      "    out = page.copy()\n"
      "    for y in range(h):\n"
      "        for x in range(w):\n"
      "            n = page[max(0, y - r):y + r + 1, max(0, x - r):x + r + 1].sum()\n"
      "            if page[y, x] and n <= limit: out[y, x] = False\n"
      "    for row in out: print(''.join('#' if v else '.' for v in row))\n";
  const qvtest::ToolResult t = qvtest::runTool({py, "-c", script, path});
  std::remove(path);
  ASSERT_EQ(t.status, 0) << t.err;
  std::istringstream ref(t.out);
  for (const Case &c : cases)
    for (int y = 0; y < c.h; ++y) {
      std::string row;
      ASSERT_TRUE(std::getline(ref, row));
      ASSERT_EQ(c.got[y], row) << c.w << "x" << c.h << " r " << c.r << " line " << y;
    }
}

}  // namespace
