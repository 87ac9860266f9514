// Flatbed crops: NIDATA turned into the multi-document pipeline's arguments,
// the per-document edge clean-up, the lamp-off difference of the no-cover
// crop and the hand-out of further documents and multi-stream images.
#include "api/PMFlatbedCrop.h"

#include <algorithm>
#include <cstring>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "api/PMMultiCropSet.h"
#include "blankpage/BlankPage.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPageCheck.h"
#include "api/PMDocOps.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

#define FB_LOG(level, func, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, (func), ##__VA_ARGS__)

namespace {

constexpr uint8_t kEdgeAuto = 0x02, kEdgeIDCard = 0x04, kEdgeIDCardBorder = 0x08;

// Pipeline operation code from Rotate and AutoCrop.
int operationCode(uint8_t rotate, bool autoCrop) {
  static const int kCodes[6][2] = {{0, 2}, {3, 0}, {6, 4}, {11, 9}, {15, 13}, {19, 17}};
  return rotate < 6 ? kCodes[rotate][autoCrop ? 1 : 0] : 0;
}

void bitsOfMode(int mode, uint8_t *bits, uint8_t *samples) {
  switch (mode) {
    case NI_MODE_BW: *bits = 1, *samples = 1; break;
    case NI_MODE_GRAY: *bits = 8, *samples = 1; break;
    case NI_MODE_RGB: *bits = 24, *samples = 3; break;
    case NI_MODE_RGBA:
    case NI_MODE_ARGB: *bits = 32, *samples = 4; break;
    default: break;
  }
}

// Edge clean-up of one document of the set, in its slot.
void cleanDocument(MultiCropResult &r, int i, const NIDATA &ni, const char *func) {
  if (!r.MCD_pOutImage || !r.MCD_pOutWidth || !r.MCD_pOutHeight || !r.MCD_pOutImage[i] || !r.MCD_pOutWidth[i] ||
      !r.MCD_pOutHeight[i]) {
    FB_LOG(2, func, "EdgeCleanup() by pass because of the wrong arguments.\n");
    return;
  }
  const NIINIMAGE &in = ni.InImage;
  const NIOUTIMAGE &out = ni.OutImage;
  NIDATA d;
  std::memset(&d, 0, sizeof d);
  d.Size = ni.Size;
  std::memcpy(d.Model, ni.Model, sizeof d.Model);
  d.InImage.ScanType = in.ScanType;
  int mode = out.OutMode & NI_MODE_MASK;
  if (mode == 0) mode = in.ScanMode & NI_MODE_MASK;
  d.InImage.ScanMode = static_cast<uint8_t>(mode);
  d.InImage.BitsPerPixel = in.BitsPerPixel;
  d.InImage.SamplePerPixel = in.SamplePerPixel;
  bitsOfMode(mode, &d.InImage.BitsPerPixel, &d.InImage.SamplePerPixel);
  const uint64_t w = r.MCD_pOutWidth[i], h = r.MCD_pOutHeight[i];
  d.InImage.Pixel = static_cast<uint32_t>(w);
  d.InImage.Line = static_cast<uint32_t>(h);
  d.InImage.BytesPerLine = static_cast<uint32_t>((w * d.InImage.BitsPerPixel + 7) / 8);
  d.InImage.CurPages = in.CurPages;
  d.InImage.ScanTypeMaxWidth = in.ScanTypeMaxWidth;
  d.InImage.XRes = in.XRes;
  d.InImage.YRes = in.YRes;
  d.InImage.BackgroundColor = in.BackgroundColor;
  d.OutImage.BW.BackgroundColor = out.BW.BackgroundColor;
  d.OutImage.Gray.BackgroundColor = out.Gray.BackgroundColor;
  d.OutImage.Color.BackgroundColorR = out.Color.BackgroundColorR;
  d.OutImage.Color.BackgroundColorG = out.Color.BackgroundColorG;
  d.OutImage.Color.BackgroundColorB = out.Color.BackgroundColorB;
  d.OutImage.Edge = out.Edge;
  d.OutImage.OutMode = static_cast<uint16_t>(out.OutMode & NI_MODE_MASK);
  d.OutImage.ImageWidth = d.InImage.Pixel;
  d.OutImage.ImageHeight = d.InImage.Line;
  d.OutImage.EdgeCleanup = out.EdgeCleanup;
  if ((out.EdgeCleanup & kEdgeIDCardBorder) && (out.EdgeCleanup & kEdgeIDCard)) {
    FB_LOG(0x80000001, func, "Warning!! MCD don't support EDGE_TAIWANIDCARDBORDER mode. Change to EDGE_TAIWANIDCARD.\n");
    d.OutImage.EdgeCleanup = static_cast<uint8_t>(out.EdgeCleanup & ~kEdgeIDCardBorder);
  }
  FB_LOG(2, func, "Call EdgeCleanup().\n");
  long status = 0;
  void **slot = reinterpret_cast<void **>(&r.MCD_pOutImage[i]);
  void *const before = *slot;
  const long msg = INT_EdgeCleanup(*slot, slot, &d, nullptr, &status);
  // A clean-up that hands back a new block leaves the document it cleaned to us.
  if (msg == 0 && *slot != before && before && PMIsLibraryBlock(before)) FreeMemory(before);
  if (msg != 0) {
    FB_LOG(0x80000001, func, "DeskewCrop out - EdgeCleanup failed! Out=%d, Status=%d\n", static_cast<int>(msg),
           static_cast<int>(status));
    return;
  }
  r.MCD_pOutWidth[i] = d.OutImage.ImageWidth;
  r.MCD_pOutHeight[i] = d.OutImage.ImageHeight;
}

void dumpFlatbedOutput(const void *image, const NIDATA &ni, const char *name) {
  const int bytes = PMMultiCropPixelBytes(ni);
  if (!image || bytes == 4) return;
  const NIOUTIMAGE &out = ni.OutImage;
  MDBG_IMG(1, image, static_cast<int>(out.ImageWidth), static_cast<int>(out.ImageHeight),
           static_cast<int>(out.ImageWidth * static_cast<uint64_t>(bytes)), bytes == 3 ? NI_MODE_RGB : NI_MODE_GRAY,
           ni.InImage.XRes, ni.InImage.YRes, name);
}

void logMemoryUsage(const char *func) {
  if (GetInitializeStatus() != 0 || !(nDebugLevel.load() & PM_DBG_MEMORY)) return;
  FB_LOG(0x80000001, func, "Out: Current memory usage: %u\n", MemoryUsage_Current());
  FB_LOG(0x80000001, func, "Out: Maximum memory usage: %u\n", MemoryUsage_Max());
}

}  // namespace

uint64_t PMFlatbedWorkBytes(const NIINIMAGE &in) {
  constexpr uint16_t kTestDpi = 100;            // the pipeline's test area resolution, dpi
  constexpr uint64_t kBytesPerTestPixel = 16;   // its planes, masks and labels a test-area pixel
  // A page at the test area's resolution or below is worked scaled up to this
  // resolution, its gray and colour working pages this many bytes a pixel.
  constexpr uint16_t kCoarseWorkDpi = 300;
  constexpr uint64_t kBytesPerWorkPixel = 4;
  if (in.XRes > kTestDpi && in.YRes > kTestDpi) {
    const uint64_t pixels = PMPixelsAtResolution(in.Pixel, in.Line, in.XRes, kTestDpi);
    return pixels > UINT64_MAX / kBytesPerTestPixel ? UINT64_MAX : pixels * kBytesPerTestPixel;
  }
  // Either axis at the test area's resolution or below scales the page up;
  // its coarser axis's resolution for both counts the most it may take.
  const uint16_t coarsest = std::min(in.XRes, in.YRes);
  const uint64_t test = PMPixelsAtResolution(in.Pixel, in.Line, coarsest, kTestDpi);
  const uint64_t work = PMPixelsAtResolution(in.Pixel, in.Line, coarsest, kCoarseWorkDpi);
  // Each term within half the range, so that their sum is too.
  if (test > UINT64_MAX / 2 / kBytesPerTestPixel || work > UINT64_MAX / 2 / kBytesPerWorkPixel) return UINT64_MAX;
  return test * kBytesPerTestPixel + work * kBytesPerWorkPixel;
}

bool PMFlatbedFrameNeedsWork(PMFrame &f) {
  long pageStatus = 0;
  if (!PMCropPageFits(f.ni->InImage, &pageStatus) || PMMultiCropInputBytes(f.ni->InImage) == 0) return true;
  return PMFrameNeedsWorkWithin(f, PMFlatbedWorkBytes(f.ni->InImage));
}

bool PMFlatbedRoadNeedsWork(PMFrame &f) { return f.ni->InImage.ScanType != 0 || PMFlatbedFrameNeedsWork(f); }

long PMFlatbedCrop(void *image, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus, const char *func) {
  const NIINIMAGE &in = pNi->InImage;
  const NIOUTIMAGE &out = pNi->OutImage;
  // The pipeline sizes pixels by the mode and reads packed rows: bits that
  // disagree, or rows shorter than their pixels, would send it past the page.
  if (!PMCropPageFits(in, pStatus)) return ERR_BADVALUE;
  if (PMMultiCropInputBytes(in) == 0) {
    FB_LOG(0x80000001, func, "DeskewCrop out(BITSUNSUPPORTED)\n");
    *pStatus = SS_BITSUNSUPPORTED;
    return ERR_BADVALUE;
  }
  const int option = operationCode(out.Rotate, out.AutoCrop != 0);
  MDBG(0x80000001, "", "", "[Interface]\tline: %d: \n", __LINE__);

  PMMultiCropLock held;
  MultiCropResult &r = held.set();
  if (r.MCD_pOutImage || r.MCD_OutNumber) {
    // Documents of an earlier page that were never fetched.
    FB_LOG(0x80000001, func, "Warning!!%d document(s) of the previous page not fetched; released.\n",
           r.MCD_OutNumber - r.MCD_OutIndex);
  }
  PMMultiCropRelease(r);

  int64_t *xPoints = nullptr, *yPoints = nullptr;
  MultiCropDeskewArgs mcd;
  mcd.xsize = in.Pixel, mcd.ysize = in.Line, mcd.pInImage = static_cast<uint8_t *>(image), mcd.mode = in.ScanMode;
  mcd.resolution_X = in.XRes, mcd.resolution_Y = in.YRes, mcd.option = option, mcd.back_R = out.Color.BackgroundColorR;
  mcd.back_G = out.Color.BackgroundColorG, mcd.back_B = out.Color.BackgroundColorB;
  mcd.back_gray_out = out.Gray.BackgroundColor, mcd.pOutImageMirror = &r.MCD_pOutImage;
  mcd.pOutWidthMirror = &r.MCD_pOutWidth, mcd.pOutHeightMirror = &r.MCD_pOutHeight, mcd.IsAutoCrop = out.AutoCrop;
  mcd.background_in = in.BackgroundColor, mcd.nDebugWord = static_cast<int64_t>(nDebugLevel.load());
  mcd.pOutImage = &r.MCD_pOutImage, mcd.pOutWidth = &r.MCD_pOutWidth, mcd.pOutHeight = &r.MCD_pOutHeight;
  mcd.DocOutNumber = &r.MCD_OutNumber, mcd.pAngle = &r.MCD_pAngle, mcd.AdjCrop_Top = out.AdjCrop.Top;
  mcd.AdjCrop_Bottom = out.AdjCrop.Bottom, mcd.AdjCrop_Left = out.AdjCrop.Left, mcd.AdjCrop_Right = out.AdjCrop.Right;
  mcd.pNi = pNi, mcd.pInXpoint = &xPoints, mcd.pInYpoint = &yPoints;
  long msg = MultiCropDeskew(&mcd);
  MDBG(0x80000001, "", "", "[Interface]\tline: %d: MCDResult=%d\n", __LINE__, static_cast<int>(msg));
  MCDFreePointArray(&xPoints);
  MCDFreePointArray(&yPoints);
  // The pipeline does not keep the position; a new set starts at its first document.
  r.MCD_OutIndex = 0;

  long status = 0;
  if (msg != 0) {
    PMMultiCropRelease(r);
    if (msg == 2) {
      status = SS_LOWMEMORY;
      FB_LOG(0x80000001, func, "DeskewCrop out(Fail-Low Memory)\n");
      msg = ERR_LOWMEMORY;
    } else if (msg == 3) {
      status = SS_BADMODE;
      FB_LOG(0x80000001, func, "DeskewCrop out(not support)\n");
      msg = ERR_NOTSUPPORT;
    } else if (msg == ERR_NOTAVAILABLE) {
      status = SS_FAIL;
      FB_LOG(0x80000001, func, "DeskewCrop out(not available)\n");
    } else {
      status = SS_FAIL;
      FB_LOG(0x80000001, func, "DeskewCrop out(unknow fail)\n");
      msg = ERR_UNKNOWN;
    }
  } else if (r.MCD_OutNumber <= 0 || !r.MCD_pOutImage) {
    // Nothing to hand out: the page is refused like any other pipeline failure.
    PMMultiCropRelease(r);
    status = SS_FAIL;
    FB_LOG(0x80000001, func, "DeskewCrop out(unknow fail)\n");
    msg = ERR_UNKNOWN;
  } else {
    if (out.EdgeCleanup & (kEdgeAuto | kEdgeIDCard))
      for (int i = 0; i < r.MCD_OutNumber; ++i) cleanDocument(r, i, *pNi, func);
    status = PMMultiCropHandOut(r, pDes, pNi, pDocInfo, func);
    FB_LOG(0x80000001, func, "DeskewCrop out(Success)\n");
    dumpFlatbedOutput(*pDes, *pNi, "DeskewCrop_FB_out1.tif");
  }
  MDBG(0x80000001, "", "", "[Interface]\tline:%d: MCDResult=%d \n", __LINE__, static_cast<int>(msg));
  *pStatus = status;
  logMemoryUsage(func);
  return msg;
}

namespace {

// The no-cover crop's checks in the order it answers them (the lamp-off scan
// is the frame's second input): the status word, the record, the buffers,
// the mode, then what the difference image needs, all before it is made.
bool needBothScansAndOutput(PMFrame &f) {
  if (!f.second.page) return PMFrameRefuseBuffer(f, "pSrcLightOff", f.second.page);
  return PMFrameNeedsBuffers(f);
}

bool needFlatbedScan(PMFrame &f) {
  const int scanType = f.ni->InImage.ScanType;
  return scanType == 0 || PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.ScanType", scanType);
}

bool needByteDepth(PMFrame &f) {
  const int bits = f.ni->InImage.BitsPerPixel;
  return bits == 24 || bits == 8 ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.BitsPerPixel", bits);
}

// The lamp-off difference finds documents on a dark lid only.
bool needDarkLid(PMFrame &f) {
  const int level = f.ni->InImage.BackgroundColor;
  return level < 128 || PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.BackgroundColor", level);
}

uint64_t channelsOf(const NIINIMAGE &in) { return (in.ScanMode & NI_MODE_MASK) == NI_MODE_RGB ? 3 : 1; }

// The page is read by its mode: a depth that says otherwise would read past it.
bool needDepthOfTheMode(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  return channelsOf(in) * 8 == in.BitsPerPixel ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BADMODE, "pNi->InImage.BitsPerPixel", in.BitsPerPixel);
}

// The lamp-on scan less the lamp-off one, cropped as a flatbed page.
long cropDifference(void *pSrc, void *pSrcLightOff, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo,
                    long *pStatus) {
  static const char kFunc[] = "DeskewCrop_FB_NoUpperCover";
  const NIINIMAGE &in = pNi->InImage;
  const uint64_t channels = channelsOf(in);
  // Both scans are dumped only once the record is known to describe them.
  MDBG_IMG(1, pSrcLightOff, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.Pixel),
           NI_MODE_GRAY, in.XRes, in.YRes, "FB_NoUpperCover_TurnOffTheLight_in.tif");
  MDBG_IMG(1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(PMStride(in)),
           in.ScanMode & NI_MODE_MASK, in.XRes, in.YRes, "FB_NoUpperCover_Original_in.tif");
  const uint64_t pixels = static_cast<uint64_t>(in.Pixel) * in.Line;
  uint8_t *diff = static_cast<uint8_t *>(AllocateMemory64(nullptr, pixels * channels, PM_ALLOC_ZERO));
  if (!diff) {
    *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const uint8_t *on = static_cast<const uint8_t *>(pSrc);
  const uint8_t *off = static_cast<const uint8_t *>(pSrcLightOff);
#pragma omp parallel for schedule(static)
  for (int64_t p = 0; p < static_cast<int64_t>(pixels); ++p) {
    const int dark = off[p];
    for (uint64_t c = 0; c < channels; ++c) {
      const int v = on[p * channels + c] - dark;
      diff[p * channels + c] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
  }
  MDBG_IMG(1, diff, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.Pixel * channels),
           channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY, in.XRes, in.YRes, "FB_NoUpperCover_Minus_in.tif");
  const long msg = PMFlatbedCrop(diff, pDes, pNi, pDocInfo, pStatus, kFunc);
  FreeMemory(diff);
  return msg;
}

// The next document of the set (multi-stream images first); *pStatus the
// documents still waiting.
long fetchNextDocument(void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  static const char kFunc[] = "GetMultipleImage";
  if (*pDes && !PMIsLibraryBlock(*pDes))
    FB_LOG(0x80000001, kFunc, "Warning!!*pDes=%p is not an output of this library; left to the caller.\n", *pDes);
  int served = 0;
  const long msg = MultiStreamFetch(pDes, pNi, pStatus, &served);
  if (served) return msg;

  PMMultiCropLock held;
  MultiCropResult &r = held.set();
  if (r.MCD_OutNumber < 2 || !r.MCD_pOutImage || r.MCD_OutIndex < 0 || r.MCD_OutIndex >= r.MCD_OutNumber) {
    PMMultiCropRelease(r);
    *pStatus = SS_ILLEGALPARAM;
    // The caller's earlier image is dropped from *pDes: release it, or it is lost.
    if (*pDes && PMIsLibraryBlock(*pDes)) FreeMemory(*pDes);
    *pDes = nullptr;
    FB_LOG(0x80000001, kFunc, "Fail\n");
    return ERR_NOTAVAILABLE;
  }
  const long waiting = PMMultiCropHandOut(r, pDes, pNi, pDocInfo, kFunc);
  *pStatus = waiting;
  FB_LOG(0x80000001, kFunc, "GetMultipleImage out(Success)\n");
  char name[48];
  snprintf(name, sizeof name, "DeskewCrop_FB_out%ld.tif", waiting + 2);
  dumpFlatbedOutput(*pDes, *pNi, name);
  return 0;
}

}  // namespace

long INT_DeskewCrop_FB_NoUpperCover(void *pSrc, void *pSrcLightOff, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo,
                                    long, long *pStatus) {
  PMFrame f = PMFrameOf("DeskewCrop_FB_NoUpperCover", nullptr, pSrc, pDes, pNi);
  f.statusWord = pStatus;  // required: the caller learns the outcome from it
  f.second.page = pSrcLightOff;
  f.noProbe = true;  // the record is checked before the buffers
  if (PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, needBothScansAndOutput, PMFrameNeedsGrayOrColor, needFlatbedScan,
                             needByteDepth, needDarkLid, needDepthOfTheMode, PMCropFrameNeedsPage,
                             PMFlatbedFrameNeedsWork}))
    f.msg = cropDifference(pSrc, pSrcLightOff, pDes, pNi, pDocInfo, &f.status);
  return PMFrameLeave(f, pStatus);
}

long INT_GetMultipleImage(void *, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  PMFrame f = PMFrameOf("GetMultipleImage", nullptr, nullptr, pDes, pNi);
  f.statusWord = pStatus;  // required: the caller learns the outcome from it
  f.noProbe = true;        // nothing is read from pSrc
  if (PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, PMFrameNeedsOutput}))
    f.msg = fetchNextDocument(pDes, pNi, pDocInfo, &f.status);
  return PMFrameLeave(f, pStatus);
}

extern "C" PM_EXPORT long DeskewCrop_FB_NoUpperCover(void *pSrc, void *pSrcLightOff, void **pDes, pLNIDATA pNi,
                                                     pLDOCUMENTINFO pDocInfo, long lReserved, long *pStatus) try {
  return INT_DeskewCrop_FB_NoUpperCover(pSrc, pSrcLightOff, pDes, pNi, pDocInfo, lReserved, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long GetMultipleImage(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                                           long *pStatus) try {
  return INT_GetMultipleImage(pSrc, pDes, pNi, pDocInfo, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef FB_LOG
