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
  void **des;                           // the caller's output pointer
  bool owned;                           // flag: the output was allocated here
  void Release() {
    if (owned && des && *des) {
      FreeMemory(*des);
      *des = nullptr;
    }
  }
};

// The memory self-test once for each side, before any buffer is looked at.
bool selfTestPerSide(PMFrame &f) {
  for (int side = 0; side < 2; side++) {
    f.msg = MemoryAllocationTest(nullptr, 0, 0, &f.status);
    if (f.msg < 0) return false;
  }
  return true;
}

// One side or both (pSrc1 in src, pSrc2 in second), each with its output.
bool needSidesWithOutputs(PMFrame &f) {
  if (!f.src && !f.second.page) return PMFrameRefuseBuffer(f, "pSrc1 and pSrc2", nullptr);
  if (f.src && !f.des) return PMFrameRefuseBuffer(f, "pDes1", nullptr);
  if (f.second.page && !f.second.pageDes) return PMFrameRefuseBuffer(f, "pDes2", nullptr);
  return true;
}

bool bothSides(const PMFrame &f) { return f.src && f.second.page && f.des && f.second.pageDes; }

// A card is cut from a duplex feed or one side of it: a flatbed or simplex
// scan is refused, so is a simplex scan given two sides.
bool needSideScan(PMFrame &f) {
  const int type = f.ni->InImage.ScanType;
  if (type == 0) return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_NOTSUPPORT, "pNi->InImage.ScanType", type);
  if ((type == 1 || type == 3) && bothSides(f))
    return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pNi->InImage.ScanType (with two sides)", type);
  return true;
}

// JPEG data, a merge of the sides and the 0x80 crop are not cut here.
bool needPlainCrop(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const NIOUTIMAGE &out = f.ni->OutImage;
  if (in.ScanMode & JPEGACCESS)
    return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.ScanMode", in.ScanMode);
  if (out.Merge2Side & 0x01)
    return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->OutImage.Merge2Side", out.Merge2Side);
  if (out.AutoCrop & 0x80)
    return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->OutImage.AutoCrop", out.AutoCrop);
  return true;
}

}  // namespace

extern "C" PM_EXPORT long TaiwanIDCard(void *pSrc1, void *pSrc2, void **pDes1, void **pDes2, pLNIDATA pNi,
                                       long /*lReserved*/, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc1, pDes1, pNi);
  f.second.page = pSrc2;
  f.second.pageDes = pDes2;
  f.noProbe = true;
  if (!PMFrameEnterChecks(f, {selfTestPerSide, needSidesWithOutputs, PMFrameNeedsRecord}))
    return PMFrameLeave(f, pStatus);
  ID_LOG(0x80000001, "In: pSrc2=%p, pDes2=%p\n", pSrc2, static_cast<void *>(pDes2));
  pNi->OutImage.ImageWidth = pNi->OutImage.ImageHeight = 0;
  if (!needSideScan(f) || !needPlainCrop(f)) return PMFrameLeave(f, pStatus);
  const bool pair = pNi->InImage.ScanType == 2 && bothSides(f);
  Output o1{pDes1, pSrc1 && pDes1 && !*pDes1}, o2{pDes2, pSrc2 && pDes2 && !*pDes2};

  // A private copy: the rear page takes the front page's box, no merge.
  NIDATA copy = *pNi;
  copy.OutImage.AutoCrop = static_cast<uint8_t>(copy.OutImage.AutoCrop & ~0x40);
  copy.OutImage.Merge2Side = 0;
  copy.InImage.CurPages = 1;
  auto crop = [&](void *src, void **des, uint16_t page) {
    copy.InImage.CurPages = page;
    const long r = INT_DeskewCrop(src, des, &copy, nullptr, &f.status);
    pNi->OutImage.OutMode = copy.OutImage.OutMode;
    pNi->OutImage.ImageWidth = copy.OutImage.ImageWidth;
    pNi->OutImage.ImageHeight = copy.OutImage.ImageHeight;
    return r;
  };
  const bool firstIsOne = pSrc1 && pDes1;
  f.msg = firstIsOne ? crop(pSrc1, pDes1, 1) : crop(pSrc2, pDes2, 1);
  if (f.msg == 0) {
    if (f.status == SS_TAIWANIDCARDFRONT) ID_LOG(3, "Detected the front side: SS_TAIWANIDCARDFRONT\n");
    if (f.status == SS_TAIWANIDCARDREAR) ID_LOG(3, "Detected the front side: SS_TAIWANIDCARDREAR\n");
    if (pair) {
      if (f.status != SS_TAIWANIDCARDFRONT) {
        f.msg = crop(pSrc2, pDes2, 2);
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
        f.msg = crop(pSrc2, pDes2, 1);
        if (f.msg == 0) f.msg = crop(pSrc1, pDes1, 2);
      }
      if (f.msg == 0 && (f.status == SS_TAIWANIDCARDFRONT || f.status == SS_TAIWANIDCARDREAR)) f.status = 0;
    }
  }
  if (f.msg != 0 || pNi->OutImage.ImageWidth == 0 || pNi->OutImage.ImageHeight == 0) {
    o1.Release();
    o2.Release();
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef ID_LOG
