// Flatbed crops: the multi-document pipeline run over a whole page, its
// documents handed out one per call.
#pragma once
#include "core/Pixmend.h"

// The flatbed road of INT_DeskewCrop on image (pSrc, or the difference image
// of the no-cover crop); func names the log lines. Writes *pStatus.
long PMFlatbedCrop(void *image, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus, const char *func);

long INT_DeskewCrop_FB_NoUpperCover(void *pSrc, void *pSrcLightOff, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo,
                                    long lReserved, long *pStatus);
long INT_GetMultipleImage(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);
