// The multi-crop deskew run: checks, working images, marking, boundary
// following, conversion to input pixels and the hand-out by option.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDTurn.h"
#include "multicrop/MultiCropDeskewArgs.h"
#include "toolkit/PMScaling.h"
#include "orientation/Orientation.h"

namespace {

constexpr int kMaxBands = 30;

// Caller's result arrays.
struct Out {
  uint8_t ***image;
  uint64_t **width, **height;
  int *count;
  float **angle;
  int64_t **inX, **inY;
  uint8_t ***imageMirror;
  uint64_t **widthMirror, **heightMirror;

  void Mirror() const {
    *imageMirror = *image;
    *widthMirror = *width;
    *heightMirror = *height;
  }
  // Failure release: the caller finds NULL pointers.
  void Release() const {
    MCDFreeImageArray(image, *count);
    MCDFreeSizeArray(width);
    MCDFreeSizeArray(height);
    MCDFreePointArray(inX);
    MCDFreePointArray(inY);
    MCDFreeAngleArray(angle);
    *imageMirror = nullptr;
    *widthMirror = nullptr;
    *heightMirror = nullptr;
  }
};

// Working buffers of one run, released at every exit.
struct Work {
  uint8_t *gray = nullptr;
  bool ownGray = false;
  uint8_t *color300 = nullptr;
  uint8_t *band[kMaxBands] = {};

  void ReleaseImages() {
    if (ownGray) MCDFreeAndClear(&gray);
    gray = nullptr;
    MCDFreeAndClear(&color300);
    for (uint8_t *&b : band) MCDFreeAndClear(&b);
  }
  ~Work() { ReleaseImages(); }
};

template <class T>
T *Alloc(uint64_t count) {
  return static_cast<T *>(AllocateMemory64(nullptr, count * sizeof(T), PM_ALLOC_ZERO));
}

class Run {
 public:
  uint64_t start = 0;
  Out out;

  void Message(const char *text) const {
    MDBG(1, "", "", "\n[%s:%d]\n%s\n", PM_SOURCE_FILE, __LINE__, text);
  }
  void Leave(bool time) const {
    MDBG(1, "", "", "\n<=Out %s <MultiCropDeskew>\n[%s:%d]  \n", "MultiCropDeskew", PM_SOURCE_FILE, __LINE__);
    if (time) {
      uint64_t end = 0;
      MGetTickCount(&end);
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
    }
  }
  int Fail(int code, const char *text) const {
    if (text) Message(text);
    Leave(true);
    out.Release();
    return code;
  }
};

}  // namespace

namespace {

// The bands are the page: each band that holds some of its lines needs data,
// and together they need every line of it.
bool BandsCoverThePage(const MULTIBANDIMAGE *pBand, int64_t BandNum, uint64_t ysize) {
  if (!pBand) return false;
  uint64_t covered = 0;
  for (int64_t k = 0; k < BandNum && covered < ysize; ++k) {
    if (pBand[k].unLines && !pBand[k].pData) return false;
    covered += pBand[k].unLines;
  }
  return covered >= ysize;
}

}  // namespace

int MultiCropDeskew(const MultiCropDeskewArgs *args) {
  if (const auto d = MultiCropDeskewDouble().get()) return d(args);
  if (!args) return 3;
  // The run reads its request under the argument names it always had.
  const MultiCropDeskewArgs &a = *args;
  uint64_t xsize = a.xsize, ysize = a.ysize;
  uint8_t *pInImage = a.pInImage;
  int mode = a.mode, option = a.option;
  uint16_t resolution_X = a.resolution_X, resolution_Y = a.resolution_Y;
  double up_reduce_mm = a.up_reduce_mm, down_reduce_mm = a.down_reduce_mm;
  double left_reduce_mm = a.left_reduce_mm, right_reduce_mm = a.right_reduce_mm;
  double between_two_doc_dist_mm = a.between_two_doc_dist_mm;
  uint8_t back_R = a.back_R, back_G = a.back_G, back_B = a.back_B, back_gray_out = a.back_gray_out;
  uint32_t IsAutoCrop = a.IsAutoCrop;
  uint8_t background_in = a.background_in;
  int64_t nDebugWord = a.nDebugWord;
  int AdjCrop_Top = a.AdjCrop_Top, AdjCrop_Bottom = a.AdjCrop_Bottom;
  int AdjCrop_Left = a.AdjCrop_Left, AdjCrop_Right = a.AdjCrop_Right;
  NIDATA *pNi = a.pNi;
  int IsIDCard = a.IsIDCard;
  const MULTIBANDIMAGE *pBand = a.pBand;
  int64_t BandNum = a.BandNum;
  uint8_t ***pOutImage = a.pOutImage, ***pOutImageMirror = a.pOutImageMirror;
  uint64_t **pOutWidth = a.pOutWidth, **pOutHeight = a.pOutHeight;
  uint64_t **pOutWidthMirror = a.pOutWidthMirror, **pOutHeightMirror = a.pOutHeightMirror;
  int *DocOutNumber = a.DocOutNumber;
  float **pAngle = a.pAngle;
  int64_t **pInXpoint = a.pInXpoint, **pInYpoint = a.pInYpoint;
  Run run;
  MGetTickCount(&run.start);
  run.out = Out{pOutImage, pOutWidth, pOutHeight, DocOutNumber, pAngle, pInXpoint, pInYpoint,
                pOutImageMirror, pOutWidthMirror, pOutHeightMirror};
  MDBG(1, "", "", "\n=>In %s <MultiCropDeskew>\n[%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  MDBG(1, "", "", "\nnDebugLevel= %d\n", int(nDebugWord));
  MDBG(1, "", "",
       "\n[%s:%d] \n%s\nxsize: %d\nysize: %d\nmode: %d\nresolution_X: %d\nresolution_Y: %d\noption: %d\nback_R: "
       "%d\nback_G: %d\nback_B: %d\nback_gray_out: %d\nIsAutoCrop: %d\nbackground_in: %d\nup_reduce_mm: "
       "%f\ndown_reduce_mm: %f\nleft_reduce_mm: %f\nright_reduce_mm: %f\nbetween_two_doc_dist_mm: %f\n "
       "AdjCrop_Top=%d \n AdjCrop_Bottom=%d \n AdjCrop_Left=%d \n AdjCrop_Right=%d \n%s\n",
       PM_SOURCE_FILE, __LINE__, "<Iuput variable (start)>", int(xsize), int(ysize), mode, resolution_X,
       resolution_Y, option, back_R, back_G, back_B, back_gray_out, int(IsAutoCrop), background_in, up_reduce_mm,
       down_reduce_mm, left_reduce_mm, right_reduce_mm, between_two_doc_dist_mm, AdjCrop_Top, AdjCrop_Bottom,
       AdjCrop_Left, AdjCrop_Right, "<Iuput variable (end)>");
  MDBG(1, "", "", "\n IsIDCard= %d\n", IsIDCard);
  MDBG(1, "", "", "\nBandNum= %d\n", int(BandNum));

  // Flags.
  const int IsFlatbed = (IsAutoCrop & 0x80) ? int(IsAutoCrop & 0x20) : 1;
  const int IDCardMode = option == 20 && ((IsAutoCrop & 0x80) || IsIDCard == 1);
  if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = pNi->InImage.ScanMode;

  // Refusals: nothing allocated, the caller's pointers untouched.
  if (pNi->InImage.XRes == 0 || pNi->InImage.YRes == 0) return 3;
  const bool banded = BandNum >= 1;
  const int IsScale = (resolution_X > 300 && BandNum >= 1) || (resolution_X > 600 && BandNum <= 0);
  const double f300X = IsScale ? resolution_X / 300.0 : 0, f300Y = IsScale ? resolution_Y / 300.0 : 0;
  if (pNi->OutImage.OutMode != pNi->InImage.ScanMode) return 3;
  if (BandNum > kMaxBands) {
    run.Message("(Not support) error!(BandNum>30)");
    run.Leave(false);
    return 3;
  }
  // Band input has no page to cut documents from: only option 20 works on it.
  if (ysize == 0 || xsize == 0 || (BandNum < 2 && !pInImage) || (!pInImage && option != 20) ||
      (banded && !BandsCoverThePage(pBand, BandNum, ysize))) {
    run.Message("Input variable error!");
    run.Leave(true);
    return 3;
  }
  int workBpp;
  if (mode == 2)
    workBpp = 1;
  else if (mode == 4 || mode == 8 || mode == 16)
    workBpp = 3;
  else {
    run.Message("This mode not support!");
    run.Leave(true);
    return 3;
  }
  const int outMode = pNi->OutImage.OutMode & 0x7f;
  const int outBpp = outMode == 2 ? 1 : outMode == 4 ? 3 : (outMode == 8 || outMode == 16) ? 4 : 0;
  const int inMode = pNi->InImage.ScanMode & 0x7f;
  const int inBpp = inMode == 2 ? 1 : inMode == 4 ? 3 : (inMode == 8 || inMode == 16) ? 4 : 0;
  // Cut-outs and page copies keep the page's pixel size (4 for 32-bit pages).
  const int cutBpp = outBpp > workBpp ? outBpp : workBpp;
  if (background_in >= 151 && option != 20) {
    run.Message("Not black background not support!");
    run.Leave(true);
    return 3;
  }
  const uint64_t workW = IsScale ? uint64_t(ceil(double(xsize) / f300X)) : xsize;
  const uint64_t workH = IsScale ? uint64_t(ceil(double(ysize) / f300Y)) : ysize;
  const uint16_t workResX = IsScale ? 300 : resolution_X, workResY = IsScale ? 300 : resolution_Y;
  {
    // The test area must keep rows and columns; known before anything is allocated.
    const double rx = workResX <= 100 ? 1.0 : workResX / 100.0, ry = workResY <= 100 ? 1.0 : workResY / 100.0;
    const uint64_t sw = uint64_t(int64_t(ceil(double(workW) / rx))), sh = uint64_t(int64_t(ceil(double(workH) / ry)));
    uint64_t cut[4];
    if (workW > 0x7fffffff || workH > 0x7fffffff ||
        MCDTestAreaCuts(sw, sh, up_reduce_mm / ry, down_reduce_mm / ry, left_reduce_mm / rx, right_reduce_mm / rx,
                        workResX, workResY, cut) != 0) {
      run.Message("Input variable error!");
      run.Leave(true);
      return 3;
    }
  }

  // Arrays of an undrained earlier run are released, never written into unsized.
  {
    int earlier = *DocOutNumber;
    MCDFreeImageArray(pOutImage, earlier);
    MCDFreeSizeArray(pOutWidth);
    MCDFreeSizeArray(pOutHeight);
    MCDFreePointArray(pInXpoint);
    MCDFreePointArray(pInYpoint);
    MCDFreeAngleArray(pAngle);
    *DocOutNumber = 0;
  }
  const int IsFixSize = (pNi->OutImage.AutoCrop & 0x04) && option != 20;
  Work w;
  uint64_t memory = 0, max_memory = 0;

  if (pInImage)
    MDBG_IMG(0, pInImage, int(xsize), int(ysize), int(xsize * workBpp), workBpp == 1 ? 2 : 4, resolution_X,
             resolution_Y, "MCD_in_raw_image.tif");

  // Bands: lines per band at the working resolution, bounded by what is left.
  uint64_t bandLines[kMaxBands] = {}, bandScaled[kMaxBands] = {};
  if (banded) {
    uint64_t left = ysize, scaledLeft = workH;
    for (int k = 0; k < BandNum; ++k) {
      bandLines[k] = pBand[k].unLines < left ? pBand[k].unLines : left;
      left -= bandLines[k];
      uint64_t s = IsScale ? uint64_t(ceil(bandLines[k] / f300Y)) : bandLines[k];
      if (IsScale && k == BandNum - 1) s = scaledLeft;
      if (s > scaledLeft) s = scaledLeft;
      bandScaled[k] = bandLines[k] ? s : 0;
      scaledLeft -= bandScaled[k];
    }
  }

  // Working gray image.
  const uint64_t grayBytes = workW * workH;
  auto scaleBand = [&](const uint8_t *src, uint64_t lines, uint64_t scaledLines, int dstMode, uint8_t **dst) {
    return PMScaling(src, int32_t(xsize), int32_t(lines), int32_t(xsize * inBpp), pNi->InImage.ScanMode, dst,
                     int32_t(workW), int32_t(scaledLines), int32_t(workW * (dstMode == 2 ? 1 : inBpp > 3 ? 3 : inBpp)),
                     dstMode, 8 * inBpp, PM_SCALE_BILINEAR);
  };
  if (workBpp == 3) {
    w.gray = Alloc<uint8_t>(grayBytes);
    w.ownGray = true;
    if (!w.gray) return run.Fail(2, "Memory allocate fail (gray_image) !");
    if (!IsScale && !banded) {
      MCDRGBToGray(pInImage, xsize, ysize, w.gray, pNi, option, nullptr, 0);
    } else if (!IsScale) {
      // Band by band with the line counts bounded by the page height.
      uint64_t row = 0;
      for (int k = 0; k < BandNum; ++k) {
        if (!bandLines[k]) continue;
        MCDRGBToGray(pBand[k].pData, xsize, bandLines[k], w.gray + row * xsize, pNi, option, nullptr, 0);
        row += bandLines[k];
      }
    } else if (!banded) {
      w.color300 = Alloc<uint8_t>(grayBytes * 3);
      if (!w.color300) return run.Fail(2, "Memory allocate fail (color_image_300dpi) !");
      const int32_t rc = scaleBand(pInImage, ysize, workH, 4, &w.color300);
      if (rc != 0) return run.Fail(rc, nullptr);
      NIDATA rgb = *pNi;
      rgb.InImage.ScanMode = 4;  // the scaled copy is 24-bit
      MCDRGBToGray(w.color300, workW, workH, w.gray, &rgb, option, nullptr, 0);
      MCDFreeAndClear(&w.color300);
    } else {
      const uint8_t *src = nullptr;
      uint64_t row = 0;
      NIDATA rgb = *pNi;
      rgb.InImage.ScanMode = 4;
      for (int k = 0; k < BandNum; ++k) {
        src = pBand[k].pData;
        if (!bandScaled[k]) continue;
        w.band[k] = Alloc<uint8_t>(bandScaled[k] * workW * 3);
        if (!w.band[k]) {
          char text[64];
          snprintf(text, sizeof text, "Memory allocate fail (pBand_300dpi[%d].pBand) !", k);
          return run.Fail(2, text);
        }
        const int32_t rc = scaleBand(src, bandLines[k], bandScaled[k], 4, &w.band[k]);
        if (rc != 0) return run.Fail(rc, nullptr);
        MCDRGBToGray(w.band[k], workW, bandScaled[k], w.gray + row * workW, &rgb, option, nullptr, 0);
        row += bandScaled[k];
        MCDFreeAndClear(&w.band[k]);
      }
      MDBG_IMG(0, w.gray, int(workW), int(workH), int(workW), 2, 300, 300, "MCD_color_image_300dpi_Scale.tif");
    }
  } else if (IsScale || banded) {
    w.gray = Alloc<uint8_t>(grayBytes);
    w.ownGray = true;
    if (!w.gray) return run.Fail(2, "Memory allocate fail (gray_image) !");
    if (IsScale && !banded) {
      if (MCDScaleImage_300dpi(pInImage, xsize, ysize, resolution_X, resolution_Y, &w.gray, f300X, f300Y, workW,
                               workH, &memory) != 0)
        return run.Fail(2, "Memory allocate fail (gray_image) !");
    } else {
      uint64_t row = 0;
      for (int k = 0; k < BandNum; ++k) {
        if (!bandScaled[k]) continue;
        if (IsScale) {
          const int32_t rc = scaleBand(pBand[k].pData, bandLines[k], bandScaled[k], 2, &w.band[k]);
          if (rc != 0) return run.Fail(rc, nullptr);
          memcpy(w.gray + row * workW, w.band[k], bandScaled[k] * workW);
          MCDFreeAndClear(&w.band[k]);
        } else {
          memcpy(w.gray + row * workW, pBand[k].pData, bandScaled[k] * workW);
        }
        row += bandScaled[k];
      }
      MDBG_IMG(0, w.gray, int(workW), int(workH), int(workW), 2, workResX, workResY,
               IsScale ? "MCD_gray_image_300dpi_Scale.tif" : "MCD_gray_image_MB.tif");
    }
  } else {
    w.gray = pInImage;  // the caller's page, never released here
  }
  MDBG(1, "", "", "\n[%s:%d] \ngray_width =  %d\ngray_height =  %d\n", PM_SOURCE_FILE, __LINE__, int(xsize),
       int(ysize));
  MDBG_IMG(0, w.gray, int(workW), int(workH), int(workW), 2, workResX, workResY,
           IsScale ? "MCD_gray_image_300dpi.tif" : "MCD_gray_image.tif");

  // Whole-page exit: the page itself is the only result.
  auto wholePage = [&](const char *text, bool mirror) -> int {
    *DocOutNumber = 1;
    if (!*pOutImage && !(*pOutImage = Alloc<uint8_t *>(1))) return run.Fail(2, "Memory allocate fail (pOutImage) !");
    if (!*pOutWidth && !(*pOutWidth = Alloc<uint64_t>(1))) return run.Fail(2, "Memory allocate fail (pOutWidth) !");
    if (!*pOutHeight && !(*pOutHeight = Alloc<uint64_t>(1)))
      return run.Fail(2, "Memory allocate fail (pOutHeight) !");
    (*pOutImage)[0] = nullptr;
    (*pOutWidth)[0] = xsize;
    (*pOutHeight)[0] = ysize;
    if (option == 20) {
      if (!*pInXpoint && !(*pInXpoint = Alloc<int64_t>(1))) return run.Fail(2, "Memory allocate fail (pInXpoint) !");
      if (!*pInYpoint && !(*pInYpoint = Alloc<int64_t>(1))) return run.Fail(2, "Memory allocate fail (pInYpoint) !");
      if (!*pAngle && !(*pAngle = Alloc<float>(1))) return run.Fail(2, nullptr);
    } else {
      const uint64_t bytes = xsize * ysize * uint64_t(cutBpp);
      uint8_t *copy = Alloc<uint8_t>(bytes);
      if (!copy) return run.Fail(2, "Memory allocate fail (*(*pOutImage)) !");
      memcpy(copy, pInImage, bytes);
      (*pOutImage)[0] = copy;
      MDBG_IMG(0, copy, int(xsize), int(ysize), int(xsize * cutBpp), cutBpp == 1 ? 2 : 4, resolution_X,
               resolution_Y, "MCD_out_0.tif");
    }
    if (mirror) run.out.Mirror();
    run.Message(text);
    if (IsFixSize && MCDFixSize(pOutImage, pOutWidth, pOutHeight, 1, cutBpp, pNi, nullptr) != 0)
      return run.Fail(2, nullptr);
    if (IsFixSize) run.out.Mirror();
    if (option != 20) {
      MCDFreePointArray(pInXpoint);
      MCDFreePointArray(pInYpoint);
    }
    run.Leave(true);
    return 0;
  };

  MCDDetectRequest req{w.gray, workW, workH, workResX, workResY, resolution_X, resolution_Y, up_reduce_mm,
                       down_reduce_mm, left_reduce_mm, right_reduce_mm, between_two_doc_dist_mm, IsScale, f300X,
                       f300Y, option, IsAutoCrop, nDebugWord, background_in, uint8_t(IsFlatbed), AdjCrop_Top,
                       AdjCrop_Bottom, AdjCrop_Left, AdjCrop_Right, IDCardMode, IsIDCard, pNi, &memory, &max_memory};
  MCDDetection d;
  const MCDDetectStatus status = MCDDetectDocuments(req, &d);
  if (status == MCDDetectStatus::NoMemory) return run.Fail(2, d.message);
  if (status == MCDDetectStatus::InputError) return run.Fail(3, d.message);
  if (status != MCDDetectStatus::Traced) return wholePage(d.message, true);
  const int br = d.boundaryResult, found = d.found;
  if (br == 2) return run.Fail(2, nullptr);
  w.ReleaseImages();

  if (br == 1 || found <= 0) return wholePage("Didn't find out any document !", true);

  // Angles in degrees.
  if (!*pAngle) {
    *pAngle = Alloc<float>(uint64_t(found));
    if (!*pAngle) return run.Fail(2, nullptr);
    for (int i = 0; i < found; ++i) (*pAngle)[i] = float(d.theta[i] * 180.0 / M_PI);
  }
  const int n = (IsAutoCrop == 1 || IsAutoCrop == 33) ? 1 : found;
  *DocOutNumber = n;

  auto docLog = [&](int i, uint64_t width, uint64_t height) {
    char name[32];
    snprintf(name, sizeof name, "out%d.raw", i + 1);
    MDBG(1, "", "", "\n[%s:%d] \n%s width: %d \n%s height: %d \n", PM_SOURCE_FILE, __LINE__, name, int(width), name,
         int(height));
    char dump[48];
    snprintf(dump, sizeof dump, "MCD_out_%d.tif", i);
    if (workBpp == cutBpp)
      MDBG_IMG(0, (*pOutImage)[i], int(width), int(height), int(width * 8 * workBpp / 8), workBpp + 1, resolution_X,
               resolution_Y, dump);
  };
  auto successExit = [&]() -> int {
    MDBG(1, "", "", "\n[%s:%d] \nmax_memory_size: %d bytes\n", PM_SOURCE_FILE, __LINE__, int(max_memory));
    if (IsFixSize) {
      if (MCDFixSize(pOutImage, pOutWidth, pOutHeight, *DocOutNumber, cutBpp, pNi, nullptr) != 0)
        return run.Fail(2, nullptr);
      run.out.Mirror();
    }
    run.Message("Success!");
    run.Leave(true);
    return 0;
  };

  // Background fill of a result by the output layout (pixels of cutBpp bytes).
  auto fillBackground = [&](uint8_t *image, uint64_t pixels) {
    if (workBpp == 1) {
      memset(image, back_gray_out, pixels * uint64_t(cutBpp));
    } else if (back_R == back_G && back_G == back_B) {
      if (outMode == 4 || outMode == 8 || outMode == 16) memset(image, back_R, pixels * uint64_t(cutBpp));
    } else if (outMode == 4 || outMode == 8 || outMode == 16) {
      uint8_t px[4] = {back_R, back_G, back_B, 0};
      if (outMode == 16) px[0] = 0, px[1] = back_R, px[2] = back_G, px[3] = back_B;
      for (uint64_t k = 0; k < pixels; ++k) memcpy(image + k * uint64_t(cutBpp), px, size_t(cutBpp));
    }
  };
  auto oneEntryArrays = [&]() -> bool {
    if (!*pOutImage && !(*pOutImage = Alloc<uint8_t *>(1))) return false;
    if (!*pOutWidth && !(*pOutWidth = Alloc<uint64_t>(1))) return false;
    if (!*pOutHeight && !(*pOutHeight = Alloc<uint64_t>(1))) return false;
    (*pOutImage)[0] = nullptr;
    return true;
  };

  // Orientation of an image by the installed detector; none installed, or a
  // failed detection, leaves 0 (no turn).
  auto detect = [&](const uint8_t *image, uint64_t width, uint64_t height, long angleType, long aoMode) -> int64_t {
    long v = 0;
    const AODetectAngleFunc f = AOInstalledDetector().load();
    if (!f || width > 0x7fffffff || height > 0x7fffffff) {
      MDBG(1, "", "", "\n => Warning! Not found DetectAngle(). Not support AutoOrientation.\n");
      return 0;
    }
    const long bpp = long(cutBpp) * 8, bpl = long(width) * cutBpp;
    MDBG(1, "", "", "\n => start Detect Angle\n  bitsPerPixel=%d\n  iWidth=%d  iHeight=%d\n  BytesPerLine=%d\n  XRes=%d\n",
         int(bpp), int(width), int(height), int(bpl), int(resolution_X));
    const AODetectRequest req{image,
                              bpp,
                              long(width),
                              long(height),
                              bpl,
                              long(resolution_X),
                              angleType,
                              aoMode,
                              pNi->OutImage.AO.AreaLeft,
                              pNi->OutImage.AO.AreaTop,
                              pNi->OutImage.AO.AreaRight,
                              pNi->OutImage.AO.AreaBottom};
    f(&req, &v, nullptr, nullptr);
    MDBG(1, "", "", "\n => stop Detect Angle(success)  Ouput Angle=%f\n", double(v) * 0.0078125);
    return int64_t(v);
  };

  // Option 1: every document in place on a page of the new background.
  if (option == 1) {
    if (!oneEntryArrays()) return run.Fail(2, "Memory allocate fail");
    (*pOutWidth)[0] = xsize;
    (*pOutHeight)[0] = ysize;
    if (!((*pOutImage)[0] = Alloc<uint8_t>(xsize * ysize * uint64_t(cutBpp))))
      return run.Fail(2, "Memory allocate fail");
    fillBackground((*pOutImage)[0], xsize * ysize);
    for (int i = 0; i < n; ++i)
      MCDChangeBackground(pInImage, xsize, ysize, d.str_x[i], d.str_y[i], d.end_x[i], d.end_y[i], n, d.theta[i],
                          (*pOutImage)[0], i, cutBpp);
    *DocOutNumber = 1;
    docLog(0, xsize, ysize);
    run.out.Mirror();
    return successExit();
  }

  // One document of options 3, 10, 14 and 18: the whole page straightened in
  // its enlarged box, then turned. A straight page is copied at full size.
  if (n == 1 && (option == 3 || option == 6 || option == 10 || option == 14 || option == 18)) {
    MCDTurnKind turn = option == 10   ? MCDTurnKind::Anticlockwise
                             : option == 14 ? MCDTurnKind::Clockwise
                             : option == 18 ? MCDTurnKind::Half
                                            : MCDTurnKind::Copy;
    const double theta = d.theta[0];
    if (theta == 0.0 && option == 3) {
      if (!oneEntryArrays()) return run.Fail(2, "Memory allocate fail");
      (*pOutWidth)[0] = xsize;
      (*pOutHeight)[0] = ysize;
      if (!((*pOutImage)[0] = Alloc<uint8_t>(xsize * ysize * uint64_t(cutBpp))))
        return run.Fail(2, "Memory allocate fail");
      memcpy((*pOutImage)[0], pInImage, xsize * ysize * uint64_t(cutBpp));
      if (IsFixSize) {
        if (MCDFixSize(pOutImage, pOutWidth, pOutHeight, 1, cutBpp, pNi, nullptr) != 0) return run.Fail(2, nullptr);
        run.out.Mirror();
      }
      run.Message("Success (Single doc. deskew only & angle=0) ! ");
      run.Leave(true);
      MCDFreePointArray(pInXpoint);
      MCDFreePointArray(pInYpoint);
      return 0;
    }
    uint64_t pw = xsize, ph = ysize;
    long xOffset = 0, yOffset = 0;
    if (theta != 0.0 && MCDDeskewedPageBox(xsize, ysize, theta, &pw, &ph, &xOffset, &yOffset) != 0)
      return run.Fail(3, "Input variable error!");
    if (!oneEntryArrays()) return run.Fail(2, "Memory allocate fail");
    const uint64_t bytes = pw * ph * uint64_t(cutBpp);
    if (!((*pOutImage)[0] = Alloc<uint8_t>(bytes ? bytes : 1))) return run.Fail(2, "Memory allocate fail");
    (*pOutWidth)[0] = pw;
    (*pOutHeight)[0] = ph;
    if (theta != 0.0) {
      fillBackground((*pOutImage)[0], pw * ph);
      MCDDeskewOnly(pInImage, xsize, ysize, 0, 0, long(pw), long(ph), theta, (*pOutImage)[0], cutBpp, xOffset,
                    yOffset, pNi);
    } else {
      memcpy((*pOutImage)[0], pInImage, bytes);
    }
    docLog(0, pw, ph);
    if (option == 6) turn = MCDTurnOfOrientation(detect((*pOutImage)[0], pw, ph, 0, pNi->OutImage.AO.AOMode));
    if (turn != MCDTurnKind::Copy) {
      uint8_t *turnedImage = Alloc<uint8_t>(bytes ? bytes : 1);
      if (!turnedImage) return run.Fail(2, "Memory allocate fail");
      MCDTurn((*pOutImage)[0], pw, ph, cutBpp, turn, turnedImage);
      MCDFreeAndClear(&(*pOutImage)[0]);
      (*pOutImage)[0] = turnedImage;
      if (turn != MCDTurnKind::Half) std::swap((*pOutWidth)[0], (*pOutHeight)[0]);
    }
    run.out.Mirror();
    return successExit();
  }

  // Turned outputs: cut-outs by box (crop) or along the rotated rectangle, then
  // one turn per option; one-document bodies of 11, 15 and 19 turn the page.
  // orient: 0 the table's turn, 1 the quarter-rounded orientation of the
  // cut-out, 4 the whole-degree orientation of the crop corrected by the skew.
  struct Turned {
    int option;
    bool crop;
    MCDTurnKind turn;
    int orient = 0;
  };
  static const Turned kTurned[] = {
      {0, false, MCDTurnKind::Copy},           {2, true, MCDTurnKind::Copy},
      {3, false, MCDTurnKind::Copy},           {8, false, MCDTurnKind::Anticlockwise},
      {9, true, MCDTurnKind::Anticlockwise},   {10, false, MCDTurnKind::Anticlockwise},
      {11, true, MCDTurnKind::Anticlockwise},  {12, false, MCDTurnKind::Clockwise},
      {13, true, MCDTurnKind::Clockwise},      {14, false, MCDTurnKind::Clockwise},
      {15, true, MCDTurnKind::Clockwise},      {16, false, MCDTurnKind::Half},
      {17, true, MCDTurnKind::Half},           {18, false, MCDTurnKind::Half},
      {19, true, MCDTurnKind::Half},           {4, false, MCDTurnKind::Copy, 4},
      {5, true, MCDTurnKind::Copy, 1},         {6, false, MCDTurnKind::Copy, 4},
      {7, true, MCDTurnKind::Copy, 1},
  };
  const Turned *turned = nullptr;
  for (const Turned &t : kTurned)
    if (t.option == option) turned = &t;
  // 3, 10, 14 and 18 run the cut-out body only with two or more documents.
  if (turned && n < 2 && (option == 3 || option == 6 || option == 10 || option == 14 || option == 18))
    turned = nullptr;

  if (turned && n == 1 && (option == 7 || option == 11 || option == 15 || option == 19)) {
    const MCDTurnKind turn =
        option == 7 ? MCDTurnOfOrientation(detect(pInImage, xsize, ysize, 0, pNi->OutImage.AO.AOMode)) : turned->turn;
    const bool swap = turn == MCDTurnKind::Anticlockwise || turn == MCDTurnKind::Clockwise;
    if (!*pOutImage && !(*pOutImage = Alloc<uint8_t *>(1))) return run.Fail(2, "Memory allocate fail");
    if (!*pOutWidth && !(*pOutWidth = Alloc<uint64_t>(1))) return run.Fail(2, "Memory allocate fail");
    if (!*pOutHeight && !(*pOutHeight = Alloc<uint64_t>(1))) return run.Fail(2, "Memory allocate fail");
    (*pOutImage)[0] = Alloc<uint8_t>(xsize * ysize * uint64_t(cutBpp));
    if (!(*pOutImage)[0]) return run.Fail(2, "Memory allocate fail");
    MCDTurn(pInImage, xsize, ysize, cutBpp, turn, (*pOutImage)[0]);
    (*pOutWidth)[0] = swap ? ysize : xsize;
    (*pOutHeight)[0] = swap ? xsize : ysize;
    docLog(0, (*pOutWidth)[0], (*pOutHeight)[0]);
    run.out.Mirror();
    return successExit();
  }

  if (turned) {
    const bool crop = turned->crop;
    if (!*pOutImage && !(*pOutImage = Alloc<uint8_t *>(uint64_t(n))))
      return run.Fail(2, crop ? "Memory allocate fail (pOutImage) !" : "Memory allocate fail (*pOutImage) !");
    if (!*pOutWidth && !(*pOutWidth = Alloc<uint64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pOutWidth) !");
    if (!*pOutHeight && !(*pOutHeight = Alloc<uint64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pOutHeight) !");
    // ID-card size: under four by three inches either way.
    const int64_t longSide = int64_t(4.0 * resolution_X), shortSide = int64_t(3.0000000000000004 * resolution_X);
    for (int i = 0; i < n; ++i) {
      (*pOutImage)[i] = nullptr;
      MCDTurnKind turn = turned->turn;
      if (turned->orient == 4) {
        // Orientation on the document's axis-parallel crop, before the deskew.
        const int64_t x0 = std::max(d.min_x[i], 0), y0 = std::max(d.min_y[i], 0);
        const int64_t x1 = std::min<int64_t>(d.max_x[i], int64_t(xsize) - 1) + 1;
        const int64_t y1 = std::min<int64_t>(d.max_y[i], int64_t(ysize) - 1) + 1;
        int64_t orientation = 0;
        if (x1 > x0 && y1 > y0) {
          const uint64_t cw = uint64_t(x1 - x0), ch = uint64_t(y1 - y0);
          uint8_t *cropImage = Alloc<uint8_t>(cw * ch * uint64_t(cutBpp));
          if (!cropImage) return run.Fail(2, "Memory allocate fail");
          MCDCropOnly(pInImage, xsize, ysize, long(x0), long(y0), long(x1), long(y1), n, cropImage, i, cutBpp);
          const int64_t a = std::llabs(int64_t(d.end_x[i]) - d.str_x[i]), b = std::llabs(int64_t(d.end_y[i]) - d.str_y[i]);
          const bool idCard = (a < longSide && b < shortSide) || (a < shortSide && b < longSide);
          orientation = detect(cropImage, cw, ch, 1, idCard ? 6 : pNi->OutImage.AO.AOMode);
          MCDFreeAndClear(&cropImage);
        }
        turn = MCDTurnOfDegrees(orientation, d.theta[i], nullptr);
      }
      if (crop) {
        // The copy has no clipping of its own: keep the box on the page.
        d.min_x[i] = std::max(d.min_x[i], 0), d.min_y[i] = std::max(d.min_y[i], 0);
        d.max_x[i] = int(std::min<int64_t>(d.max_x[i], int64_t(xsize) - 1));
        d.max_y[i] = int(std::min<int64_t>(d.max_y[i], int64_t(ysize) - 1));
      }
      const int64_t dw = crop ? int64_t(d.max_x[i]) + 1 - d.min_x[i] : int64_t(d.end_x[i]) - d.str_x[i];
      const int64_t dh = crop ? int64_t(d.max_y[i]) + 1 - d.min_y[i] : int64_t(d.end_y[i]) - d.str_y[i];
      (*pOutWidth)[i] = uint64_t(dw > 0 ? dw : 0);
      (*pOutHeight)[i] = uint64_t(dh > 0 ? dh : 0);
      const uint64_t bytes = (*pOutWidth)[i] * (*pOutHeight)[i] * uint64_t(cutBpp);
      (*pOutImage)[i] = Alloc<uint8_t>(bytes ? bytes : 1);
      if (!(*pOutImage)[i]) return run.Fail(2, "Memory allocate fail (*(*pOutImage+i)) !");
      if (crop) {
        MCDCropOnly(pInImage, xsize, ysize, d.min_x[i], d.min_y[i], long(d.max_x[i]) + 1, long(d.max_y[i]) + 1, n,
                    (*pOutImage)[i], i, cutBpp);
      } else {
        const int rc = MCDDeskew(pInImage, xsize, ysize, d.str_x[i], d.str_y[i], d.end_x[i], d.end_y[i], n,
                                 d.theta[i], (*pOutImage)[i], i, cutBpp, back_R, back_G, back_B, back_gray_out, pNi);
        if (rc != 0) return run.Fail(rc, nullptr);
      }
      docLog(i, (*pOutWidth)[i], (*pOutHeight)[i]);
      if (turned->orient == 1)
        turn = MCDTurnOfOrientation(
            detect((*pOutImage)[i], (*pOutWidth)[i], (*pOutHeight)[i], 0, pNi->OutImage.AO.AOMode));
      if (turn != MCDTurnKind::Copy) {
        uint8_t *turnedImage = Alloc<uint8_t>(bytes ? bytes : 1);
        if (!turnedImage) return run.Fail(2, "Memory allocate fail");
        MCDTurn((*pOutImage)[i], (*pOutWidth)[i], (*pOutHeight)[i], cutBpp, turn, turnedImage);
        MCDFreeAndClear(&(*pOutImage)[i]);
        (*pOutImage)[i] = turnedImage;
        if (turn != MCDTurnKind::Half) std::swap((*pOutWidth)[i], (*pOutHeight)[i]);
      }
    }
    run.out.Mirror();
    return successExit();
  }

  if (option == 20) {
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] option=20 in\n", PM_SOURCE_FILE, __LINE__);
    if (!*pOutWidth && !(*pOutWidth = Alloc<uint64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pOutWidth) !");
    if (!*pOutHeight && !(*pOutHeight = Alloc<uint64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pOutHeight) !");
    if (!*pInXpoint && !(*pInXpoint = Alloc<int64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pInXpoint) !");
    if (!*pInYpoint && !(*pInYpoint = Alloc<int64_t>(uint64_t(n))))
      return run.Fail(2, "Memory allocate fail (pInYpoint) !");
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Allocate memory end!\n", PM_SOURCE_FILE, __LINE__);
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] (*DocOutNumber)=%d\n", PM_SOURCE_FILE, __LINE__, n);
    for (int i = 0; i < n; ++i) {
      (*pOutWidth)[i] = uint64_t(int64_t(int32_t(uint32_t(d.end_x[i]) - uint32_t(d.str_x[i]))));
      (*pOutHeight)[i] = uint64_t(int64_t(int32_t(uint32_t(d.end_y[i]) - uint32_t(d.str_y[i]))));
      (*pInXpoint)[i] = int64_t(d.point_x[4 * i]);
      (*pInYpoint)[i] = int64_t(d.point_y[4 * i]);
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pOutWidth+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i, int((*pOutWidth)[i]));
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pOutHeight+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i,
           int((*pOutHeight)[i]));
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pInXpoint+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i, int((*pInXpoint)[i]));
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pInYpoint+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i, int((*pInYpoint)[i]));
    }
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Free memory end!\n", PM_SOURCE_FILE, __LINE__);
    // The library log, never standard output: front-ends write images there.
    MDBG(PM_DBG_ALWAYS, "", "", "\n%s\n", "MultiCropDeskew inter out");
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] print!\n", PM_SOURCE_FILE, __LINE__);
    return successExit();
  }

  // An option no stage above takes ends at the option-value error.
  return wholePage("Return original image(option value error)! ", false);
}
