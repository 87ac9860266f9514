// Mark-sheet correction: the template, the marks of the scan, and the sheet
// redrawn cell by cell in template coordinates.
#include <cmath>
#include <memory>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/GeoBlock.h"
#include "geometry/OMR.h"

// Redraws a scanned sheet at the size its template gives. The template supplies the size and
// reference points; the scan becomes a gray mark image whose solid marks are found and sorted, and
// four corner marks tie scan and template together. Marks mapped into the template confirm grid
// lines, the grid is mapped back into the scan, and the cells are warped one by one into the
// output. Each stage needs the result of the one before, and a failure ends the call with a return
// code and, if asked for, a status.
#define OMRLOG(fmt, ...) MDBG(1, "", "", "%d:[%s:%d] " fmt, 0, "OMRCorrect", __LINE__, ##__VA_ARGS__)

namespace {

constexpr int32_t kMaxSheet = 65535;  // largest template side we redraw


// Ties the mark list to the scope, so the early returns after the search free its nodes, even when
// the search failed halfway.
struct MarkList {
  OmrFound *head = nullptr;  // the marks found, freed with the record
  ~MarkList() { omrFreeMarks(head); }
};

long failWithStatus(long *pStatus, long status, long result) {
  if (pStatus) *pStatus = status;
  OMRLOG("out\n");
  return result;
}

}  // namespace

extern "C" long OMRCorrect(const OmrScan *scan, uint8_t **ppDes, uint32_t *pOutWidth, uint32_t *pOutHeight,
                           long *pStatus) {
  if (const auto d = OMRCorrectDouble().get()) return d(scan, ppDes, pOutWidth, pOutHeight, pStatus);
  OMRLOG("In \n");
  OMRLOG("direction:%d, pixel:%d, line:%d, bytesperline:%d\n", int(scan->direction), int(scan->width),
         int(scan->height), int(scan->bytesPerLine));
  if (pStatus) *pStatus = 0;
  // Must come before the division below, as must the width test that follows: a row needs at least
  // one byte per pixel and a width above zero.
  if (scan->bytesPerLine < scan->width) return failWithStatus(pStatus, ERR_BADVALUE, ERR_NOTSUPPORT);
  if (!scan->pixels || !ppDes || !pOutWidth || !pOutHeight || scan->width < 1 || scan->height < 1 ||
      scan->width > 0x7FFFFFF || scan->height > 0x7FFFFFF || scan->bytesPerLine > 0x7FFFFFFF / 2)
    return failWithStatus(pStatus, SS_BADVALUE, ERR_BADVALUE);
  // Gray or RGB rows only; wider pixels would be read as RGB.
  const int samples = int(scan->bytesPerLine / scan->width) < 1 ? 1 : int(scan->bytesPerLine / scan->width);
  // The count comes from the row length, so padding shorter than the width drops out: 1001 RGB
  // pixels in 3004 bytes give 3004 / 1001 = 3.
  if (samples != 1 && samples != 3) return failWithStatus(pStatus, SS_BITSUNSUPPORTED, ERR_NOTSUPPORT);

  int32_t fullW = 0, fullH = 0, sortCount = 0, smallest = 0;
  OmrPoint *sortRaw = nullptr;
  // The null arguments leave out the mark and pick lists, which are not needed here.
  const long read = omrReadTemplate(scan->templatePath, &fullW, &fullH, nullptr, nullptr, nullptr, nullptr, &sortRaw,
                                    &sortCount, &smallest);
  GeoBlock<OmrPoint> sort(sortRaw);
  if (read == ERR_FILEACCESS) return failWithStatus(pStatus, SS_NOTEMPLATEFILE, ERR_FILEACCESS);
  if (read == ERR_LOWMEMORY) return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  // Other read errors pass through with status 0. After a good read the size is handed out even if
  // a later step fails, while *ppDes is set only at the end.
  if (read != 0) return failWithStatus(pStatus, 0, read);
  *pOutWidth = uint32_t(fullW);
  *pOutHeight = uint32_t(fullH);
  const OmrPoint *s = sort.get();
  // The first four sort points act as left top, right top, left bottom and right bottom. The count
  // is tested first because the list may be null or short. A template without a size also ends
  // here, since both sides start at 0.
  if (sortCount < 4 || s[0].x == s[1].x || s[2].x == s[3].x || s[0].y == s[2].y || s[1].y == s[3].y ||
      fullW < 1 || fullH < 1 || fullW > kMaxSheet || fullH > kMaxSheet)
    return failWithStatus(pStatus, SS_NOTFOUND, ERR_NOTSUPPORT);

  // Above 200 the search runs on a half-size image; omrLabelMarks shifts the boxes back to scan
  // pixels, so later steps need no scale.
  const int scale = scan->resolution > 200 ? 1 : 0;
  const OmrSheet sheet{.pixels = scan->pixels,
                       .width = int(scan->width),
                       .height = int(scan->height),
                       .bytesPerLine = int(scan->bytesPerLine),
                       .samples = samples,
                       .direction = int(scan->direction)};
  OmrMarkImage mark{};
  long err = omrPrepareMarkImage(sheet, scale, &mark);
  GeoBlock<uint8_t> markImage(mark.pixels);
  if (err == ERR_LOWMEMORY) return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  if (err) return failWithStatus(pStatus, SS_NOTFOUND, ERR_NOTSUPPORT);
  MarkList marks;
  err = omrFindMarks(markImage.get(), mark.width, mark.height, mark.threshold, scale, &marks.head, smallest);
  markImage.reset();
  if (err < 0) return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  // err is the number of marks by now; the four extra places in front take the corners.
  // omrSortMarks reads the -1 filled in below as a corner not yet set.
  const int32_t capacity = int32_t(err) + 4;
  GeoBlock<OmrPoint> points(static_cast<OmrPoint *>(AllocateMemory64(nullptr, uint64_t(capacity) * sizeof(OmrPoint), 0)));
  if (!points) return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  for (int32_t i = 0; i < capacity; ++i) points.get()[i] = {-1, -1};
  const int32_t n = omrSortMarks(marks.head, points.get(), capacity, 3);

  // Marks into template coordinates through the corner transform.
  std::vector<double> xy;
  try {
    xy.resize(4 * size_t(n));
  } catch (...) {
    return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  }
  for (int32_t i = 0; i < n; ++i) xy[i] = points.get()[i].x, xy[n + i] = points.get()[i].y;
  // Fewer than four distinct marks give no corner transform.
  if (n < 8 || omrMapPoints(s, points.get(), xy.data(), n) != 0) return failWithStatus(pStatus, SS_ILLEGALPARAM, ERR_NOTAVAILABLE);
  OmrPoint *gridRaw = nullptr;
  const int32_t gridCount = omrBuildGrid(fullW, fullH, xy.data() + 2 * n, xy.data() + 3 * n, n, s, sortCount, &gridRaw);
  GeoBlock<OmrPoint> grid(gridRaw);
  if (gridCount < 4) return failWithStatus(pStatus, SS_ILLEGALPARAM, ERR_NOTAVAILABLE);

  // Grid points back into the scan with the inverse corner transform.
  std::vector<double> gxy;
  std::vector<OmrPoint> mapped;
  try {
    gxy.resize(4 * size_t(gridCount));
    mapped.resize(gridCount);
  } catch (...) {
    return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  }
  const OmrPoint *g = grid.get();
  for (int32_t i = 0; i < gridCount; ++i) gxy[i] = g[i].x, gxy[gridCount + i] = g[i].y;
  // Scan and template corners trade places compared with the first call, which gives the way back.
  if (omrMapPoints(points.get(), s, gxy.data(), gridCount) != 0) return failWithStatus(pStatus, SS_ILLEGALPARAM, ERR_NOTAVAILABLE);
  for (int32_t i = 0; i < gridCount; ++i) {
    // The bound also turns NaN and infinity into -1, and it keeps the difference of two
    // coordinates, at most 2e9, within int32 when omrWarpCell interpolates.
    const double x = gxy[2 * size_t(gridCount) + i], y = gxy[3 * size_t(gridCount) + i];
    // Points the transform throws beyond any scan take no part in sampling.
    mapped[i] = {std::fabs(x) < 1e9 ? int32_t(x) : -1, std::fabs(y) < 1e9 ? int32_t(y) : -1};
  }
  // Points of one row share their y, so the first step of more than 15 ends the first row: 12
  // points with that step at index 4 give 4 per row, 3 rows and 3 x 2 cells.
  int32_t perRow = gridCount;
  for (int32_t i = 1; i < gridCount; ++i)
    if (g[i].y > g[i - 1].y + 15) {
      perRow = i;
      break;
    }
  const int32_t rows = gridCount / perRow;
  const int mode = samples == 1 ? 2 : 4, bpp = samples == 1 ? 1 : 3;
  // Zeroed because omrWarpCell skips pixels whose source lies outside the scan, and these stay
  // black.
  uint8_t *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(fullW) * fullH * bpp, PM_ALLOC_ZERO));
  if (!out) return failWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  for (int32_t c = 0; c + 1 < perRow; ++c)
    for (int32_t r = 0; r + 1 < rows; ++r) {
      // With 4 points per row, the cell at r = 1, c = 2 has the corners 6, 7, 10 and 11, in the
      // same order as the sheet corners.
      const int32_t i00 = r * perRow + c, i01 = i00 + 1, i10 = i00 + perRow, i11 = i10 + 1;
      const OmrPoint quad[4] = {mapped[i00], mapped[i01], mapped[i10], mapped[i11]};
      const OmrPoint rect[4] = {g[i00], g[i01], g[i10], g[i11]};
      omrWarpCell(scan->pixels, int(scan->width), int(scan->height), int(scan->bytesPerLine), mode, quad, rect, out,
                  fullW, fullH);
    }
  *ppDes = out;
  OMRLOG("out\n");
  return 0;
}

#undef OMRLOG
