// The carrier-sheet module above the engine: the settings record of its feed,
// and the calls of it the engine makes. The module registers its calls when
// the library loads; until then no page is a carrier sheet.
//
// The one header of the engine the module includes. It brings the parts of
// the engine the module drives and nothing else:
//   CDCEngine.h      the engine's records (CDCInfo, background, output,
//                    feed and side settings), its state calls, the model's
//                    sheet defaults and its allocator
//   CDCCont.h        the feed on the sleeve (PMCropDeskewCont_2D)
//   CDCRead.h        the read of a cropped side and of an uncropped page
//                    (PMReadCDCImage_2D, cdcResetCDCPage_2D)
//   CDCCropDeskew.h  the croppings with the engine's own searches
//                    (cdcCropping*, cdcCutDarkBorder, the region borders,
//                    the bottom corner; cdccrop::Make* and CDCCrop.h)
//   CDCEdges.h       the black-background edges and the skew measure
//   CDCEdgeClean.h   the edge clean-up of a merged image (PMEdgeClean)
// The names are included, not copied: a copied declaration of a C function
// would still link after the engine changed it.
#pragma once
#include <cstdint>

#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskew.h"
#include "cdc/CDCEdgeClean.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"

// Settings of a carrier-sheet feed, built by the caller. The first spare
// field carries nGetRotateAngle, which the engine's record has no room for.
struct CDCSSettings {
  int64_t nIsDuplex;             // 1: both sides are scanned
  int64_t nRearRotateAngle;      // degrees the rear turns
  int64_t CarrierSheetType;      // sleeve types looked for, one bit each (0-63)
  int64_t nFrontVerticalNoFlip;  // flag: one above the other, the front is not turned half round
  int64_t nFrontRotateAngle;     // degrees the front turns
  int64_t nGetRotateAngle;       // flag: a vertical merge of an upright sleeve turns half round
  int64_t nReserved;             // spare (not read)
};
static_assert(sizeof(CDCSSettings) == 56, "seven 64-bit fields on both widths");

struct CDCCarrierSheetCalls {
  // The carrier-sheet feed of one side (PMCarrierSheet_2D).
  int (*feed)(const CDCSSettings *pCSSettings, const CDCFeedSettings *pSettings, const CDCSideSettings *pSide,
              uint8_t *const *pSrc, const CDCFeedStrip *pStrip);
  // The read of the document inside the sheet (PMReadCDCSImage_2D, the
  // arguments of PMReadCDCImage_2D).
  int (*read)(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead);
  // The stored sheet type, set when nSet > 0 (m2sSetCarrierSheetType).
  unsigned int (*sheetType)(int nSet, unsigned int nType);
  // The sheet code recognised on the current page, 0: none (cdcsGetCSType).
  int (*recognisedSheet)(void);
};

// calls must outlive the library; NULL puts back the calls of no sheet.
void cdcSetCarrierSheetCalls(const CDCCarrierSheetCalls *calls);
// The registered calls, or those of no sheet (feed and read refuse with
// CDC_ERR_PARAM, no type, no sheet recognised).
const CDCCarrierSheetCalls &cdcCarrierSheetCalls();
