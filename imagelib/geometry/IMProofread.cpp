// Chart measurement for the magnification correction: finds the 24 mm grid
// of a scanned chart, measures every block and derives the standard block
// size and each block's variation. With a debug folder the results are
// written there as the ADF settings files of that resolution.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "geometry/Geometry.h"
#include "geometry/IMMagnification.h"

namespace {

constexpr int kDpis[5] = {150, 200, 300, 400, 600};

// Results kept per resolution until its next measurement.
struct DpiResult {
  im::CountData counts;      // grid counts and standard block size
  int64_t totalPixels = 0;   // blocks times the standard block area, pixels; written but never read
  im::BlockData channel[3];  // block tables of channels 1..3
};

// Measurement state of the process; one measurement at a time.
struct ProofreadState {
  const uint8_t *image = nullptr;                       // first sample of the measured channel
  int64_t width = 0, height = 0, stride = 0, step = 1;  // pixels, pixels, bytes a row, bytes a pixel
  long resolution = 0, chartType = 0, channel = 0;      // dpi; chart kind (1-based seat table); measured channel 1..3
  int mask = 0;                                         // search window width at this resolution, pixels
  int64_t standard = 0, half = 0;                       // grid pitch of 24 mm and its half, pixels
  int64_t seatX = 0, seatY = 0;                         // the grid's first crossing, pixels
  int64_t xCnt = 0, yCnt = 0, varCnt = 0;               // grid columns, rows and blocks, counts
  std::vector<int64_t> colPos, rowPos, blockX, blockY;  // grid line positions and each block's corner, pixels
  int64_t rightLimit = 0, bottomLimit = 0;              // right and bottom end of the grid, pixels
  std::vector<uint8_t> point;  // the measured channel, one byte a pixel, block corners set to 0
  DpiResult results[5];        // results by resolution class (150, 200, 300, 400, 600 dpi)
};

std::mutex g_mutex;
ProofreadState g_state;

int dpiIndex(long dpi) {
  for (int i = 0; i < 5; ++i)
    if (kDpis[i] == dpi) return i;
  return -1;
}

uint8_t pix(const ProofreadState &s, int64_t x, int64_t y) { return s.image[y * s.stride + x * s.step]; }

// First strictly darkest pixel of a row segment [x0, x1] (clipped); -1 when none is below 255.
int64_t darkestInRow(const ProofreadState &s, int64_t y, int64_t x0, int64_t x1) {
  if (y < 0 || y >= s.height) return -1;
  if (x0 < 0) x0 = 0;
  if (x1 >= s.width) x1 = s.width - 1;
  int best = 255;
  int64_t at = -1;
  for (int64_t x = x0; x <= x1; ++x)
    if (pix(s, x, y) < best) best = pix(s, x, y), at = x;
  return at;
}

int64_t darkestInColumn(const ProofreadState &s, int64_t x, int64_t y0, int64_t y1) {
  if (x < 0 || x >= s.width) return -1;
  if (y0 < 0) y0 = 0;
  if (y1 >= s.height) y1 = s.height - 1;
  int best = 255;
  int64_t at = -1;
  for (int64_t y = y0; y <= y1; ++y)
    if (pix(s, x, y) < best) best = pix(s, x, y), at = y;
  return at;
}

void SetLocalSearchMask(ProofreadState &s) {
  switch (s.resolution) {
    case 150:
    case 200: s.mask = 3; break;
    case 300: s.mask = 5; break;
    case 400: s.mask = 7; break;
    case 600: s.mask = 9; break;
    default: PMLOG(0x80000001, "no support dpi!\n"); s.mask = 0;
  }
}

void SetInitSeat(const ProofreadState &s, int64_t *x0, int64_t *y0) {
  static const int64_t seats[5][2][2] = {{{80, 100}, {96, 110}},   {{108, 136}, {128, 153}},
                                         {{134, 213}, {204, 227}}, {{186, 285}, {256, 293}},
                                         {{302, 428}, {420, 481}}};
  const int i = dpiIndex(s.resolution);
  *x0 = seats[i][s.chartType - 1][0];
  *y0 = seats[i][s.chartType - 1][1];
}

void InitPreprocess(ProofreadState &s) {
  SetLocalSearchMask(s);
  int64_t x0, y0;
  SetInitSeat(s, &x0, &y0);
  const int64_t h0 = static_cast<int64_t>(s.resolution / 25.4 * 24) / 2;
  const int64_t sx = darkestInRow(s, y0 + h0, x0, x0 + h0 - 1 + s.mask);
  const int64_t sy = darkestInColumn(s, x0 + h0, y0, y0 + h0 - 1 + s.mask);
  s.seatX = sx >= 0 ? sx : x0;
  s.seatY = sy >= 0 ? sy : y0;
  PMLOG(0x80000002, "seat x = %lld, seat y = %lld\n", static_cast<long long>(s.seatX),
        static_cast<long long>(s.seatY));
}

void ComputeStandardData(ProofreadState &s) {
  s.standard = static_cast<int64_t>(std::ceil(s.resolution / 25.4 * 24));
  s.half = s.standard / 2;
}

// Grid lines after the seat along one row (or column): each found in the
// window [c + H, c + S + H] of the previous line c while that window ends inside the page.
std::vector<int64_t> followLines(const ProofreadState &s, bool across, int64_t seat, int64_t at, int64_t *limit) {
  std::vector<int64_t> lines;
  const int64_t extent = across ? s.width : s.height;
  int64_t c = seat;
  while (c + s.standard + s.half < extent) {
    const int64_t next = across ? darkestInRow(s, at, c + s.half, c + s.standard + s.half)
                                : darkestInColumn(s, at, c + s.half, c + s.standard + s.half);
    if (next < 0) break;  // no line in the window: the search ends here
    lines.push_back(next);
    c = next;
  }
  if (limit) {
    const int64_t l = across ? darkestInRow(s, at, c + s.half, extent - 1) : darkestInColumn(s, at, c + s.half, extent - 1);
    *limit = l >= 0 ? l : extent;
  }
  return lines;
}

void ComputeStandardBlockCnt(ProofreadState &s) {
  s.xCnt = 2 + static_cast<int64_t>(followLines(s, true, s.seatX, s.seatY + s.half, nullptr).size());
  s.yCnt = 2 + static_cast<int64_t>(followLines(s, false, s.seatY, s.seatX + s.half, nullptr).size());
  s.varCnt = s.xCnt * s.yCnt;
  PMLOG(0x80000002, "XCnt = %lld, YCnt = %lld, VarCnt = %lld\n", static_cast<long long>(s.xCnt),
        static_cast<long long>(s.yCnt), static_cast<long long>(s.varCnt));
}

bool Creat_Memory(ProofreadState &s, DpiResult &r) {
  r.counts.xCnt = static_cast<int32_t>(s.xCnt);
  r.counts.yCnt = static_cast<int32_t>(s.yCnt);
  r.counts.varCnt = static_cast<int32_t>(s.varCnt);
  try {
    for (im::BlockData &b : r.channel) {
      b.varCnt = static_cast<int32_t>(s.varCnt);
      for (auto &t : b.t) t.assign(static_cast<size_t>(s.varCnt), 0);
    }
    s.colPos.assign(static_cast<size_t>(s.xCnt), 0);
    s.rowPos.assign(static_cast<size_t>(s.yCnt), 0);
    s.blockX.assign(static_cast<size_t>(s.varCnt), 0);
    s.blockY.assign(static_cast<size_t>(s.varCnt), 0);
    s.point.assign(static_cast<size_t>(s.width * s.height), 0);
  } catch (const std::bad_alloc &) {
    PMLOG(0x80000001, "allocate memory failed!\n");
    return false;
  }
  return true;
}

void SettingStandardBlockCnt(ProofreadState &s) {
  std::vector<int64_t> cols = followLines(s, true, s.seatX, s.seatY + s.half, &s.rightLimit);
  std::vector<int64_t> rows = followLines(s, false, s.seatY, s.seatX + s.half, &s.bottomLimit);
  s.colPos[0] = 0;
  s.colPos[1] = s.seatX;
  for (size_t i = 0; i < cols.size() && i + 2 < s.colPos.size(); ++i) s.colPos[i + 2] = cols[i];
  s.rowPos[0] = 0;
  s.rowPos[1] = s.seatY;
  for (size_t i = 0; i < rows.size() && i + 2 < s.rowPos.size(); ++i) s.rowPos[i + 2] = rows[i];
  for (int64_t r = 0; r < s.yCnt; ++r)
    for (int64_t c = 0; c < s.xCnt; ++c) {
      s.blockX[static_cast<size_t>(r * s.xCnt + c)] = s.colPos[static_cast<size_t>(c)];
      s.blockY[static_cast<size_t>(r * s.xCnt + c)] = s.rowPos[static_cast<size_t>(r)];
    }
}

void PrintPointData(ProofreadState &s) {
  for (int64_t y = 0; y < s.height; ++y)
    for (int64_t x = 0; x < s.width; ++x) s.point[static_cast<size_t>(y * s.width + x)] = pix(s, x, y);
  for (int64_t i = 0; i < s.varCnt; ++i) {
    const int64_t x = s.blockX[static_cast<size_t>(i)], y = s.blockY[static_cast<size_t>(i)];
    if (x < 0 || x >= s.width || y < 0 || y >= s.height) break;
    s.point[static_cast<size_t>(y * s.width + x)] = 0;
  }
}

// The point image with white lines through the block origins (debug image only).
void DrawChartGrid(const ProofreadState &s, std::vector<uint8_t> *img) {
  auto put = [&](int64_t x, int64_t y) {
    if (x >= 0 && x < s.width && y >= 0 && y < s.height) (*img)[static_cast<size_t>(y * s.width + x)] = 255;
  };
  auto line = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t n = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    for (int64_t k = 0; k <= n; ++k)
      put(n ? x0 + (x1 - x0) * k / n : x0, n ? y0 + (y1 - y0) * k / n : y0);
  };
  for (int64_t r = 0; r < s.yCnt; ++r)
    for (int64_t c = 0; c < s.xCnt; ++c) {
      const size_t i = static_cast<size_t>(r * s.xCnt + c);
      if (r + 1 < s.yCnt) line(s.blockX[i], s.blockY[i], s.blockX[i + s.xCnt], s.blockY[i + s.xCnt]);
      else line(s.blockX[i], s.blockY[i], s.blockX[i], s.height - 1);
      if (c + 1 < s.xCnt) line(s.blockX[i], s.blockY[i], s.blockX[i + 1], s.blockY[i + 1]);
      else line(s.blockX[i], s.blockY[i], s.width - 1, s.blockY[i]);
    }
}

// First row at or after from with a 0 point-image pixel within the mask's half width of x; -1 when none.
int64_t markerBelow(const ProofreadState &s, int64_t x, int64_t from) {
  const int64_t h = s.mask / 2;
  for (int64_t y = from < 0 ? 0 : from; y < s.height; ++y)
    for (int64_t xx = x - h; xx <= x + h; ++xx)
      if (xx >= 0 && xx < s.width && s.point[static_cast<size_t>(y * s.width + xx)] == 0) return y;
  return -1;
}

void SetBlockPosition(DpiResult &r, long channel, int64_t i, int64_t x, int64_t y) {
  if (channel < 1 || channel > 3) {
    PMLOG(0x80000001, "no support ImageChannel\n");
    return;
  }
  r.channel[channel - 1].t[im::kBIX][static_cast<size_t>(i)] = static_cast<int32_t>(x);
  r.channel[channel - 1].t[im::kBIY][static_cast<size_t>(i)] = static_cast<int32_t>(y);
}

void SetBlockSize(DpiResult &r, long channel, int64_t i, int64_t w, int64_t h) {
  if (channel < 1 || channel > 3) {
    PMLOG(0x80000001, "no support ImageChannel\n");
    return;
  }
  r.channel[channel - 1].t[im::kBWX][static_cast<size_t>(i)] = static_cast<int32_t>(w);
  r.channel[channel - 1].t[im::kBHY][static_cast<size_t>(i)] = static_cast<int32_t>(h);
}

void ComputeBlockVariationData(ProofreadState &s, DpiResult &r) {
  const double ideal = 24.0 * s.resolution / 25.4;
  const int64_t h = s.half;
  int64_t prevW = 0, prevH = 0;
  int64_t wGreater = 0, wNot = 0, hGreater = 0, hNot = 0;
  std::vector<int64_t> widths(static_cast<size_t>(s.varCnt)), heights(static_cast<size_t>(s.varCnt));
  for (int64_t i = 0; i < s.varCnt; ++i) {
    const int64_t x = s.blockX[static_cast<size_t>(i)], y = s.blockY[static_cast<size_t>(i)];
    const bool hasNext = i + 1 < s.varCnt;
    const int64_t xn = hasNext ? s.blockX[static_cast<size_t>(i + 1)] : x;
    const int64_t yn = hasNext ? s.blockY[static_cast<size_t>(i + 1)] : y;
    const bool lastCol = s.rightLimit < x + 3 * h, lastRow = s.bottomLimit < y + 3 * h;
    int64_t w = prevW, ht = prevH;
    bool copy = false;
    if (lastRow) {
      if (lastCol) {
        w = s.rightLimit - x;
        ht = s.bottomLimit - y;
      } else if (hasNext && xn > x) {
        w = xn - x;
        ht = s.bottomLimit - y;
      } else {
        copy = true;
      }
    } else if (hasNext && xn > x && !lastCol) {
      w = xn - x;
      const int64_t a = markerBelow(s, x, yn + h + 1), b = markerBelow(s, xn, yn + h + 1);
      ht = a >= 0 && b >= 0 ? std::min(a, b) - y : (b >= 0 ? b - y : 0);
    } else if (hasNext && lastCol && xn < x) {
      w = s.rightLimit - x;
      const int64_t a = markerBelow(s, x, y + h + 1);
      ht = a >= 0 ? a - y : 0;
    } else {
      copy = true;
    }
    if (!copy) SetBlockPosition(r, s.channel, i, x, y);
    SetBlockSize(r, s.channel, i, w, ht);
    widths[static_cast<size_t>(i)] = w;
    heights[static_cast<size_t>(i)] = ht;
    prevW = w;
    prevH = ht;
    (w > ideal ? wGreater : wNot)++;
    (ht > ideal ? hGreater : hNot)++;
  }
  // SetStandardBlockSize: the ideal size rounded towards the majority.
  const int64_t stdSize = static_cast<int64_t>(ideal) + ((wGreater + hGreater) < (wNot + hNot) ? 0 : 1);
  r.counts.sbcw = r.counts.sbch = static_cast<int32_t>(stdSize);
  // ComputeBlockVariation and SetVariationCount.
  if (s.channel >= 1 && s.channel <= 3) {
    im::BlockData &b = r.channel[s.channel - 1];
    for (int64_t i = 0; i < s.varCnt; ++i) {
      b.t[im::kHVD][static_cast<size_t>(i)] = static_cast<int32_t>(widths[static_cast<size_t>(i)] - stdSize);
      b.t[im::kVVD][static_cast<size_t>(i)] = static_cast<int32_t>(heights[static_cast<size_t>(i)] - stdSize);
    }
  }
  // GetNewTotalPixelCnt.
  r.totalPixels = s.varCnt * stdSize * stdSize;
  PMLOG(0x80000002, "Standard block size = %lld\n", static_cast<long long>(stdSize));
}

// Writes the measured data as the ADF settings files of the resolution into the debug folder.
void WriteIMPData(const ProofreadState &s, const DpiResult &r, const char *folder) {
  PMLOG(0x80000002, "WriteIMPData start\n");
  if (folder[0]) im::WriteCountData(folder, static_cast<int>(s.resolution), r.counts);
  PMLOG(0x80000002, "WriteIMPData end\n");
}

void WriteIMVData(const ProofreadState &s, const DpiResult &r, const char *folder) {
  PMLOG(0x80000002, "WriteIMVData start\n");
  if (folder[0] && s.channel >= 1 && s.channel <= 3)
    im::WriteBlockData(folder, static_cast<int>(s.resolution), r.channel[s.channel - 1]);
  PMLOG(0x80000002, "WriteIMVData end\n");
}

void FreeProofreadMemory(ProofreadState &s) {
  s.colPos = {};
  s.rowPos = {};
  s.blockX = {};
  s.blockY = {};
  s.point = {};
  for (DpiResult &r : s.results)
    for (im::BlockData &b : r.channel)
      for (auto &t : b.t) t = {};
  s.image = nullptr;
}

// The debug folder with a trailing "/" while logging is on; empty otherwise.
void outputFolder(char *out, size_t size) {
  out[0] = '\0';
  if (nDebugLevel.load() == 0) return;
  CopyDebugFolder(out, size - 1);
  const size_t n = strlen(out);
  if (n > 0 && out[n - 1] != '/') strcat(out, "/");
}

}  // namespace

extern "C" long Proofread_Main(const uint8_t *pSrc, long width, long height, long value, long resolution,
                               long chartType, long bitsPerPixel) {
  if (const auto d = Proofread_MainDouble().get())
    return d(pSrc, width, height, value, resolution, chartType, bitsPerPixel);
  if (chartType != 1 && chartType != 2) {
    PMLOG(0x80000001, "no chart tpye error!\n");
    return ERR_NOTSUPPORT;
  }
  const int di = dpiIndex(resolution);
  if (di < 0) {
    PMLOG(0x80000001, "no support dpi!\n");
    PMLOG(0x80000001, "allocate memory failed!\n");
    return ERR_LOWMEMORY;
  }
  if (!pSrc || width <= 0 || height <= 0 || (bitsPerPixel != 8 && bitsPerPixel != 24)) {
    PMLOG(0x80000001, "Wrong image: width=%ld, height=%ld, bits=%ld\n", width, height, bitsPerPixel);
    return ERR_BADVALUE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  ProofreadState &s = g_state;
  s.chartType = chartType;
  s.width = width;
  s.height = height;
  s.resolution = resolution;
  s.channel = value;
  // A colour chart is measured on its middle byte.
  s.step = bitsPerPixel == 24 ? 3 : 1;
  s.stride = static_cast<int64_t>(width) * s.step;
  s.image = pSrc + (bitsPerPixel == 24 ? 1 : 0);
  InitPreprocess(s);
  ComputeStandardData(s);
  ComputeStandardBlockCnt(s);
  DpiResult &r = s.results[di];
  if (!Creat_Memory(s, r)) {
    FreeProofreadMemory(s);
    return ERR_LOWMEMORY;
  }
  SettingStandardBlockCnt(s);
  PrintPointData(s);
  if (nDebugLevel.load() & PM_DBG_IMAGES) {
    std::vector<uint8_t> grid(s.point);
    DrawChartGrid(s, &grid);
    char name[32];
    snprintf(name, sizeof name, "PrintPointImage%ld.tif", resolution);
    MDBG_IMG(0, grid.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width), 2,
             static_cast<int>(resolution), static_cast<int>(resolution), name);
  }
  ComputeBlockVariationData(s, r);
  char folder[256];
  outputFolder(folder, sizeof folder);
  WriteIMPData(s, r, folder);
  WriteIMVData(s, r, folder);
  FreeProofreadMemory(s);
  return 0;
}
