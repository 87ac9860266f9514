// Mark sheets for the OMR correction: solid square marks (four corner marks,
// a column of timing marks on the left and a row along the top) and outlined
// answer boxes on white paper. The truth lists the sheet size and the mark
// centres in sheet pixels, corners first (TL, TR, BL, BR).
#include <cstdio>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

bool OmrSheet(const Args &a, Page *page, std::string *err) {
  const int dpi = int(a.Int("dpi", 200)), ch = int(a.Int("channels", 1));
  const int w = int(a.Real("inch_width", 4.0) * dpi), h = int(a.Real("inch_height", 5.0) * dpi);
  const int rows = int(a.Int("rows", 6)), cols = int(a.Int("cols", 4));
  if (dpi < 50 || w < 100 || h < 100 || w > 6000 || h > 6000 || (ch != 1 && ch != 3) || rows < 1 || cols < 1) {
    *err = "omr_sheet: bad size, dpi or channels";
    return false;
  }
  page->image = qvpnm::Make(w, h, ch);
  auto put = [&](int x, int y, int v) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t *p = page->image.row(y) + size_t(x) * ch;
    for (int c = 0; c < ch; ++c) p[c] = uint8_t(v);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(x, y, 245);
  const int size = int(a.Real("mark", 0.12) * dpi), half = size / 2, m = dpi / 3;
  std::vector<std::pair<int, int>> marks = {{m, m}, {w - m, m}, {m, h - m}, {w - m, h - m}};
  // Timing marks: left column and top row, between the corners.
  const int x0 = m, y0 = m, x1 = w - m, y1 = h - m;
  for (int r = 1; r <= rows; ++r) marks.push_back({x0, y0 + (y1 - y0) * r / (rows + 1)});
  for (int c = 1; c <= cols; ++c) marks.push_back({x0 + (x1 - x0) * c / (cols + 1), y0});
  for (const auto &mk : marks)
    for (int y = mk.second - half; y < mk.second - half + size; ++y)
      for (int x = mk.first - half; x < mk.first - half + size; ++x) put(x, y, 20);
  // Answer boxes: thin outlines beside each timing row.
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      const int bx = x0 + (x1 - x0) * c / (cols + 1) - half, by = y0 + (y1 - y0) * r / (rows + 1) - half / 2;
      for (int k = 0; k < size; ++k) {
        put(bx + k, by, 60), put(bx + k, by + half, 60);
        if (k <= half) put(bx, by + k, 60), put(bx + size - 1, by + k, 60);
      }
    }
  page->truth["width"] = std::to_string(w);
  page->truth["height"] = std::to_string(h);
  page->truth["marks"] = std::to_string(marks.size());
  page->truth["mark_size"] = std::to_string(size);
  // Mark centres: the middle of the drawn square, (first + last) / 2.
  for (size_t i = 0; i < marks.size(); ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d,%d", marks[i].first - half + (size - 1) / 2,
                  marks[i].second - half + (size - 1) / 2);
    page->truth["mark." + std::to_string(i)] = buf;
  }
  return true;
}

}  // namespace

QV_PAGEGEN("omr_sheet", "mark sheet: dpi channels inch_width inch_height rows cols mark(inch)", OmrSheet);

}  // namespace pagegen
