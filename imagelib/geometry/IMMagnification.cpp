// Magnification correction entry: size checks, the chart data of the scan
// path and resolution, plane by plane correction and the ADF bottom trim.
// Anything the data do not cover passes the page through unchanged.
#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "geometry/Geometry.h"
#include "core/PMSettings.h"
#include "geometry/IMMagnification.h"

namespace {

// Corrects a gray or colour page block by block from measured tables, working on one 8-bit plane
// at a time. The entry validates the request, picks a dpi, reads the grid counts and then the
// block tables sized by them, and hands each plane to IM_Revision_OriImage. The order matters: the
// counts are bounded before they size or index a table, and the output size is set before the
// first pass-through, so an unchanged page still reports its dimensions. Refused requests return
// an error code, while a page without usable data is copied and returns 0.
constexpr int32_t kMaxCount = 1000;  // block columns or rows per axis

// Returns 0, so the caller cannot tell an uncorrected page from a corrected one except by the log.
// memmove allows the two buffers to overlap, and equal pointers need no copy.
long passThrough(const uint8_t *src, uint8_t *out, uint64_t bytes) {
  if (out != src) memmove(out, src, bytes);
  PMLOG(0x80000001, "IM_ImageMagnification end\n");
  PMLOG(0x80000001, "Pass!!\n");
  return 0;
}

// Compares the page in inches with the largest sheet of the path. On the flatbed at 300 dpi, 2550
// pixels are 8.5 inches and fit, while 2560 are 8.533 and do not. Class 0 leaves before the
// division by resolution.
bool paperFits(bool adf, int cls, long width, long height, long resolution) {
  if (cls == 0) return false;
  const double w = static_cast<double>(width) / resolution, h = static_cast<double>(height) / resolution;
  if (adf) return w <= (cls == 150 ? 12.1 : 12.05) && h <= 18.0;
  return w <= 8.53 && h <= 12.05;
}

bool flatbedDpi(long r) { return r == 150 || r == 200 || r == 300 || r == 400 || r == 600; }

// Bottom rows that no block filled: the first non-zero row from the end.
long trimmedHeight(const uint8_t *plane, long width, long height) {
  for (long y = height - 1; y >= 0; --y) {
    const uint8_t *row = plane + static_cast<uint64_t>(y) * width;
    for (long x = 0; x < width; ++x)
      if (row[x]) return y + 1;
  }
  // An all-zero plane gives 1, so the reported height never becomes 0.
  return 1;
}

}  // namespace

extern "C" long IM_FileExists(const char *name) {
  FILE *f = PMOpenSettingsDataFile(name);
  if (!f) return 0;
  fclose(f);
  return 1;
}

extern "C" long IM_ReadIMPandVData(const im::BlockData *file, const im::BlockTables &tables, long xCnt, long yCnt,
                                   long width, long height) {
  // Each caller table must hold varCnt entries, and varCnt must equal xCnt * yCnt, because the
  // fix-ups below index by row and column.
  const long n = file->varCnt;
  int32_t *const dst[im::kTables] = {tables.bix, tables.biy, tables.bwx, tables.bhy, tables.hvd, tables.vvd};
  for (int k = 0; k < im::kTables; ++k) memcpy(dst[k], file->t[k].data(), static_cast<size_t>(n) * sizeof(int32_t));
  for (long r = 0; r < yCnt; ++r) {
    const long first = r * xCnt, last = first + xCnt - 1;
    tables.hvd[first] = 0;
    tables.hvd[last] = 0;
    // The last column is stretched or cut to end at the page edge: a corner at 300 on a 600-pixel
    // page gives width 300, and one beyond the page gives 0. Outer columns get no variation.
    tables.bwx[last] = tables.bix[last] > width ? 0 : static_cast<int32_t>(width - tables.bix[last]);
  }
  for (long c = 0; c < xCnt; ++c) tables.vvd[c] = 0;
  // The bottom row gets the same treatment for its height, and neither the top nor the bottom row
  // keeps a vertical variation.
  for (long i = (yCnt - 1) * xCnt; i < n; ++i) {
    tables.vvd[i] = 0;
    tables.bhy[i] = tables.biy[i] > height ? 0 : static_cast<int32_t>(height - tables.biy[i]);
  }
  return 0;
}

extern "C" long IM_ImageMagnification(const IMRequest *req, uint8_t *pDes, uint32_t *pWidth, uint32_t *pHeight) {
  if (const auto d = IM_ImageMagnificationDouble().get()) return d(req, pDes, pWidth, pHeight);
  if (!pDes) {
    PMLOG(0x80000001, "image magnification pDes memory error\n");
    return ERR_LOWMEMORY;
  }
  char dir[260];
  if (GetCurrentPath(sizeof dir, dir) <= 0) {
    PMLOG(0x80000001, "image magnification search path failed\n");
    return ERR_NOTAVAILABLE;
  }
  int planes;
  if (req->mode == 2) {
    planes = 1;
  } else if (req->mode == 4) {
    planes = 3;
  } else {
    PMLOG(0x80000001, "Scan Mode error!\n");
    return ERR_NOTSUPPORT;
  }
  if (!req->pixels || req->width <= 0 || req->height <= 0) {
    PMLOG(0x80000001, "Wrong image: width=%ld, height=%ld\n", req->width, req->height);
    return ERR_BADVALUE;
  }
  if (pWidth) *pWidth = static_cast<uint32_t>(req->width);
  if (pHeight) *pHeight = static_cast<uint32_t>(req->height);
  PMLOG(0x80000002, "InputWidth = %ld\n", req->width);
  PMLOG(0x80000002, "InputHeight = %ld\n", req->height);
  PMLOG(0x80000002, "AlgorithmID = %ld\n", req->algorithmId);
  PMLOG(0x80000002, "CalculationLimitMode = %ld\n", req->calculationLimitMode);
  PMLOG(0x80000002, "Resolution = %ld\n", req->resolution);
  PMLOG(0x80000002, "ImgSide = %ld\n", req->imgSide);
  const uint64_t planeBytes = static_cast<uint64_t>(req->width) * static_cast<uint64_t>(req->height);
  const uint64_t bytes = planeBytes * static_cast<uint64_t>(planes);
  if (req->algorithmId != 1 && req->algorithmId != 2) {
    PMLOG(0x80000001, "AlgorithmID %ld\n", req->algorithmId);
    PMLOG(0x80000001, "Mode: no support\n");
    return passThrough(req->pixels, pDes, bytes);
  }
  const bool adf = req->algorithmId == 1;
  const int cls = im::ResolutionClass(req->resolution);
  if (!paperFits(adf, cls, req->width, req->height, req->resolution)) {
    PMLOG(0x80000001, "Check %s paper size : Error\n", adf ? "ADF" : "FB");
    return passThrough(req->pixels, pDes, bytes);
  }
  im::CountData counts;
  // The ADF reads the data of the resolution class, the flatbed only those of an exactly matching
  // dpi. With 0 nothing is read, the counts stay 0 and the check below passes the page through.
  const int dpi = adf ? cls : (flatbedDpi(req->resolution) ? static_cast<int>(req->resolution) : 0);
  if (dpi == 0) {
    PMLOG(0x80000001, "Please Selection Processed Image DPI!!\n");
  } else if (!im::ReadCountData(adf, dpi, &counts)) {
    PMLOG(0x80000001, "image magnification %s no exist\n", im::CountFileName(adf));
  }
  PMLOG(0x80000002, "XCnt = %d, YCnt = %d, SBCW = %d, SBCH = %d, VarCnt = %d\n", counts.xCnt, counts.yCnt,
        counts.sbcw, counts.sbch, counts.varCnt);
  // The limits are tested before the product, which therefore stays at or below 1,000,000 and
  // cannot overflow 32 bits.
  const bool countsOk = counts.xCnt >= 1 && counts.xCnt <= kMaxCount && counts.yCnt >= 1 &&
                        counts.yCnt <= kMaxCount && counts.varCnt == counts.xCnt * counts.yCnt;
  const bool sizeOk = adf ? (counts.sbch != 0 || counts.sbcw != 0)
                          : (static_cast<int64_t>(counts.sbch) * counts.yCnt != 0 ||
                             static_cast<int64_t>(counts.sbcw) * counts.xCnt != 0);
  if (!countsOk || !sizeOk) {
    PMLOG(0x80000001, "Check %s : Error\n", im::CountFileName(adf));
    return passThrough(req->pixels, pDes, bytes);
  }
  const bool twoBand = adf && req->calculationLimitMode == 1;
  if (twoBand && counts.varCnt != 4) {
    PMLOG(0x80000001, "CalculationLimit mode needs 4 blocks: %d\n", counts.varCnt);
    return passThrough(req->pixels, pDes, bytes);
  }
  char blockName[32];
  im::BlockFileName(adf, dpi, blockName, sizeof blockName);
  im::BlockData file;
  if (!im::ReadBlockData(adf, dpi, counts.varCnt, &file))
    PMLOG(0x80000001, "image magnification %s no exist\n", blockName);
  const size_t mid = static_cast<size_t>(counts.varCnt / 2);
  // Both coordinates must be 0 to reject the table. In a 2 x 2 grid the middle entry is 2, the
  // first block of the second row, whose x is rightly 0 but whose y is not.
  if (file.t[im::kBIX][mid] == 0 && file.t[im::kBIY][mid] == 0) {
    PMLOG(0x80000001, "Check %s : Error\n", blockName);
    return passThrough(req->pixels, pDes, bytes);
  }
  PMLOG(0x80000002, "Check %s : OK\n", blockName);

  // The source may be the output itself: planes are corrected from a copy.
  const uint8_t *src = req->pixels;
  im::Block<uint8_t> srcCopy;
  if (pDes == req->pixels) {
    srcCopy.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, bytes, 0)));
    if (!srcCopy) {
      PMLOG(0x80000001, "image magnification allocate error\n");
      return adf ? ERR_LOWMEMORY : ERR_NOTAVAILABLE;
    }
    memcpy(srcCopy.get(), req->pixels, bytes);
    src = srcCopy.get();
  }
  if (adf) memset(pDes, 255, bytes);
  const uint8_t *trimPlane = pDes;
  im::Block<uint8_t> in, out;
  if (planes == 1) {
    const long rc = IM_Revision_OriImage(src, pDes, req->resolution, &counts, req->width, req->height, adf,
                                         req->calculationLimitMode, &file, req->imgSide);
    if (rc != 0) return rc;
  } else {
    in.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, planeBytes, 0)));
    out.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, planeBytes * 3, 0)));
    if (!in || !out) {
      PMLOG(0x80000001, "image magnification allocate error\n");
      return adf ? ERR_LOWMEMORY : ERR_NOTAVAILABLE;
    }
    // Pixels the correction leaves unwritten stay 0, which is what trimmedHeight takes for empty.
    memset(out.get(), 0, planeBytes * 3);
    for (int p = 0; p < 3; ++p) {
      for (uint64_t i = 0; i < planeBytes; ++i) in.get()[i] = src[i * 3 + p];
      const long rc = IM_Revision_OriImage(in.get(), out.get() + planeBytes * p, req->resolution, &counts, req->width,
                                           req->height, adf, req->calculationLimitMode, &file, req->imgSide);
      if (rc != 0) return rc;
    }
    // The planes are interleaved only after all three succeeded, so a failure never leaves a page
    // with mixed channels.
    for (int p = 0; p < 3; ++p) {
      const uint8_t *plane = out.get() + planeBytes * p;
      for (uint64_t i = 0; i < planeBytes; ++i) pDes[i * 3 + p] = plane[i];
    }
    trimPlane = out.get() + planeBytes;  // the middle byte
  }
  if (adf) {
    const long tempHeight = trimmedHeight(trimPlane, req->width, req->height);
    // Only a short empty tail is trimmed, less than two inches of rows. At 300 dpi and 3300 rows,
    // content ending at 3000 reports 3000, but content ending at 2600 leaves 700 rows, not under
    // 600, and keeps 3300.
    if (req->height - tempHeight < 2 * req->resolution && pHeight) *pHeight = static_cast<uint32_t>(tempHeight);
    PMLOG(0x80000002, "TempHeight : %ld\n", tempHeight);
  }
  PMLOG(0x80000001, "IM_ImageMagnification Completeness\n");
  return 0;
}
