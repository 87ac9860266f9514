/*
 * Wraps the image library's global start, stop and JPEG calls in an object that adds logging and
 * keeps no state of its own. Initialize starts the library and then sets its debug output, and
 * Terminate or the destructor stops it. In between, the JPEG calls hand their arguments straight
 * through and return the library's own result, so judging a failure is left to the caller.
 */
#include "job/CPixmend.h"

#include "core/PMMemory.h"
#include "base/QvDbg.h"
#include "job/PMJpegEdition.h"

CPixmend::~CPixmend() { TerminateLib(); }

bool CPixmend::Initialize() {
  DbgPrintf(1, "*** Use Pixmend static library.");
  long ret = InitializeLib(nullptr);
  // The library writes its own files into the save directory: a directory the
  // driver refused for its log gets none of them either.
  if (ret == 0)
    ret = DbgSavePathUsable() ? SetDebugMode(gdwDebugLevel.load(), szSavePath) : SetDebugMode(0, nullptr);
  // Reached for a failed start and for a failed SetDebugMode alike. In the second case the library
  // is already started, and its stop comes from Terminate or the destructor.
  if (ret != 0) {
    DbgPrintf(1, "*** Pixmend initialize fail lRet = %d", int(ret));
    return false;
  }
  return true;
}

void CPixmend::Terminate() { TerminateLib(); }

// The result and plStatus come back just as the library set them. The log lines bracket the call,
// so an entry line without its exit line marks a call that has not returned.
long CPixmend::Pixmend_JpegDecoder(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulJpegSize, long *plStatus) {
  DbgPrintf(3, "=> Pixmend - JpegDecoder");
  long ret = JpegDecoder(pSrc, pDes, pNi, pulJpegSize, plStatus);
  DbgPrintf(3, "<= Pixmend - JpegDecoder");
  return ret;
}

long CPixmend::Pixmend_JpegEncoder(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulJFIFSize, long *plStatus) {
  DbgPrintf(3, "=> Pixmend - JpegEncoder");
  long ret = JpegEncoder(pSrc, pDes, pNi, pulJFIFSize, plStatus);
  DbgPrintf(3, "<= Pixmend - JpegEncoder");
  return ret;
}

long CPixmend::Pixmend_JpegCrop(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulDesJFIFSize, long *plStatus,
                                unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  DbgPrintf(3, "=> Pixmend - JpegCrop");
  long ret = JpegCrop(pSrc, pDes, pNi, pulDesJFIFSize, plStatus, ulSrcJFIFSize, plDesStripHeight);
  DbgPrintf(3, "<= Pixmend - JpegCrop");
  return ret;
}

long CPixmend::Pixmend_JpegCropCont(void *pSrc, void **pDes, NIDATA *pNi, unsigned long *pulDesJFIFSize,
                                    long *plStatus, unsigned long ulSrcJFIFSize, void *pSrcRequest,
                                    unsigned long ulSrcRequestSize, long lRequestLines, long *plDesStripHeight) {
  DbgPrintf(3, "=> Pixmend - JpegCropCont");
  long ret = JpegCropCont(pSrc, pDes, pNi, pulDesJFIFSize, plStatus, ulSrcJFIFSize, pSrcRequest, ulSrcRequestSize,
                          lRequestLines, plDesStripHeight);
  DbgPrintf(3, "<= Pixmend - JpegCropCont");
  return ret;
}

long CPixmend::Pixmend_JFreeMemory(void *p) {
  DbgPrintf(3, "=> Pixmend - FreeMemory");
  long ret = FreeMemory(p);
  DbgPrintf(3, "<= Pixmend - FreeMemory");
  return ret;
}
