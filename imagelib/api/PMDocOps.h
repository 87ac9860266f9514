// Whole-page document operations that every host of the JPEG crop routes
// defines: this library's crop interface and the driver's edition each define
// them. The routes, a module below, reach them only through the calls each
// host registers with them (jpgCropSetHostCalls in jpeg/JPGCrop.h).
#pragma once

#include "core/Pixmend.h"

// wholePage: the whole-page crop's call; the engine's page mode is set once
// the call holds the engine, so that no other thread's feed takes or clears it.
long INT_DeskewCropCont(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                        long *plSrcRequestLines, bool wholePage = false);
long INT_GetDeskewCropContImage(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                long lSrcRequestLines, bool wholePage = false);
long INT_DeskewCrop(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);
// Edge clean-up of a cropped raw page.
extern "C" long INT_EdgeCleanup(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);
