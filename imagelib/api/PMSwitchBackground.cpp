// Background switch export: the dark scanner background around a page
// becomes the fill colour. Sheet-fed pages go through one feed and read of
// the crop engine in its background-switch mode, flatbed pages through the
// multi-document pipeline's background-change operation.
#include <cstring>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "api/PMFlatbedCrop.h"
#include "api/PMLibrary.h"
#include "api/PMMultiCropSet.h"
#include "blankpage/BlankPage.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

// Checks the call, then sends the page down one of two paths by ScanType: nonzero goes to the
// sheet-fed crop engine, 0 to the flatbed function here. The flatbed path makes further checks,
// fills one argument record for MultiCropDeskew, copies the first resulting document into a
// library block for the caller and turns the engine's return code into a message and a status.
// Both paths report through a local status that reaches the caller's word once they return.
#define SB_LOG(level, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, "SwitchBackground", ##__VA_ARGS__)

namespace {

long flatbed(void *pSrc, void **pDes, NIDATA *pNi, long *status) {
  const NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  const int bytes = PMMultiCropInputBytes(in);
  if (bytes == 0) {
    *status = SS_BITSUNSUPPORTED;
    return ERR_BADVALUE;
  }
  // Only a dark input background is taken: 127 passes, 128 is refused as not supported.
  if (in.BackgroundColor >= 128) {
    *status = SS_ILLEGALDATA;
    SB_LOG(1, "not support\n");
    return ERR_NOTSUPPORT;
  }
  // The engine's record is given a width but no row length, so padded rows are refused: at 3 bytes
  // a pixel, 1000 pixels need BytesPerLine to be exactly 3000. The 64-bit product cannot wrap.
  if (in.Pixel == 0 || in.Line == 0 || uint64_t(in.BytesPerLine) != uint64_t(in.Pixel) * uint64_t(bytes)) {
    *status = SS_ILLEGALDATA;
    return ERR_BADVALUE;
  }
  // Settings 35 to 39 may replace these starting values, in the order up, down, left, right
  // reduction and distance between two documents, in millimetres.
  double reduce[5] = {2.0, 2.0, 2.0, 2.0, 12.7};
  for (int k = 0; k < 5; k++) GetProductSetting(nullptr, nullptr, 35 + k, &reduce[k]);

  // The record below holds pointers into r, so r must outlive the engine call and the copy from
  // its images.
  PMOwnMultiCropResult r;
  MultiCropDeskewArgs mcd;
  mcd.xsize = in.Pixel, mcd.ysize = in.Line, mcd.pInImage = static_cast<uint8_t *>(pSrc), mcd.mode = in.ScanMode;
  mcd.resolution_X = in.XRes, mcd.resolution_Y = in.YRes, mcd.up_reduce_mm = reduce[0], mcd.down_reduce_mm = reduce[1];
  mcd.left_reduce_mm = reduce[2], mcd.right_reduce_mm = reduce[3], mcd.between_two_doc_dist_mm = reduce[4];
  mcd.option = 1, mcd.back_R = out.Color.BackgroundColorR, mcd.back_G = out.Color.BackgroundColorG;
  mcd.back_B = out.Color.BackgroundColorB, mcd.back_gray_out = out.Gray.BackgroundColor;
  mcd.pOutImageMirror = &r.images, mcd.pOutWidthMirror = &r.widths, mcd.pOutHeightMirror = &r.heights;
  mcd.IsAutoCrop = out.AutoCrop, mcd.background_in = in.BackgroundColor;
  mcd.nDebugWord = static_cast<int64_t>(nDebugLevel.load()), mcd.pOutImage = &r.images, mcd.pOutWidth = &r.widths;
  mcd.pOutHeight = &r.heights, mcd.DocOutNumber = &r.count, mcd.pAngle = &r.angles, mcd.AdjCrop_Top = out.AdjCrop.Top;
  mcd.AdjCrop_Bottom = out.AdjCrop.Bottom, mcd.AdjCrop_Left = out.AdjCrop.Left, mcd.AdjCrop_Right = out.AdjCrop.Right;
  mcd.pNi = pNi, mcd.pInXpoint = &r.xPoints, mcd.pInYpoint = &r.yPoints;
  const int rc = MultiCropDeskew(&mcd);
  // Index 0 may be read only when this holds; the failure path at the end relies on it too.
  const bool first = r.count > 0 && r.images && r.images[0] && r.widths && r.heights;
  if (rc == 0 && first) {
    const uint64_t w = r.widths[0], h = r.heights[0];
    const uint64_t size = w * h * uint64_t(bytes);
    out.ImageWidth = static_cast<uint32_t>(w);
    out.ImageHeight = static_cast<uint32_t>(h);
    // An earlier output of this library is grown; a caller's own buffer is
    // left to the caller.
    void *old = (*pDes && PMIsLibraryBlock(*pDes)) ? *pDes : nullptr;
    if (*pDes && !old) SB_LOG(1, "Warning!!*pDes=%p is not an output of this library; left to the caller.\n", *pDes);
    // A width or height over 32 bits does not fit the record's fields and ends as low memory.
    void *block = (w <= UINT32_MAX && h <= UINT32_MAX) ? AllocateMemory64(old, size, PM_ALLOC_ZERO) : nullptr;
    if (!block) {
      *status = SS_LOWMEMORY;
      SB_LOG(1, "SwitchBackground out(Fail-Low Memory)\n");
      return ERR_LOWMEMORY;
    }
    *pDes = block;
    // Only the first document is returned. The status tells how many more were found: 3 documents
    // give 2, a single one gives 0.
    std::memcpy(block, r.images[0], size_t(size));
    *status = r.count - 1;
    SB_LOG(1, "SwitchBackground out(Success)\n");
    PMDumpImage(block, w, h, w * uint64_t(bytes), mode, pNi, "SwitchBackground_FB_out.tif");
    return 0;
  }
  if (rc == 2) {
    *status = SS_LOWMEMORY;
    SB_LOG(1, "SwitchBackground out(Fail-Low Memory)\n");
    return ERR_LOWMEMORY;
  }
  if (rc == 3) {
    *status = SS_BADMODE;
    SB_LOG(1, "SwitchBackground out(not support)\n");
    return ERR_NOTSUPPORT;
  }
  // Other error codes arrive here, and so does rc 0 without a usable first document, which ends as
  // ERR_UNKNOWN. If an error still left a first document, its size is recorded although *pDes
  // stays as it was.
  if (first) {
    out.ImageWidth = static_cast<uint32_t>(r.widths[0]);
    out.ImageHeight = static_cast<uint32_t>(r.heights[0]);
  }
  *status = SS_FAIL;
  if (rc == ERR_NOTAVAILABLE) return ERR_NOTAVAILABLE;
  SB_LOG(1, "SwitchBackground out(unknow fail)\n");
  return ERR_UNKNOWN;
}

}  // namespace

extern "C" PM_EXPORT long SwitchBackground(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                                           long *pStatus) try {
  SB_LOG(0x80000001, "In\n");
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.statusWord = pStatus;  // required: the caller learns the outcome from it
  // The code below dereferences pStatus, pDes and pNi without testing them, so these checks have
  // to come first.
  if (!PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsBuffers, PMFrameNeedsRecord,
                              PMFrameNeedsGrayOrColor, PMCropFrameNeedsPage, PMFlatbedRoadNeedsWork}))
    return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  PMDumpImage(pSrc, in.Pixel, in.Line, PMStride(in), in.ScanMode & NI_MODE_MASK, pNi, "SwitchBackground_in.tif");
  long status = 0, msg = 0;
  if (in.ScanType != 0) {
    msg = PMSwitchBackgroundSheetFed(pSrc, pDes, pNi, pDocInfo, &status);
    SB_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  } else {
    msg = flatbed(pSrc, pDes, pNi, &status);
  }
  *pStatus = status;
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef SB_LOG
