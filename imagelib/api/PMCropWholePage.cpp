// Whole-page crop: one feed and one read of the continuous interface for a
// sheet-fed page, then automatic orientation of a small document; flatbed
// pages go to the multi-document pipeline (PMFlatbedCrop.cpp).
#include <mutex>

#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "api/PMExportFrame.h"
#include "api/PMFlatbedCrop.h"
#include "core/PMMemory.h"

#define CROP_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Feed and read of one whole page run as one unit: another thread's page
// must not take the engine between them and leave its records for this read.
std::mutex gWholePage;

void orientSmallDocument(void **pDes, NIDATA *pNi, long *msg, long *status, const char *name = "DeskewCrop") {
  const NIOUTIMAGE &out = pNi->OutImage;
  const NIINIMAGE &in = pNi->InImage;
  if (*msg != 0 || !pDes || !*pDes || *status == SS_BLANKPAGE || (out.AutoCrop & 0x04) ||
      (out.Rotate != 2 && out.Rotate != 6) || out.AO.AOMode == 6 || in.XRes == 0 || in.YRes == 0 ||
      out.ImageWidth > 4u * in.XRes || out.ImageHeight > 4u * in.YRes)
    return;
  CROP_LOG("Out: %s already finished!!AutoOrientation begins.\n", name);
  NIDATA copy = *pNi;
  const int mode = out.OutMode & NI_MODE_MASK;
  copy.InImage.ScanMode = static_cast<uint8_t>(mode);
  if (mode == NI_MODE_RGB) {
    copy.InImage.BitsPerPixel = 24, copy.InImage.SamplePerPixel = 3;
  } else if (mode == NI_MODE_RGBA || mode == NI_MODE_ARGB) {
    copy.InImage.BitsPerPixel = 32, copy.InImage.SamplePerPixel = 4;
  } else {
    copy.InImage.BitsPerPixel = 8, copy.InImage.SamplePerPixel = 1;
  }
  copy.InImage.x = copy.InImage.y = 0;
  copy.InImage.Pixel = out.ImageWidth;
  copy.InImage.Line = out.ImageHeight;
  copy.InImage.BytesPerLine = static_cast<uint32_t>((static_cast<uint64_t>(out.ImageWidth) * copy.InImage.BitsPerPixel + 7) / 8);
  copy.OutImage.Merge2Side = 0;
  copy.OutImage.AutoCrop = 0;
  copy.OutImage.Rotate = 2;
  copy.OutImage.InternalUse = 0;
  copy.OutImage.EdgeCleanup = 0;
  copy.OutImage.AO.AOMode = 6;
  *msg = AutoOrientation(*pDes, pDes, &copy, nullptr, status);
  if (*msg == 0) {
    pNi->OutImage.ImageWidth = copy.OutImage.ImageWidth;
    pNi->OutImage.ImageHeight = copy.OutImage.ImageHeight;
  }
  CROP_LOG("Out: %s already finished!!AutoOrientation ends.\n", name);
}

}  // namespace

namespace {

// The whole-page crop's checks in the order it answers them: the status word,
// the page, the record (nothing of the page is probed here: the sheet-fed
// road tests it, the flatbed road reads none but the pipeline's), the mode,
// then the flatbed road's output, into which it hands a document.
bool needFlatbedOutput(PMFrame &f) {
  return f.ni->InImage.ScanType != 0 || f.des || PMFrameRefuseBuffer(f, "pDes", static_cast<void *>(f.des));
}

// Feed and read of a sheet-fed page as one unit.
long cropSheetFedPage(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  long status = 0;
  long msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, PMProbeBytes(pNi->InImage, true), &status);
  if (msg >= 0) {
    std::lock_guard<std::mutex> unit(gWholePage);
    long request = 0;
    msg = INT_DeskewCropCont(pSrc, pDes, pNi, pDocInfo, &status, &request, true);
    if (msg == 0 && status != SS_BLANKPAGE) {
      msg = INT_GetDeskewCropContImage(pSrc, pDes, pNi, nullptr, &status, 0, true);
      orientSmallDocument(pDes, pNi, &msg, &status);
    }
  }
  *pStatus = status;
  return msg;
}

}  // namespace

long INT_DeskewCrop(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  if (const auto d = INT_DeskewCropDouble().get()) return d(pSrc, pDes, pNi, pDocInfo, pStatus);
  PMFrame f = PMFrameOf("DeskewCrop", nullptr, pSrc, pDes, pNi);
  f.statusWord = pStatus;  // required: the caller learns the outcome from it
  f.noProbe = true;
  if (PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsSource, PMFrameNeedsRecord, PMFrameNeedsGrayOrColor,
                             needFlatbedOutput, PMFlatbedRoadNeedsWork})) {
    // The flatbed road hands a document out into *pDes.
    if (pNi->InImage.ScanType == 0)
      f.msg = PMFlatbedCrop(pSrc, pDes, pNi, pDocInfo, &f.status, "DeskewCrop");
    else
      f.msg = cropSheetFedPage(pSrc, pDes, pNi, pDocInfo, &f.status);
    if (pDocInfo) CROP_LOG("Out: SkewedAngle=%f\n", static_cast<double>(pDocInfo->fSkewedAngle));
  }
  return PMFrameLeave(f, pStatus);
}

long PMSwitchBackgroundSheetFed(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  long status = 0;
  long msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, PMProbeBytes(pNi->InImage, true), &status);
  if (msg >= 0) {
    std::lock_guard<std::mutex> unit(gWholePage);
    long request = 0;
    msg = INT_DeskewCropContMode(pSrc, pDes, pNi, pDocInfo, &status, &request, true, true);
    // A blank page is read too: its switched image is the output.
    if (msg == 0) {
      msg = INT_GetDeskewCropContImageMode(pSrc, pDes, pNi, nullptr, &status, 0, true, true);
      orientSmallDocument(pDes, pNi, &msg, &status, "SwitchBackground");
    }
  }
  *pStatus = status;
  return msg;
}

#undef CROP_LOG
