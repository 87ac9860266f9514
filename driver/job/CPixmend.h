// The driver's adapter to its build of the image library: starts and stops the
// library with the driver and forwards the JPEG threads' calls.
#pragma once
#include <cstdint>

#include "base/QvStatus.h"
#include "core/Pixmend.h"

// Status of the JPEG threads for a failed library call.
constexpr int32_t kPixmendCallFailed = -VORL_UNKNOW_ERROR;

class CPixmend {
public:
  CPixmend() = default;
  // The library's start count absorbs this extra stop.
  ~CPixmend();
  CPixmend(const CPixmend &) = delete;
  CPixmend &operator=(const CPixmend &) = delete;

  // Starts the library with the driver's debug level and log folder.
  bool Initialize();
  void Terminate();

  // The JPEG threads' calls, logged before and after.
  long Pixmend_JpegDecoder(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulJpegSize, long *plStatus);
  long Pixmend_JpegEncoder(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulJFIFSize, long *plStatus);
  long Pixmend_JpegCrop(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulDesJFIFSize, long *plStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight);
  long Pixmend_JpegCropCont(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulDesJFIFSize, long *plStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestSize,
                            long lRequestLines, long *plDesStripHeight);
  long Pixmend_JFreeMemory(void *p);
};
