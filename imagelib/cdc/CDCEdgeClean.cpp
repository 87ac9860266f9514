// Edge clean of a finished image: checks, ranges held to 0.02 … 0.5 inch, then
// the dark-border erosion.
#include "cdc/CDCEdgeClean.h"

#include <algorithm>

#include "cdc/CDCLog.h"
#include "cdc/CDCRead.h"

extern "C" int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, uint8_t *pImage, int nBitsPerSample,
                           int nSamples, long lChannelSeq, double dRangeT, double dRangeL, double dRangeR,
                           double dRangeB, long lWidth, long lHeight, long lBytesPerLine, long lResolutionX,
                           long lResolutionY, uint8_t *pIRImage, long lIRBytesPerLine) {
  double range[4] = {dRangeT, dRangeL, dRangeR, dRangeB};
  for (double &r : range) r = std::min(0.5, std::max(0.02, r));
  if (!pImage || lWidth < 1 || lHeight < 1 || lBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < 1)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    return CDC_ERR_PARAM;
  }
  if (nBitsPerSample != 8 || lChannelSeq < 0 || lChannelSeq > 5 || (nSamples != 1 && nSamples != 3 && nSamples != 4) ||
      lResolutionX < 50 || lResolutionY < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  CDCLOG(CDC_LOG_DETAIL, "In: ranges %f %f %f %f, adaptive %d", range[0], range[1], range[2], range[3],
         nAdaptiveMode ? 1 : 0);
  const int sides[4] = {1, 1, 1, 1};
  const uint8_t fill[3] = {0, 0, 0};
  return cdcErodeDarkBorder(pImage, nSamples, int(lChannelSeq), int(lWidth), int(lHeight), sides, 0, fill,
                            pIRImage != nullptr, pIRImage, int(lIRBytesPerLine), int(lResolutionX), int(lResolutionY),
                            int(lIRBytesPerLine), nDoStrongDetect ? 5 : 1);
}
