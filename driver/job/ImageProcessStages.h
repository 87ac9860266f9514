// Operations of the line stages; the chain calls them through its stage table.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <new>

#include "job/ImageProcessRecords.h"

using StageFn = void (*)(CImageProcess_StageInformation *);

// Whole lines of bytesPerLine bytes in the stage's input, trailing bytes
// ignored (0 for no line size).
inline uint64_t StageInputLines(const CImageProcess_StageInformation *s, uint64_t bytesPerLine) {
  return bytesPerLine ? s->qwInLength / bytesPerLine : 0;
}

#define QV_DECLARE_STAGE(name)                          \
  void Init##name(CImageProcess_StageInformation *s);  \
  void Reset##name(CImageProcess_StageInformation *s); \
  void Do##name(CImageProcess_StageInformation *s);
QV_DECLARE_STAGE(C24ToC48)
QV_DECLARE_STAGE(C24ToG16)
QV_DECLARE_STAGE(C24ToG8)
QV_DECLARE_STAGE(G8ToG16)
QV_DECLARE_STAGE(G8ToLineart)
QV_DECLARE_STAGE(G8ToHalftone)
QV_DECLARE_STAGE(G8ToErrorDiffusion)
QV_DECLARE_STAGE(R2YCCToC24)
QV_DECLARE_STAGE(C24ToR2YCC)
QV_DECLARE_STAGE(TyneColorPack)
QV_DECLARE_STAGE(BiLinearScale)
QV_DECLARE_STAGE(NearestScale)
QV_DECLARE_STAGE(HighQualityScaleUp)
QV_DECLARE_STAGE(CutImage)
QV_DECLARE_STAGE(LineDifference)
QV_DECLARE_STAGE(BackgroundColorUnpack)
QV_DECLARE_STAGE(SWGamma)
QV_DECLARE_STAGE(QuernYCC422ToC24)
QV_DECLARE_STAGE(QuernYCC422ToTrueGray)
QV_DECLARE_STAGE(QuernCisPack)
QV_DECLARE_STAGE(MoselRgbCisPack)
QV_DECLARE_STAGE(HorizontalMirror)
QV_DECLARE_STAGE(LeftRightPadding)
QV_DECLARE_STAGE(ModifyWidth)
QV_DECLARE_STAGE(NoProcessing)
#undef QV_DECLARE_STAGE
void TerminateG8ToErrorDiffusion(CImageProcess_StageInformation *s);
void TerminateBiLinearScale(CImageProcess_StageInformation *s);
void TerminateNearestScale(CImageProcess_StageInformation *s);
void TerminateCutImage(CImageProcess_StageInformation *s);
void TerminateLineDifference(CImageProcess_StageInformation *s);

// Helpers shared by the stage files.
template <typename T>
inline T *StageParam(CImageProcess_StageInformation *s) {
  return static_cast<T *>(s->pParameter);
}
inline void StageNoReset(CImageProcess_StageInformation *) {}
// Sizes the output; false (status already set) when it cannot.
inline bool StageOutput(CImageProcess_StageInformation *s, uint64_t bytes) {
  if (!StageResizeBuffer(s, bytes)) return false;
  s->qwOutLength = bytes;
  return true;
}
// Sizes the output for lines of lineBytes each; a product past 64 bits fails
// like any block past 4 GiB instead of wrapping to a small buffer.
inline bool StageOutputLines(CImageProcess_StageInformation *s, uint64_t lines, uint64_t lineBytes) {
  if (lineBytes != 0 && lines > UINT64_MAX / lineBytes) {
    s->lStatus = IP_ERR_MEMORY;
    return false;
  }
  return StageOutput(s, lines * lineBytes);
}
// A table or ring of this many elements of elementSize bytes can exist in this
// build; else the stage reports that it cannot allocate it.
inline bool StageFits(CImageProcess_StageInformation *s, uint64_t elements, uint64_t elementSize) {
  const uint64_t limit = static_cast<uint64_t>(SIZE_MAX) / 2;
  if (elementSize != 0 && elements > limit / elementSize) {
    s->lStatus = IP_ERR_MEMORY;
    return false;
  }
  return true;
}
inline bool StageCheck(CImageProcess_StageInformation *s, bool ok) {
  if (!ok) s->lStatus = IP_ERR_PARAMETER;
  return ok;
}

// Work areas are objects with a virtual destructor so the chain can free any of them.
struct StageWorkBase {
  virtual ~StageWorkBase() = default;
};
template <typename T>
bool StageNewWork(CImageProcess_StageInformation *s, int32_t failure) {
  T *w = new (std::nothrow) T();
  if (!w) {
    s->lStatus = failure;
    return false;
  }
  s->pWork = static_cast<StageWorkBase *>(w);
  return true;
}
template <typename T>
inline T *Work(CImageProcess_StageInformation *s) {
  return static_cast<T *>(static_cast<StageWorkBase *>(s->pWork));
}
