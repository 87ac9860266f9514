// The binarization of a caller's page: the record's checks, then the
// dynamic threshold into the caller's buffer.
#include "core/PMDebug.h"
#include "core/PMPageCheck.h"
#include "core/PMPageLayout.h"
#include "core/Pixmend.h"
#include "threshold/DTThreshold.h"
#include "threshold/Threshold.h"

namespace {

// The pages the binarization reads: pixels of the mode's depth in rows BytesPerLine apart.
const PMPageRule kThresholdRule{.modes = PM_PAGE_ANY_COLOUR, .minRes = 0, .maxRes = 0};

}  // namespace

uint64_t DTThresholdPageWorkBytes(const NIDATA &ni) {
  const NIINIMAGE &in = ni.InImage;
  if (PMCheckPage(in, kThresholdRule) != PMPageFault::None) return 0;
  const uint64_t pixels = uint64_t(in.Pixel) * in.Line;
  constexpr uint64_t kSecondModeBytesPerPixel = 3;
  if (ni.OutImage.BW.Mode == 10) return kSecondModeBytesPerPixel * pixels;
  const uint64_t k = uint64_t(dt::ResolutionFactor(in.XRes));
  const uint64_t reduced = (in.Pixel / k) * (in.Line / k + 1);
  return 2 * pixels + 2 * reduced;
}

long DTThresholdPage(void *pSrc, void **pDes, NIDATA *pNi, long *pStatus) {
  long msg = 0, status = 0;
  const int mode = pNi ? pNi->InImage.ScanMode & NI_MODE_MASK : 0;
  if (!pSrc) {
    status = SS_ILLEGALINPUTBUFFER;
    msg = ERR_ILLEGALINPUTBUFFER;
  } else if (!pNi) {
    status = SS_BADVALUE;
    msg = ERR_BADVALUE;
  } else if (!pDes || !*pDes) {  // the binarization writes into the caller's buffer
    status = SS_ILLEGALINPUTBUFFER;
    msg = ERR_ILLEGALINPUTBUFFER;
  } else if (mode <= NI_MODE_BW) {
    status = SS_BADMODE;
    msg = ERR_BADVALUE;
  } else if (mode != NI_MODE_GRAY && mode != NI_MODE_RGB && mode != NI_MODE_RGBA && mode != NI_MODE_ARGB) {
    status = SS_BITSUNSUPPORTED;
    msg = ERR_BADVALUE;
  } else if (const PMPageFault fault = PMCheckPage(pNi->InImage, kThresholdRule); fault != PMPageFault::None) {
    // The binarization reads pixels of the mode's depth in rows BytesPerLine
    // apart; a depth it does not take gets its own answer.
    PMLogPageRefusal("INT_lThreshold", pNi->InImage, kThresholdRule, fault);
    status = PMPageFaultStatus(fault);
    msg = status == SS_BITSUNSUPPORTED ? ERR_NOTSUPPORT : ERR_BADVALUE;
  } else {
    msg = DoVistrel(static_cast<uint8_t *>(*pDes), static_cast<const uint8_t *>(pSrc), pNi, pNi->InImage.Line, &status,
                    0);
    status = PMNotAvailableStatus(msg, status);
  }
  if (pStatus) *pStatus = status;
  return msg;
}
