// The reading side of the zone reader, form by form: where each field stands
// in the lines, the decoders, the two check passes, the composite searches,
// the result building and the detection flow.
#pragma once
#include <cstdint>

#include "recognition/MRDResult.h"
#include "recognition/MRDWork.h"

// A run of positions of one line held by consecutive slots of a field.
struct MRDSpan {
  uint8_t line, first, count;  // line index; first position; positions
  MRDCharSlot *slots;           // the field's slots that hold them
};
#define MRD_SPANS_MAX 16
// The spans of a form's block (6001-6004; the visa's line length must be set);
// out has room for MRD_SPANS_MAX. Returns the span count, 0 for other forms.
int32_t MRDFormSpans(MRDWork *work, int32_t form, MRDSpan *out);

// Readers of the three zone layouts on the gray strip; the lines' box lists must
// be set. Nothing is read while the classifier database is not loaded. Always 0.
int MRDDecodePassport(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work);
int MRDDecodeVisa(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work);
int MRDDecodeIDCard(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work);

// First passes (always 0) and second passes (0 or ERR_LOWMEMORY, with every combination
// list of the form released) of the field checks.
int MRDPRF(MRDWork *work);
int MRDVRF(MRDWork *work);
int MRDIDCRF(MRDWork *work);
int MRDPRSF(MRDWork *work);
int MRDVRSF(MRDWork *work);
int MRDIDCRSF(MRDWork *work);
// Composite searches into the block's match list; 0 or ERR_NOTSUPPORT (a field has no reading).
int MRDPassportComposite(MRDWork *work);
int MRDIdCardComposite(MRDWork *work);
// Releases every combination list of a form's block.
void MRDReleaseFormLists(MRDWork *work, int32_t form);

// Sets the work's entry and character totals for its form.
void MRDCountResult(MRDWork *work);
// Builds the caller's record from the work; 0, or ERR_LOWMEMORY with no arrays and cleared slots.
int MRDTransformData(MRDResult *result, const MRDWork &work);

// Scales a gray (mode 2) or colour (mode 4) page to 200 dpi into a new page
// (FreeMemory). 0, ERR_LOWMEMORY, or ERR_NOTSUPPORT for another mode, a resolution of 0 or a side below 2.
int MRDScaleImage(const uint8_t *page, int32_t width, int32_t height, int32_t resolution, int32_t mode,
                  uint8_t **scaled, int32_t *scaledWidth, int32_t *scaledHeight);
// Form code from the document code of line 1 and the line lengths, or ERR_NOTSUPPORT.
int MRDFormDetect(const uint8_t *gray, const uint8_t *bilevel, int32_t width, int32_t height, MRDWork *work);
// Three zone lines for pages of card size (after scaling).
bool MRDCardSized(int32_t width, int32_t height);

void MRDClearWork(MRDWork *work);
// Releases the line box arrays and every combination list.
void MRDReleaseWork(MRDWork *work);

// The detection: 0 or a message code; the record filled on 0.
int MRDDetect(const uint8_t *page, int32_t width, int32_t height, int32_t resolution, int32_t mode,
              MRDResult *result);
