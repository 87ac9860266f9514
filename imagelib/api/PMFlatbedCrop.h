// Flatbed crops: the multi-document pipeline run over a whole page, its
// documents handed out one per call.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

struct PMFrame;

// The flatbed road of INT_DeskewCrop on image (pSrc, or the difference image
// of the no-cover crop); func names the log lines. Writes *pStatus.
long PMFlatbedCrop(void *image, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus, const char *func);

// Bytes the multi-document pipeline holds at once for the page besides the
// page and its documents: 16 bytes a pixel of the page at 100 dpi (reduced,
// or enlarged from a page at 100 dpi or less, which also takes 4 bytes a pixel
// of the page enlarged to 300 dpi). In 64 bits.
uint64_t PMFlatbedWorkBytes(const NIINIMAGE &in);
// PMFlatbedWorkBytes within the library's working memory, else
// ERR_LOWMEMORY / SS_LOWMEMORY before the pipeline runs; a page the road
// refuses anyway is left to its own answer.
bool PMFlatbedFrameNeedsWork(PMFrame &f);
// PMFlatbedFrameNeedsWork on the flatbed road (ScanType 0) only: the
// sheet-fed road's engine is bounded by its feed.
bool PMFlatbedRoadNeedsWork(PMFrame &f);

long INT_DeskewCrop_FB_NoUpperCover(void *pSrc, void *pSrcLightOff, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo,
                                    long lReserved, long *pStatus);
long INT_GetMultipleImage(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);
