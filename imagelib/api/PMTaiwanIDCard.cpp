// ID-card export: one or both sides of a card cut with the whole-page crop;
// with both sides, the side the engine recognises as the card's rear gives
// the crop box and the other side takes it over.
#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "api/PMExportFrame.h"

#define ID_LOG(level, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, "TaiwanIDCard", ##__VA_ARGS__)

namespace {

// An output this call allocated (its pointer was NULL on entry) is released
// on failure; a caller's own is left alone.
struct Output {
  void **des;
  bool owned;
  void Release() {
    if (owned && des && *des) {
      FreeMemory(*des);
      *des = nullptr;
    }
  }
};

}  // namespace

extern "C" PM_EXPORT long TaiwanIDCard(void *pSrc1, void *pSrc2, void **pDes1, void **pDes2, pLNIDATA pNi,
                                       long /*lReserved*/, long *pStatus) try {
  ID_LOG(0x80000001, "In\n");
  long status = 0, msg = 0;
  auto leave = [&](long m) {
    if (pStatus) *pStatus = status;
    ID_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(m), static_cast<int>(status));
    return m;
  };
  for (int k = 0; k < 2; k++) {
    msg = MemoryAllocationTest(nullptr, 0, 0, &status);
    if (msg < 0) return leave(msg);
  }
  ID_LOG(0x80000001, "In: pSrc1=%p, pSrc2=%p, pDes1=%p, pDes2=%p, pNi=%p\n", pSrc1, pSrc2,
         static_cast<void *>(pDes1), static_cast<void *>(pDes2), static_cast<void *>(pNi));
  if ((!pSrc1 && !pSrc2) || (pSrc1 && !pDes1) || (pSrc2 && !pDes2)) {
    status = SS_ILLEGALINPUTBUFFER;
    ID_LOG(0x80000001, "Error!!Illegal input buffer: pSrc1=%p, pSrc2=%p, pDes1=%p, pDes2=%p\n", pSrc1, pSrc2,
           static_cast<void *>(pDes1), static_cast<void *>(pDes2));
    return leave(ERR_ILLEGALINPUTBUFFER);
  }
  if (!pNi) {
    status = SS_BADVALUE;
    ID_LOG(0x80000001, "Error!!Bad value: pNi=%p\n", static_cast<void *>(pNi));
    return leave(ERR_BADVALUE);
  }
  const NIINIMAGE &in = pNi->InImage;
  const NIOUTIMAGE &out = pNi->OutImage;
  pNi->OutImage.ImageWidth = pNi->OutImage.ImageHeight = 0;
  ID_LOG(0x80000001, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", in.ScanType, in.ScanMode);
  ID_LOG(0x80000001, "In: pNi->InImage.CurPages=%d, pNi->InImage.BackgroundColor=%d\n", in.CurPages,
         in.BackgroundColor);
  ID_LOG(0x80000001, "In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n", in.x,
         in.y, in.Pixel, in.Line);
  ID_LOG(0x80000001,
         "In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->InImage.XRes=%d, "
         "pNi->InImage.YRes=%d\n",
         in.BitsPerPixel, in.BytesPerLine, in.XRes, in.YRes);
  ID_LOG(0x80000001, "In: pNi->OutImage.OutMode=%d\n", out.OutMode);
  if (in.ScanType == 0) {
    status = SS_NOTSUPPORT;
    ID_LOG(0x80000001, "Error!!Don't support simplex or flatbed scanning!!\n");
    return leave(ERR_NOTSUPPORT);
  }
  const bool both = pSrc1 && pSrc2 && pDes1 && pDes2;
  if ((in.ScanType == 1 || in.ScanType == 3) && both) {
    status = SS_BADVALUE;
    ID_LOG(0x80000001, "Error!!Illegal input buffer for SIMPLEX/SIMPLEXREAR: pSrc1=%p, pSrc2=%p, pDes1=%p, pDes2=%p\n",
           pSrc1, pSrc2, static_cast<void *>(pDes1), static_cast<void *>(pDes2));
    return leave(ERR_BADVALUE);
  }
  if ((in.ScanMode & 0x80) || (out.Merge2Side & 0x01) || (out.AutoCrop & 0x80)) {
    status = SS_ILLEGALDATA;
    ID_LOG(0x80000001, "Unsupported mode! \n");
    return leave(ERR_NOTSUPPORT);
  }
  const bool pair = in.ScanType == 2 && both;
  Output o1{pDes1, pSrc1 && pDes1 && !*pDes1}, o2{pDes2, pSrc2 && pDes2 && !*pDes2};

  // A private copy: the rear page takes the front page's box, no merge.
  NIDATA copy = *pNi;
  copy.OutImage.AutoCrop = static_cast<uint8_t>(copy.OutImage.AutoCrop & ~0x40);
  copy.OutImage.Merge2Side = 0;
  copy.InImage.CurPages = 1;
  auto crop = [&](void *src, void **des, uint16_t page) {
    copy.InImage.CurPages = page;
    const long r = INT_DeskewCrop(src, des, &copy, nullptr, &status);
    pNi->OutImage.OutMode = copy.OutImage.OutMode;
    pNi->OutImage.ImageWidth = copy.OutImage.ImageWidth;
    pNi->OutImage.ImageHeight = copy.OutImage.ImageHeight;
    return r;
  };
  const bool firstIsOne = pSrc1 && pDes1;
  msg = firstIsOne ? crop(pSrc1, pDes1, 1) : crop(pSrc2, pDes2, 1);
  if (msg == 0) {
    if (status == SS_TAIWANIDCARDFRONT) ID_LOG(3, "Detected the front side: SS_TAIWANIDCARDFRONT\n");
    if (status == SS_TAIWANIDCARDREAR) ID_LOG(3, "Detected the front side: SS_TAIWANIDCARDREAR\n");
    if (pair) {
      if (status != SS_TAIWANIDCARDFRONT) {
        msg = crop(pSrc2, pDes2, 2);
      } else {
        // The rear side leads: the front is cut again with the rear's box.
        // A library block the caller handed in is reused by that crop (it
        // grows it); dropping the pointer would lose the block.
        if (o1.owned || !PMIsLibraryBlock(*pDes1)) {
          o1.Release();
          *pDes1 = nullptr;
          o1.owned = true;
        }
        ID_LOG(3, "Single cropping according to the rear side.\n");
        msg = crop(pSrc2, pDes2, 1);
        if (msg == 0) msg = crop(pSrc1, pDes1, 2);
      }
      if (msg == 0 && (status == SS_TAIWANIDCARDFRONT || status == SS_TAIWANIDCARDREAR)) status = 0;
    }
  }
  if (msg != 0 || pNi->OutImage.ImageWidth == 0 || pNi->OutImage.ImageHeight == 0) {
    o1.Release();
    o2.Release();
  }
  return leave(msg);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
